// What the device half of the C interface answers when something goes wrong or the data is odd:
// failed writes and sends after a loss are reported, only recognised readers open, the device
// list is valid JSON for any device text, frames read back as the reader's peers expect, and the
// texts returned to one thread survive a burst of messages on another.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "orbx.h"
#include "sim_link.h"

namespace {

using namespace orbtest;

void* const kFailed = reinterpret_cast<void*>(-1);

// Status reports of the device under test, through the global below.
struct Statuses {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> seen;
    bool waitNegative() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 10s, [&] {
            for (int s : seen)
                if (s < 0) return true;
            return false;
        });
    }
};
std::atomic<Statuses*> gStatuses{nullptr};
void onStatus(void*, int status) {
    Statuses* s = gStatuses.load();
    if (s == nullptr) return;
    std::lock_guard<std::mutex> g(s->m);
    s->seen.push_back(status);
    s->cv.notify_all();
}

class Opened : public ::testing::TestWithParam<LinkKind> {
  protected:
    void SetUp() override {
        link = std::make_unique<SimLink>(GetParam());
        gStatuses = &statuses;
        handle = ORBX_OpenDevice(link->type, link->path.c_str());
        ASSERT_NE(handle, kFailed) << link->path;
        ASSERT_TRUE(link->waitHost());
        ORBX_SetDeviceStatusChangeCallback(handle, onStatus);
    }
    void TearDown() override {
        if (handle != kFailed) ORBX_CloseDevice(handle);
        // The report of the close runs on a thread of its own: wait for it before the
        // recorder goes.
        std::unique_lock<std::mutex> g(statuses.m);
        statuses.cv.wait_for(g, 3s,
                             [&] { return !statuses.seen.empty() && statuses.seen.back() == 1; });
        g.unlock();
        gStatuses = nullptr;
    }
    std::string exchange(const char* formatted, int timeout = 2000) {
        return text(ORBX_SendAndReceiveMessage(
            handle, ORBX_GetFormattedCommandBytesInHex(formatted), timeout));
    }

    Statuses statuses;
    std::unique_ptr<SimLink> link;
    void* handle = kFailed;
};

TEST_P(Opened, SendsAfterALossAreReportedAsFailures) {
    EXPECT_EQ(ORBX_SendMessage(handle, ORBX_GetFormattedCommandBytesInHex("1008")), 0);
    EXPECT_NE(exchange("1008"), "");
    link->unplug();
    ASSERT_TRUE(statuses.waitNegative()) << "the loss is reported on every link";
    EXPECT_EQ(ORBX_SendMessage(handle, ORBX_GetFormattedCommandBytesInHex("1008")), 255);
    EXPECT_EQ(exchange("1008", 10000), "");
    EXPECT_EQ(ORBX_CancelTransaction(handle), 255) << "no response to a command never sent";
    // Opened and not yet closed: the handle stays open until the application closes it.
    EXPECT_TRUE(ORBX_IsDeviceOpened(handle));
}

TEST_P(Opened, ReadingAFrameDropsParameterZeroAndKeepsWhatPrecedesACut) {
    struct Case {
        const char* what;
        sim::orb::Params params;
        const char* path;
        std::string value;    // what the path finds
        std::string listing;  // the parameters in the formatted response text
    };
    const std::vector<Case> cases = {
        {"parameter 0 is not read", {{0x80, {0x01}}, {0x81, {0x02}}}, "80", "", ",81=02"},
        {"parameter 1 next to it", {{0x80, {0x01}}, {0x81, {0x02}}}, "81", "02", ",81=02"},
        {"a tag cut at the end of a constructed value",
         {{0xA4, {0x81, 0x01, 0xAA, 0x9F}}},
         "A4.81",
         "AA",
         ",A4=8101AA9F"},
        {"a length cut at the end of a constructed value",
         {{0xA4, {0x81, 0x01, 0xAA, 0x82, 0x81}}},
         "A4.81",
         "AA",
         ",A4=8101AA8281"},
        {"a value cut at the end of a constructed value",
         {{0xA4, {0x81, 0x01, 0xAA, 0x82, 0x02, 0xBB}}},
         "A4.81",
         "",
         ",A4=8101AA8202BB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link->reader().onCommand(0x1F06, [params = c.params](const sim::orb::Message&) {
            Reply r;
            r.params = params;
            return std::optional<Reply>(r);
        });
        std::string response = exchange("1F06");
        ASSERT_EQ(ORBX_GetResponseCommandID(response.c_str()), 0x1F06) << response;
        EXPECT_EQ(text(ORBX_GetResponseParameter(response.c_str(), c.path)), c.value);
        EXPECT_EQ(text(ORBX_SendFommatedCommand(handle, "1F06", 2000)),
                  "1F06,CommandStatus=0,OperationStatus=0" + c.listing);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, Opened,
                         ::testing::Values(LinkKind::Usb, LinkKind::Tcp, LinkKind::Serial),
                         [](const auto& info) { return linkName(info.param); });

