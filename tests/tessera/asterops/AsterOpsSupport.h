#pragma once
// Shared by the operation tests: an open message-schema device on a simulated reader, a
// recording configuration callback and the reading of formatted command texts.
#include <future>
#include <sstream>

#include "AsterTestSupport.h"
#include "orb/AsterTransferWaits.h"
#include "sim/HostLog.h"
#include "sim/orb/Wire.h"

namespace asterops {

using namespace astertest;
using sim::orb::Message;
using sim::orb::Params;
using sim::orb::Reply;

// The inner parameters of a formatted command text such as "1001,82=3C,AC=" (tags and values
// in hex; the first item is the command identifier).
inline Params paramsOf(const std::string& formatted) {
    Params params;
    std::stringstream items(formatted);
    std::string item;
    std::getline(items, item, ',');
    while (std::getline(items, item, ',')) {
        const std::size_t eq = item.find('=');
        params[static_cast<std::uint8_t>(std::stoi(item.substr(0, eq), nullptr, 16))] =
            bytesOf(item.substr(eq + 1));
    }
    return params;
}

// Records what a configuration operation reports, and answers MAC requests with AES-CMAC
// under macKey (an empty key: the MAC is refused).
class ConfigRecorder : public IConfigurationCallback {
  public:
    void OnProgress(int progress) override {
        std::lock_guard<std::mutex> g(m_);
        progress_.push_back(progress);
    }
    void OnResult(int status, std::vector<unsigned char> data) override {
        std::lock_guard<std::mutex> g(m_);
        results_.push_back({status, data});
    }
    IResult OnCalculateMAC(unsigned char type, std::vector<unsigned char> data) override {
        IResult r;
        std::lock_guard<std::mutex> g(m_);
        macTypes_.push_back(type);
        if (macKey.empty()) return r;
        r.Status = STATUS_CODE_SUCCESS;
        r.Data = IData(sim::orb::OrbReader::cmac(macKey, data));
        return r;
    }

    std::vector<int> progress() {
        std::lock_guard<std::mutex> g(m_);
        return progress_;
    }
    std::vector<std::pair<int, Bytes>> results() {
        std::lock_guard<std::mutex> g(m_);
        return results_;
    }
    std::vector<unsigned char> macTypes() {
        std::lock_guard<std::mutex> g(m_);
        return macTypes_;
    }

    Bytes macKey;

  private:
    std::mutex m_;
    std::vector<int> progress_;
    std::vector<std::pair<int, Bytes>> results_;
    std::vector<unsigned char> macTypes_;
};

// Shortens the waits for what the reader sends while a test runs; the defaults come back
// afterwards.
class ShortWaits {
  public:
    explicit ShortWaits(std::chrono::milliseconds each) {
        tessera_internal::AsterTransferWaits waits;
        waits.verification = waits.update = waits.file = each;
        tessera_internal::setAsterTransferWaits(waits);
    }
    ~ShortWaits() { tessera_internal::setAsterTransferWaits({}); }
};

// An open device on a simulated reader of the test's link (USB or TCP).
class OpenReader : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimReader>(GetParam());
        device = sim->device();
        ASSERT_NE(device, nullptr);
        device->subscribeAll(&events);
        ASSERT_TRUE(device->getDeviceControl()->open());
        ASSERT_TRUE(sim->waitHost());
        config = device->getConfiguration();
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) CoreAPI::releaseDevice(device);
        sim.reset();
    }

    sim::HostLog& hostLog() { return sim->linked.hostLog(); }
    // The whole messages the reader received, as the host sent them.
    std::vector<Bytes> wire() { return hostLog().of(sim::HostLog::Kind::Message); }
    // Answers every command with this identifier with the status.
    void answer(std::uint16_t id, std::uint32_t status) {
        sim->reader().onCommand(id, [status](const Message&) {
            Reply reply;
            reply.status = status;
            return std::optional<Reply>(reply);
        });
    }

    std::unique_ptr<SimReader> sim;
    IDevice* device = nullptr;
    IDeviceConfiguration* config = nullptr;
    Recorder events;
};

}  // namespace asterops
