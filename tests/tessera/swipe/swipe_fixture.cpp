/*
 * Implements the shared helpers of the swipe tests. EventRecorder keeps each event's type and text
 * under one mutex and wakes waiters through a condition variable. The fixture exports the
 * simulated HID socket before each test and attaches simulated readers to the bench. It finds
 * listed devices by address and keeps devices made for unlisted addresses in unlisted_, so that
 * TearDown releases them together with the current listing. commandsOf filters a reader core's
 * command log, and bytesOf turns hex text into bytes.
 */
#include "swipe_fixture.h"

using namespace TESSERA;

// Only the text of the data is kept. notify_all runs after the push, so every waitFor re-checks
// its count with the new event in place.
void EventRecorder::OnEvent(EventType type, IData data) {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back({type, data.StringValue});
    arrived_.notify_all();
}

// The matching events are counted afresh on each wake-up, so events of other types wake the waiter
// without satisfying it. At the timeout the predicate's last value is returned: waitFor(CardData,
// 1) with only ConnectionState events recorded gives false after ms.
bool EventRecorder::waitFor(EventType type, size_t n, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return arrived_.wait_for(g, std::chrono::milliseconds(ms), [&] {
        size_t count = 0;
        for (const auto& e : events_) count += e.type == type ? 1 : 0;
        return count >= n;
    });
}

// Returns a filtered copy, so callers can compare it after the lock is released while events keep
// arriving.
std::vector<std::string> EventRecorder::of(EventType type) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> texts;
    for (const auto& e : events_) {
        if (e.type == type) texts.push_back(e.text);
    }
    return texts;
}

std::vector<EventRecorder::Event> EventRecorder::all() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

void EventRecorder::clear() {
    std::lock_guard<std::mutex> g(lock_);
    events_.clear();
}

void SwipeAdapterTest::SetUp() {
    bench.exportHidSocket();
}

// Releases the current listing and every device made through unlisted(). Devices a test takes with
// CoreAPI::getDevice directly are not in unlisted_ and are left to that test.
void SwipeAdapterTest::TearDown() {
    std::vector<IDevice*> devices = CoreAPI::getDeviceList(SWR);
    CoreAPI::releaseDeviceList(devices);
    CoreAPI::releaseDeviceList(unlisted_);
}

std::shared_ptr<sim::swipe::SwipeHidDevice> SwipeAdapterTest::attach(uint16_t productId,
                                                                     const std::string& serial) {
    auto device = std::make_shared<sim::swipe::SwipeHidDevice>(productId, serial);
    bench.attachHid(device);
    return device;
}

// Lists afresh on each lookup, so after a release the same address yields the new object. A miss
// records a non-fatal failure and returns null, which is why callers follow with ASSERT_NE.
IDevice* SwipeAdapterTest::listed(const std::string& address) {
    for (IDevice* device : CoreAPI::getDeviceList(SWR)) {
        if (device->getConnectionInfo().Address == address) return device;
    }
    ADD_FAILURE() << address << " is not listed";
    return nullptr;
}

// A null result is not recorded, so TearDown never releases a null pointer.
IDevice* SwipeAdapterTest::unlisted(TSR_DEVICE_CONNECTION_TYPE type, const std::string& address) {
    IDevice* device = CoreAPI::getDevice(SWR, type, address);
    if (device != nullptr) unlisted_.push_back(device);
    return device;
}

IDevice* SwipeAdapterTest::openWithRecorder(const std::string& serial, EventRecorder& recorder) {
    IDevice* device = listed("HID://" + serial);
    if (device == nullptr) return nullptr;
    device->subscribeAll(&recorder);
    EXPECT_TRUE(device->getDeviceControl()->open());
    return device;
}

// Waits only when n is positive, and the result of the wait is ignored, so fewer than n commands
// can come back. A 0x4A command is kept only when it is extended.
std::vector<sim::swipe::CommandRecord> commandsOf(sim::swipe::SwipeReaderCore& core, size_t n) {
    if (n > 0) core.waitForCommands(n, std::chrono::milliseconds(3000));
    // The requests for the next part of an extended answer (4A) are the library's own.
    std::vector<sim::swipe::CommandRecord> commands;
    for (const auto& c : core.commands()) {
        if (c.extended || c.code != 0x4A) commands.push_back(c);
    }
    return commands;
}

// Reads two digits at a time, and an odd trailing digit is dropped: "00AB1" gives {0x00, 0xAB}.
std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}
