/*
 * Default paths shared by packaging layers: raw buffers are copied into vectors and passed on to
 * onPayloadReceived or ParseReport.
 */
#include "IVLCommunicationPackage.h"

void IVLCommunicationPackage::SendReceived(unsigned char* ptr, int length) {
    SendReceived(MAKE_DATA(ptr, length));
}

void IVLCommunicationPackage::SendReceived(std::vector<unsigned char> data) {
    onPayloadReceived(std::move(data));
}

void IVLCommunicationPackage::ParseBytes(const unsigned char* data, std::size_t size) {
    // Empty input returns before any copy, so this path never calls ParseReport with nothing.
    if (data == nullptr || size == 0) return;
    ParseReport(std::vector<unsigned char>(data, data + size));
}

IVLCommunicationPackage::~IVLCommunicationPackage() = default;

std::vector<unsigned char> IVLCommunicationPackage::MAKE_DATA(unsigned char* data, int length) {
    // A null pointer or a length of zero or less gives an empty vector instead of a read.
    if (data == nullptr || length <= 0) return {};
    return std::vector<unsigned char>(data, data + length);
}