class UsbReaders : public ::testing::Test {
  protected:
    void SetUp() override { bench.exportHidSocket(); }
    sim::Bench bench;
};

TEST_F(UsbReaders, AFailedWriteIsReported) {
    auto reader = std::make_shared<sim::orb::HidOrbReader>();
    std::string path = bench.attachHid(reader);
    void* h = ORBX_OpenDevice(USB, path.c_str());
    ASSERT_NE(h, kFailed);
    ASSERT_TRUE(reader->waitOpened(5000ms));
    EXPECT_EQ(ORBX_SendMessage(h, ORBX_GetFormattedCommandBytesInHex("1008")), 0);
    reader->failWrites(true);
    EXPECT_EQ(ORBX_SendMessage(h, ORBX_GetFormattedCommandBytesInHex("1008")), 255);
    EXPECT_EQ(
        text(ORBX_SendAndReceiveMessage(h, ORBX_GetFormattedCommandBytesInHex("1008"), 10000)), "");
    reader->failWrites(false);
    EXPECT_EQ(ORBX_SendMessage(h, ORBX_GetFormattedCommandBytesInHex("1008")), 0)
        << "a failed write does not end the link";
    ORBX_CloseDevice(h);
}

// A HID device that is not a message-schema reader.
class OtherDevice : public sim::HidDevice {
  public:
    explicit OtherDevice(sim::HidIdentity id) : HidDevice(std::move(id)) {}
};

TEST_F(UsbReaders, OnlyRecognisedReadersOpen) {
    struct Case {
        const char* what;
        sim::HidIdentity identity;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"another maker's device", {0x1234, 0x2020, "OTHER0001", "Keyboard", "Other"}, false},
        {"a swipe reader of the same maker", {0x2F1A, 0x0019, "SWIPE0001", "eTorvo", ""}, false},
        {"an unknown product of the same maker", {0x2F1A, 0x2021, "NEW0001", "", ""}, false},
        {"a message-schema reader", sim::orb::readerIdentity(0x2024, "ORB0001"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<sim::HidDevice> device;
        if (c.opens)
            device = std::make_shared<sim::orb::HidOrbReader>(c.identity);
        else
            device = std::make_shared<OtherDevice>(c.identity);
        std::string path = bench.attachHid(device);
        void* h = ORBX_OpenDevice(USB, path.c_str());
        EXPECT_EQ(h != kFailed, c.opens);
        EXPECT_EQ(std::string(ORBX_GetDeviceList(USB)).find(path) != std::string::npos, c.opens);
        if (h != kFailed) ORBX_CloseDevice(h);
        device->unplug();
    }
}

TEST_F(UsbReaders, TheDeviceListIsJsonWhateverTheDeviceTexts) {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"QUOTE\"BACK\\SLASH/", "Product \"One\""},
        {"CTRL\x01\x02\x1f\x7f", "tab\there\nnewline\rreturn\bback\fform"},
        {"UNICODE\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\xE2\x82\xAC </script>"},
        {"", ""},
    };
    std::vector<std::shared_ptr<sim::orb::HidOrbReader>> readers;
    std::vector<std::string> paths;
    for (const auto& t : texts) {
        sim::HidIdentity id = sim::orb::readerIdentity(0x2020, t.first);
        id.product = t.second;
        readers.push_back(std::make_shared<sim::orb::HidOrbReader>(id));
        paths.push_back(bench.attachHid(readers.back()));
    }
    const std::string list = ORBX_GetDeviceList(USB);
    nlohmann::ordered_json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::ordered_json::parse(list)) << list;
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& d = parsed[i];
        std::vector<std::string> keys;
        for (const auto& item : d.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"DSN", "Name", "Product", "PID", "VID", "Path"}));
        EXPECT_EQ(d["DSN"], texts[i].first);
        EXPECT_EQ(d["Name"], texts[i].first);
        EXPECT_EQ(d["Product"], texts[i].second);
        EXPECT_EQ(d["PID"], "2020");
        EXPECT_EQ(d["VID"], "2f1a");
        EXPECT_EQ(d["Path"], paths[i]);
        // The path from the list opens the reader.
        void* h = ORBX_OpenDevice(USB, d["Path"].get<std::string>().c_str());
        EXPECT_NE(h, kFailed);
        if (h != kFailed) ORBX_CloseDevice(h);
    }
}

