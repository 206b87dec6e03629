/*
 * Reads HID reports on an OwnedThread, with ReadSlice setting each read's timeout, because
 * hid_read_timeout cannot be woken from outside.
 */
#include "HidReader.h"

#include <algorithm>
#include <vector>

#include "ReadSlice.h"

HidReader::~HidReader() {
    stop();
}

void HidReader::start(hid_device* device, size_t bufferSize,
                      std::function<void(unsigned char*, size_t)> onReport,
                      std::function<void(int)> onFailure) {
    thread.start(
        [device, bufferSize, onReport = std::move(onReport), onFailure = std::move(onFailure)] {
            std::vector<unsigned char> buffer(bufferSize);
            ReadSlice slice;
            while (!OwnedThread::stopRequested()) {
                const int result =
                    hid_read_timeout(device, buffer.data(), buffer.size(), slice.nextWaitMs());
                // Checked after every read, so a report that arrives together with a stop is
                // dropped instead of being handed to an owner that is closing.
                if (OwnedThread::stopRequested()) return;
                if (result < 0) {
                    if (onFailure) onFailure(result);
                    return;
                }
                // A timeout is not activity, so an idle reader moves to long slices.
                if (result == 0) continue;
                slice.activity();
                if (onReport)
                    onReport(buffer.data(), std::min(static_cast<size_t>(result), buffer.size()));
            }
        });
}

void HidReader::stop() {
    thread.stop();
}
