#ifndef ORBX_H
#define ORBX_H
/*
 * C interface of liborbdev: message-schema readers over USB HID, TCP and serial lines.
 *
 * Conventions shared by every function:
 * - Bytes cross this interface as hex text: upper case, two digits per byte, no separators.
 *   Readers of hex text accept both cases.
 * - Handles are opaque. A null handle and the all-ones value ((void*)-1, which ORBX_OpenDevice
 *   returns on failure) both mean "no handle".
 * - No function lets a failure escape: failures come back as the documented result (null, "",
 *   0, 255, (void*)-1), given with each function below.
 *
 * THREAD SAFETY AND LIFETIME
 *
 * Every function may be called from any thread.
 * - The message functions (building and inspection) keep no state: any number of threads may
 *   call them at once.
 * - Different devices are independent: calls on different handles may run at the same time.
 * - On one device, exchanges (ORBX_SendAndReceiveMessage, ORBX_SendCommand and its progress
 *   forms, ORBX_SendFommatedCommand, the transaction helpers) run one at a time: an exchange
 *   issued while another runs waits for it. ORBX_SendMessage may run during an exchange.
 * - ORBX_CloseDevice may be called while another thread's exchange is waiting: that exchange
 *   ends at once with "". Once it returned, no data callback runs for the device and the handle
 *   is invalid. It must not be called from one of the device's own callbacks.
 *
 * Callbacks
 * - The data callback of a device runs on that device's delivery thread, for every incoming
 *   message (responses included) in arrival order, one call at a time, never on the caller's
 *   thread or the reading thread.
 * - The status callback runs on a new thread for each report: 1 when the application closed the
 *   device, a negative value once when the link was lost. A loss is reported after every message
 *   read before it has reached the data callback. The report of a close may still be running
 *   when ORBX_CloseDevice has returned: the handle it receives then only identifies the device.
 * - Callbacks may call any function of this interface (to parse the data they were given, to
 *   send), except ORBX_CloseDevice for their own device.
 * - Texts passed to callbacks are valid only during the callback.
 *
 * Threads an open device costs: one reading thread from open to close, one delivery thread from
 * the first incoming message to the close, and one short-lived thread per status report.
 *
 * Returned texts: every `const char*` result belongs to the library; copy it at once, never free
 * it, never write to it. Each thread has its own three rotating result pools of 4 MiB (pool 1:
 * command bytes and the raw responses of the transaction records; pool 2: device lists; pool 0:
 * everything else). A text stays valid until about 4 MiB of later results of the same thread
 * went through the same pool, and never longer than the thread lives; other threads' results
 * (a burst of messages for a data callback included) never overwrite it.
 *
 * Lost links: ORBX_IsDeviceOpened answers whether the device was opened and not yet closed, on
 * every link. A lost link (cable pulled, TCP peer or serial line gone) leaves the device open
 * until the application closes it; the application learns of the loss from the status callback
 * (a negative status), and from then on every send fails (ORBX_SendMessage 255) and every
 * exchange returns "" at once.
 *
 * RESULT CODES (ORBX_GetErrorText gives the short text of each)
 *   0   no error
 *   5   device not open (no handle)
 *   13  buffer too small (a required record pointer is null)
 *   128 device error (no response text came back)
 *   255 unknown error (a failure inside the library, a failed write, no response)
 * The transaction helpers return the reader's status code (ORBX_GetStatusCode) when the reader
 * answered with a non-zero status.
 */
#include <stdbool.h>

#include "orbx_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types -------------------------------------------------------------------------------- */

/* Link kinds. USB, TCP, TLS12, SERIAL, WS and WS_TRUST open; BLE_EMV is accepted but never
 * opens; BLE, BLE_EMVT and TLS12_TRUST are rejected. */
typedef enum DEVICE_CONNECTION_TYPE_Tag {
    USB = 0,
    BLE = 1,
    BLE_EMV = 2,
    BLE_EMVT = 3,
    TCP = 4,
    TLS12 = 5,
    TLS12_TRUST = 6,
    SERIAL = 7,
    WS = 8,
    WS_TRUST = 9
} ORBX_DEVICE_CONNECTION_TYPE;

