#include "VelnorUSBHIDPackage.h"

VelnorUSBHIDPackage::VelnorUSBHIDPackage(unsigned char ReportID, int PackageSize)
    : VelnorCommunicationPackage(PackageSize), _ReportID(ReportID) {}

void VelnorUSBHIDPackage::SendPayload(std::vector<unsigned char> payload,
                                      std::function<void(unsigned char*, unsigned int)> fnSend,
                                      std::function<void(double)> progress) {
    // Every report starts with the report identifier, then the packet.
    sendPackets(payload, _ReportID, fnSend, progress);
}

void VelnorUSBHIDPackage::ParseReport(std::vector<unsigned char> data) {
    ParseBytes(data.data(), data.size());
}

void VelnorUSBHIDPackage::ParseBytes(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size <= 1) return;
    // Each P-byte slot after the placeholder is one packet; a report holds exactly one.
    if (size == 1 + static_cast<size_t>(_packageSize) && appendNextPiece(data + 1)) return;
    parseSlots(data + 1, size - 1);
}
