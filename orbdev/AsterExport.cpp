// The C interface of liborbdev. Every function catches what goes wrong inside and answers with
// its documented failure result; nothing escapes to the caller.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AsterCommand.h"
#include "AsterDevice.h"
#include "AsterEnvelope.h"
#include "AsterFileMessage.h"
#include "AsterNotification.h"
#include "AsterResponse.h"
#include "DeviceRegistry.h"
#include "ErrorCodes.h"
#include "HandleRegistry.h"
#include "SdkExport.h"
#include "SerialComm.h"
#include "SocketConnection.h"
#include "StaticStringBuffer.h"
#include "StatusThreads.h"
#include "TlsSettings.h"
#include "orbx.h"
#include "stdafx.h"

static_assert(SerialComm::SEND_TIMEOUT_MS == ORBX_SEND_TIMEOUT_MS, "documented send time-out");
static_assert(SocketConnection::CONNECT_TIMEOUT_MS == ORBX_CONNECT_TIMEOUT_MS,
              "documented connect time-out");

// The process-wide state of the interface, defined together so that it is destroyed in reverse
// order at unload: the devices left open are closed first, then the status threads are joined,
// and the result buffer, whose per-thread pools those threads may still use, goes last.
StaticStringBuffer staticBuffer;
namespace {
StatusThreads statusThreads;
DeviceRegistry registry;

constexpr int kResultPool = 0;
constexpr int kCommandPool = 1;
constexpr int kDeviceListPool = 2;
constexpr int kTransactionTimeout = 1000;
constexpr std::chrono::milliseconds kStatusStartWait(1000);

const char kEmpty[] = "";

// text copied into a result pool; "" for an empty text; failure when it cannot be stored (a
// result larger than a pool).
const char* poolText(const std::string& text, int pool, const char* failure = kEmpty) {
    if (text.empty()) return kEmpty;
    const char* p = staticBuffer.GetString(text, pool);
    return p != nullptr ? p : failure;
}

// The bytes of a hex text if it carries a message of the given type (1 command, 2 response,
// 3 notification); false, without parsing or throwing, for anything else.
bool messageOfType(const char* hex, unsigned char type, std::vector<unsigned char>& bytes) {
    bytes = H2BV(hex, std::strlen(hex));
    return PeekAsterMessageType(bytes) == type;
}

// A command created through the interface; its lock keeps two calls on one handle from
// interleaving.
struct CommandEntry {
    explicit CommandEntry(unsigned short id) : command(id) {}
    std::mutex lock;
    AsterCommand command;
};
HandleRegistry<CommandEntry> commands;

std::shared_ptr<CommandEntry> commandOf(void* handle) {
    return commands.find(reinterpret_cast<std::uintptr_t>(handle));
}

// A whole hexadecimal number (digits only, at least one); its value in value.
bool parseHexNumber(const std::string& text, unsigned long long& value, bool keepLowByte) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        if (keepLowByte) {
            value &= 0xFF;
        } else if (value > 0xFFFF) {
            return false;  // a command identifier has 16 bits
        }
    }
    return true;
}

// One piece of a formatted command text less one optional leading white-space character; a piece
// may also end in one white-space character that is not part of it when that is a line break.
// False for an empty piece or one with a line break inside. (The pieces of "1F01, 81=01" are
// "1F01" and "81=01".) Linear in the piece's length and without recursion, so a text of any
// length is read on any thread stack.
bool pieceBody(const std::string& piece, std::string& body) {
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto isLineBreak = [](char c) { return c == '\n' || c == '\r'; };
    for (size_t begin : {size_t{1}, size_t{0}}) {
        if (begin == 1 && (piece.empty() || !isSpace(piece[0]))) continue;
        size_t end = piece.size();
        if (end > begin && isLineBreak(piece[end - 1])) --end;  // a closing line break
        if (end == begin) continue;
        if (std::find_if(piece.begin() + static_cast<long>(begin),
                         piece.begin() + static_cast<long>(end),
                         isLineBreak) != piece.begin() + static_cast<long>(end))
            continue;
        body = piece.substr(begin, end - begin);
        return true;
    }
    return false;
}

bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Reads a formatted command text ("1F01,81=0102,84=") into a command. Throws for an invalid text.
AsterCommand parseFormattedCommand(const char* formatted) {
    if (formatted == nullptr || *formatted == '\0')
        throw std::invalid_argument("invalid command text");

    std::vector<std::string> pieces;
    std::string text(formatted);
    size_t start = 0;
    for (;;) {  // every comma splits, so empty pieces (and a trailing one) are seen
        size_t comma = text.find(',', start);
        pieces.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    unsigned long long id = 0;
    std::vector<std::pair<unsigned char, std::string>> parameters;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string body;
        if (!pieceBody(pieces[i], body)) throw std::invalid_argument("invalid command text");
        if (i == 0) {
            if (!parseHexNumber(body, id, false))
                throw std::invalid_argument("invalid command identifier");
            continue;
        }
        // KEY=VALUE: a key of word characters, an equals sign, a value of word characters that
        // may be empty.
        const size_t equals = body.find('=');
        if (equals == 0 || equals == std::string::npos ||
            !std::all_of(body.begin(), body.begin() + static_cast<long>(equals), isWordChar) ||
            !std::all_of(body.begin() + static_cast<long>(equals) + 1, body.end(), isWordChar))
            throw std::invalid_argument("invalid parameter");
        unsigned long long tag = 0;
        if (!parseHexNumber(body.substr(0, equals), tag, true))
            throw std::invalid_argument("invalid parameter tag");
        parameters.emplace_back(static_cast<unsigned char>(tag), body.substr(equals + 1));
    }
    AsterCommand command(static_cast<unsigned short>(id));
    for (auto& p : parameters) command.SetCommandParameter(p.first, p.second);
    return command;
}