/* Link status reported for a device: 1 when the application closed it, a negative value when
 * the link was lost (the USB cable pulled, the TCP peer or the serial line hung up), once per
 * loss. A loss is reported after every message read before it has been delivered to the data
 * callback, and it ends a waiting exchange at once (with ""); the device stays open until the
 * application closes it. Runs on a thread of its own. */
typedef void (*ORBX_DeviceStatusChangeCallback)(void* DeviceHandle, int Status);

/* Every complete incoming message, as hex text, in arrival order, one at a time, on the
 * device's delivery thread. Messages wait for the callback in a queue of at most 4 MiB; when the
 * callback falls that far behind, the library stops reading the link until it catches up, so the
 * reader is held back and nothing is lost on TCP and on serial lines with flow control (a serial
 * line without it drops what its buffers cannot hold). On USB the HID stack keeps only a few
 * input reports (hidapi: 30) and drops the oldest while the library is not reading. */
typedef void (*ORBX_DeviceDataArrivedCallback)(void* DeviceHandle, const char* HexData);

/* Send progress in (0, 1], on the calling thread; the last call reports 1.0. */
typedef void (*ORBX_ProgressUpdate)(void* Object, double Progress);

/* Readers to enable for a transaction (bit flags, combinable). */
typedef enum ORBX_ReaderEnable_Tag {
    MSR = 1,
    Contact = 2,
    Contactless = 4,
    Reader_RFU = 8
} ORBX_ReaderEnable;

typedef enum ORBX_TransactionMode_Tag {
    NonEMV = 0,
    EMV = 1,
    Mode_RFU = 2,
    EMVFallback = 3
} ORBX_TransactionMode;

/* Transaction options (bit flags). */
typedef enum ORBX_TransactionOption_Tag { ForceOnline = 1, QuickCard = 128 } ORBX_TransactionOption;

/* Card data of the current transaction (ORBX_GetCardData). */
typedef struct ORBX_CARD_DATA_Tag {
    unsigned char Status; /* 0xFF when the reader reported fewer than 3 status bytes */
    unsigned char Source;
    unsigned char CardType;
    char szMaskedTrack1[256]; /* masked track data as hex text, NUL-terminated */
    char szMaskedTrack2[256];
    char szMaskedTrack3[256];
    char szTrack1[256]; /* not filled (all zero) */
    char szTrack2[256];
    char szTrack3[256];
    unsigned long dwTrack1Status; /* first four bytes of the track descriptor, big-endian */
    unsigned long dwTrack2Status;
    unsigned long dwTrack3Status;
    unsigned long dwFulxmarkStatus; /* not filled (0) */
    char szFulxmark[256];           /* not filled (all zero) */
    const char* szRawResponse;      /* the whole response as hex text (result pool 1) */
} ORBX_CARD_DATA;

/* Authorisation request of the current transaction (ORBX_GetARQC). */
typedef struct ORBX_ARQC_DATA_Tag {
    const char* szRawResponse; /* the response as hex text (result pool 1) */
} ORBX_ARQC_DATA;

/* Batch data of the finished transaction (ORBX_GetBatch). */
typedef struct ORBX_Batch_DATA_Tag {
    const char* szRawResponse; /* the response as hex text (result pool 1) */
} ORBX_Batch_DATA;

/* Short English text of a result code ("unknown result code" for a value that is none); a
 * static text, valid for the life of the process. */
const char* ORBX_GetErrorText(int ErrorCode);

/* ---- Message building and inspection ------------------------------------------------------ */

/* A new command with the given identifier; free it with ORBX_DeleteCommand. Null on failure. */
void* ORBX_CreateCommand(unsigned short CommandID);
/* Sets (replaces) the command parameter with that tag (0x81 = first parameter) from hex text.
 * No handle, a null text or an invalid tag: nothing happens. */
