#pragma once
// The reading thread of a USB HID device (hidapi).
//
// The thread alone calls hid_read_timeout on the device and holds no lock while it waits, so
// writers and feature-report transfers on other threads never wait behind it. hidapi's blocking
// read cannot be woken from outside, so the thread reads in slices (ReadSlice: short while
// reports come, long once idle) and stop() waits at most one slice before it returns; only then
// may the owner close the device.
//
// Every report is handed to onReport on the thread as it arrives; a length that hidapi reports
// beyond the buffer (a faulty build) is cut to the buffer. A failed read (the device unplugged)
// is reported once to onFailure with hidapi's result and ends the thread. A handler that stops
// the reader from inside a callback ends the thread once it returns; OwnedThread::stopRequested()
// tells it to touch nothing of its owner any more.
//
// While onReport runs nothing is read: hidapi keeps only a few reports (its own queue drops the
// oldest), so reports that arrive faster than they are handled for long are lost.
#include <hidapi.h>

#include <cstddef>
#include <functional>

#include "OwnedThread.h"

class HidReader {
  public:
    HidReader() = default;
    HidReader(const HidReader&) = delete;
    HidReader& operator=(const HidReader&) = delete;
    ~HidReader();

    // Reads reports of up to bufferSize bytes from device until stopped or a read fails. Throws
    // std::system_error when no thread can be started.
    void start(hid_device* device, size_t bufferSize,
               std::function<void(unsigned char* report, size_t length)> onReport,
               std::function<void(int result)> onFailure);
    // Stops the thread and waits for it (at most one read slice); lets it go on itself.
    void stop();
    bool running() const { return thread.running(); }

  private:
    OwnedThread thread;
};
