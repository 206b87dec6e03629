#pragma once
// Base of every connection: moves raw bytes between one link and the device object.
//
// Received bytes go to `onData` when it is set, otherwise into a 64 KiB ring buffer that
// `Receive` drains. Link-status changes (a lost link, as a negative value) go to
// `onStatusChanged` on a thread of their own that the connection owns and joins when it closes.
#include <chrono>
#include <functional>
#include <string>

#include "GuardedHandler.h"
#include "OwnedThread.h"
#include "ringbuff.h"

class SerialComm {
  public:
    SerialComm();
    SerialComm(const SerialComm&) = delete;
    SerialComm& operator=(const SerialComm&) = delete;

    virtual void AddToBuffer(unsigned char* data, unsigned int length);
    virtual void GetFromBuffer(unsigned char* data, unsigned int* length);
    virtual ~SerialComm();
    // Lists the devices this connection type can reach: callback(path, description), which
    // returns false to stop. True when at least one device was listed.
    virtual bool Enum(std::function<bool(std::string, std::string)> callback, std::string filter);
    virtual int Open();
    virtual int Close();
    virtual bool IsOpen();
    using Deadline = std::chrono::steady_clock::time_point;
    // Writes the bytes; a write that the link has not taken within SEND_TIMEOUT_MS fails.
    virtual int Send(unsigned char* data, unsigned int length);
    // The same with a deadline (an exchange's): a write that is not done by then fails (a peer
    // or line that stopped reading). 0 on success.
    virtual int Send(unsigned char* data, unsigned int length, Deadline deadline);
    // How long a plain Send may take.
    static constexpr int SEND_TIMEOUT_MS = 5000;
    // Takes up to *length buffered bytes; 0 when the buffer is now empty, 18 when more remain.
    virtual int Receive(unsigned char* data, unsigned int* length);

    ringbuff<unsigned char> _received;
    std::string _config;
    GuardedHandler<void(unsigned char*, unsigned int)> onData;
    GuardedHandler<void(int)> onStatusChanged;

  protected:
    // Calls onStatusChanged(status) on the connection's status thread.
    void reportStatus(int status);
    // Waits for the status thread to finish. Called from the status thread itself (a handler
    // that closes the connection), the thread is let go instead: it touches nothing of the
    // connection after its handler returns.
    void stopStatusThread();

  private:
    OwnedThread statusThread;
};