void ORBX_SetCommandParameter(void* CommandHandle, unsigned char Tag, const char* HexData);
/* The complete command message as hex; every call carries a new message number. Null on failure. */
const char* ORBX_GetCommandBytesInHex(void* CommandHandle);
void ORBX_DeleteCommand(void* CommandHandle);

/* The message hex of a one-line formatted command such as "1F01,81=0102,84=": the command
 * identifier in hex, then comma-separated parameters tag=value (tag and value in hex, the value
 * may be empty). Null for a null or invalid text. */
const char* ORBX_GetFormattedCommandBytesInHex(const char* FormattedCommand);
/* Sends a formatted command and waits up to Timeout ms for its response, returned as
 * "1F01,CommandStatus=0,OperationStatus=0,81=0102". Null on any failure or timeout. */
const char* ORBX_SendFommatedCommand(void* DeviceHandle, const char* FormattedCommand, int Timeout);

/* True when IncomingData is a notification with that code (0 = any) and, when the code matches
 * exactly and CoreId is not 0, that notification identifier. */
bool ORBX_IsNotification(const char* IncomingData, unsigned int NotificationCode,
                         unsigned short CoreId);
/* 0 when the text is not a notification. */
unsigned int ORBX_GetNotificationCode(const char* IncomingData);
int ORBX_GetNotificationId(const char* IncomingData);
/* A value by tag path ("81", "A4.A4.A0(1).84"); "" when absent or when the text is not a
 * notification (a response). A frame's parameter 0 (tag 80) is never read. */
const char* ORBX_GetNotificationParameter(const char* HexNotificationData,
                                          const char* NotificationTag);
const char* ORBX_GetResponseParameter(const char* HexResponseData, const char* ResponseTag);
/* Status of a response; 255 when the text is not a response. */
int ORBX_GetCommandStatus(const char* HexResponseData);
int ORBX_GetOperationStatus(const char* HexResponseData);
/* The echoed command identifier; 0 when the text is not a response. */
int ORBX_GetResponseCommandID(const char* HexResponseData);
/* Operation status in the top byte, command status below; 255 when not a response. */
unsigned int ORBX_GetStatusCode(const char* HexResponseData);
/* false, 0 or "" when the text is not a file message. */
bool ORBX_IsFile(const char* HexMessageData);
unsigned long ORBX_GetFileID(const char* HexFileMessage);
const char* ORBX_GetFilePayload(const char* HexFileMessage);
/* A complete file message; MessageID goes into the header's command identifier field. */
const char* ORBX_GetFileMessage(unsigned long FileID, const char* HexData,
                                unsigned short MessageID);

/* ---- Devices, callbacks and transactions -------------------------------------------------- */

/* JSON array of the readers found for that link kind ("[]" when none); "" for a rejected kind or
 * on failure. Each reader is an object with these keys, in this order, all strings:
 *   "DSN"      the reader's serial number ("" when it reports none)
 *   "Name"     the serial number again
 *   "Product"  its product string
 *   "PID"      product id, four lower-case hex digits
 *   "VID"      vendor id, four lower-case hex digits
 *   "Path"     what ORBX_OpenDevice takes to open it
 * The text is valid JSON (UTF-8) whatever the device reports. Only USB lists readers. */
const char* ORBX_GetDeviceList(ORBX_DEVICE_CONNECTION_TYPE DeviceType);
/* Opens a reader: for USB an hidapi path from the device list (or "" for the first reader), for
 * TCP "tcp://address:port", for TLS12 "tls://host:port" (the TCP forms: a dotted address,
 * "[IPv6]" or a name of letters, digits and '_'; port 8888 when none is given), for WS and
 * WS_TRUST "wss://host:port/path" (or "ws://..." without TLS; the same host forms, path "/"
 * when none is given), for SERIAL "PORT=/dev/ttyX,BAUDRATE=115200". (void*)-1 on failure, also
 * for a USB path that is not a listed reader (another maker's device, a swipe reader);
 * ORBX_GetLastErrorText tells why a secured link did not open.
 *
 * Secured links (TLS12, WS and WS_TRUST over wss://): TLS 1.2 or 1.3 with the reader; its
 * certificate chain is always verified against the trust anchors (the system's store unless
 * ORBX_SetTrustedCertificates gave others) and must name the host as written in the path (SNI is
 * sent for a name), except on WS_TRUST links, which accept a certificate issued for another name.
 * Connecting, the handshake and the WebSocket upgrade together take at most
 * ORBX_CONNECT_TIMEOUT_MS. On a WebSocket each message travels as one binary WebSocket message;
 * a close from the reader is reported as a lost link. */
