#ifndef STRIX_H
#define STRIX_H
/* C interface of the swipe-reader library (libstrix.so).

   Three generations of functions share one engine:
   - the single-device API keeps one open reader inside the library: LYNX... functions fill
     caller buffers and return status codes, plain-named functions return library-owned texts;
   - the handle-based API (names ending in Ex) opens any number of readers; OpenDeviceEx returns
     a handle (0 on failure) that every other Ex function takes.

   THREAD SAFETY AND LIFETIME

   Every function may be called from any thread.
   - Different handles are independent: calls on different handles, and calls on a handle and on
     the single-device reader, may run at the same time.
   - On one handle, commands run one at a time in the order they arrive: a SendCommandEx (or
     SendCommandWithLengthEx) issued while another command of that handle runs waits for it, and
     the threads that SendDataEx starts take their turn the same way. Other calls on the handle
     (getters, callback setters, GetCardDataEx) may run during a command.
   - The single-device API does not queue: a command issued while another single-device command
     runs is refused with 15 (ERROR_BUSY_IN_PRIOR_COMMAND). CloseDevice waits for a running
     command.
   - GetResultCode and GetResultCodeEx answer the result code of the calling thread's last
     command on that reader, like errno: concurrent callers each read their own.
   - CloseDeviceEx waits until the calls running on the handle (commands included) and the
     handle's running callbacks have returned; after it, no callback of the handle runs and the
     handle must not be used again (it then answers like handle 0). Commands still waiting for
     their turn when the handle closes are not sent.
   - CloseDevice does not wait for the single-device callbacks: the state callbacks of the close
     itself run after it returned, so whatever they use must outlive them.

   Callbacks
   - Every callback except the error callback runs off the reader's own thread, on threads of the
     reader (each handle, and the single-device reader): at most 8 at once, started as needed and
     ended after a second without work. Callbacks of one reader may therefore run at the same time
     and finish in any order; a flood of events waits for free threads and the callbacks start in
     the order the reader delivered their events. Card-data callbacks (OnDataReceived,
     OnDataReceivedEx and the card-data state callback) of one reader run one at a time, in the
     order of the swipes: each starts after the one before it has returned. A device-state callback
   runs only after the callbacks of everything the reader delivered before that state change have
   returned. The error callback runs on the reader's own reading thread: keep it short.
   - Callbacks waiting for a free thread are bounded in memory too: each reader queues at most
     STRIX_MAX_QUEUED_CALLBACKS of them, of at most STRIX_MAX_QUEUED_CALLBACK_BYTES in all (the
     texts they pass, and 128 bytes of their own each). When callbacks are slower than the
     reader for long and the queue is full:
     - notification callbacks (OnNotification and the callbacks made of notifications:
       OnTransactionStatus ... OnTransactionResult and OnDeviceExtendedResponse for other
       notifications; OnNotificationDataEx) make room by dropping the oldest notification
       callbacks still queued. Each dropped callback is counted (GetDroppedNotificationCountEx)
       and the count is logged (STRIX_LOG_INFO, at the 1st, 2nd, 4th, 8th ... drop). Polling
       (GetTransactionProgress) keeps its own queue and is not affected.
     - card data (OnDataReceived, OnDataReceivedEx and the card-data state callback) is never
       dropped: it first drops queued notification callbacks, and when the queue holds nothing
       else to drop the reader's data is held back: the library stops reading from the reader
       until a queued callback has started, so the reader (or the line) keeps what follows and
       nothing is lost or reordered. Closing the reader ends the wait; what has not been queued
       then is not delivered. On a serial line the reader's answers come on the same line, after
       the data held back: a command sent while reading is held back gets its answer once the
       callbacks have made room (or fails after _TimeoutMs).
     - device-state callbacks, command answers (OnDeviceResponse, OnDeviceResponseEx and the
       answers of SendExtendedCommand) and the state callback of ClearCardData are always
       queued.
     Memory for callbacks is therefore at most the queue's bound plus the texts of the 8
     callbacks running.
   - Callbacks may call any function of this library, for example to read card fields or send a
     command, and may close their own reader (CloseDeviceEx, CloseDevice), except the error
     callback, which must not close the reader it reports for.
   - Texts passed to callbacks are valid only during the callback.

   Threads an open reader costs: one reading thread (USB HID or serial line) from open to close,
   up to 8 callback threads while callbacks run, and one short-lived thread per SendData/SendDataEx
   command.

   Lost readers and stalled lines: a reader lost while OpenDevice or OpenDeviceEx is still
   starting it fails the open (1, or handle 0). On a serial line, a command that the line has not
   taken within _TimeoutMs (a line that stopped reading) fails.

   Returned texts: every const char* result is library-owned storage; copy it, never free it.
   Each thread has its own rotating pools: a text stays valid for at least the next 99 texts
   returned to the same thread, and never longer than the thread lives. Other threads' calls
   never overwrite it.

   RESULT CODES

   One list for the whole library; GetErrorText gives the short text of each.
     0   no error
     1   device timeout (no answer in time)
     4   device removed
     5   device not open (no reader, handle 0 or a closed handle)
     6   invalid parameters (a null or malformed argument)
     13  buffer too small (nothing was written)
     15  busy with a prior command (single-device API)
     17  bad communication (a garbled or cut answer, a lost link)
     255 unknown error (a failure inside the library)
   Where a function answers otherwise, its comment says so. In particular:
   - Commands (LYNXSendCommand and the functions built on it) return the reader's own status
     byte when the reader refused a command; that value is the reader's, and may coincide with
     a code above.
   - A few single-device functions keep their older answers: LYNXOpenDevice/OpenDevice 0 opened,
     1 failed (STRIX_ST_OK, STRIX_ST_FAILED); the LYNX card getters 1 when no card data is ready
     (STRIX_CARDREAD_ERROR); LYNXSendCommandWithLength 3 (STRIX_ST_INVALID_PARAM) for a command
     too short to carry its length byte. EErrorValues and ECardReadValues name these values;
     they are not result codes of other functions. */

