#pragma once
// What the secured-link tests of the C interface share: a simulated reader behind a TLS front.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "orbx_support.h"
#include "secure_support_raw.h"
#include "sim/tls/TestPki.h"
#include "sim/tls/TlsFront.h"

namespace securetest {

using namespace orbxtest;
using sim::tls::CertificateRequest;
using sim::tls::FrontOptions;
using sim::tls::Identity;
using sim::tls::TestPki;
using sim::tls::TlsFront;

inline std::string lastError() {
    return text(ORBX_GetLastErrorText());
}

// The port of a "tcp://127.0.0.1:PORT" address.
inline std::uint16_t portOf(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// A secured link kind as the tests use it: the device type and the address scheme.
struct LinkKind {
    const char* name;
    ORBX_DEVICE_CONNECTION_TYPE type;
    const char* scheme;  // "tls", "wss" or "ws"
    bool acceptsOtherNames;
};

inline const LinkKind kTls12{"TLS12", TLS12, "tls", false};
inline const LinkKind kWss{"WS", WS, "wss", false};
inline const LinkKind kWssTrust{"WS_TRUST", WS_TRUST, "wss", true};
inline const LinkKind kWsPlain{"WS plain", WS, "ws", false};

// The options of a front serving `kind`.
inline FrontOptions serving(Identity identity, const LinkKind& kind = kTls12) {
    FrontOptions o;
    o.identity = std::move(identity);
    o.webSocket = std::string(kind.scheme) != "tls";
    o.plain = std::string(kind.scheme) == "ws";
    return o;
}

// A simulated reader (TCP, answering the commands of orbx_support.h) behind a TLS or WebSocket
// front.
struct SecuredReader {
    explicit SecuredReader(FrontOptions options)
        : reader(bench, Transport::Tcp), front(portOf(reader.path), std::move(options)) {}
    // The text that opens the reader as `kind`, to `host`.
    std::string address(const LinkKind& kind, const std::string& host = "127.0.0.1") const {
        return front.address(kind.scheme, host) +
               (std::string(kind.scheme) == "tls" ? "" : "/reader/1");
    }
    void* open(const LinkKind& kind, const std::string& host = "127.0.0.1") {
        void* h = ORBX_OpenDevice(kind.type, address(kind, host).c_str());
        if (!validHandle(h)) return h;
        Recorder::get().forget(h);
        ORBX_SetDataArriveCallback(h, onData);
        ORBX_SetDeviceStatusChangeCallback(h, onStatus);
        if (!reader.waitHost()) ADD_FAILURE() << "the reader did not see the host";
        return h;
    }

    sim::Bench bench;
    Reader reader;
    TlsFront front;
};

}  // namespace securetest