void* ORBX_OpenDevice(ORBX_DEVICE_CONNECTION_TYPE DeviceType, const char* Path);
/* Closes (status 1 is reported) and destroys the device; the handle is invalid afterwards. Once
 * it returned, the data callback is not called again for this device. Must not be called from
 * one of the device's own callbacks. */
void ORBX_CloseDevice(void* DeviceHandle);
/* Opened and not yet closed (true also after the link was lost; see Lost links). false for no
 * handle. */
bool ORBX_IsDeviceOpened(void* DeviceHandle);
void ORBX_AttachObjectToDevice(void* DeviceHandle, void* Object);
/* Null for no handle. */
void* ORBX_GetAttachedObject(void* DeviceHandle);
/* Null unregisters. No handle: nothing happens. */
void ORBX_SetDeviceStatusChangeCallback(void* DeviceHandle,
                                        ORBX_DeviceStatusChangeCallback Callback);
void ORBX_SetDataArriveCallback(void* DeviceHandle, ORBX_DeviceDataArrivedCallback Callback);

/* Time-outs of the links. Opening a TCP reader gives up after ORBX_CONNECT_TIMEOUT_MS. A message
 * that the link has not taken within a time-out fails (a peer or line that stopped reading): for
 * ORBX_SendMessage ORBX_SEND_TIMEOUT_MS, for an exchange its own Timeout (the wait for the answer,
 * up to Timeout again, then does not begin; a large message on a slow line needs a Timeout long
 * enough to write it). ORBX_CloseDevice ends a write in progress at once. */
#define ORBX_CONNECT_TIMEOUT_MS 5000
#define ORBX_SEND_TIMEOUT_MS 5000

/* Sends message hex without waiting: 0 when every byte was written (also on a closed device,
 * where nothing is sent), 5 for no handle, 255 on failure: a null text, a write that failed, went
 * out only in part or was not taken within ORBX_SEND_TIMEOUT_MS, a send after the link was lost,
 * a close meanwhile. */
int ORBX_SendMessage(void* DeviceHandle, const char* HexCommand);
/* Sends message hex and waits up to Timeout ms for the response; "" on timeout or failure (a
 * message that could not be written ends the wait at once). A
 * response to another command, or one that answers an earlier exchange that timed out (told by
 * its message number once the reader has been seen to echo them), does not end the wait; it still
 * reaches the data callback. */
const char* ORBX_SendAndReceiveMessage(void* DeviceHandle, const char* HexCommand, int Timeout);
/* ORBX_SendAndReceiveMessage with the bytes of a command; the command is not deleted. */
const char* ORBX_SendCommand(void* DeviceHandle, void* hCommand, int Timeout);
/* The same, reporting send progress through update(Object, fraction); null on failure. */
const char* ORBX_SendCommandWithProgress(void* DeviceHandle, void* hCommand,
                                         ORBX_ProgressUpdate update, void* Object, int Timeout);
const char* ORBX_SendCommandStringWithProgress(void* DeviceHandle, const char* strCommand,
                                               ORBX_ProgressUpdate update, void* Object,
                                               int Timeout);

/* Transaction helpers: 0 on success, 5 when the device is not open, 13 for a null record, 255
 * when no response came, otherwise the reader's status code. */
