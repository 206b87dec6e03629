#include "VelnorCommunicationPackage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

VelnorCommunicationPackage::VelnorCommunicationPackage(int packageSize) {
    if (packageSize <= 5 || packageSize > kLargestPacket) {
        // A single or end packet counts its payload in one byte, so P - 2 must fit in it.
        throw std::invalid_argument("Invalid packageSize for packet");
    }
    _packageSize = packageSize;
    START_DATA_SIZE = packageSize - 5;
    PACKET_CONTINUE_DATA_SIZE = packageSize - 3;
    END_DATA_SIZE = packageSize - 3;
    SINGLE_DATA_SIZE = packageSize - 2;
}

void VelnorCommunicationPackage::PUSH_DATA(std::vector<unsigned char>& target,
                                           const std::vector<unsigned char>& source) {
    target.insert(target.end(), source.begin(), source.end());
}

void VelnorCommunicationPackage::PUSH_DATA(std::vector<unsigned char>& target,
                                           const std::vector<unsigned char>& source, size_t offset,
                                           size_t size) {
    if (offset >= source.size()) return;
    size = std::min(size, source.size() - offset);
    target.insert(target.end(), source.begin() + offset, source.begin() + offset + size);
}

std::vector<unsigned char> VelnorCommunicationPackage::buildSingleMessage(
    const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> packet{0x00, static_cast<unsigned char>(payload.size())};
    PUSH_DATA(packet, payload);
    return packet;
}

