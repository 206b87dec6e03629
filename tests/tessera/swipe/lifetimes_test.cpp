// A careless application's use of a swipe reader's lifetime: the device released from inside
// its own events. The device must go once the running delivery has returned, and nothing may
// touch it afterwards (under the address sanitizer a late touch fails the run).
#include <condition_variable>
#include <functional>
#include <mutex>

#include "swipe_fixture.h"

using namespace TESSERA;

namespace {

constexpr const char* kSerial = "B2222222222222AA";

// Releases its device from inside the first event of one type (and text, when given).
class ReleasingSubscriber : public IEventSubscriber {
  public:
    ReleasingSubscriber(EventType type, std::string text) : type_(type), text_(std::move(text)) {}

    void OnEvent(EventType type, IData data) override {
        if (type != type_ || (!text_.empty() && data.StringValue != text_)) return;
        IDevice* device;
        {
            std::lock_guard<std::mutex> g(lock_);
            device = device_;
            device_ = nullptr;
        }
        if (device == nullptr) return;
        CoreAPI::releaseDevice(device);
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        done_.notify_all();
    }
    void watch(IDevice* device) {
        std::lock_guard<std::mutex> g(lock_);
        device_ = device;
    }
    bool waitReleased() {
        std::unique_lock<std::mutex> g(lock_);
        return done_.wait_for(g, std::chrono::seconds(5), [&] { return released_; });
    }

  private:
    const EventType type_;
    const std::string text_;
    std::mutex lock_;
    std::condition_variable done_;
    IDevice* device_ = nullptr;
    bool released_ = false;
};

TEST_F(SwipeAdapterTest, ReleasedFromInsideItsOwnEvent) {
    const struct {
        const char* name;
        EventType type;
        std::string text;
        std::function<void(sim::swipe::SwipeHidDevice&)> trigger;
    } cases[] = {
        {"a notification", EVENT_TYPE_PINBlock, "",
         [](sim::swipe::SwipeHidDevice& r) {
             r.notify(0x0305, {0x12, 0x34});
         }},
        {"a card swipe", EVENT_TYPE_CardData, "",
         [](sim::swipe::SwipeHidDevice& r) { r.swipe(sim::swipe::isoVisaCard()); }},
        {"disconnected after an unplug", EVENT_TYPE_ConnectionState, "disconnected",
         [](sim::swipe::SwipeHidDevice& r) { r.unplug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = attach(0x0019, kSerial);
        ReleasingSubscriber subscriber(c.type, c.text);
        IDevice* device = listed(std::string("HID://") + kSerial);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->getDeviceControl()->open());
        subscriber.watch(device);
        device->subscribeAll(&subscriber);
        c.trigger(*reader);
        ASSERT_TRUE(subscriber.waitReleased());
        // The address is listed again as a new, closed device that opens.
        reader->unplug();
        bench.attachHid(reader);
        IDevice* again = listed(std::string("HID://") + kSerial);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getConnectionState(), CONNECTION_STATE_Disconnected);
        EXPECT_TRUE(again->getDeviceControl()->open());
        std::vector<IDevice*> devices = CoreAPI::getDeviceList(SWR);
        CoreAPI::releaseDeviceList(devices);
        reader->unplug();
    }
}

}  // namespace