#include <stdbool.h>

#include "StrixRecords.h"
#include "strix_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Older answers of some single-device functions (see RESULT CODES). */
typedef enum EErrorValues {
    STRIX_ST_OK = 0,
    STRIX_ST_FAILED = 1,
    STRIX_ST_OPEN = 2,
    STRIX_ST_INVALID_PARAM = 3
} EErrorValues;

typedef enum ECardReadValues { STRIX_CARDREAD_OK = 0, STRIX_CARDREAD_ERROR = 1 } ECardReadValues;

/* Callbacks of the single-device API. */
typedef void (*CallBackOnCardDataReceived)(const char* cardData);
typedef void (*CallBackCardDataStateChanged)(long state);
typedef void (*CallBackDeviceStateChanged)(long state);
typedef void (*CallBackOnDeviceResponse)(const char* text);
typedef void (*CallBackOnNotification)(unsigned int messageId, const char* hexData);
typedef void (*CallBackOnDeviceExtendedResponse)(const char* text);

/* Callbacks of the handle-based API: the handle first, then the registered Obj. */
typedef void (*CallBackOnCardDataReceivedEx)(unsigned long handle, void* Obj, const char* cardData);
typedef void (*CallBackCardDataStateChangedEx)(unsigned long handle, void* Obj, long state);
typedef void (*CallBackDeviceStateChangedEx)(unsigned long handle, void* Obj, long state);
typedef void (*CallBackOnDeviceResponseEx)(unsigned long handle, void* Obj, const char* text);
typedef void (*CallBackOnNotificationEx)(unsigned long handle, void* Obj, unsigned int messageId,
                                         const char* hexData);
typedef void (*CallBackOnDeviceExtendedResponseEx)(unsigned long handle, void* Obj,
                                                   const char* text);

/* Process-wide settings. */
/* Response timeout of serial readers, ms (10000). It bounds a whole command: everything the
   command waits for (the reader's answer to each piece of a long command, the response and its
   chunks) arrives within this time from the command's start, or the command fails with 1. A
   piece of a long command that the reader does not answer ends the command (the rest is not
   sent). After a command timed out, the next one takes the last answer that arrives within
   200 ms of its first, so that the late answer of the command before is not taken for its
   own. */
