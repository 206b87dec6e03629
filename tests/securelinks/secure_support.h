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
using sim::tls::CertificateSpec;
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

inline FrontOptions serving(Identity identity) {
    FrontOptions o;
    o.identity = std::move(identity);
    return o;
}

// A simulated reader (TCP, answering the commands of orbx_support.h) behind a TLS front.
struct SecuredReader {
    explicit SecuredReader(FrontOptions options)
        : reader(bench, Transport::Tcp), front(portOf(reader.path), std::move(options)) {}
    // The text that opens the reader as `type`, to `host`.
    std::string address(const std::string& host = "127.0.0.1") const {
        return front.address("tls", host);
    }
    void* open(ORBX_DEVICE_CONNECTION_TYPE type, const std::string& host = "127.0.0.1") {
        void* h = ORBX_OpenDevice(type, address(host).c_str());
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
