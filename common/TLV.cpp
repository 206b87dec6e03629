#include "TLV.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "ASNOne.h"
#include "stdafx.h"

namespace {
constexpr std::size_t kMaxTagBytes = 50;
// Deepest nesting the nested reader descends into (constructed ancestors of an element).
constexpr std::size_t kMaxDepth = 32;

// Tag and length of one element, read from p.
struct Header {
    std::size_t tagStart = 0;  // where the tag's bytes lie in the input
    std::size_t tagSize = 0;
    bool constructed = false;
    // Declared length, saturated at UINT64_MAX for absurd length fields.
    std::uint64_t length = 0;
};

enum class HeaderRead {
    Element,  // a tag and its length (bytes of a length field cut by the end count as read)
    End,      // zero padding, or a tag cut by the end of the input: reading stops there
    LongTag,  // a tag longer than kMaxTagBytes
};

inline HeaderRead readHeader(const unsigned char* data, std::size_t size, std::size_t& p,
                             Header& h) {
    h.tagStart = p;
    h.length = 0;
    // A 00 byte where a tag starts is zero padding after the last element. Later in a tag it is
    // an ordinary last byte (bit 7 clear).
    if (p >= size || data[p] == 0) return HeaderRead::End;
    const unsigned char first = data[p++];
    h.tagSize = 1;
    h.constructed = (first & 0x20) != 0;
    if ((first & 0x1F) == 0x1F) {
        bool more = true;
        while (more) {
            if (p >= size) return HeaderRead::End;
            if (++h.tagSize > kMaxTagBytes) return HeaderRead::LongTag;
            more = (data[p++] & 0x80) != 0;
        }
    }
    // The length field: its bytes are read up to the end of the input (none left: length 0).
    if (p >= size) return HeaderRead::Element;
    const unsigned char lead = data[p++];
    if (!(lead & 0x80)) {
        h.length = lead;
        return HeaderRead::Element;
    }
    const std::size_t count = lead & 0x7F;
    for (std::size_t i = 0; i < count && p < size; ++i) {
        if (h.length > (UINT64_MAX >> 8))
            h.length = UINT64_MAX;
        else
            h.length = (h.length << 8) | data[p];
        ++p;
    }
    return HeaderRead::Element;
}

int clampLength(std::uint64_t length) {
    return length > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Visits every element at every depth in document order, a constructed element before its
// children: visit(header, valueOffset, valueSize) with the value cut at the end of the input;
// a false answer stops the walk.
template <class Visit>
void walkNested(const unsigned char* data, std::size_t size, Visit visit) {
    if (data == nullptr || size < 2) return;
    // Where each enclosing constructed element ends (at most kMaxDepth + 1 of them). Every
    // element is listed once per level with its whole value, so the depth is bounded to keep the
    // output linear in the input: a malformed chain of constructed elements that all run to the
    // end of the input would otherwise copy the rest of the input once per element.
    std::size_t ends[kMaxDepth + 1];
    std::size_t depth = 0;
    std::size_t p = 0;
    Header h;
    while (p < size) {
        while (depth > 0 && p >= ends[depth - 1]) --depth;
        if (depth > kMaxDepth) break;
        // A cut tag ends the reading; the elements read so far stand.
        if (readHeader(data, size, p, h) != HeaderRead::Element) break;
        const std::size_t available = size - p;
        const std::size_t take =
            h.length < available ? static_cast<std::size_t>(h.length) : available;
        if (!visit(h, p, take)) return;
        // The children of a constructed element are read next, right after its length field.
        if (h.constructed)
            ends[depth++] = p + take;
        else
            p += take;
    }
}

// Visits the elements of the top level in order (a false answer stops the walk). Zero padding
// or a cut tag ends the level, the elements before it stand. Answers false when the level is
// unreadable as a whole: a tag too long for the format, or a value (or a length field cut by
// the end) that runs past the input.
template <class Visit>
bool walkFlat(const unsigned char* data, std::size_t size, Visit visit) {
    if (data == nullptr || size < 2) return true;
    std::size_t p = 0;
    while (p < size) {
        Header h;
        const HeaderRead read = readHeader(data, size, p, h);
        if (read == HeaderRead::End) return true;
        if (read == HeaderRead::LongTag) return false;
        if (h.length > size - p) return false;
        const std::size_t take = static_cast<std::size_t>(h.length);
        if (!visit(h, p, take)) return true;
        p += take;
    }
    return true;
}

// The input as hex text, made once per read: every tag and value is a piece of it. Inputs up to
// kScratchBytes are encoded into a buffer the thread keeps (at most twice that many characters),
// so a read of card data asks the allocator for nothing but the elements it returns.
class InputHex {
  public:
    InputHex(const unsigned char* data, std::size_t size) {
        const std::size_t chars = 2 * size;
        if (size <= kScratchBytes) {
            thread_local std::string scratch;
            if (scratch.size() < chars) scratch.resize(chars);
            text_ = &scratch[0];
        } else {
            own_.resize(chars);
            text_ = &own_[0];
        }
        B2HInto(data, size, text_);
    }
    // The hex text from byte `from` of the input on.
    const char* at(std::size_t from) const { return text_ + 2 * from; }

  private:
    static constexpr std::size_t kScratchBytes = 0x10000;
    std::string own_;
    char* text_ = nullptr;
};

// Values of this many hex characters and more are filled in after the walk. Requesting a block
// that large makes glibc's allocator first merge every small block freed before (such as those of
// the list a caller just dropped), and the elements would then be carved from the merged memory
// one by one, several times slower than reusing the freed blocks; asked for last, they find few
// small blocks left to merge.
constexpr std::size_t kLateValueChars = 1000;

// Lists the elements a walk visits, each tag and value a piece of the input's hex text.
class Lister {
  public:
    Lister(const unsigned char* data, std::size_t size) : hex_(data, size) {}

    void add(const Header& h, std::size_t at, std::size_t take) {
        out_.emplace_back();
        TLV& e = out_.back();
        e.first.assign(hex_.at(h.tagStart), 2 * h.tagSize);
        if (2 * take < kLateValueChars)
            e.second.assign(hex_.at(at), 2 * take);
        else
            late_.push_back(Late{&e.second, at, take});
        e.len = clampLength(h.length);
    }

    std::list<TLV> finish() {
        for (const Late& l : late_) l.value->assign(hex_.at(l.from), 2 * l.size);
        late_.clear();
        return std::move(out_);
    }

  private:
    struct Late {
        std::string* value;
        std::size_t from;
        std::size_t size;
    };
    const InputHex hex_;
    std::list<TLV> out_;
    std::vector<Late> late_;  // values filled in by finish()
};

std::list<TLV> readNested(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size < 2) return {};
    Lister list(data, size);
    walkNested(data, size, [&](const Header& h, std::size_t at, std::size_t take) {
        list.add(h, at, take);
        return true;
    });
    return list.finish();
}

std::list<TLV> readFlat(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size < 2) return {};
    Lister list(data, size);
    const bool whole = walkFlat(data, size, [&](const Header& h, std::size_t at, std::size_t take) {
        list.add(h, at, take);
        return true;
    });
    if (!whole) return {};
    return list.finish();
}

