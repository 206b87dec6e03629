// The TESSERA object model with readers: CoreAPI lists the readers it finds, and each one is used
// through IDevice and IDeviceControl only, with its events arriving at an IEventSubscriber.
//
// The message-schema part opens the first such reader (the simulated one when the demo script
// started the simulator), prints its name, information and capabilities, and asks it to reset:
// the reader answers and then reports the reset with two notifications, whose events are
// printed as they arrive.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessera/Tessera.h"

using namespace TESSERA;

namespace {

const char* eventName(EventType type) {
    switch (type) {
        case EVENT_TYPE_ConnectionState:
            return "connection state";
        case EVENT_TYPE_DeviceResponse:
            return "device response";
        case EVENT_TYPE_DeviceNotification:
            return "device notification";
        case EVENT_TYPE_TransactionStatus:
            return "transaction status";
        case EVENT_TYPE_DisplayMessage:
            return "display message";
        case EVENT_TYPE_OperationStatus:
            return "operation status";
        case EVENT_TYPE_DeviceEvent:
            return "device event";
        case EVENT_TYPE_UserEvent:
            return "user event";
        case EVENT_TYPE_FeatureStatus:
            return "feature status";
        default:
            return "event";
    }
}

// Prints every event of one reader (the texts of these events carry no card data) and lets the
// main thread wait for one of them.
class PrintingSubscriber : public IEventSubscriber {
  public:
    void OnEvent(EventType eventType, IData data) override {
        std::lock_guard<std::mutex> g(lock_);
        std::printf("  event: %-20s %s\n", eventName(eventType), data.StringValue.c_str());
        std::fflush(stdout);
        seen_.push_back(data.StringValue);
        changed_.notify_all();
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] {
            for (const auto& s : seen_) {
                if (s == text) return true;
            }
            return false;
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

std::string paymentMethods(int methods) {
    const struct {
        int bit;
        const char* name;
    } names[] = {
        {PAYMENT_METHOD_MSR, "magnetic stripe"},     {PAYMENT_METHOD_CONTACT, "contact chip"},
        {PAYMENT_METHOD_CONTACTLESS, "contactless"}, {PAYMENT_METHOD_MANUAL_ENTRY, "manual entry"},
        {PAYMENT_METHOD_BARCODE, "bar code"},        {PAYMENT_METHOD_NFC, "NFC"}};
    std::string text;
    for (const auto& n : names) {
        if (methods & n.bit) text += (text.empty() ? "" : ", ") + std::string(n.name);
    }
    return text;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// The first message-schema reader CoreAPI lists.
int messageSchemaReader() {
    std::printf("\n--- Message-schema reader through CoreAPI ---\n");
    std::vector<IDevice*> readers = CoreAPI::getDeviceList(ORB);
    std::printf("CoreAPI lists %zu message-schema reader(s)\n", readers.size());
    if (readers.empty()) {
        std::printf("no message-schema reader to open\n");
        return 0;
    }
    IDevice* device = readers.front();
    const DeviceInfo info = device->getDeviceInfo();
    const ConnectionInfo connection = device->getConnectionInfo();
    std::printf("name:        %s\n", device->getName().c_str());
    std::printf("model:       %s\n", info.Model.c_str());
    std::printf("serial:      %s\n", info.Serial.c_str());
    std::printf("connection:  %s %s\n",
                CoreAPI::getConnectionTypeString(connection.ConnectionType).c_str(),
                connection.Address.c_str());

    PrintingSubscriber subscriber;
    device->subscribeAll(&subscriber);
    int result = 0;
    try {
        if (!device->getDeviceControl()->open()) {
            std::printf("the reader could not be opened\n");
            result = 1;
        } else {
            const DeviceCapability caps = device->getDeviceCapabilities();
            std::printf("capabilities: %s; display %s, PIN pad %s, signature %s, SRED %s\n",
                        paymentMethods(caps.PaymentMethods).c_str(), yesNo(caps.Display),
                        yesNo(caps.PINPad), yesNo(caps.Signature), yesNo(caps.SRED));

            std::printf("asking the reader to reset; it reports the reset with notifications:\n");
            const bool accepted = device->getDeviceControl()->deviceReset();
            std::printf("reset %s\n", accepted ? "accepted" : "refused");
            if (accepted && !subscriber.waitFor("device_reset_occurred", std::chrono::seconds(3))) {
                std::printf("the reader did not report the reset\n");
                result = 1;
            }
        }
    } catch (std::runtime_error* error) {
        // The message-schema adapter throws its errors as heap objects.
        std::printf("error: %s\n", error->what());
        delete error;
        result = 1;
    }
    device->dispose();
    device->unsubscribeAll(&subscriber);
    CoreAPI::releaseDeviceList(readers);
    return result;
}

}  // namespace

int main() {
    std::printf("TESSERA API version %d\n", CoreAPI::getAPIVersion());
    return messageSchemaReader();
}