std::string formatHex(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// "1F01,CommandStatus=0,OperationStatus=0,81=0102": the response and its inner parameters.
std::string formatResponse(AsterResponse& response) {
    std::string text = formatHex("%04X", response.ID);
    text += ",CommandStatus=" + formatHex("%x", response.CmdStatus);
    text += ",OperationStatus=" + formatHex("%x", response.OpStatus);
    for (unsigned char tag : response.GetAllResponseTags()) {
        text += "," + formatHex("%02X=", tag) + BV2H(response.GetResponseParameter(tag));
    }
    return text;
}

// Sends a command with a fixed response timeout and returns the response text (pool 0): the
// common part of the transaction helpers. 5 when the device is not open.
int transactionExchange(void* handle, AsterCommand& command, std::string& response) {
    const char* bytes = poolText(BV2H(command.ToBytes()), kCommandPool, nullptr);
    const char* text = ORBX_SendAndReceiveMessage(handle, bytes, kTransactionTimeout);
    if (text == nullptr) return ERROR_DEVICE_ERROR;
    response = text;
    return static_cast<int>(ORBX_GetStatusCode(response.c_str()));
}

bool deviceIsOpen(void* handle) {
    std::shared_ptr<AsterDevice> device = registry.find(handle);
    return device && device->IsOpen();
}

// The transaction helpers that fill a record with the raw response only.
template <typename Record>
int rawResponseHelper(void* handle, Record* record, const char* parameter) {
    try {
        if (!deviceIsOpen(handle)) return ERROR_DEVICE_NOT_OPEN;
        if (record == nullptr) return ERROR_BUFFER_INSUFFICIENT;
        std::memset(record, 0, sizeof *record);
        AsterCommand command(0x1010);
        command.SetCommandParameter(0x81, std::string(parameter));
        std::string response;
        int result = transactionExchange(handle, command, response);
        record->szRawResponse = poolText(response, kCommandPool);
        return result;
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

unsigned long bigEndian32(const std::vector<unsigned char>& b) {
    return static_cast<unsigned long>(b[0]) << 24 | static_cast<unsigned long>(b[1]) << 16 |
           static_cast<unsigned long>(b[2]) << 8 | b[3];
}

std::string trackPath(const char* format, int index) {
    char path[32];
    std::snprintf(path, sizeof path, format, index);
    return path;
}
}  // namespace

extern "C" {

// ---- Message building and inspection ------------------------------------------------------------

SDK_EXPORT void* ORBX_CreateCommand(unsigned short CommandID) {
    try {
        return reinterpret_cast<void*>(commands.add(std::make_shared<CommandEntry>(CommandID)));
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT void ORBX_SetCommandParameter(void* CommandHandle, unsigned char Tag,
                                         const char* HexData) {
    try {
        std::shared_ptr<CommandEntry> entry = commandOf(CommandHandle);
        if (!entry || HexData == nullptr) return;
        std::lock_guard<std::mutex> g(entry->lock);
        // Read straight from the caller's text: a large value (a firmware image) is not copied
        // once more on its way in.
        entry->command.SetCommandParameter(Tag, H2BV(HexData, std::strlen(HexData)));
    } catch (...) {
    }
}

SDK_EXPORT const char* ORBX_GetCommandBytesInHex(void* CommandHandle) {
    try {
        std::shared_ptr<CommandEntry> entry = commandOf(CommandHandle);
        if (!entry) return nullptr;
        std::lock_guard<std::mutex> g(entry->lock);
        return poolText(BV2H(entry->command.ToBytes()), kCommandPool, nullptr);
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT void ORBX_DeleteCommand(void* CommandHandle) {
    // A handle that was deleted before (or never given out) is not a command: nothing happens.
    commands.remove(reinterpret_cast<std::uintptr_t>(CommandHandle));
}

SDK_EXPORT const char* ORBX_GetFormattedCommandBytesInHex(const char* FormattedCommand) {
    try {
        AsterCommand command = parseFormattedCommand(FormattedCommand);
        return poolText(BV2H(command.ToBytes()), kResultPool, nullptr);
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT const char* ORBX_SendFommatedCommand(void* DeviceHandle, const char* FormattedCommand,
                                                int Timeout) {
    try {
        std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
        if (!device) return nullptr;
        AsterCommand command = parseFormattedCommand(FormattedCommand);
        std::vector<unsigned char> reply =
            device->SendAndReceivePackage(command.ToBytes(), Timeout, true);
        if (reply.empty()) return nullptr;
        AsterResponse response = AsterResponse::Parse(reply);
        return poolText(formatResponse(response), kResultPool, nullptr);
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT bool ORBX_IsNotification(const char* IncomingData, unsigned int NotificationCode,
                                    unsigned short CoreId) {
    if (IncomingData == nullptr) return false;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(IncomingData, 3, bytes)) return false;
        AsterNotification notification = AsterNotification::Parse(bytes);
        if (NotificationCode == notification.GetNotificationNode()) {
            return CoreId == 0 || CoreId == notification.NotificationID;
        }
        return NotificationCode == 0;
    } catch (...) {
        return false;
    }
}

SDK_EXPORT unsigned int ORBX_GetNotificationCode(const char* IncomingData) {
    if (IncomingData == nullptr) return 0;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(IncomingData, 3, bytes)) return 0;
        return AsterNotification::Parse(bytes).GetNotificationNode();
    } catch (...) {
        return 0;
    }
}

SDK_EXPORT int ORBX_GetNotificationId(const char* IncomingData) {
    if (IncomingData == nullptr) return 0;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(IncomingData, 3, bytes)) return 0;
        return AsterNotification::Parse(bytes).NotificationID;
    } catch (...) {
        return 0;
    }
}

SDK_EXPORT const char* ORBX_GetNotificationParameter(const char* HexNotificationData,
                                                     const char* NotificationTag) {
    if (HexNotificationData == nullptr || NotificationTag == nullptr) return kEmpty;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexNotificationData, 3, bytes)) return kEmpty;
        AsterNotification notification = AsterNotification::Parse(bytes);
        return poolText(BV2H(notification.GetNotificationParameter(NotificationTag)), kResultPool);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT const char* ORBX_GetResponseParameter(const char* HexResponseData,
                                                 const char* ResponseTag) {
    if (HexResponseData == nullptr || ResponseTag == nullptr) return kEmpty;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexResponseData, 2, bytes)) return kEmpty;
        AsterResponse response = AsterResponse::Parse(bytes);
        return poolText(BV2H(response.GetResponseParameter(ResponseTag)), kResultPool);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT int ORBX_GetCommandStatus(const char* HexResponseData) {
    if (HexResponseData == nullptr) return ERROR_UNKNOWN;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexResponseData, 2, bytes)) return ERROR_UNKNOWN;
        return static_cast<int>(AsterResponse::Parse(bytes).CmdStatus);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT int ORBX_GetOperationStatus(const char* HexResponseData) {
    if (HexResponseData == nullptr) return ERROR_UNKNOWN;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexResponseData, 2, bytes)) return ERROR_UNKNOWN;
        return static_cast<int>(AsterResponse::Parse(bytes).OpStatus);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT int ORBX_GetResponseCommandID(const char* HexResponseData) {
    if (HexResponseData == nullptr) return 0;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexResponseData, 2, bytes)) return 0;
        return AsterResponse::Parse(bytes).ID;
    } catch (...) {
        return 0;
    }
}

