/*
 * Runs the Kestrel engine's extended protocol on top of Cardova. A command of the form "code:data"
 * is split into chunks whose headers carry an offset, a two-byte code and the total length, and it
 * is sent in pieces with a pacing answer between them. Answers are gathered chunk by chunk, each
 * asked for with command 4A, until ChunkCoverage shows that every byte of the total has arrived;
 * MakeHexStringFromResponse then rebuilds the data by offset. In input reports, ID 1 carries card
 * data for getMSRResult, and ID 2 carries notification chunks that are reassembled in order and
 * delivered to the delegate.
 */
#include "Kestrel.h"

#include <algorithm>
#include <cstring>

#include "ErrorCodes.h"
#include "Log.h"
#include "stdafx.h"

namespace {
// Big-endian 16-bit field, as used by the offset, code and total in chunk headers.
unsigned be16(const unsigned char* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

void putBe16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

// These are non-const arrays because setError takes char*.
char kNotificationLength[] = "Invalid notification package data length!";
char kHeaderMismatch[] = "Header is not match!";
char kNotificationId[] = "Invalid notification id!";
char kException[] = "Exception!";
char kInvalidInput[] = "Invalid input data!";
}  // namespace

// The first call fixes the total, and later chunks must announce the same one. Each byte is marked
// once. E.g. total 10: (0,4) Added, (0,4) again Repeated, (2,4) Invalid (bytes 2-3 seen, 4-5 not),
// (4,6) Added, (8,4) Invalid because it ends past 10.
ChunkCoverage::Result ChunkCoverage::add(unsigned offset, size_t count, unsigned total) {
    if (!started) {
        started = true;
        have.assign(total, false);
    } else if (total != have.size()) {
        return Invalid;
    }
    if (offset + count > have.size()) return Invalid;
    size_t seen = 0;
    for (size_t i = offset; i < offset + count; ++i) seen += have[i] ? 1 : 0;
    // An empty chunk is Repeated unless the total is 0; in that case it is Added and marks
    // nothing.
    if (count == 0 && !have.empty()) return Repeated;  // no data: nothing new
    if (seen == count && count > 0) return Repeated;
    if (seen != 0) return Invalid;  // overlaps data that came in another chunk
    for (size_t i = offset; i < offset + count; ++i) have[i] = true;
    covered += count;
    return Added;
}

Kestrel::Kestrel() {
    // An all-zero header means no notification is being reassembled; addNotificationChunk tests
    // for it.
    std::memset(notificationHeader, 0, sizeof notificationHeader);
}

Kestrel::~Kestrel() {
    // Stop the reading thread while the reassembly state still exists.
    close();
}

void Kestrel::afterOpen() {
    // Start-up exchange: this command is sent and its answer read but not examined. A failure here
    // does not fail the open.
    unsigned char command[] = "4800";
    if (sendCommand(command, 4) != ERROR_NO_ERR) return;
    waitForCommand();
    unsigned char response[1024];
    getResponse(response, static_cast<int>(sizeof response));
}

// ---- commands ----

bool Kestrel::composeExtendedCommand(unsigned char* hexCmd, int hexCmdLen, unsigned char* buffer,
                                     int* bufferLen) {
    if (hexCmd == nullptr || hexCmdLen <= 0) return false;
    const unsigned char* end = hexCmd + hexCmdLen;
    const unsigned char* colon = std::find(static_cast<const unsigned char*>(hexCmd), end, ':');
    // Text without a colon, or any text when KESTREL_COMMAND_LENGTH_LIMITATION is 0, is composed
    // as a plain command.
    if (colon == end || KESTREL_COMMAND_LENGTH_LIMITATION == 0)
        return composeCommand(hexCmd, hexCmdLen, buffer, bufferLen);

    // The code is two bytes ("0300:"), or one byte ("03:") that stands for the code with a
    // second byte of 0 (0x0300).
    std::vector<unsigned char> code, data;
    const long codeLength = colon - hexCmd;
    if ((codeLength != 4 && codeLength != 2) ||
        !hexToBytes(hexCmd, static_cast<int>(codeLength), code))
        return false;
    code.resize(2, 0x00);
    if (!hexToBytes(colon + 1, static_cast<int>(end - colon - 1), data)) return false;
    // The total travels in a 16-bit field, so longer data is refused.
    if (data.size() > 0xFFFF || buffer == nullptr || bufferLen == nullptr) return false;

    // A chunk is a header plus at most chunkData data bytes; empty data still takes one
    // header-only chunk. E.g. with chunkData 50 and 120 data bytes: 3 chunks of 50, 50 and 20, and
    // needed is 2 headers plus 100, plus a header plus 20.
    const size_t chunkData = static_cast<size_t>(getExtendedCommandLength() - kExtendedHeaderSize);
    const size_t chunks = data.empty() ? 1 : (data.size() + chunkData - 1) / chunkData;
    const size_t needed = (chunks - 1) * (kExtendedHeaderSize + chunkData) + kExtendedHeaderSize +
                          (data.size() - (chunks - 1) * chunkData);
    // When the buffer is too small, the size needed is answered in *bufferLen together with false;
    // sendCommand grows its buffer by it.
    if (*bufferLen < 0 || static_cast<size_t>(*bufferLen) < needed) {
        *bufferLen = static_cast<int>(needed);
        return false;
    }
    unsigned char* out = buffer;
    for (size_t k = 0; k < chunks; ++k) {
        const size_t offset = k * chunkData;
        const size_t n = std::min(chunkData, data.size() - offset);
        // Chunk header: report ID 1, command 0x49, then byte 2, which counts the bytes after it (6
        // header bytes plus n). A count of 256 wraps to 0, which the readers here take as 256. The
        // offset and total are big-endian, and the code bytes are copied as given.
        out[0] = 0x01;
        out[1] = 0x49;
        out[2] = static_cast<unsigned char>(6 + n);
        putBe16(out + 3, static_cast<unsigned>(offset));
        out[5] = code[0];
        out[6] = code[1];
        putBe16(out + 7, static_cast<unsigned>(data.size()));
        std::copy(data.begin() + static_cast<long>(offset),
                  data.begin() + static_cast<long>(offset + n), out + kExtendedHeaderSize);
        out += kExtendedHeaderSize + n;
    }
    *bufferLen = static_cast<int>(needed);
    return true;
}

int Kestrel::sendCommand(unsigned char* command, int commandLength) {
    std::vector<unsigned char> buffer(kExtendedCommandBufferSize, 0);
    // Report ID 1 in byte 0, which the composers leave as set.
    buffer[0] = 1;
    int length = kExtendedCommandBufferSize;
    if (!composeExtendedCommand(command, commandLength, buffer.data(), &length)) {
        // Too small for the composed chunks: the size needed came back in length.
        if (length <= kExtendedCommandBufferSize) return ERROR_INVALID_PARAMETERS;
        // Only a failure that asked for more room is retried, once, with a buffer of exactly the
        // size named.
        buffer.assign(static_cast<size_t>(length), 0);
        buffer[0] = 1;
        if (!composeExtendedCommand(command, commandLength, buffer.data(), &length))
            return ERROR_INVALID_PARAMETERS;
    }
    iConnection* c = connection.load();
    // Composition errors are checked first, so malformed text is answered with
    // ERROR_INVALID_PARAMETERS even on a closed engine.
    if (c == nullptr || commandsAborted()) return ERROR_DEVICE_NOT_OPEN;
    char* bytes = reinterpret_cast<char*>(buffer.data());
    int piece = static_cast<int>(KESTREL_COMMAND_LENGTH_LIMITATION) + 1;
    // A command that fits in one piece is sent in a single call, with none of the pacing or end
    // waits below.
    if (KESTREL_COMMAND_LENGTH_LIMITATION == 0 || length <= piece) return c->send(bytes, length, 1);
    // Pieces larger than a chunk hold whole chunks: the connection takes a piece's first byte
    // for its report ID and does not send it, and so every piece begins with a chunk's.
    const int chunk = getExtendedCommandLength();
    // E.g. a limit of 64 with chunks of 64 gives a piece of 65, cut to 64, so that every piece
    // starts a chunk. A piece no larger than a chunk is left as it is.
    if (piece > chunk) piece -= piece % chunk;
    for (int offset = 0; offset < length; offset += piece) {
        // Checked before every piece, so abortCommands ends a long send between two pieces.
        if (commandsAborted()) return ERROR_DEVICE_NOT_OPEN;
        const int n = std::min(piece, length - offset);
        int rc = c->send(bytes + offset, n, 1);
        if (rc != ERROR_NO_ERR) return rc;
        if (offset + n < length) {
            // An unexpected pacing status does not stop the sending; no pacing answer at all
            // does: the reader did not take the piece, and the rest would wait in vain.
            rc = waitForMore();
            if (rc != ERROR_NO_ERR && !pacingAnswered) return rc;
        } else {
            // The end answer is not examined; the response is read later by getResponse.
            waitForCommand();
        }
    }
    return ERROR_NO_ERR;
}

int Kestrel::waitForMore() {
    // Cleared first so that sendCommand can tell no answer (false) from an answer with an
    // unexpected status (true).
    pacingAnswered = false;
    iConnection* c = connection.load();
    if (c == nullptr) return ERROR_DEVICE_NOT_OPEN;
    unsigned char answer[256] = {0};
    answer[0] = 1;
    int length = static_cast<int>(sizeof answer);
    const int rc = receiveAnswer(c, answer, &length);
    if (rc != ERROR_NO_ERR) return rc;
    pacingAnswered = true;
    // Status 0, a chunk status or busy lets the sending go on; any other status gives
    // ERROR_BAD_COMMUNICATION with pacingAnswered still true.
    const unsigned char status = answer[1];
    return (status == 0 || status == kStatusExtendedChunk || status == kStatusBusy)
               ? ERROR_NO_ERR
               : ERROR_BAD_COMMUNICATION;
}

int Kestrel::requestNextChunk() {
    // Asks the reader for its next chunk. "4A" has no colon, so it is sent as a plain command.
    unsigned char next[] = "4A";
    return sendCommand(next, 2);
}

int Kestrel::receiveExtendedCommand(unsigned char* buffer, int* bufferLen) {
    if (buffer == nullptr || bufferLen == nullptr) return ERROR_INVALID_PARAMETERS;
    iConnection* c = connection.load();
    if (c == nullptr) return ERROR_DEVICE_NOT_OPEN;
    const int capacity = *bufferLen;
    // Each answer is read into a zeroed buffer with report ID 1. assembled collects the accepted
    // chunks whole, headers included, for MakeHexStringFromResponse.
    std::vector<unsigned char> chunk(kResponseBufferSize);
    std::vector<unsigned char> assembled;
    // The chunks of an extended answer are taken by the data they cover, not by their order:
    // the answer is complete when every byte of its total has arrived. A chunk seen before is
    // skipped (a limited number of times); one that overlaps others only in part is an error.
    ChunkCoverage coverage;
    int busyAnswers = 0;
    int repeats = 0;
    int rc = ERROR_NO_ERR;
    for (;;) {
        std::fill(chunk.begin(), chunk.end(), 0);
        chunk[0] = 1;
        int n = kResponseBufferSize;
        rc = receiveAnswer(c, chunk.data(), &n);
        if (rc != ERROR_NO_ERR) break;
        // The length the connection reports is clamped to the buffer.
        n = std::min(n, kResponseBufferSize);
        if (n < 2) {
            rc = ERROR_BAD_COMMUNICATION;
            break;
        }
        const unsigned char status = chunk[1];
        // Busy: wait kBusyWaitMs (cut short on abort) and ask again. More than kMaxBusyAnswers
        // busy answers end with a timeout.
        if (status == kStatusBusy || status == kStatusBusyOther) {
            if (!pauseUnlessAborted(kBusyWaitMs)) {
                rc = ERROR_DEVICE_NOT_OPEN;
                break;
            }
            if (++busyAnswers > kMaxBusyAnswers) {
                rc = ERROR_DEVICE_TIMEOUT;
                break;
            }
            rc = requestNextChunk();
            if (rc != ERROR_NO_ERR) break;
            continue;
        }
        if (status == kStatusExtendedChunk) {
            // Byte 2 counts the bytes after it, with 0 meaning 256. It must be at least 6 to cover
            // offset, code and total, which leaves L-6 data bytes. E.g. L=10, offset 4, total 8
            // covers bytes 4-7. A 2-byte answer leaves L at the zero of the cleared buffer, which
            // fails the check.
            const int L = n >= 3 && chunk[2] == 0 ? 256 : chunk[2];
            if (n < kExtendedHeaderSize || L < 6 || L + 3 > n ||
                assembled.size() + static_cast<size_t>(L + 3) > kResponseBufferSize) {
                rc = ERROR_BAD_COMMUNICATION;
                break;
            }
            const ChunkCoverage::Result added =
                coverage.add(be16(&chunk[3]), static_cast<size_t>(L - 6), be16(&chunk[7]));
            if (added == ChunkCoverage::Invalid) {
                rc = ERROR_BAD_COMMUNICATION;
                break;
            }
            if (added == ChunkCoverage::Repeated) {
                // Repeated chunks are not stored. They are counted against kMaxBusyAnswers
                // separately from busy answers.
                if (++repeats > kMaxBusyAnswers) {
                    rc = ERROR_BAD_COMMUNICATION;
                    break;
                }
            } else {
                assembled.insert(assembled.end(), chunk.begin(), chunk.begin() + L + 3);
                // Complete: the loop ends with rc 0, and no further chunk is requested.
                if (coverage.complete()) break;
            }
            rc = requestNextChunk();
            if (rc != ERROR_NO_ERR) break;
            continue;
        }
        // A plain response.
        if (n > capacity) return ERROR_BUFFER_INSUFFICIENT;
        std::memcpy(buffer, chunk.data(), static_cast<size_t>(n));
        *bufferLen = n;
        return ERROR_NO_ERR;
    }
    if (rc == ERROR_NO_ERR) {
        // A negative capacity counts as zero.
        if (assembled.size() > static_cast<size_t>(std::max(capacity, 0)))
            return ERROR_BUFFER_INSUFFICIENT;
        std::memcpy(buffer, assembled.data(), assembled.size());
        *bufferLen = static_cast<int>(assembled.size());
        return ERROR_NO_ERR;
    }
    // Read the device's pending answer so that the next command starts clean.
    unsigned char discard[128] = {0};
    discard[0] = 1;
    int discardLength = static_cast<int>(sizeof discard);
    // The outcome of this read is ignored; the earlier failure is what gets returned.
    receiveAnswer(c, discard, &discardLength);
    return rc;
}

int Kestrel::getResponse(unsigned char* buf, int* BufferLength) {
    if (buf == nullptr || BufferLength == nullptr) return ERROR_INVALID_PARAMETERS;
    try {
        // Report ID 1 goes in byte 0. Exceptions, such as a failed allocation, become
        // ERROR_UNKNOWN.
        buf[0] = 1;
        return receiveExtendedCommand(buf, BufferLength);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

int Kestrel::getResponse(unsigned char* buf, int BufferLength) {
    // This form does not pass the answer's length back to its caller.
    int length = BufferLength;
    return getResponse(buf, &length);
}

int Kestrel::MakeHexStringFromResponse(unsigned char* buf, int BufferLength, char* out,
                                       int* outLen) {
    // Only an answer whose status byte is the chunk status is decoded here. Anything else,
    // including a null or short buffer, goes to formatPlainResponse.
    if (buf == nullptr || BufferLength < 2 || buf[1] != kStatusExtendedChunk)
        return formatPlainResponse(buf, BufferLength, out, outLen);
    if (out == nullptr || outLen == nullptr) return ERROR_INVALID_PARAMETERS;
    try {
        const int capacity = *outLen;
        if (capacity > 0) out[0] = '\0';
        *outLen = 0;
        // resultCode first holds the chunk status and then each chunk's code field in turn, so it
        // ends with the code of the last chunk.
        resultCode.store(buf[1]);
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        ChunkCoverage coverage;
        int pos = 0;
        // buf holds the chunks as receiveExtendedCommand assembled them. Each chunk's data is
        // written at twice its offset, so their order does not matter: with total 3, a chunk at
        // offset 2 fills characters 4-5 and a later one at offset 0 fills 0-3. A trailing chunk
        // that is cut short ends the walk and leaves the answer incomplete.
        while (!coverage.complete() && pos + kExtendedHeaderSize <= BufferLength) {
            const unsigned char* chunk = buf + pos;
            const int L = chunk[2] == 0 ? 256 : chunk[2];
            if (pos + L + 3 > BufferLength) break;
            // An L below 6 cannot hold the header fields.
            if (L < 6) return ERROR_BAD_COMMUNICATION;
            const long offset = be16(chunk + 3);
            const long dataLength = L - 6;
            if (coverage.add(static_cast<unsigned>(offset), static_cast<size_t>(dataLength),
                             be16(chunk + 7)) == ChunkCoverage::Invalid)
                return ERROR_BAD_COMMUNICATION;
            // Sized from the first chunk's total. coverage rejects any later chunk whose total
            // differs, so the writes below stay inside this string.
            if (hex.empty()) hex.assign(2 * coverage.total(), '0');
            resultCode.store(static_cast<int>(be16(chunk + 5)));
            for (long i = 0; i < dataLength; ++i) {
                const unsigned char b = chunk[kExtendedHeaderSize + i];
                hex[static_cast<size_t>(2 * (offset + i))] = digits[b >> 4];
                hex[static_cast<size_t>(2 * (offset + i) + 1)] = digits[b & 0x0F];
            }
            pos += L + 3;
        }
        if (!coverage.complete()) return ERROR_BAD_COMMUNICATION;
        // The terminator needs room as well: 6 hex characters need a capacity of 7.
        if (static_cast<long>(hex.size()) + 1 > capacity) return ERROR_BUFFER_INSUFFICIENT;
        std::memcpy(out, hex.c_str(), hex.size() + 1);
        *outLen = static_cast<int>(hex.size());
        return ERROR_NO_ERR;
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

// ---- input reports ----

void Kestrel::KestrelReceiveData(iConnection* connObject, unsigned char* pData, int dataLen) {
    onData(connObject, pData, dataLen);
}

void Kestrel::onData(iConnection*, unsigned char* pData, int dataLen) {
    if (pData == nullptr || dataLen < 1) return;
    try {
        // Report ID 1 is card data and 2 a notification chunk; other IDs are ignored.
        if (pData[0] == 1) {
            getMSRResult(pData, dataLen);
        } else if (pData[0] == 2) {
            // An exception while reassembling drops the partial notification and reports
            // kException. Exceptions from getMSRResult become kInvalidInput.
            try {
                addNotification(pData, dataLen);
            } catch (...) {
                dropNotification(kException);
            }
        }
    } catch (...) {
        setError(ERROR_BAD_COMMUNICATION, kInvalidInput, nullptr);
    }
}

void Kestrel::dropNotification(const char* message) {
    // Zeroing the header marks nothing as pending, so the next chunk starts a new notification.
    std::memset(notificationHeader, 0, sizeof notificationHeader);
    notificationData.clear();
    notificationReceived = 0;
    setError(ERROR_BAD_COMMUNICATION, const_cast<char*>(message), nullptr);
}

void Kestrel::addNotification(unsigned char* pData, int dataLen) {
    if (pData == nullptr || dataLen < kExtendedHeaderSize) {
        dropNotification(kNotificationLength);
        return;
    }
    // Byte 2 is taken as the chunk's data length, with 0 meaning 256.
    addNotificationChunk(pData, dataLen, pData[2] == 0 ? 256 : pData[2]);
}

void Kestrel::addNotificationChunk(const unsigned char* pData, int dataLen, int chunkDataLength) {
    const size_t offset = be16(pData + 3);
    const unsigned short messageId = static_cast<unsigned short>(be16(pData + 5));
    const size_t total = be16(pData + 7);
    static const unsigned char kNoHeader[kExtendedHeaderSize] = {0};
    // A nonzero stored header means a notification is being reassembled.
    const bool pending = std::memcmp(notificationHeader, kNoHeader, sizeof notificationHeader) != 0;
    if (!pending && total == 0) {
        // An empty notification is complete with its first chunk, whatever its count says.
        notificationData.clear();
        notificationReceived = 0;
        if (Cardova_Delegate* d = getDelegate()) d->OnNotification(this, messageId, nullptr, 0);
        return;
    }
    // The data length must fit in the report after the header.
    if (chunkDataLength < 0 || chunkDataLength > dataLen - kExtendedHeaderSize) {
        dropNotification(kNotificationLength);
        return;
    }
    const size_t count = static_cast<size_t>(chunkDataLength);

    if (!pending) {
        // First chunk: its header is kept, and a zeroed buffer of the announced total is
        // allocated.
        std::memcpy(notificationHeader, pData, sizeof notificationHeader);
        notificationData.assign(total, 0);
        notificationReceived = 0;
    } else if (notificationHeader[0] == 2) {
        // Bytes 5 to 8 (message ID and total) must match those of the first chunk.
        if (std::memcmp(notificationHeader + 5, pData + 5, 4) != 0) {
            dropNotification(kHeaderMismatch);
            return;
        }
        // The stored header follows the latest chunk; bytes 5-8 stay equal to those of the first.
        std::memcpy(notificationHeader, pData, sizeof notificationHeader);
    } else {
        dropNotification(kNotificationId);
        return;
    }
    // A chunk that came before already (the reader or the bus repeated it) adds nothing.
    if (pending && count > 0 && offset + count <= notificationReceived) return;
    // Chunks continue one another without gaps and stay within the announced total.
    if (offset != notificationReceived || offset + count > total) {
        dropNotification(kNotificationLength);
        return;
    }
    std::memcpy(notificationData.data() + offset, pData + kExtendedHeaderSize, count);
    notificationReceived += count;
    if (notificationReceived == total) {
        // Reset before the callback, so a notification started from within the delegate begins
        // fresh; notificationData still holds the bytes for the call.
        std::memset(notificationHeader, 0, sizeof notificationHeader);
        notificationReceived = 0;
        SDK_LOG_DEBUG("notification %04X, %zu bytes", messageId, total);
        // Last statement: the delegate may close and delete this engine.
        if (Cardova_Delegate* d = getDelegate())
            d->OnNotification(this, messageId, notificationData.data(), static_cast<int>(total));
    }
}