extern int _TimeoutMs;
extern int _VantorMode;         /* stored by SetVANTORMode */
extern char g_deviceList[4096]; /* the last device list text */

/* Short English text of a result code ("unknown result code" for a value that is none); a
   static text, valid for the life of the process. */
const char* GetErrorText(int code);

/* Enumeration: "HID://<serial or path>" names separated by ","; "" when none is attached or the
   enumeration failed. LYNXGetDeviceList returns g_deviceList itself. */
char* LYNXGetDeviceList(void);
const char* GetDeviceList(void);

/* Single-device API. Its callbacks are plain functions, and CloseDevice does not wait for them:
   the state callbacks of the close itself run after it returned. Whatever these callbacks use
   must outlive them. (The handle-based API's CloseDeviceEx, by contrast, makes no callback of its
   own and returns only once the handle's running callbacks have returned.)
   Closing (CloseDevice, CloseDeviceEx) ends the reader's running command and the asynchronous
   ones still queued (SendData, SendDataEx) at once, as a loss of the reader would: a running
   command fails with 5 (its text is ""), the queued ones send nothing and report no answer. */
/* 0 opened (or already open), 1 failed. */
long LYNXOpenDevice(char* lpDeviceName);
long OpenDevice(const char* lpDeviceName);
/* Always 0. */
long LYNXCloseDevice(void);
long CloseDevice(void);
/* 1 while a reader is open and connected; 0 otherwise (also after the reader was lost). */
int LYNXIsDeviceConnected(void);
int IsDeviceConnected(void);
void LYNXGetDeviceState(long* lpdwDeviceState);
void LYNXGetCardDataState(long* lpdwCardDataState);
/* 0 without a reader. */
void LYNXGetPID(long* lpdwPID);
/* Commands. The reader's answer data is returned whatever the reader's status: LYNXSendCommand
   returns the status (0 accepted) or an error code and writes the data as hex to lpResult ("" when
   the reader did not answer); SendCommand returns the data and GetResultCode the status. A
   command while another single-device command runs is refused with 15. LYNXSendCommand returns
   6 for a null or too short command, 5 without a reader, 13 when lpResult cannot hold the
   answer, the reader's status or a transport code (1, 17, 255). */
long LYNXSendCommand(char* lpCmd, long lpdwCmdLen, char* lpResult, long lpdwResultLen);
long LYNXSendCommandWithLength(char* lpCmd, long lpdwCmdLen, char* lpResult, long lpdwResultLen);
const char* SendCommand(const char* lpCmd);
const char* SendCommandWithLength(const char* lpCmd);
/* Sends on a thread of its own; the answer goes to the OnDeviceResponse callback. 0 (also
   without a reader, when nothing is sent), 255 when no thread could be started. */
long SendData(const char* lpHexCommandString);
/* The result code of the calling thread's last command on the open reader (like errno, each
   thread reads its own); for a thread that sent none, the reader's last. 5 without a reader. */
int GetResultCode(void);
void SetCommandTimeout(int timeoutms);
/* 0, or 1 when no card data is ready (or a null argument); GetCardData "" then. */
long LYNXGetCardData(VLMSRDATA* lpVLMSRDATA);
/* Size of the buffer LYNXGetCardDataStr writes to, terminator included. */
#define STRIX_CARD_DATA_STR_SIZE 8192
/* Writes the card-data line (every field followed by lpStrFieldDelimiter) to lpStrData, which
   must hold STRIX_CARD_DATA_STR_SIZE bytes: at most STRIX_CARD_DATA_STR_SIZE - 1 characters and
   the terminator are written, a longer line (only long delimiters make one) is cut there. The
   widths of the record's fields keep a line with a one-character delimiter below 5,800
   characters. 0, or 1 when no card data is ready. */
long LYNXGetCardDataStr(char* lpStrData, char* lpStrFieldDelimiter);
const char* GetCardData(void);
void LYNXClearBuffer(void);
void ClearCardData(void);

/* Handle-based API. Every function answers handle 0, or a handle that is no longer open, as
   its comment says: 0, "" or 6. */
