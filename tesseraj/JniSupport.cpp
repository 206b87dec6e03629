/*
 * Converts values between JNI types and native strings, byte vectors and 64-bit integer vectors.
 * Java strings are UTF-16 code units and native text is UTF-8. toStdString joins surrogate pairs
 * and encodes each code point with appendUtf8. toJString decodes with decodeUtf8 and splits
 * supplementary code points back into surrogate pairs. Each conversion copies through a local
 * buffer with the JNI region calls, and a null Java input gives an empty native value.
 */
#include "JniSupport.h"

#include <algorithm>

namespace tesseraj {

namespace {

// Picks 1 to 4 bytes by range. Callers pass only values up to U+10FFFF with no surrogates, so the
// four-byte lead stays in range. Example: U+00E9 gives 0xC3 0xA9, and U+1F600 gives 0xF0 0x9F 0x98
// 0x80.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Stands in for any input that has no valid form on the other side.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i past it. Overlong forms, surrogates, code
// points above U+10FFFF and truncated sequences give U+FFFD for their first byte.
std::uint32_t decodeUtf8(const std::string& text, std::size_t& i) {
    // Reads bytes as unsigned so the mask tests below see 0x80 to 0xFF rather than negative chars.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    std::uint32_t codePoint;
    // The smallest value each length may carry. A result below it is an overlong form; for
    // example, 0xC0 0x80 decodes to 0, which is under 0x80.
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and 0xF8 to 0xFF cannot start a sequence.
        ++i;
        return kReplacement;
    }
    // Checked before any continuation byte is read, so the loop never indexes past the end. A
    // truncated tail such as 0xE2 0x82 gives one U+FFFD per byte, because each retry starts one
    // byte later.
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so a valid sequence that starts at the offending
            // byte is still decoded on the next call.
            ++i;
            return kReplacement;
        }
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint < 0xE000)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return codePoint;
}

}  // namespace

std::string toStdString(JNIEnv* env, jstring text) {
    std::string out;
    if (text == nullptr) return out;
    const jsize length = env->GetStringLength(text);
    // Copies the units out with GetStringRegion, which is skipped for an empty string.
    std::vector<jchar> units(static_cast<std::size_t>(length));
    if (length > 0) env->GetStringRegion(text, 0, length, units.data());
    // The reservation fits all-ASCII text; longer encodings make the string grow.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t unit = units[i];
        // A high surrogate followed by a low one forms one code point. For example, 0xD83D 0xDE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // Skips the low surrogate that was just consumed.
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = kReplacement;  // an unpaired surrogate has no UTF-8 form
        }
        appendUtf8(out, unit);
    }
    return out;
}

jstring toJString(JNIEnv* env, const std::string& text) {
    std::vector<jchar> units;
    units.reserve(text.size());
    // decodeUtf8 advances i by at least one byte on every call, so the loop always ends.
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t codePoint = decodeUtf8(text, i);
        if (codePoint >= 0x10000) {
            // The reverse of the pairing in toStdString: U+1F600 gives 0xD83D, then 0xDE00.
            units.push_back(static_cast<jchar>(0xD800 + ((codePoint - 0x10000) >> 10)));
            units.push_back(static_cast<jchar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<jchar>(codePoint));
        }
    }
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

std::vector<unsigned char> toBytes(JNIEnv* env, jbyteArray array) {
    std::vector<unsigned char> bytes;
    if (array == nullptr) return bytes;
    // The array length is read once and sizes the copy; the region call is skipped for an empty
    // array.
    bytes.resize(static_cast<std::size_t>(env->GetArrayLength(array)));
    if (!bytes.empty()) {
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<jbyte*>(bytes.data()));
    }
    return bytes;
}

jbyteArray toJBytes(JNIEnv* env, const std::vector<unsigned char>& bytes) {
    // If NewByteArray fails, its null result is returned as is, with the VM's exception left
    // pending.
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array != nullptr && !bytes.empty()) {
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<const jbyte*>(bytes.data()));
    }
    return array;
}

jlongArray toJLongs(JNIEnv* env, const std::vector<std::int64_t>& values) {
    // Longer lists are cut to their first kMaxListEntries values; for example, 300 values give a
    // long[256].
    const std::size_t count = std::min(values.size(), kMaxListEntries);
    jlongArray array = env->NewLongArray(static_cast<jsize>(count));
    if (array != nullptr && count > 0) {
        // Goes through a jlong buffer because int64_t and jlong can be distinct types of the same
        // width.
        std::vector<jlong> copy(values.begin(),
                                values.begin() + static_cast<std::ptrdiff_t>(count));
        env->SetLongArrayRegion(array, 0, static_cast<jsize>(count), copy.data());
    }
    return array;
}

std::vector<std::int64_t> toLongs(JNIEnv* env, jlongArray array) {
    std::vector<std::int64_t> values;
    if (array == nullptr) return values;
    std::vector<jlong> copy(static_cast<std::size_t>(env->GetArrayLength(array)));
    if (!copy.empty())
        env->GetLongArrayRegion(array, 0, static_cast<jsize>(copy.size()), copy.data());
    // Converts the jlong copy element by element into the int64_t result.
    values.assign(copy.begin(), copy.end());
    return values;
}

}  // namespace tesseraj
