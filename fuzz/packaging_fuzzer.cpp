// The packet, USB-report and SLIP packaging on arbitrary bytes cut into arbitrary pieces:
// nothing is read past the input, every delivered message is no larger than what came in, SLIP
// frames are escaped and decoded as byte by byte, and the input sent as a message through each
// packaging comes back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SerialCommunicationPackage.h"
#include "SocketInSliper.h"
#include "VelnorCommunicationPackage.h"
#include "VelnorUSBHIDPackage.h"

using Bytes = std::vector<unsigned char>;

namespace {

void feed(IVLCommunicationPackage& pkg, const Bytes& input, size_t piece) {
    for (size_t pos = 0; pos < input.size(); pos += piece) {
        const size_t n = input.size() - pos < piece ? input.size() - pos : piece;
        pkg.ParseReport(Bytes(input.begin() + pos, input.begin() + pos + n));
    }
}

Bytes written(IVLCommunicationPackage& pkg, const Bytes& payload, std::vector<Bytes>* pieces) {
    Bytes all;
    pkg.SendPayload(
        payload,
        [&](unsigned char* p, unsigned int n) {
            all.insert(all.end(), p, p + n);
            if (pieces) pieces->emplace_back(p, p + n);
        },
        nullptr);
    return all;
}

// The SLIP frames of a stream as the collector and decoder must deliver them, byte by byte: each
// chunk from one END up to the next, unescaped, and the payload of a device frame (type 02)
// whose length field matches.
std::vector<Bytes> slipReference(const Bytes& in) {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i < in.size() && in[i] != 0xC0) ++i;
    while (i < in.size()) {
        size_t j = i + 1;
        while (j < in.size() && in[j] != 0xC0) ++j;
        if (j == in.size()) break;
        Bytes frame;
        for (size_t k = i + 1; k < j; ++k) {
            if (in[k] != 0xDB) {
                frame.push_back(in[k]);
            } else if (k + 1 < j) {
                const unsigned char e = in[++k];
                frame.push_back(e == 0xDC   ? 0xC0
                                : e == 0xDD ? 0xDB
                                : e == 0xDE ? 0x11
                                : e == 0xDF ? 0x13
                                            : e);
            }
        }
        if (frame.size() > 5 && frame[0] == 0x02) {
            const size_t length = static_cast<size_t>(frame[1]) << 24 |
                                  static_cast<size_t>(frame[2]) << 16 |
                                  static_cast<size_t>(frame[3]) << 8 | frame[4];
            if (length == frame.size() - 5) out.emplace_back(frame.begin() + 5, frame.end());
        }
        i = j;
    }
    return out;
}

// END + the bytes with END and ESC escaped one by one + END.
Bytes slipEscaped(const Bytes& body) {
    Bytes out{0xC0};
    for (unsigned char b : body) {
        if (b == 0xC0 || b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(b == 0xC0 ? 0xDC : 0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 70 + 1;
    const Bytes input(data + 1, data + size);

    // Arbitrary bytes from a link.
    VelnorCommunicationPackage stream(64);
    VelnorUSBHIDPackage usb(0, 64);
    SerialCommunicationPackage slip(0x200000);
    for (IVLCommunicationPackage* pkg :
         std::vector<IVLCommunicationPackage*>{&stream, &usb, &slip}) {
        pkg->onPayloadReceived = [&](Bytes m) {
            if (m.empty() || m.size() > input.size()) std::abort();
        };
        feed(*pkg, input, piece);
    }
    // The SLIP messages are those decoded byte by byte.
    std::vector<Bytes> slipGot;
    SerialCommunicationPackage decoder(0x200000);
    decoder.onPayloadReceived = [&](Bytes m) { slipGot.push_back(std::move(m)); };
    feed(decoder, input, piece);
    if (slipGot != slipReference(input)) std::abort();
    if (input.empty()) return 0;

    // Round trips of the input as one message.
    std::vector<Bytes> got;
    VelnorCommunicationPackage sender(64), receiver(64);
    receiver.onPayloadReceived = [&](Bytes m) { got.push_back(std::move(m)); };
    feed(receiver, written(sender, input, nullptr), piece);
    if (got.size() != 1 || got[0] != input) std::abort();

    got.clear();
    VelnorUSBHIDPackage usbSender(0, 64), usbReceiver(0, 64);
    usbReceiver.onPayloadReceived = [&](Bytes m) { got.push_back(std::move(m)); };
    std::vector<Bytes> reports;
    written(usbSender, input, &reports);
    for (Bytes& r : reports) {
        r.resize(65, 0);             // padded as the link pads it; the report number 0 stands in
        usbReceiver.ParseReport(r);  // for the placeholder byte of a read
    }
    if (got.size() != 1 || got[0] != input) std::abort();

    SerialCommunicationPackage slipSender(static_cast<int>(piece) * 50);
    const Bytes line = written(slipSender, input, nullptr);
    // Each piece of the payload framed as escaping byte by byte frames it.
    Bytes framed;
    for (size_t pos = 0; pos < input.size(); pos += piece * 50) {
        const size_t n = std::min(piece * 50, input.size() - pos);
        Bytes body{0x00, static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        body.insert(body.end(), input.begin() + pos, input.begin() + pos + n);
        const Bytes frame = slipEscaped(body);
        framed.insert(framed.end(), frame.begin(), frame.end());
    }
    if (line != framed) std::abort();
    SocketInSliper device;
    for (size_t pos = 0; pos < line.size(); pos += piece) {
        const size_t n = line.size() - pos < piece ? line.size() - pos : piece;
        device.add(const_cast<unsigned char*>(line.data()) + pos, static_cast<int>(n));
    }
    Bytes rebuilt;
    for (Bytes frame = device.get(); !frame.empty(); frame = device.get()) {
        if (frame.size() < 5 || frame[0] != 0x00) std::abort();
        rebuilt.insert(rebuilt.end(), frame.begin() + 5, frame.end());
    }
    if (rebuilt != input) std::abort();
    return 0;
}
