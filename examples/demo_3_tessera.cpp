// The TESSERA object model of libtessera: lists every reader CoreAPI sees, then
// - opens a swipe reader, takes a swipe and prints its card-data event with the account number
//   masked;
// - opens a message-schema reader, prints its name, information and capabilities, and asks it to
//   reset: the reader answers and reports the reset with two notifications, whose events are
//   printed as they arrive; then runs a transaction of 12.34 on it (answering the reader's
//   authorisation request) and prints every event of the transaction.
//
// run_demo.sh starts the simulator and names its command input in TESSERA_SIM_COMMANDS; the
// demo then asks the simulator to swipe a card through its swipe reader ("swipe0"). Without
// that variable, swipe a card through the reader within 30 seconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessera/Tessera.h"

using namespace TESSERA;

namespace {

// Events of one device, handed from the library's threads to the main thread.
class Events : public IEventSubscriber {
  public:
    void OnEvent(EventType type, IData data) override {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back({type, data.StringValue});
        arrived_.notify_all();
    }
    // The text of the next event of this type, waiting up to `seconds`; false when none came.
    bool take(EventType type, std::string& text, int seconds) {
        std::unique_lock<std::mutex> g(lock_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (auto it = received_.begin(); it != received_.end(); ++it) {
                if (it->first == type) {
                    text = it->second;
                    received_.erase(it);
                    return true;
                }
            }
            if (arrived_.wait_until(g, until) == std::cv_status::timeout) return false;
        }
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::pair<EventType, std::string>> received_;
};

const char* familyName(TSR_DEVICE_TYPE type) {
    switch (type) {
        case SWR:
            return "swipe reader";
        case ORB:
            return "message-schema reader";
        default:
            return "reader";
    }
}

void listReaders() {
    std::vector<IDevice*> devices = CoreAPI::getDeviceList();
    std::printf("readers: %zu\n", devices.size());
    for (IDevice* device : devices) {
        const ConnectionInfo info = device->getConnectionInfo();
        std::printf("  %-22s %-7s %s\n", familyName(info.DeviceType),
                    CoreAPI::getConnectionTypeString(info.ConnectionType).c_str(),
                    info.Address.c_str());
    }
}

// First four and last four digits of an account number; the rest as "*".
std::string masked(const std::string& pan) {
    if (pan.size() <= 8) return std::string(pan.size(), '*');
    return pan.substr(0, 4) + std::string(pan.size() - 8, '*') + pan.substr(pan.size() - 4);
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|')) out.push_back(field);
    return out;
}

// Asks the simulator of run_demo.sh to swipe a card; false when there is none.
bool simulatorSwipes() {
    const char* commands = std::getenv("TESSERA_SIM_COMMANDS");
    if (commands == nullptr || *commands == '\0') return false;
    std::ofstream simulator(commands);
    simulator << "swipe swipe0 iso" << std::endl;
    return simulator.good();
}

// The swipe-reader part: open the first swipe reader, take one swipe, close.
int swipeReaderDemo() {
    std::vector<IDevice*> readers = CoreAPI::getDeviceList(SWR);
    if (readers.empty()) {
        std::printf("no swipe reader\n");
        return 1;
    }
    IDevice* reader = readers.front();
    Events events;
    reader->subscribeAll(&events);
    if (!reader->getDeviceControl()->open()) {
        std::printf("cannot open %s\n", reader->getConnectionInfo().Address.c_str());
        reader->unsubscribeAll(&events);
        CoreAPI::releaseDeviceList(readers);
        return 1;
    }
    const DeviceInfo info = reader->getDeviceInfo();
    const DeviceCapability capability = reader->getDeviceCapabilities();
    std::printf("opened %s: model \"%s\", serial number %s, payment methods %d\n",
                info.Name.c_str(), info.Model.c_str(), info.Serial.c_str(),
                capability.PaymentMethods);

    const bool simulated = simulatorSwipes();
    if (!simulated) std::printf("swipe a card through the reader...\n");
    std::string line;
    int status = 0;
    if (events.take(EVENT_TYPE_CardData, line, simulated ? 10 : 30)) {
        // The card-data text: the reader's id and serial number, decode states and lengths,
        // the encrypted and masked blocks, holder, account number, expiry, tracks, battery.
        const std::vector<std::string> f = fields(line);
        if (f.size() > 23) {
            std::printf("swiped: account %s, holder %s / %s, expires %s/%s (%zu fields)\n",
                        masked(f[21]).c_str(), f[20].c_str(), f[19].c_str(), f[22].c_str(),
                        f[23].c_str(), f.size());
        } else {
            std::printf("swiped: card data of %zu fields\n", f.size());
        }
    } else {
        std::printf("no swipe\n");
        status = 1;
    }
    reader->unsubscribeAll(&events);
    CoreAPI::releaseDeviceList(readers);  // closes the reader
    std::printf("closed\n");
    return status;
}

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
        case EVENT_TYPE_AuthorizationRequest:
            return "authorization request";
        case EVENT_TYPE_TransactionResult:
            return "transaction result";
        default:
            return "event";
    }
}