// Notifications the data callback received, checked with results it produced on its own thread.
struct Burst {
    std::mutex m;
    std::condition_variable cv;
    size_t delivered = 0;
    size_t wrong = 0;
};
std::atomic<Burst*> gBurst{nullptr};

void onBurstData(void*, const char* hexData) {
    Burst* b = gBurst.load();
    if (b == nullptr) return;
    // The callback's own results, on the delivery thread, while the application's thread holds
    // texts of its own.
    if (ORBX_GetNotificationCode(hexData) != 0x10010200) return;
    const char* value = ORBX_GetNotificationParameter(hexData, "81");
    bool right = value != nullptr && std::strlen(value) == 2 * 60000;
    std::lock_guard<std::mutex> g(b->m);
    ++b->delivered;
    if (!right) ++b->wrong;
    b->cv.notify_all();
}

TEST(ResultTexts, TextsOfOneThreadSurviveABurstOfLargeMessagesOnAnother) {
    SimLink link(LinkKind::Tcp);
    void* h = ORBX_OpenDevice(link.type, link.path.c_str());
    ASSERT_NE(h, kFailed);
    ASSERT_TRUE(link.waitHost());
    Burst burst;
    gBurst = &burst;
    ORBX_SetDataArriveCallback(h, onBurstData);

    // Texts of this thread, from every pool: a result, command bytes, a device list, a
    // response.
    const char* result = ORBX_GetFormattedCommandBytesInHex("1F01,81=0102");
    void* command = ORBX_CreateCommand(0x1008);
    const char* commandBytes = ORBX_GetCommandBytesInHex(command);
    const char* list = ORBX_GetDeviceList(TCP);
    const char* response =
        ORBX_SendAndReceiveMessage(h, ORBX_GetFormattedCommandBytesInHex("1008"), 2000);
    const std::string keep[] = {result, commandBytes, list, response};
    ASSERT_NE(keep[3], "");

    // 80 notifications of 60000 bytes: 9.6 MB of hex for the callback, twice the size of a
    // pool, and as much again from the callback's own calls.
    constexpr size_t kCount = 80;
    for (size_t i = 0; i < kCount; ++i) {
        link.reader().notify(0x0101, 0x10010200,
                             {{0x81, Bytes(60000, static_cast<unsigned char>(i))}});
    }
    {
        std::unique_lock<std::mutex> g(burst.m);
        ASSERT_TRUE(burst.cv.wait_for(g, 60s, [&] { return burst.delivered >= kCount; }))
            << burst.delivered;
        EXPECT_EQ(burst.wrong, 0u);
    }
    EXPECT_EQ(std::string(result), keep[0]);
    EXPECT_EQ(std::string(commandBytes), keep[1]);
    EXPECT_EQ(std::string(list), keep[2]);
    EXPECT_EQ(std::string(response), keep[3]);

    ORBX_SetDataArriveCallback(h, nullptr);
    ORBX_CloseDevice(h);
    ORBX_DeleteCommand(command);
    gBurst = nullptr;
}

}  // namespace