// Whether the tag bytes read as upper-case hex are `upperHex`.
bool tagIs(const unsigned char* tag, std::size_t size, const std::string& upperHex) {
    static const char digits[] = "0123456789ABCDEF";
    if (upperHex.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (upperHex[2 * i] != digits[tag[i] >> 4] || upperHex[2 * i + 1] != digits[tag[i] & 15])
            return false;
    }
    return true;
}

std::size_t sizeOf(int length) {
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}
}  // namespace

TLV::TLV() : len(0) {}

TLV::TLV(std::string tag, std::string value, int length)
    : std::pair<std::string, std::string>(std::move(tag), std::move(value)), len(length) {
    if (len < 0) len = static_cast<int>((second.size() + 1) / 2);
}

std::list<TLV> TLV::parseTLVData(const unsigned char* data, int length) {
    return readNested(data, sizeOf(length));
}

std::list<TLV> TLV::parseTLVData(const std::vector<unsigned char>& data) {
    return readNested(data.data(), data.size());
}

std::list<TLV> TLV::parseTLVData(const std::string& hex) {
    return parseTLVData(H2BV(hex));
}

std::list<TLV> TLV::parseTLVDataFlat(const unsigned char* data, int length) {
    return readFlat(data, sizeOf(length));
}

std::list<TLV> TLV::parseTLVDataFlat(const std::vector<unsigned char>& data) {
    return readFlat(data.data(), data.size());
}

std::list<TLV> TLV::parseTLVDataFlat(const std::string& hex) {
    return parseTLVDataFlat(H2BV(hex));
}

std::vector<TLV::Span> TLV::findValues(const unsigned char* data, std::size_t size,
                                       const std::vector<std::string>& tags, bool nested) {
    std::vector<std::string> wanted;
    for (const std::string& t : tags) wanted.push_back(UPPER(t));
    std::vector<Span> found(tags.size());
    std::size_t left = tags.size();
    auto visit = [&](const Header& h, std::size_t at, std::size_t take) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (found[i].found || !tagIs(data + h.tagStart, h.tagSize, wanted[i])) continue;
            found[i] = Span{true, at, take};
            --left;
        }
        return left > 0;
    };
    if (nested) {
        walkNested(data, size, visit);
    } else {
        // The flat reader gives nothing when the level is malformed anywhere, also after the
        // elements sought: the whole level is checked first.
        if (!walkFlat(data, size, [](const Header&, std::size_t, std::size_t) { return true; }))
            return std::vector<Span>(tags.size());
        walkFlat(data, size, visit);
    }
    return found;
}

bool TLV::hasElements(const unsigned char* data, std::size_t size) {
    bool any = false;
    walkNested(data, size, [&](const Header&, std::size_t, std::size_t) {
        any = true;
        return false;
    });
    return any;
}

std::string TLV::getTagValue(const std::list<TLV>& elements, std::string tag) {
    const std::string wanted = UPPER(std::move(tag));
    for (const TLV& e : elements)
        if (e.first == wanted) return e.second;
    return "";
}

std::string TLV::getFormattedTagString() const {
    char length[16];
    std::snprintf(length, sizeof length, "%X", static_cast<unsigned>(len));
    return "[" + first + "] [" + length + "] " + second;
}

std::string TLV::toString() const {
    return first + I2TLVLength((second.size() + 1) / 2) + second;
}

#ifdef SDK_TESSERA_VARIANT
bool TLV::isConstructed() const {
    if (first.size() < 2 || !std::isxdigit(static_cast<unsigned char>(first[0])) ||
        !std::isxdigit(static_cast<unsigned char>(first[1])))
        return false;
    return (H2BV(first.substr(0, 2))[0] & 0x20) != 0;
}
#endif
