#pragma once
// The 64-byte packet protocol: a message travels as one single packet, or as a start packet,
// numbered continuation packets and an end packet.
//
//   00 L payload[L]                       single, L <= P - 2
//   01 N(4, big-endian) payload[P - 5]    start, N = whole message length
//   02 S(2, big-endian) payload[P - 3]    continuation, S = 1, 2, ...
//   03 L payload[L]                       end, 1 <= L <= P - 3
//
// ParseReport treats its input as a byte stream (as a TCP link delivers it): a packet split
// across calls is kept until the rest arrives, and single and end packets may or may not be
// padded with zero bytes to P. After a header that no valid packet has (a damaged packet, or stray
// bytes that are not a whole slot) the stream is searched byte by byte for the next packet: at the
// end of the slot the damaged packet would occupy any valid header is taken; before it only one
// that cannot be mistaken for packet contents (a single or start packet whose message begins
// with its frame identifier AA00/AAFF, or the continuation or end packet the message in progress
// waits for). So stray bytes cost at most the message they land in, and the stream is in step
// again at the next packet.
// Whether the peer pads is read from the bytes after a short packet: a non-zero byte before the
// slot's end means it does not, two or more zero bytes up to the slot's end mean it does (a
// non-padding peer would only send empty single packets there, which carry nothing anyway). A
// single zero byte (after a 63-byte packet) is padding when a packet kind (0-3) follows it.
#include <cstring>
#include <vector>

#include "IVLCommunicationPackage.h"

class VelnorCommunicationPackage : public IVLCommunicationPackage {
  public:
    explicit VelnorCommunicationPackage(int packageSize);

    void SendPayload(std::vector<unsigned char> payload,
                     std::function<void(unsigned char*, unsigned int)> fnSend,
                     std::function<void(double)> progress) override;
    void ParseReport(std::vector<unsigned char> data) override;
    void ParseBytes(const unsigned char* data, std::size_t size) override;
    // Handles one packet; a packet shorter than its header says is dropped.
    virtual void ParseOneFrame(std::vector<unsigned char> frame);

    // The packets of one message, in sending order.
    std::vector<std::vector<unsigned char>> buildPacakges(
        const std::vector<unsigned char>& payload);

    int START_DATA_SIZE;
    int PACKET_CONTINUE_DATA_SIZE;
    int END_DATA_SIZE;
    int SINGLE_DATA_SIZE;

  protected:
    static void PUSH_DATA(std::vector<unsigned char>& target,
                          const std::vector<unsigned char>& source);
    static void PUSH_DATA(std::vector<unsigned char>& target,
                          const std::vector<unsigned char>& source, size_t offset, size_t size);
    // Cuts the payload into the packets buildPacakges lists and hands each to fnSend in turn,
    // preceded by the byte reportId when that is 0..255; progress gets the share of packets
    // handed on after each. The bytes passed to fnSend are valid only during the call. The
    // payload is the caller's own copy: packet headers are written into it.
    void sendPackets(std::vector<unsigned char>& payload, int reportId,
                     const std::function<void(unsigned char*, unsigned int)>& fnSend,
                     const std::function<void(double)>& progress);
    // The largest packet size: a single or end packet counts its payload in one byte.
    static constexpr int kLargestPacket = 257;
    std::vector<unsigned char> buildSingleMessage(const std::vector<unsigned char>& payload);
    std::vector<std::vector<unsigned char>> buildBigBlocks(
        const std::vector<unsigned char>& payload);

    // Length of the packet at the start of `data` (0 = the header is not complete yet), or -1 when
    // its header cannot belong to a valid packet.
    int packetLength(const std::vector<unsigned char>& data) const;
    // Whether a packet that cannot be mistaken for packet contents starts at data[pos]: 1 yes,
    // -1 no, 0 when more bytes are needed to tell.
    int startsPacket(const std::vector<unsigned char>& data, size_t pos) const;

    // The first byte of every message (its frame identifier is AA00 or AAFF), and the largest
    // total a start packet is believed to announce while the stream is searched.
    static constexpr unsigned char kMessageLead = 0xAA;
    static constexpr unsigned long kLargestMessage = 0x1000000;

    int _packageSize;
    // The message being received, assembled in place: the start packet's piece at offset 0 and
    // continuation s at START_DATA_SIZE + (s - 1) * PACKET_CONTINUE_DATA_SIZE, so each byte is
    // copied once and a repeated continuation replaces its piece. Pieces beyond the announced
    // total cannot make a whole message and are not kept. Its size grows ahead of the pieces
    // (bytes beyond the highest piece are not part of the message).
    std::vector<unsigned char> assembled;
    bool started = false;      // a start packet began the message in progress
    unsigned int highest = 0;  // the highest continuation number received
    unsigned int pieces = 0;   // how many different continuation numbers were received
    // Which continuation numbers were received, kept only once one came out of order (before
    // that, they are 1 ... highest).
    bool scattered = false;
    std::vector<bool> received;
    bool damaged = false;  // a piece that cannot belong to a whole message arrived
    unsigned int pack_total_size = 0;

    // Forgets the message in progress.
    void resetMessage();
    // Handles one packet of `size` bytes at `packet`.
    void parsePacket(const unsigned char* packet, size_t size);
    // Handles every P-byte slot of [data, data + size) as one packet (a short last slot is
    // checked against its own length byte), as USB reports carry them.
    void parseSlots(const unsigned char* data, size_t size);
    // The common case of a whole P-byte packet: the next continuation of a message arriving in
    // order, whose room is already there. Copies its bytes into place and answers true; answers
    // false, doing nothing, for any other packet (parsePacket handles it).
    bool appendNextPiece(const unsigned char* packet) {
        if (packet[0] != 0x02 || scattered || !started) return false;
        const unsigned s = static_cast<unsigned>((packet[1] << 8) | packet[2]);
        const size_t piece = static_cast<size_t>(PACKET_CONTINUE_DATA_SIZE);
        const size_t offset = static_cast<size_t>(START_DATA_SIZE) + highest * piece;
        if (s != highest + 1 || offset + piece > assembled.size()) return false;
        copyPiece(assembled.data() + offset, packet + 3, piece);
        highest = pieces = s;
        return true;
    }
    // Copies a continuation's bytes; the piece of 64-byte packets (61 bytes) is copied inline.
    static void copyPiece(unsigned char* to, const unsigned char* from, size_t size) {
        if (size == 61)
            std::memcpy(to, from, 61);
        else
            std::memcpy(to, from, size);
    }
    // The room the message in progress first grows to (or its total, when smaller); after that
    // it doubles.
    static constexpr size_t kFirstGrowth = 0x10000;

  private:
    std::vector<unsigned char> pending;  // stream bytes not yet forming a whole packet
    size_t padToSkip = 0;                // bytes after a short packet that may be zero padding
    // Whether the peer pads short packets to P, once its stream has shown it (0 = not known).
    int peerPads = 0;        // 1 pads, -1 does not
    bool resyncing = false;  // searching for the next packet after an invalid header
    size_t slotLeft = 0;     // bytes from the search position to the damaged packet's slot end
};