SDK_EXPORT unsigned int ORBX_GetStatusCode(const char* HexResponseData) {
    if (HexResponseData == nullptr) return ERROR_UNKNOWN;
    try {
        std::vector<unsigned char> bytes;
        if (!messageOfType(HexResponseData, 2, bytes)) return ERROR_UNKNOWN;
        return AsterResponse::Parse(bytes).GetStatus();
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT bool ORBX_IsFile(const char* HexMessageData) {
    if (HexMessageData == nullptr) return false;
    try {
        const std::vector<unsigned char> bytes = H2BV(HexMessageData, std::strlen(HexMessageData));
        AsterFileMessage::Parts parts;
        return AsterFileMessage::ReadFileMessage(bytes.data(), bytes.size(), parts) == nullptr;
    } catch (...) {  // out of memory
        return false;
    }
}

SDK_EXPORT unsigned long ORBX_GetFileID(const char* HexFileMessage) {
    if (HexFileMessage == nullptr) return 0;
    try {
        const std::vector<unsigned char> bytes = H2BV(HexFileMessage, std::strlen(HexFileMessage));
        AsterFileMessage::Parts parts;
        if (AsterFileMessage::ReadFileMessage(bytes.data(), bytes.size(), parts) != nullptr)
            return 0;
        return parts.FileID;
    } catch (...) {
        return 0;
    }
}

SDK_EXPORT const char* ORBX_GetFilePayload(const char* HexFileMessage) {
    if (HexFileMessage == nullptr) return kEmpty;
    try {
        const std::vector<unsigned char> bytes = H2BV(HexFileMessage, std::strlen(HexFileMessage));
        AsterFileMessage::Parts parts;
        if (AsterFileMessage::ReadFileMessage(bytes.data(), bytes.size(), parts) != nullptr)
            return kEmpty;
        return poolText(B2H(parts.Payload, static_cast<int>(parts.PayloadSize)), kResultPool);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT const char* ORBX_GetFileMessage(unsigned long FileID, const char* HexData,
                                           unsigned short MessageID) {
    if (HexData == nullptr) return kEmpty;
    try {
        // Written straight into the result pool: the head of the message, then the contents
        // turned from the caller's hex into bytes and back to upper-case hex a block at a time.
        // A large file thus makes no copy of its own size (each such copy would be given back
        // to the system after the call and faulted in afresh by the next one).
        const std::size_t length = std::strlen(HexData);
        const std::size_t contentSize = (length + 1) / 2;
        const std::vector<unsigned char> head =
            AsterFileMessage::HeadBytes(FileID & 0xFFFFFFFFul, MessageID, contentSize);
        char* out = staticBuffer.GetPointer(2 * (head.size() + contentSize), kResultPool);
        if (out == nullptr) return kEmpty;
        B2HInto(head.data(), head.size(), out);
        out += 2 * head.size();
        constexpr std::size_t kBlock = 4096;  // bytes per block
        unsigned char block[kBlock];
        for (std::size_t at = 0; at < length; at += 2 * kBlock) {
            const std::size_t chars = std::min(length - at, 2 * kBlock);
            const std::size_t bytes = (chars + 1) / 2;
            H2BInto(HexData + at, chars, block);
            B2HInto(block, bytes, out);
            out += 2 * bytes;
        }
        return out - 2 * (head.size() + contentSize);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT const char* ORBX_GetErrorText(int ErrorCode) {
    return ErrorCodeText(ErrorCode);
}

// ---- Secured links -----------------------------------------------------------------------------

SDK_EXPORT int loadClientCertificate(const char* Format, unsigned char* Data, int Count,
                                     const char* Password, int PasswordLength) {
    try {
        return tlslink::loadClientCertificate(Format, Data, Count, Password, PasswordLength,
                                              tlslink::lastError());
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

// Changes nothing: the link type decides the name check (see orbx.h).
SDK_EXPORT void ORBX_SetIgnoreNameMismatch(bool) {}

SDK_EXPORT int ORBX_SetTrustedCertificates(const char* PemText) {
    try {
        return tlslink::setTrustedCertificates(PemText, tlslink::lastError());
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT const char* ORBX_GetLastErrorText(void) {
    return poolText(tlslink::lastError(), kResultPool);
}

// ---- Devices ------------------------------------------------------------------------------------

SDK_EXPORT const char* ORBX_GetDeviceList(ORBX_DEVICE_CONNECTION_TYPE DeviceType) {
    try {
        AsterDevice device;
        device.SetDeviceType(DeviceType);
        std::string list = "[";
        bool first = true;
        device.Enum(
            [&](const std::string&, const std::string& description) {
                if (!first) list += ",";
                list += description;
                first = false;
                return true;
            },
            "");
        list += "]";
        return poolText(list, kDeviceListPool);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT void* ORBX_OpenDevice(ORBX_DEVICE_CONNECTION_TYPE DeviceType, const char* Path) {
    void* const failed = reinterpret_cast<void*>(-1);
    tlslink::lastError().clear();
    try {
        auto device = std::make_shared<AsterDevice>();
        device->SetDeviceType(DeviceType);
        if (!device->Open(Path != nullptr ? Path : "")) {
            if (tlslink::lastError().empty() &&
                (DeviceType == TLS12 || DeviceType == WS || DeviceType == WS_TRUST))
                tlslink::lastError() = "could not connect to the host";
            return failed;
        }
        return registry.add(std::move(device));
    } catch (...) {
        return failed;
    }
}

SDK_EXPORT void ORBX_CloseDevice(void* DeviceHandle) {
    std::shared_ptr<AsterDevice> device = registry.remove(DeviceHandle);
    if (!device) return;
    // Deliveries end first: once the close is reported, and once this returns, no data callback
    // runs for this device (messages still queued are dropped).
    device->StopDelivery();
    try {
        device->Close();
    } catch (...) {
    }
    // The object itself goes when the last call that still uses it (an exchange on another
    // thread, ended by the close) has returned.
}

SDK_EXPORT bool ORBX_IsDeviceOpened(void* DeviceHandle) {
    try {
        return deviceIsOpen(DeviceHandle);
    } catch (...) {
        return false;
    }
}

SDK_EXPORT void ORBX_AttachObjectToDevice(void* DeviceHandle, void* Object) {
    std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
    if (device) device->attachedObject = Object;
}

SDK_EXPORT void* ORBX_GetAttachedObject(void* DeviceHandle) {
    std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
    return device ? device->attachedObject.load() : nullptr;
}

SDK_EXPORT void ORBX_SetDeviceStatusChangeCallback(void* DeviceHandle,
                                                   ORBX_DeviceStatusChangeCallback Callback) {
    std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
    if (!device) return;
    try {
        if (Callback == nullptr) {
            // Nothing to report to: no thread per report, no wait.
            device->onStatusChanged = nullptr;
            return;
        }
        std::shared_ptr<const std::atomic<int>> alive = device->liveness();
        device->onStatusChanged = [Callback, DeviceHandle, alive](AsterDevice*, int status) {
            statusThreads.run(
                [Callback, DeviceHandle, alive, status](const std::function<void()>& started) {
                    // The handle is only an identifier here: the device may be gone by the time
                    // the callback runs (after a close).
                    if (alive->load() != AsterDevice::kAlive) return;
                    started();
                    Callback(DeviceHandle, status);
                },
                kStatusStartWait);
        };
    } catch (...) {
    }
}

SDK_EXPORT void ORBX_SetDataArriveCallback(void* DeviceHandle,
                                           ORBX_DeviceDataArrivedCallback Callback) {
    std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
    if (!device) return;
    try {
        if (Callback == nullptr) {
            device->onData = nullptr;
            return;
        }
        device->onData = [Callback, DeviceHandle](AsterDevice*,
                                                  std::vector<unsigned char> message) {
            const char* hex = poolText(BV2H(message), kResultPool, nullptr);
            if (hex != nullptr) Callback(DeviceHandle, hex);
        };
    } catch (...) {
    }
}

SDK_EXPORT int ORBX_SendMessage(void* DeviceHandle, const char* HexCommand) {
    std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
    if (!device) return ERROR_DEVICE_NOT_OPEN;
    if (HexCommand == nullptr) return ERROR_UNKNOWN;
    try {
        // A closed device sends nothing (0); a write that failed, went out only in part or was
        // not taken within the send time-out, or one after the link was lost, is a failure.
        const int written =
            device->Write(H2BV(HexCommand), AsterDevice::Progress(), SerialComm::SEND_TIMEOUT_MS);
        return written == ERROR_NO_ERR || written == ERROR_DEVICE_NOT_OPEN ? ERROR_NO_ERR
                                                                           : ERROR_UNKNOWN;
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT const char* ORBX_SendAndReceiveMessage(void* DeviceHandle, const char* HexCommand,
                                                  int Timeout) {
    try {
        std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
        if (!device || HexCommand == nullptr) return kEmpty;
        return poolText(BV2H(device->SendAndReceivePackage(H2BV(HexCommand), Timeout, true)),
                        kResultPool);
    } catch (...) {
        return kEmpty;
    }
}

SDK_EXPORT const char* ORBX_SendCommand(void* DeviceHandle, void* hCommand, int Timeout) {
    return ORBX_SendAndReceiveMessage(DeviceHandle, ORBX_GetCommandBytesInHex(hCommand), Timeout);
}

// The exchange of both progress variants: the message goes to the device as bytes, so a large
// command (a firmware image) never has to fit a result pool on its way out.
static const char* exchangeWithProgress(void* DeviceHandle, std::vector<unsigned char> message,
                                        ORBX_ProgressUpdate update, void* Object, int Timeout) {
    try {
        std::shared_ptr<AsterDevice> device = registry.find(DeviceHandle);
        if (!device) return nullptr;
        AsterDevice::Progress progress;
        if (update != nullptr)
            progress = [update, Object](double fraction) { update(Object, fraction); };
        return poolText(
            BV2H(device->SendAndReceivePackage(std::move(message), progress, Timeout, true)),
            kResultPool, nullptr);
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT const char* ORBX_SendCommandStringWithProgress(void* DeviceHandle,
                                                          const char* strCommand,
                                                          ORBX_ProgressUpdate update, void* Object,
                                                          int Timeout) {
    if (strCommand == nullptr || !registry.find(DeviceHandle)) return nullptr;
    try {
        return exchangeWithProgress(DeviceHandle, H2BV(strCommand), update, Object, Timeout);
    } catch (...) {
        return nullptr;
    }
}

SDK_EXPORT const char* ORBX_SendCommandWithProgress(void* DeviceHandle, void* hCommand,
                                                    ORBX_ProgressUpdate update, void* Object,
                                                    int Timeout) {
    std::shared_ptr<CommandEntry> entry = commandOf(hCommand);
    if (!entry || !registry.find(DeviceHandle)) return nullptr;
    try {
        std::vector<unsigned char> bytes;
        {
            std::lock_guard<std::mutex> g(entry->lock);
            bytes = entry->command.ToBytes();
        }
        return exchangeWithProgress(DeviceHandle, std::move(bytes), update, Object, Timeout);
    } catch (...) {
        return nullptr;
    }
}

// ---- Transactions -------------------------------------------------------------------------------

SDK_EXPORT int ORBX_StartTransaction(void* DeviceHandle, int TimeOut, ORBX_ReaderEnable Reader,
                                     ORBX_TransactionMode Mode, ORBX_TransactionOption Options,
                                     const char* ExtraData) {
    try {
        if (!deviceIsOpen(DeviceHandle)) return ERROR_DEVICE_NOT_OPEN;
        AsterCommand command(0x1001);
        command.SetCommandParameter(0x81, I2HEX(TimeOut));
        char readers[8];
        std::snprintf(readers, sizeof readers, "%02X%02X%02X", static_cast<unsigned>(Reader) & 0xFF,
                      static_cast<unsigned>(Mode) & 0xFF, static_cast<unsigned>(Options) & 0xFF);
        command.SetCommandParameter(0x82, std::string(readers));
        if (ExtraData != nullptr) command.SetCommandParameter(0x84, std::string(ExtraData));
        std::string response;
        return transactionExchange(DeviceHandle, command, response);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT int ORBX_CancelTransaction(void* DeviceHandle) {
    try {
        if (!deviceIsOpen(DeviceHandle)) return ERROR_DEVICE_NOT_OPEN;
        AsterCommand command(0x1004);
        std::string response;
        return transactionExchange(DeviceHandle, command, response);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT int ORBX_GetCardData(void* DeviceHandle, ORBX_CARD_DATA* CardData) {
    try {
        if (!deviceIsOpen(DeviceHandle)) return ERROR_DEVICE_NOT_OPEN;
        if (CardData == nullptr) return ERROR_BUFFER_INSUFFICIENT;
        std::memset(CardData, 0, sizeof *CardData);
        AsterCommand command(0x1010);
        command.SetCommandParameter(0x81, std::string("01"));
        std::string text;
        int result = transactionExchange(DeviceHandle, command, text);
        CardData->szRawResponse = poolText(text, kCommandPool);
        if (result != ERROR_NO_ERR) return result;

        AsterResponse response = AsterResponse::Parse(text);
        std::vector<unsigned char> status = response.GetResponseParameter("81");
        if (status.size() < 3) {
            CardData->Status = 0xFF;
        } else {
            CardData->Status = status[0];
            CardData->Source = status[1];
            CardData->CardType = status[2];
        }
        unsigned long trackStatus[4] = {0, 0, 0, 0};
        std::string trackText[4];
        for (int i = 0; i < 3; ++i) {
            try {
                std::vector<unsigned char> descriptor =
                    response.GetResponseParameter(trackPath("A4.A4.A0(%d).81", i).c_str());
                if (descriptor.size() <= 3 || descriptor[0] > 3) continue;
                int track = descriptor[0];
                trackStatus[track] = bigEndian32(descriptor);
                trackText[track] =
                    BV2H(response.GetResponseParameter(trackPath("A4.A4.A0(%d).84", i).c_str()))
                        .substr(0, 255);
            } catch (...) {
            }
        }
        char* masked[3] = {CardData->szMaskedTrack1, CardData->szMaskedTrack2,
                           CardData->szMaskedTrack3};
        unsigned long* statuses[3] = {&CardData->dwTrack1Status, &CardData->dwTrack2Status,
                                      &CardData->dwTrack3Status};
        for (int t = 1; t <= 3; ++t) {
            *statuses[t - 1] = trackStatus[t];
            std::memcpy(masked[t - 1], trackText[t].c_str(), trackText[t].size() + 1);
        }
        return result;
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT int ORBX_GetARQC(void* DeviceHandle, ORBX_ARQC_DATA* ArqcData) {
    return rawResponseHelper(DeviceHandle, ArqcData, "02");
}

SDK_EXPORT int ORBX_GetBatch(void* DeviceHandle, ORBX_Batch_DATA* BatchData) {
    return rawResponseHelper(DeviceHandle, BatchData, "03");
}

}  // extern "C"