// Whether an event's text is a state or a status name, safe to print. The others (responses,
// notifications, authorisation requests, transaction results) carry the reader's messages and
// EMV data, which may hold card data: an application does not print them.
bool textIsAStatus(EventType type) {
    switch (type) {
        case EVENT_TYPE_ConnectionState:
        case EVENT_TYPE_TransactionStatus:
        case EVENT_TYPE_DisplayMessage:
        case EVENT_TYPE_OperationStatus:
        case EVENT_TYPE_DeviceEvent:
        case EVENT_TYPE_UserEvent:
        case EVENT_TYPE_FeatureStatus:
            return true;
        default:
            return false;
    }
}

// Prints every event of one reader (statuses by name, message-bearing events by their length
// only) and lets the main thread wait for one of them.
class PrintingSubscriber : public IEventSubscriber {
  public:
    void OnEvent(EventType eventType, IData data) override {
        std::lock_guard<std::mutex> g(lock_);
        if (textIsAStatus(eventType)) {
            std::printf("  event: %-21s %s\n", eventName(eventType), data.StringValue.c_str());
        } else {
            std::printf("  event: %-21s %zu bytes\n", eventName(eventType),
                        data.StringValue.size() / 2);
        }
        std::fflush(stdout);
        seen_.push_back(data.StringValue);
        types_.push_back(eventType);
        changed_.notify_all();
    }
    // Waits for an event of that type.
    bool waitForType(EventType type, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] {
            for (EventType t : types_) {
                if (t == type) return true;
            }
            return false;
        });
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
    std::vector<EventType> types_;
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

// A sale of 12.34 on any reader: the reader asks for the authorisation of the card's
// cryptogram, the demo approves it, the reader reports the result.
int transactionDemo(IDevice* device, PrintingSubscriber& subscriber) {
    std::printf("starting a transaction of 12.34; its events:\n");
    ITransaction sale;
    sale.Timeout = 60;
    sale.PaymentMethods = PAYMENT_METHOD_MSR | PAYMENT_METHOD_CONTACT | PAYMENT_METHOD_CONTACTLESS;
    sale.EMVOnly = true;
    sale.QuickChip = false;
    sale.Amount = "12.34";
    sale.CashBack = "0";
    sale.CurrencyCode = {0x08, 0x40};
    if (!device->startTransaction(sale)) {
        std::printf("the transaction could not be started\n");
        return 1;
    }
    if (!subscriber.waitForType(EVENT_TYPE_AuthorizationRequest, std::chrono::seconds(10))) {
        std::printf("no card was presented\n");
        device->cancelTransaction();
        return 1;
    }
    // The host's answer: approved (authorisation response code "00").
    std::printf("approving the authorisation request\n");
    device->sendAuthorization(IData(std::vector<unsigned char>{0x8A, 0x02, 0x30, 0x30}));
    if (!subscriber.waitForType(EVENT_TYPE_TransactionResult, std::chrono::seconds(10))) {
        std::printf("the reader did not report the result\n");
        return 1;
    }
    // The closing status follows the result.
    subscriber.waitFor("transaction_completed", std::chrono::seconds(2));
    return 0;
}

// The first message-schema reader CoreAPI lists.
int messageSchemaReaderDemo() {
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
            if (transactionDemo(device, subscriber) != 0) result = 1;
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
    listReaders();
    const int swipe = swipeReaderDemo();
    const int messageSchema = messageSchemaReaderDemo();
    return swipe != 0 ? swipe : messageSchema;
}
