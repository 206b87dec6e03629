// Started by the binding tests in a prepared working directory (with no liborbdev.so, or with one
// that lacks an export): opens a simulated reader on TCP through CoreAPI and reports, one line
// each, what the message-schema family did.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "tessera/Tessera.h"

using namespace TESSERA;

namespace {

// Runs f and turns its result or its exception into the text printed, so every step of the probe
// prints a line. A std::runtime_error thrown by pointer is read and then deleted. Any other
// std::exception is caught by reference. Exceptions of other types pass through and end the probe.
template <typename F>
std::string outcome(F&& f) {
    try {
        return f();
    } catch (std::runtime_error* error) {
        std::string text = std::string("thrown: ") + error->what();
        delete error;
        return text;
    } catch (const std::exception& error) {
        return std::string("thrown by value: ") + error.what();
    }
}

}  // namespace

int main() {
    sim::Bench bench;
    auto reader = std::make_shared<sim::orb::TcpOrbReader>();
    const std::string address = bench.serveTcp(reader).address();

    // The listed count is printed before the device is got by its explicit TCP address.
    std::printf("listed: %zu\n", CoreAPI::getDeviceList(ORB).size());
    IDevice* device = CoreAPI::getDevice(ORB, TSR_TCP, address);
    // Without a device the probe prints "no device" and exits with 1, so the tests can tell a
    // failed getDevice from the later steps.
    if (device == nullptr) {
        std::printf("no device\n");
        return 1;
    }
    IDeviceControl* control = device->getDeviceControl();
    std::printf("open: %s\n",
                outcome([&] { return std::string(control->open() ? "true" : "false"); }).c_str());
    // The same command text is used for send and for sendSync.
    const std::string command = "AA0081040101101084051010810101";
    std::printf("send: %s\n",
                outcome([&] {
                    return std::string(control->send(IData(command)) ? "true" : "false");
                }).c_str());
    // sendSync's Status is printed as a number.
    std::printf(
        "sendSync: %s\n",
        outcome([&] { return std::to_string(control->sendSync(IData(command)).Status); }).c_str());
    // The plain device is released before the certificate step, so the secured getDevice runs
    // while no other device is held.
    CoreAPI::releaseDevice(device);
    std::printf("released\n");
    // The certificate's Data is only three bytes in PEM format. The line prints "device" or "none"
    // depending on whether getDevice returns one.
    CertificateInfo cert;
    cert.Format = "PEM";
    cert.Data = {0x30, 0x82, 0x01};
    std::printf("certificate: %s\n", outcome([&] {
                                         IDevice* secured =
                                             CoreAPI::getDevice(ORB, TSR_TLS12, address, cert);
                                         // A secured device that was returned is released again,
                                         // so none is left open when main returns.
                                         if (secured != nullptr) CoreAPI::releaseDevice(secured);
                                         return std::string(secured != nullptr ? "device" : "none");
                                     }).c_str());
    return 0;
}