/* A handle, or 0 when nothing could be opened (or the name is open already). */
unsigned long OpenDeviceEx(const char* lpDeviceName);
void CloseDeviceEx(unsigned long Handle);
/* 1 while the reader's link exists (until CloseDeviceEx), else 0. */
int IsDeviceConnectedEx(unsigned long Handle);
/* 0 when opened without a model row (serial readers) or for handle 0. */
int GetProductIDEx(unsigned long Handle);
/* The answer data whatever the reader's status ("" when the reader did not answer). Commands of
   one handle run one at a time: a command issued while another runs waits for it (a command
   still waiting when the handle is closed is not sent). */
const char* SendCommandEx(unsigned long Handle, const char* lpCmd);
const char* SendCommandWithLengthEx(unsigned long Handle, const char* lpCmd);
/* As SendData, for that handle: 0 (also for handle 0), 255 when no thread could be started. */
long SendDataEx(unsigned long Handle, const char* lpHexCommandString);
/* The result code (reader status or error code) of the calling thread's last command on the
   handle, so concurrent callers each read their own; for a thread that sent none, the handle's
   last. 0 for handle 0. */
int GetResultCodeEx(unsigned long Handle);
/* 0, or 6 for handle 0 or a null record. */
long GetCardDataStructureEx(unsigned long Handle, VLMSRDATA* msr);
/* The card line ("|"-separated); "" for handle 0. */
const char* GetCardDataEx(unsigned long Handle);
void ClearCardDataEx(unsigned long Handle);
/* "" when there is nothing. */
const char* GetRawData(unsigned long Handle);

/* Bounds of each reader's queue of callbacks waiting for a thread (see Callbacks above). */
#define STRIX_MAX_QUEUED_CALLBACKS 1024
#define STRIX_MAX_QUEUED_CALLBACK_BYTES (4u << 20)

/* Notification callbacks of the handle that were dropped because its callback queue was full,
   counted from OpenDeviceEx (see Callbacks above). Handle 0: those of the single-device reader,
   counted since the library was loaded. 0 for a handle that is not open. */
unsigned long long GetDroppedNotificationCountEx(unsigned long Handle);

/* Callback registration (null unregisters). */
void LYNXCardDataStateChangedNotify(CallBackCardDataStateChanged callback);
void LYNXDeviceStateChangedNotify(CallBackDeviceStateChanged callback);
void OnDataReceived(CallBackOnCardDataReceived callback);
void OnDeviceConnectionStateChanged(CallBackDeviceStateChanged callback);
void OnError(CallBackOnDeviceResponse OnErrorProc);
void OnNotification(CallBackOnNotification callback);
void OnTransactionStatus(CallBackOnDeviceResponse callback);
void OnDisplayMessageRequest(CallBackOnDeviceResponse callback);
void OnUserSelectionRequest(CallBackOnDeviceResponse callback);
void OnARQCReceived(CallBackOnDeviceResponse callback);
void OnTransactionResult(CallBackOnDeviceResponse callback);
void OnDeviceResponse(CallBackOnDeviceResponse callback);
void OnDeviceExtendedResponse(CallBackOnDeviceExtendedResponse callback);
void OnDataReceivedEx(unsigned long Handle, CallBackOnCardDataReceivedEx callback, void* Obj);
void OnDeviceConnectionStateChangedEx(unsigned long Handle, CallBackDeviceStateChangedEx callback,
                                      void* Obj);
void OnNotificationDataEx(unsigned long Handle, CallBackOnNotificationEx callback, void* Obj);
void OnDeviceResponseEx(unsigned long Handle, CallBackOnDeviceResponseEx callback, void* Obj);
void OnErrorEx(unsigned long Handle, CallBackOnDeviceResponseEx OnErrorProc, void* Obj);

