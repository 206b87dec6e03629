// Message-schema readers on secured links through CoreAPI: a device got with a client
// certificate opens over TLS and WebSockets to a reader that demands the certificate, and
// exchanges; a certificate the library refuses gives no device.
#include <dlfcn.h>

#include "AsterTestSupport.h"
#include "secure_support_raw.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Wire.h"
#include "sim/tls/TlsFront.h"

namespace astertest {
namespace {

// The trust anchors are a setting of liborbdev that the object model does not carry: the test
// sets them on the library libtessera loaded (an application would rely on the system's store).
void trustTestCa() {
    void* orbdev = dlopen("liborbdev.so.1", RTLD_NOLOAD | RTLD_LAZY);
    ASSERT_NE(orbdev, nullptr) << "liborbdev is not loaded";
    auto setTrusted =
        reinterpret_cast<int (*)(const char*)>(dlsym(orbdev, "ORBX_SetTrustedCertificates"));
    ASSERT_NE(setTrusted, nullptr);
    ASSERT_EQ(setTrusted(securetest::pki().caCertificate().c_str()), 0);
    dlclose(orbdev);
}

TEST(AsterSecured, DeviceWithACertificateOpensOnEverySecuredLink) {
    trustTestCa();
    sim::tls::CertificateRequest clientRequest;
    clientRequest.commonName = "till-4";
    clientRequest.server = false;
    const sim::tls::Identity client = securetest::pki().issue(clientRequest);
    const std::string pem = sim::tls::TestPki::toPem(client, "pw");

    const struct {
        TSR_DEVICE_CONNECTION_TYPE type;
        const char* scheme;
        const char* host;
    } kinds[] = {
        {TSR_TLS12, "tls", "127.0.0.1"},
        {TSR_WS, "wss", "localhost"},
        {TSR_WS_TRUST, "wss", "127.0.0.1"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.scheme);
        sim::Bench bench;
        auto reader = std::make_shared<sim::orb::TcpOrbReader>();
        const auto& tcp = bench.serveTcp(reader);
        sim::tls::FrontOptions options;
        options.identity = securetest::pki().localServer();
        options.demandClientCertificate = true;
        options.clientCa = securetest::pki().caCertificate();
        options.webSocket = std::string(k.scheme) == "wss";
        sim::tls::TlsFront front(tcp.port(), options);
        const std::string address =
            front.address(k.scheme, k.host) + (options.webSocket ? "/reader" : "");

        CertificateInfo cert;
        cert.Format = "PEM";
        cert.Data = Bytes(pem.begin(), pem.end());
        cert.Password = "pw";
        IDevice* device = CoreAPI::getDevice(ORB, k.type, address, cert);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getConnectionInfo().ConnectionType, k.type);
        IDeviceControl* control = device->getDeviceControl();
        ASSERT_TRUE(control->open());
        const std::string command = hexOf(sim::orb::buildCommand(0x1010, 9, {{0x81, {0x01}}}));
        const IResult result = control->sendSync(IData(command));
        EXPECT_EQ(result.Status, STATUS_CODE_SUCCESS);
        auto answer = sim::orb::parseMessage(result.Data.ByteArray);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, 0x1010);
        control->close();
        CoreAPI::releaseDevice(device);
    }
}

// getDevice with a certificate tells liborbdev whether a name mismatch is accepted, process-wide;
// the rule a link follows is still its own type's: a WS_TRUST device got first does not let a
// TLS12 or WS device got later reach a reader whose certificate names another host, and a TLS12
// device got later does not make the WS_TRUST device check the name.
TEST(AsterSecured, NameCheckFollowsEachDevicesType) {
    trustTestCa();
    sim::tls::CertificateRequest clientRequest;
    clientRequest.commonName = "till-5";
    clientRequest.server = false;
    const std::string pem = sim::tls::TestPki::toPem(securetest::pki().issue(clientRequest), "");
    CertificateInfo cert;
    cert.Format = "PEM";
    cert.Data = Bytes(pem.begin(), pem.end());
    sim::tls::CertificateRequest otherName;
    otherName.dnsNames = {"elsewhere"};

    sim::Bench bench;
    const auto& tcp = bench.serveTcp(std::make_shared<sim::orb::TcpOrbReader>());
    sim::tls::FrontOptions tlsOptions;
    tlsOptions.identity = securetest::pki().issue(otherName);
    sim::tls::TlsFront tlsFront(tcp.port(), tlsOptions);
    sim::tls::FrontOptions wsOptions = tlsOptions;
    wsOptions.webSocket = true;
    sim::tls::TlsFront wsFront(tcp.port(), wsOptions);
    const std::string tlsAddress = tlsFront.address("tls", "localhost");
    const std::string wsAddress = wsFront.address("wss", "localhost") + "/reader";

    IDevice* trusting = CoreAPI::getDevice(ORB, TSR_WS_TRUST, wsAddress, cert);
    ASSERT_NE(trusting, nullptr);
    const struct {
        TSR_DEVICE_CONNECTION_TYPE type;
        std::string address;
        bool withCertificate;
    } later[] = {
        {TSR_TLS12, tlsAddress, false},
        {TSR_WS, wsAddress + "/2", false},
        {TSR_TLS12, tlsAddress, true},
        {TSR_WS, wsAddress + "/3", true},
    };
    for (const auto& l : later) {
        SCOPED_TRACE(l.address + (l.withCertificate ? " with a certificate" : ""));
        IDevice* device = l.withCertificate ? CoreAPI::getDevice(ORB, l.type, l.address, cert)
                                            : CoreAPI::getDevice(ORB, l.type, l.address);
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(device->getDeviceControl()->open());
        CoreAPI::releaseDevice(device);
    }
    EXPECT_EQ(tlsFront.handshakes(), 0);
    // Opened after every other getDevice: the WS_TRUST device still accepts the other name.
    IDeviceControl* control = trusting->getDeviceControl();
    ASSERT_TRUE(control->open());
    const std::string command = hexOf(sim::orb::buildCommand(0x1010, 9, {{0x81, {0x01}}}));
    EXPECT_EQ(control->sendSync(IData(command)).Status, STATUS_CODE_SUCCESS);
    control->close();
    CoreAPI::releaseDevice(trusting);
}

}  // namespace
}  // namespace astertest
