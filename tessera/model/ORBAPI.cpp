#include "ORBAPI.h"

#include <string>

#include "TLV.h"
#include "stdafx.h"

namespace TESSERA {

namespace {

using Bytes = std::vector<unsigned char>;

// The values of a few tags of one payload, found in one pass over it: each is read straight out
// of the payload, so decoding takes memory for the fields it returns and no copy of the parse.
class Found {
  public:
    Found(const unsigned char* data, std::size_t size, const std::vector<std::string>& tags,
          bool nested)
        : data(data), tags(tags), spans(TLV::findValues(data, size, tags, nested)) {}

    // The bytes of a tag's value (empty when the tag is absent).
    Bytes bytes(const char* tag) const {
        const TLV::Span* s = span(tag);
        return s != nullptr ? Bytes(data + s->offset, data + s->offset + s->size) : Bytes();
    }
    // The first byte of a tag's value, 0 when the tag is absent or empty.
    unsigned char firstByte(const char* tag) const {
        const TLV::Span* s = span(tag);
        return s != nullptr && s->size > 0 ? data[s->offset] : 0;
    }
    const TLV::Span* span(const char* tag) const {
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == tag && spans[i].found) return &spans[i];
        return nullptr;
    }

  private:
    const unsigned char* data;
    std::vector<std::string> tags;
    std::vector<TLV::Span> spans;
};

bool hasValue(const Found& f, const char* tag) {
    const TLV::Span* s = f.span(tag);
    return s != nullptr && s->size > 0;
}

PINData pinDataOf(const unsigned char* data, std::size_t size) {
    if (size == 0) return PINData();
    // The PIN elements sit in an F5 container at the top level only.
    const Found top(data, size, {"F5"}, false);
    const TLV::Span* container = top.span("F5");
    if (container == nullptr || container->size == 0) return PINData();
    const Found pin(data + container->offset, container->size, {"99", "DFDF41", "DFDF71", "DFDF42"},
                    true);
    return PINData(pin.bytes("99"), pin.bytes("DFDF41"), pin.firstByte("DFDF71"),
                   pin.firstByte("DFDF42"));
}

}  // namespace

PINData ORBAPI::getPINData(std::vector<unsigned char> data) {
    return pinDataOf(data.data(), data.size());
}

PANData ORBAPI::getPANData(std::vector<unsigned char> data) {
    if (data.empty()) return PANData();
    const Found pan(data.data(), data.size(), {"DFDF59", "DFDF56", "DFDF57"}, true);
    // A combined PAN-and-PIN entry carries the PIN block in an F5 container beside the PAN.
    return PANData(pan.bytes("DFDF59"), pan.bytes("DFDF56"), pan.firstByte("DFDF57"),
                   pinDataOf(data.data(), data.size()));
}

BarCodeData ORBAPI::getBarCodeData(std::vector<unsigned char> data) {
    if (data.empty()) return BarCodeData();
    const Found f(data.data(), data.size(), {"DF74", "DFDF59", "DFDF51", "DFDF50"}, true);
    if (hasValue(f, "DF74")) return BarCodeData(f.bytes("DF74"), false, 0, {});
    return BarCodeData(f.bytes("DFDF59"), true, f.firstByte("DFDF51"), f.bytes("DFDF50"));
}

NFCData ORBAPI::getNFCData(std::vector<unsigned char> data) {
    if (data.empty() || !TLV::hasElements(data.data(), data.size())) return NFCData(Bytes());
    const Found f(data.data(), data.size(), {"DF7A", "DFDF59", "DFDF51", "DFDF50"}, true);
    if (hasValue(f, "DF7A")) return NFCData(f.bytes("DF7A"));
    return NFCData(f.bytes("DFDF59"), true, f.firstByte("DFDF51"), f.bytes("DFDF50"));
}

NFCRAPDUData ORBAPI::getNFCRAPDUData(std::vector<unsigned char> dataBytes) {
    // A two-byte length prefix (not checked against the data) followed by TLV data.
    if (dataBytes.size() < 2) return NFCRAPDUData();
    if (dataBytes.size() == 2) return NFCRAPDUData(dataBytes, {}, false, 0, {});
    const unsigned char* tlv = dataBytes.data() + 2;
    const std::size_t size = dataBytes.size() - 2;
    if (!TLV::hasElements(tlv, size)) return NFCRAPDUData();
    const Found f(tlv, size, {"DF7A", "DFDF59", "DFDF51", "DFDF50"}, true);
    if (hasValue(f, "DF7A")) {
        Bytes clear = f.bytes("DF7A");
        return NFCRAPDUData(std::move(dataBytes), std::move(clear), false, 0, {});
    }
    Bytes encrypted = f.bytes("DFDF59");
    Bytes ksn = f.bytes("DFDF50");
    const unsigned char type = f.firstByte("DFDF51");
    return NFCRAPDUData(std::move(dataBytes), std::move(encrypted), true, type, std::move(ksn));
}

}  // namespace TESSERA