/* Card fields of the last swipe (single-device reader). The LYNX forms copy the text to Buffer
   and set *BufferLength to the text's length. On entry *BufferLength is Buffer's capacity; 0 (or
   less) means the caller gives none and Buffer holds the field's fixed size in VLMSRDATA, its
   terminator included (768 for LYNXGetMaskedTracks, 256 for the others). Returns 0, 1 when no card
   data is ready, 6 for a null argument, 13 when the text does not fit (*BufferLength then says
   how many characters it has; nothing is written). The Fluxmark getters (and the card-data
   lines) give all of the Fluxmark, two hex digits per byte as GetFluxmarkLength counts them: a
   full one of 128 bytes is 256 characters, one more than the field in VLMSRDATA holds, so
   LYNXGetFluxmark needs a capacity of 257 for it.

   Masked fields (m_szCardDataMasked, m_szTrack1DataMasked ... m_szTrack3DataMasked and their
   getters) never hold a whole card number. Readers that encrypt send their own masked tracks.
   For readers that send none (clear USB readers, readers on serial lines) the library makes
   them from the clear tracks: the account number keeps its first six and last four digits, the
   digits between become '*'; on financial cards (encode type 0) the discretionary data after
   expiry and service code is starred out too; a track of no known layout has every run of more
   than ten digits masked that way. The clear fields (m_szCardData, m_szTrackNData, m_szPAN) of
   such readers are as the reader read them. */
long LYNXGetMaskedTracks(char* Buffer, int* BufferLength);
long LYNXGetTrack1Masked(char* Buffer, int* BufferLength);
long LYNXGetTrack2Masked(char* Buffer, int* BufferLength);
long LYNXGetTrack3Masked(char* Buffer, int* BufferLength);
long LYNXGetTrack1(char* Buffer, int* BufferLength);
long LYNXGetTrack2(char* Buffer, int* BufferLength);
long LYNXGetTrack3(char* Buffer, int* BufferLength);
long LYNXGetFluxmark(char* Buffer, int* BufferLength);
long LYNXGetFluxmarkStatus(char* Buffer, int* BufferLength);
long LYNXGetSessionID(char* Buffer, int* BufferLength);
long LYNXGetKSN(char* Buffer, int* BufferLength);
long LYNXGetDeviceSerial(char* Buffer, int* BufferLength);
/* The plain forms return the field, "" when no card data is ready; the numeric ones 0. */
const char* GetMaskedTracks(void);
const char* GetTrack1Masked(void);
const char* GetTrack2Masked(void);
const char* GetTrack3Masked(void);
const char* GetTrack1(void);
const char* GetTrack2(void);
const char* GetTrack3(void);
const char* GetFluxmark(void);
const char* GetFluxmarkStatus(void);
const char* GetSessionID(void);
const char* GetKSN(void);
const char* GetPAN(void);
long GetPANLength(void);
int GetCardPANLength(void);
const char* GetCardIIN(void);
const char* GetCardLast4(void);
const char* GetCardName(void);
const char* GetFirstName(void);
const char* GetLastName(void);
const char* GetMiddleName(void);
const char* GetCardExpDate(void);
const char* GetExpDate(void);
const char* GetExpDateYear(void);
const char* GetExpDateMonth(void);
const char* GetCardServiceCode(void);
const char* GetTrackDecodeStatus(void);
const char* GetTrack1DecodeStatus(void);
const char* GetTrack2DecodeStatus(void);
const char* GetTrack3DecodeStatus(void);
const char* GetEncodeType(void);
const char* GetEncryptionStatus(void);
long GetFluxmarkLength(void);
int GetSwipeCount(void);

/* Device information (single-device reader): "" when there is no reader or the reader refused
   the query; GetBatteryLevel 100, IsDeviceEMV false then. */
const char* GetFirmware(void);
const char* GetDevicePartNumber(void);
const char* GetDeviceSerial(void);
const char* GetCapTracks(void);
const char* GetCapCardova20Encryption(void);
const char* GetCapMagStripeEncryption(void);
long GetBatteryLevel(void);
int TerminateBLEConnection(void);
const char* GetDeviceName(void);
const char* GetProductID(void);
int GetVANTORMode(void);
void SetVANTORMode(int mode);
bool IsDeviceEMV(void);

/* EMV transaction: the outcome arrives as notifications (0x0300 status, 0x0301 display
   message, 0x0302 user selection, 0x0303 ARQC, 0x0304 result). Amount and cash back are
   decimal texts of at most 12 digits, the currency code 4 hex digits; other texts are refused
   (nothing is sent and the result code becomes 6). */