int ORBX_StartTransaction(void* DeviceHandle, int TimeOut, ORBX_ReaderEnable Reader,
                          ORBX_TransactionMode Mode, ORBX_TransactionOption Options,
                          const char* ExtraData);
int ORBX_CancelTransaction(void* DeviceHandle);
int ORBX_GetCardData(void* DeviceHandle, ORBX_CARD_DATA* CardData);
int ORBX_GetARQC(void* DeviceHandle, ORBX_ARQC_DATA* ArqcData);
int ORBX_GetBatch(void* DeviceHandle, ORBX_Batch_DATA* BatchData);

/* ---- Secured links ------------------------------------------------------------------------ */

/* The client certificate and its private key, offered from now on to every secured peer that
 * asks for one (links already open keep what they had). Format (any case): "PEM" (the
 * certificate, then any chain certificates, and the key, which may be encrypted with Password),
 * "DER" (the certificate followed by its PKCS#8 key, encrypted with Password when one is given)
 * or "PKCS12" / "P12" / "PFX". Password: PasswordLength bytes (no terminator needed).
 * 0 when loaded; 6 (invalid parameters) for an unknown format, no data, unreadable data, a wrong
 * password or a key that does not belong to the certificate: ORBX_GetLastErrorText says which,
 * and the certificate in force stays. */
int loadClientCertificate(const char* Format, unsigned char* Data, int Count, const char* Password,
                          int PasswordLength);
/* Kept for callers that set it (the object model calls it with true for a WS_TRUST reader and
 * false for the others as it gets each device); it changes no link, whatever its value. Each link
 * follows its own type's host-name rule: TLS12 and WS always check that the reader's certificate
 * names the host of the path, WS_TRUST always accepts a certificate issued for another name. The
 * chain is verified on every secured link. A process-wide switch would let one WS_TRUST reader
 * lift the name check from every TLS12 or WS link that opens after it. */
void ORBX_SetIgnoreNameMismatch(bool Ignore);
/* The CA certificates of PemText become the only trust anchors of later secured links (in place
 * of the system's store); null goes back to the system's store. The system's store is OpenSSL's
 * default locations, so SSL_CERT_FILE or SSL_CERT_DIR in the environment name other anchors
 * (the way for the Java binding, which has no call for this); they are read when the first
 * secured link opens after a change of these settings. 0 when done; 6 when the text
 * holds no certificate (nothing changes; ORBX_GetLastErrorText says why). */
int ORBX_SetTrustedCertificates(const char* PemText);
/* Why the last call on this thread of ORBX_OpenDevice for a secured link, loadClientCertificate
 * or ORBX_SetTrustedCertificates failed ("certificate verify failed: certificate has expired",
 * "TLS handshake timed out", ...); "" when that call succeeded. Result pool 0. */
const char* ORBX_GetLastErrorText(void);

/* ---- Diagnostics -------------------------------------------------------------------------- */

/* An opt-in log of link events (open, close, loss, time-outs: level ORBX_LOG_INFO) and of the
 * kinds, lengths and timings of messages (ORBX_LOG_DEBUG). It never carries message contents or
 * card data. Off unless the environment variable TESSERA_LOG is "info" or "debug" when the
 * library is loaded (the lines then go to standard error) or a handler is set. */
#define ORBX_LOG_OFF 0
#define ORBX_LOG_INFO 1
#define ORBX_LOG_DEBUG 2

/* One line of the log, valid during the call only. Called on the thread that logged, so calls
 * may come from several threads at once; lines logged from inside the handler are dropped. */
typedef void (*ORBX_LogHandler)(int Level, const char* Line, void* Context);

/* From now on the lines up to Level go to Handler (ORBX_LOG_OFF: no lines). A null Handler
 * returns to the default (standard error, at the level TESSERA_LOG gives). When the function
 * returns, no call of the previous handler is running any more (unless it was called from
 * inside a handler), so the previous Context may be freed. */
void ORBX_SetLogHandler(ORBX_LogHandler Handler, void* Context, int Level);

#ifdef __cplusplus
}
#endif

#endif /* ORBX_H */
