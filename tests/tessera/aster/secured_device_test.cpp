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

}  // namespace
}  // namespace astertest
