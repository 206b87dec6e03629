// Payloads an attacker controls, fed to libtessera's decoders and builders as an application
// would: large inputs made of many small elements and texts of nothing but separators. What they
// return stays right, and the memory they take stays within a small multiple of the input (this
// binary counts every allocation).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tessera/Tessera.h"

namespace {
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* counted(size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    const size_t now = liveBytes += malloc_usable_size(p);
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(size_t n) {
    return counted(n);
}
void* operator new[](size_t n) {
    return counted(n);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    uncounted(p);
}

namespace {

using namespace TESSERA;
using Bytes = std::vector<unsigned char>;

// The most memory allocated at once while f runs, beyond what was allocated before.
size_t peakWhile(const std::function<void()>& f) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    f();
    return peakBytes.load() - before;
}

void append(Bytes& out, const Bytes& tag, const Bytes& value) {
    out.insert(out.end(), tag.begin(), tag.end());
    if (value.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(value.size()));
    } else {
        out.push_back(0x83);
        for (int shift : {16, 8, 0})
            out.push_back(static_cast<unsigned char>(value.size() >> shift));
    }
    out.insert(out.end(), value.begin(), value.end());
}

// About `size` bytes of three-byte elements (C1 01 xx), the smallest an element gets.
Bytes smallElements(size_t size) {
    Bytes out;
    out.reserve(size + 64);
    for (size_t i = 0; out.size() + 3 <= size; ++i)
        append(out, {0xC1}, {static_cast<unsigned char>(i)});
    return out;
}

constexpr size_t kPayload = 1u << 20;
const Bytes kData{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
const Bytes kKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};

// The decoders of every payload kind, each given a payload whose sought elements come after a
// megabyte of small ones.
TEST(PayloadDecoders, MemoryStaysWithinASmallMultipleOfThePayload) {
    struct Case {
        const char* what;
        std::function<Bytes()> payload;
        // Decodes the payload (moved in) and checks what came out.
        std::function<void(Bytes)> decode;
    };
    const std::vector<Case> cases = {
        {"PAN entry with a PIN block",
         [] {
             Bytes p = smallElements(kPayload);
             Bytes pin;
             append(pin, {0x99}, kData);
             append(p, {0xF5}, pin);
             append(p, {0xDF, 0xDF, 0x56}, kKsn);
             append(p, {0xDF, 0xDF, 0x57}, {0x02});
             append(p, {0xDF, 0xDF, 0x59}, kData);
             return p;
         },
         [](Bytes p) {
             const PANData pan = ORBAPI::getPANData(std::move(p));
             EXPECT_EQ(pan.Data, kData);
             EXPECT_EQ(pan.KSN, kKsn);
             EXPECT_EQ(pan.EncryptionType, 2);
             EXPECT_EQ(pan.PINData.PINBlock, kData);
         }},
        {"PIN container of small elements",
         [] {
             Bytes inner = smallElements(kPayload);
             append(inner, {0x99}, kData);
             append(inner, {0xDF, 0xDF, 0x41}, kKsn);
             Bytes p;
             append(p, {0xF5}, inner);
             return p;
         },
         [](Bytes p) {
             const PINData pin = ORBAPI::getPINData(std::move(p));
             EXPECT_EQ(pin.PINBlock, kData);
             EXPECT_EQ(pin.KSN, kKsn);
         }},
        {"encrypted bar code",
         [] {
             Bytes p = smallElements(kPayload);
             append(p, {0xDF, 0xDF, 0x59}, kData);
             append(p, {0xDF, 0xDF, 0x50}, kKsn);
             return p;
         },
         [](Bytes p) {
             const BarCodeData b = ORBAPI::getBarCodeData(std::move(p));
             EXPECT_TRUE(b.Encrypted);
             EXPECT_EQ(b.Data, kData);
             EXPECT_EQ(b.KSN, kKsn);
         }},
        {"clear NFC data",
         [] {
             Bytes p = smallElements(kPayload);
             append(p, {0xDF, 0x7A}, kData);
             return p;
         },
         [](Bytes p) {
             const NFCData n = ORBAPI::getNFCData(std::move(p));
             EXPECT_FALSE(n.Encrypted);
             EXPECT_EQ(n.Data, kData);
         }},
        {"NFC response",
         [] {
             Bytes p{0x00, 0x00};
             Bytes rest = smallElements(kPayload);
             p.insert(p.end(), rest.begin(), rest.end());
             append(p, {0xDF, 0xDF, 0x59}, kData);
             return p;
         },
         [](Bytes p) {
             const size_t size = p.size();
             const NFCRAPDUData n = ORBAPI::getNFCRAPDUData(std::move(p));
             EXPECT_TRUE(n.Encrypted);
             EXPECT_EQ(n.Data, kData);
             EXPECT_EQ(n.Response.size(), size);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload = c.payload();
        const size_t size = payload.size();
        const size_t peak = peakWhile([&] { c.decode(std::move(payload)); });
        EXPECT_LE(peak, 3 * size) << "peak " << peak << " bytes for a payload of " << size;
    }
}

// A device-event text is named by what comes before its first comma; the rest, however long,
// is not split up.
TEST(DeviceEventText, OnlyTheNameIsRead) {
    struct Case {
        const char* what;
        std::string text;
        DeviceEvent event;
    };
    const std::vector<Case> cases = {
        {"name and a megabyte of commas", "device_temperature_high" + std::string(kPayload, ','),
         TSR_DEVICE_EVENT_DeviceTemperatureHigh},
        {"a megabyte of commas", std::string(kPayload, ','), TSR_DEVICE_EVENT_None},
        {"name and a megabyte of detail", "device_reset_occurred," + std::string(kPayload, 'x'),
         TSR_DEVICE_EVENT_DeviceResetOccurred},
        {"a megabyte without a comma", std::string(kPayload, 'x'), TSR_DEVICE_EVENT_None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        DeviceEvent event = TSR_DEVICE_EVENT_None;
        const size_t peak =
            peakWhile([&] { event = DeviceEventBuilder::GetValue(std::move(text)); });
        EXPECT_EQ(event, c.event);
        EXPECT_LE(peak, size_t{4096}) << "the text was split up";
    }
}

}  // namespace