const char* StartTransaction(unsigned char timeLimit, unsigned char cardType, unsigned char option,
                             const char* amount, unsigned char transactionType,
                             const char* cashBack, const char* currencyCode, unsigned char mode);
/* The oldest notification not yet taken, as "code,<decimal message ID>;data,<hex data>" (removed
   from the queue), or "" when none is queued; it does not wait (timeOut is not used). Every
   notification of the open reader is queued, also when callbacks take it: the queue keeps the
   newest 1024 texts of at most 4 MiB in all, older ones are dropped. OpenDevice and CloseDevice
   empty it. */
const char* GetTransactionProgress(int timeOut);
const char* CancelTransaction(void);
const char* SetUserSelectionResult(unsigned char status, unsigned char selection);
const char* SetAcquirerResponse(const char* response);

/* EMV configuration: the answer's data as hex, whatever the reader's status (GetResultCode
   gives it); "" when the reader did not answer. */
const char* SetTerminalConfiguration(unsigned char macType, unsigned char slotNumber,
                                     unsigned char operation, unsigned char databaseSelector,
                                     const char* deviceSerialNumber, const char* objectsToWrite,
                                     const char* CMUT);
const char* GetTerminalConfiguration(unsigned char slotNumber, unsigned char operation,
                                     unsigned char databaseSelector, const char* tagsToRead);
const char* SetApplicationConfiguration(unsigned char macType, unsigned char slotNumber,
                                        unsigned char operation, unsigned char databaseSelector,
                                        const char* deviceSerialNumber, const char* objectsToWrite,
                                        const char* CMUT);
const char* GetApplicationConfiguration(unsigned char slotNumber, unsigned char operation,
                                        unsigned char databaseSelector, const char* tagsToRead);
const char* SetAcquirerCAPublicKey(unsigned char macType, unsigned char slotNumber,
                                   unsigned char operation, unsigned char databaseSelector,
                                   const char* deviceSerialNumber, const char* objectsToWrite,
                                   const char* CMUT);
const char* GetAcquirerCAPublicKey(unsigned char slotNumber, unsigned char operation,
                                   unsigned char databaseSelector, const char* tagsToRead);
const char* GetKernelInformation(unsigned char Mode);
const char* SetDateTime(unsigned char macType, const char* deviceSerialNumber,
                        unsigned char byteMonth, unsigned char byteDay, unsigned char byteHour,
                        unsigned char byteMinute, unsigned char byteSecond,
                        unsigned char byteWeekDay, unsigned char byteYear, const char* CMUT);
const char* GetDateTime(void);
const char* CommitConfiguration(unsigned char database);
void SetLEDState(unsigned char state);

/* Extended command "CCCCLLLL<data>" (code, data length in bytes, data; hex). The answer
   "%04x%04x" (result code, length) + data goes to the extended-response callback. Returns 6
   for a malformed text (nothing is sent), else as LYNXSendCommand. */
int SendExtendedCommand(const char* lpCmd);
/* The card record as BER-TLV hex (FA item); "" without a reader. */
const char* GetTLVPayload(void);

/* ---- Diagnostics ----
   An opt-in log of link events (open, close, loss, time-outs: level STRIX_LOG_INFO) and of the
   kinds, lengths and timings of commands, responses, card reports and notifications
   (STRIX_LOG_DEBUG). It never carries message contents or card data. Off unless the
   environment variable TESSERA_LOG is "info" or "debug" when the library is loaded (the lines
   then go to standard error) or a handler is set. */
#define STRIX_LOG_OFF 0
#define STRIX_LOG_INFO 1
#define STRIX_LOG_DEBUG 2

/* One line of the log, valid during the call only. Called on the thread that logged, so calls
   may come from several threads at once; lines logged from inside the handler are dropped. */
typedef void (*CallBackLogLine)(int level, const char* line, void* Obj);

/* From now on the lines up to level go to handler (STRIX_LOG_OFF: no lines). A null handler
   returns to the default (standard error, at the level TESSERA_LOG gives). When the function
   returns, no call of the previous handler is running any more (unless it was called from
   inside a handler), so the previous Obj may be freed. */
void SetLogHandler(CallBackLogLine handler, void* Obj, int level);

#ifdef __cplusplus
}
#endif

#endif
