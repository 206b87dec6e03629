#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "GuardedHandler.h"
#include "OperationQueue.h"

class SerialComm;
class IVLCommunicationPackage;

// One message-schema reader: owns the link (a connection and the packaging that cuts messages
// into what the connection carries), sends messages, performs request/response exchanges with a
// timeout, hands every incoming message to the application's handler on its own delivery thread
// (in arrival order, one at a time, never on the reading thread) and reports link status.
//
// Threads: the application's (every operation), the connection's reading thread (incoming bytes,
// completing an exchange, queuing deliveries), the delivery worker (onData). The link is guarded
// so that a Close from another thread while an exchange or a write is in progress is safe: the
// exchange ends at once with an empty result.
class AsterDevice {
  public:
    using Bytes = std::vector<unsigned char>;
    using Progress = std::function<void(double)>;
    using EnumCallback = std::function<bool(std::string path, std::string description)>;

    // Liveness marker values.
    static constexpr int kAlive = 0x4F524244;
    static constexpr int kDead = -1;

    AsterDevice();
    virtual ~AsterDevice();
    AsterDevice(const AsterDevice&) = delete;
    AsterDevice& operator=(const AsterDevice&) = delete;

    // Releases any link, then selects the link kind; fails with "Invalid device type" for a kind
    // that is not accepted (BLE, BLE_EMVT, TLS12_TRUST, anything outside 0..9).
    virtual void SetDeviceType(int type);
    // Lists the readers of the selected kind: callback(path, description) for each; false when
    // nothing was found.
    virtual bool Enum(EnumCallback callback, std::string filter);
    // Builds and opens the link for the selected kind; true at once when already open.
    virtual bool Open(std::string path);
    // Reports status 1 (when open) and releases the link. Always true.
    virtual bool Close();
    virtual bool IsOpen();
    // Writes one message through the packaging; nothing happens when closed. A write that the
    // link has not taken within SerialComm::SEND_TIMEOUT_MS fails.
    virtual void Send(Bytes data);
    virtual void Send(Bytes data, Progress progress);
    // Writes one message through the packaging (raw: straight to the connection) and says how it
    // went: 0 when every piece was written; 5 when the device is closed (nothing is sent); 4 once
    // the link was lost; otherwise the connection's failure code (a piece that failed, went out
    // only in part or was not taken within timeOutMs, or a close meanwhile; the rest of the
    // message is not sent). One message at a time goes out whole; a close ends a write in
    // progress at once.
    int Write(Bytes data, const Progress& progress, int timeOutMs, bool raw = false);
    // Writes the bytes with one raw connection write and returns the first chunk read back (no
    // packaging); empty on timeout. Fails with "Device is not opened." when closed.
    virtual Bytes SendAndReceiveMessage(Bytes data, int timeOut);
    // Writes one message and waits up to timeOut ms for the first incoming message that is a
    // response to it (or for any message when needResponse is false); empty on timeout or when
    // the device is closed meanwhile. Every incoming message is delivered to onData as well.
    // Fails with "Device is not opened." when closed.
    virtual Bytes SendAndReceivePackage(Bytes data, int timeOut, bool needResponse);
    virtual Bytes SendAndReceivePackage(Bytes data, Progress progress, int timeOut,
                                        bool needResponse);

    // Closes and destroys the link (no status report).
    void release();
    // Feeds raw bytes from the connection to the packaging.
    void ParseData(Bytes data);
    // ParseData of the `size` bytes at `data`, without a copy of them first.
    void parseBytes(const unsigned char* data, std::size_t size);

    // Ends deliveries: drops queued messages and waits for a running handler to return (unless
    // called from that handler). No handler runs afterwards.
    void StopDelivery();
    bool isAlive() const { return initialized->load() == kAlive; }
    // The liveness marker in shared ownership, for threads that may outlive the object.
    std::shared_ptr<const std::atomic<int>> liveness() const { return initialized; }
    int deviceType() const { return _deviceType.load(); }

    // The application's message handler and status handler. Replacing one waits until a call of
    // the previous one on another thread has returned.
    GuardedHandler<void(AsterDevice*, Bytes)> onData;
    GuardedHandler<void(AsterDevice*, int)> onStatusChanged;
    std::atomic<void*> attachedObject{nullptr};

  private:
    struct Exchange;

    void onChunk(unsigned char* data, unsigned int length);
    void onMessage(const Bytes& message);
    // Ends the waiting exchange when the message is its answer.
    void completeExchange(const Bytes& message);
    void onLinkStatus(int status);
    Bytes exchange(Bytes data, const Progress& progress, int timeOut, bool raw, bool needResponse);
    void cancelExchange();
    bool isOpenLocked() const;

    // The link. Guarded by _linkLock for replacement; the reading thread never takes this lock
    // (it reaches the packaging through _parserLock only). Writes take copies of the link and
    // hold _writeLock, which a close never waits for.
    std::recursive_mutex _linkLock;
    std::mutex _writeLock;
    std::shared_ptr<SerialComm> _device;
    std::mutex _parserLock;
    std::shared_ptr<IVLCommunicationPackage> _dataParser;
    std::atomic<int> _deviceType{-1};
    // Set when the link reported a loss; cleared when a new link opens.
    std::atomic<bool> _linkLost{false};

    std::shared_ptr<std::atomic<int>> initialized;

    // At most one exchange at a time; the waiting exchange lives on the caller's stack.
    std::mutex _exchangeSerial;
    std::mutex _exLock;
    std::condition_variable _exWake;
    Exchange* _exchange = nullptr;
    // Answers still owed by the reader, as (command identifier, message number), of the last
    // exchanges that timed out; and whether the reader has been seen to answer with the message
    // number of the command. Guarded by _exLock.
    static constexpr size_t kOverdueKept = 8;
    std::deque<std::pair<int, int>> _overdue;
    bool _numbersEchoed = false;

    // Serialises the status reports of the link with the report of the close; _closed is set by
    // Close (no link status is reported afterwards) and cleared by Open.
    std::mutex _statusLock;
    bool _closed = false;

    // The messages not yet handed to onData, at most kDeliveryQueueBytes of them: when the
    // application is slower than the reader for long, the reading thread waits and the link
    // holds the reader back.
    OperationQueue<AsterDevice*, Bytes> _onDataQueue{kDeliveryQueueBytes};

  public:
    static constexpr size_t kDeliveryQueueBytes = 4u << 20;
};