std::vector<std::vector<unsigned char>> VelnorCommunicationPackage::buildBigBlocks(
    const std::vector<unsigned char>& payload) {
    std::vector<std::vector<unsigned char>> packets;
    const size_t n = payload.size();
    std::vector<unsigned char> start{
        0x01, static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    PUSH_DATA(start, payload, 0, START_DATA_SIZE);
    packets.push_back(std::move(start));

    size_t i = START_DATA_SIZE;
    unsigned short s = 1;
    // The remainder of exactly one continuation's size still travels in the end packet.
    while (i + PACKET_CONTINUE_DATA_SIZE < n) {
        std::vector<unsigned char> cont{0x02, static_cast<unsigned char>(s >> 8),
                                        static_cast<unsigned char>(s)};
        PUSH_DATA(cont, payload, i, PACKET_CONTINUE_DATA_SIZE);
        packets.push_back(std::move(cont));
        ++s;
        i += PACKET_CONTINUE_DATA_SIZE;
    }
    std::vector<unsigned char> end{0x03, static_cast<unsigned char>(n - i)};
    PUSH_DATA(end, payload, i, n - i);
    packets.push_back(std::move(end));
    return packets;
}

std::vector<std::vector<unsigned char>> VelnorCommunicationPackage::buildPacakges(
    const std::vector<unsigned char>& payload) {
    if (payload.size() <= static_cast<size_t>(SINGLE_DATA_SIZE)) {
        return {buildSingleMessage(payload)};
    }
    return buildBigBlocks(payload);
}

void VelnorCommunicationPackage::SendPayload(
    std::vector<unsigned char> payload, std::function<void(unsigned char*, unsigned int)> fnSend,
    std::function<void(double)> progress) {
    sendPackets(payload, -1, fnSend, progress);
}

void VelnorCommunicationPackage::sendPackets(
    std::vector<unsigned char>& payload, int reportId,
    const std::function<void(unsigned char*, unsigned int)>& fnSend,
    const std::function<void(double)>& progress) {
    const size_t lead = reportId >= 0 ? 1 : 0;
    unsigned char* const data = payload.data();
    const size_t n = payload.size();
    const size_t startSize = static_cast<size_t>(START_DATA_SIZE);
    const size_t contSize = static_cast<size_t>(PACKET_CONTINUE_DATA_SIZE);
    const bool send = static_cast<bool>(fnSend);
    const bool report = static_cast<bool>(progress);
    // A message longer than a single packet: a start packet, every continuation that leaves more
    // than one continuation's worth of bytes, and an end packet.
    const size_t count =
        n <= static_cast<size_t>(SINGLE_DATA_SIZE) ? 1 : 2 + (n - startSize - 1) / contSize;
    size_t sent = 0;
    auto handOn = [&](unsigned char* packet, size_t size) {
        if (send) fnSend(packet, static_cast<unsigned int>(size));
        ++sent;
        if (report) progress(sent == count ? 1.0 : static_cast<double>(sent) / count);
    };
    // The single and start packets are written into a buffer of their own (after the report
    // identifier, when there is one): nothing of the message lies before their payload bytes.
    unsigned char buffer[1 + kLargestPacket];
    if (lead != 0) buffer[0] = static_cast<unsigned char>(reportId);
    unsigned char* const first = buffer + lead;
    if (count == 1) {
        first[0] = 0x00;
        first[1] = static_cast<unsigned char>(n);
        if (n != 0) std::memcpy(first + 2, data, n);
        handOn(buffer, lead + 2 + n);
        return;
    }
    first[0] = 0x01;
    first[1] = static_cast<unsigned char>(n >> 24);
    first[2] = static_cast<unsigned char>(n >> 16);
    first[3] = static_cast<unsigned char>(n >> 8);
    first[4] = static_cast<unsigned char>(n);
    std::memcpy(first + 5, data, startSize);
    handOn(buffer, lead + 5 + startSize);
    // Every later packet is handed on where its payload bytes lie in the message: its header
    // (and report identifier) is written over the bytes just before them, which belong to the
    // packet before and have been handed on already. So no payload byte is copied (but with
    // packets too small to leave room for a header in front of the start packet's bytes).
    const bool inPlace = startSize >= lead + 3;
    auto place = [&](size_t header, size_t from, size_t size) {
        unsigned char* const packet = inPlace ? data + from - header : buffer;
        if (!inPlace) std::memcpy(buffer + header, data + from, size);
        if (lead != 0) packet[0] = static_cast<unsigned char>(reportId);
        return packet + lead;
    };
    size_t i = startSize;
    unsigned short s = 1;
    // The remainder of exactly one continuation's size still travels in the end packet.
    if (inPlace && send && !report) {
        // The common case, without a packet copy or a progress report: only the header is
        // written before each packet is handed on.
        const size_t header = lead + 3;
        for (; i + contSize < n; i += contSize, ++s) {
            unsigned char* const packet = data + i - header;
            if (lead != 0) packet[0] = static_cast<unsigned char>(reportId);
            packet[lead] = 0x02;
            packet[lead + 1] = static_cast<unsigned char>(s >> 8);
            packet[lead + 2] = static_cast<unsigned char>(s);
            fnSend(packet, static_cast<unsigned int>(header + contSize));
        }
        sent = count - 1;
    }
    for (; i + contSize < n; i += contSize, ++s) {
        unsigned char* const packet = place(lead + 3, i, contSize);
        packet[0] = 0x02;
        packet[1] = static_cast<unsigned char>(s >> 8);
        packet[2] = static_cast<unsigned char>(s);
        handOn(packet - lead, lead + 3 + contSize);
    }
    unsigned char* const packet = place(lead + 2, i, n - i);
    packet[0] = 0x03;
    packet[1] = static_cast<unsigned char>(n - i);
    handOn(packet - lead, lead + 2 + (n - i));
}

int VelnorCommunicationPackage::packetLength(const std::vector<unsigned char>& data) const {
    if (data.empty()) return 0;
    switch (data[0]) {
        case 0x01:
        case 0x02:
            return _packageSize;
        case 0x00:
        case 0x03: {
            if (data.size() < 2) return 0;
            const int l = data[1];
            if (data[0] == 0x00 ? l > SINGLE_DATA_SIZE : (l < 1 || l > END_DATA_SIZE)) return -1;
            return 2 + l;
        }
        default:
            return -1;
    }
}

int VelnorCommunicationPackage::startsPacket(const std::vector<unsigned char>& data,
                                             size_t pos) const {
    const size_t avail = data.size() - pos;
    auto isFrameId = [&](size_t at) {
        return data[at] == kMessageLead && (data[at + 1] == 0x00 || data[at + 1] == 0xFF);
    };
    switch (data[pos]) {
        case 0x00: {  // a single packet: a whole message, beginning with its frame identifier
            if (avail < 4) return 0;
            const int l = data[pos + 1];
            return l >= 2 && l <= SINGLE_DATA_SIZE && isFrameId(pos + 2) ? 1 : -1;
        }
        case 0x01: {  // a start packet: a plausible total, then the frame identifier
            if (avail < 7) return 0;
            const unsigned long total = (static_cast<unsigned long>(data[pos + 1]) << 24) |
                                        (static_cast<unsigned long>(data[pos + 2]) << 16) |
                                        (static_cast<unsigned long>(data[pos + 3]) << 8) |
                                        data[pos + 4];
            return total > static_cast<unsigned long>(SINGLE_DATA_SIZE) &&
                           total <= kLargestMessage && isFrameId(pos + 5)
                       ? 1
                       : -1;
        }
        case 0x02: {  // the continuation that the message in progress waits for
            if (avail < 3) return 0;
            if (pack_total_size == 0 || !started) return -1;
            const unsigned s = static_cast<unsigned>(data[pos + 1] << 8 | data[pos + 2]);
            return s == highest + 1u ? 1 : -1;
        }
        case 0x03: {  // the end packet that completes the message in progress
            if (avail < 2) return 0;
            if (pack_total_size == 0 || !started) return -1;
            const size_t have = static_cast<size_t>(START_DATA_SIZE) +
                                static_cast<size_t>(pieces) * PACKET_CONTINUE_DATA_SIZE;
            const size_t l = data[pos + 1];
            return l >= 1 && l <= static_cast<size_t>(END_DATA_SIZE) && have + l == pack_total_size
                       ? 1
                       : -1;
        }
        default:
            return -1;
    }
}

void VelnorCommunicationPackage::ParseReport(std::vector<unsigned char> data) {
    ParseBytes(data.data(), data.size());
}

void VelnorCommunicationPackage::ParseBytes(const unsigned char* data, std::size_t size) {
    if (data != nullptr) pending.insert(pending.end(), data, data + size);
    const size_t p = static_cast<size_t>(_packageSize);
    size_t pos = 0;
    while (pos < pending.size()) {
        if (padToSkip > 0) {
            // Bytes up to the packet slot's end after a short packet: zero padding if they are
            // all zero, otherwise the next packet of a peer that does not pad.
            const size_t avail = std::min(padToSkip, pending.size() - pos);
            const bool zeros = std::all_of(pending.begin() + pos, pending.begin() + pos + avail,
                                           [](unsigned char b) { return b == 0; });
            if (!zeros) {
                peerPads = -1;
                padToSkip = 0;
            } else if (avail < padToSkip) {
                break;  // undecided until more bytes arrive
            } else {
                if (padToSkip >= 2) peerPads = 1;
                if (peerPads == 0) {
                    // A single zero byte: the padding of a peer that pads, or the first byte of
                    // the next single packet of one that does not. Read as padding, the next
                    // byte must be a packet kind (0-3); read as a single packet, that byte is its
                    // length, and 0-3 bytes are no message.
                    if (pending.size() - pos < 2) break;
                    peerPads = pending[pos + 1] > 0x03 ? -1 : 1;
                }
                if (peerPads == 1) pos += padToSkip;
                padToSkip = 0;
                continue;
            }
        }
        if (resyncing) {
            // Out of step after a header no packet has (a damaged packet, or stray bytes that
            // are not a whole slot): look for the next packet byte by byte. Where the damaged
            // packet's slot would end, any valid header is taken, so a damaged packet costs only
            // itself; in between only a header that cannot be mistaken for packet contents.
            const bool slotEnd = slotLeft == 0;
            int found;
            if (slotEnd) {
                std::vector<unsigned char> head(
                    pending.begin() + pos, pending.begin() + std::min(pending.size(), pos + 2));
                found = packetLength(head);
            } else {
                found = startsPacket(pending, pos);
            }
            if (found == 0) break;  // more bytes are needed to tell
            if (found > 0) {
                resyncing = false;
                continue;
            }
            ++pos;
            slotLeft = slotEnd ? p - 1 : slotLeft - 1;
            continue;
        }
        std::vector<unsigned char> head(pending.begin() + pos,
                                        pending.begin() + std::min(pending.size(), pos + 2));
        const int len = packetLength(head);
        if (len == 0) break;
        if (len < 0) {
            resyncing = true;
            slotLeft = p - 1;
            ++pos;
            continue;
        }
        const size_t take = static_cast<size_t>(len);
        if (pending.size() - pos < take) break;
        parsePacket(pending.data() + pos, take);
        pos += take;
        if (take < p) padToSkip = p - take;
    }
    pending.erase(pending.begin(), pending.begin() + pos);
}

void VelnorCommunicationPackage::ParseOneFrame(std::vector<unsigned char> frame) {
    parsePacket(frame.data(), frame.size());
}

void VelnorCommunicationPackage::resetMessage() {
    assembled.clear();
    received.clear();
    scattered = false;
    started = false;
    damaged = false;
    highest = 0;
    pieces = 0;
    pack_total_size = 0;
}

void VelnorCommunicationPackage::parseSlots(const unsigned char* data, size_t size) {
    const size_t p = static_cast<size_t>(_packageSize);
    for (size_t pos = 0; pos < size; pos += p) {
        const unsigned char* const packet = data + pos;
        if (size - pos < p || !appendNextPiece(packet))
            parsePacket(packet, std::min(size - pos, p));
    }
}

void VelnorCommunicationPackage::parsePacket(const unsigned char* frame, size_t size) {
    if (size == 0) return;
    const size_t start = static_cast<size_t>(START_DATA_SIZE);
    const size_t piece = static_cast<size_t>(PACKET_CONTINUE_DATA_SIZE);
    switch (frame[0]) {
        case 0x00: {
            if (size < 2) return;
            const size_t l = frame[1];
            if (l == 0 || size < 2 + l) return;
            SendReceived(std::vector<unsigned char>(frame + 2, frame + 2 + l));
            break;
        }
        case 0x01: {
            if (size < static_cast<size_t>(_packageSize)) return;
            resetMessage();
            started = true;
            pack_total_size = (static_cast<unsigned int>(frame[1]) << 24) |
                              (static_cast<unsigned int>(frame[2]) << 16) |
                              (static_cast<unsigned int>(frame[3]) << 8) | frame[4];
            // Room for the whole message once, bounded by what the link can carry in one
            // message, so that an absurd announced total costs nothing.
            assembled.reserve(std::min<size_t>(pack_total_size, kLargestMessage));
            assembled.assign(frame + 5, frame + 5 + start);
            break;
        }
        case 0x02: {
            if (size < static_cast<size_t>(_packageSize)) return;
            const unsigned s = static_cast<unsigned>((frame[1] << 8) | frame[2]);
            // Without a start packet, or numbered 0 (the start packet's place), or ending beyond
            // the announced total, the piece cannot be part of a whole message.
            const size_t offset = start + (static_cast<size_t>(s) - 1) * piece;
            if (!started || s == 0 || offset + piece > pack_total_size) {
                damaged = true;
                break;
            }
            if (assembled.size() < offset + piece) {
                // Grown ahead of the pieces (zero-filled once, within the room reserved at the
                // start), so a message in order costs one resize per doubling, not per packet.
                const size_t want = std::max({offset + piece, 2 * assembled.size(), kFirstGrowth});
                assembled.resize(std::min<size_t>(want, pack_total_size));
            }
            copyPiece(assembled.data() + offset, frame + 3, piece);
            if (!scattered && s == highest + 1) {
                highest = pieces = s;  // in order: 1 ... s received
                break;
            }
            if (!scattered) {
                // The first piece out of order (or repeated): from now on each is marked.
                scattered = true;
                received.assign(std::max(highest, s) + 1u, false);
                std::fill(received.begin() + 1, received.begin() + highest + 1, true);
            }
            if (received.size() <= s) received.resize(s + 1u, false);
            if (!received[s]) {
                received[s] = true;
                ++pieces;
            }
            highest = std::max(highest, s);
            break;
        }
        case 0x03: {
            if (size < 2) return;
            const size_t l = frame[1];
            if (size < 2 + l) return;
            // The pieces must be numbered 1, 2, 3 ... without a gap: with a damaged sequence
            // number the total could still add up, with a piece in the wrong place.
            const size_t end = start + static_cast<size_t>(highest) * piece;
            const bool complete =
                started && !damaged && pieces == highest && end + l == pack_total_size;
            if (complete) {
                assembled.resize(end + l);
                if (l != 0) std::memcpy(assembled.data() + end, frame + 2, l);
                std::vector<unsigned char> message;
                message.swap(assembled);
                resetMessage();
                SendReceived(std::move(message));
            } else {
                resetMessage();
            }
            break;
        }
        default:
            break;
    }
}
