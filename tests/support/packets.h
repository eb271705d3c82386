// Packets that every kind of test builds the same way, whether it loads the library or links its
// objects: the device-id list an application hands over first, the texts of the log settings, a
// library command with at most one buffer, and the checksum that closes a message on the wire.
// Header only, so that the unit tests, the fuzz targets and the whole-system tests can share it
// without linking the harness.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "vornhold8/vornhold8.h"

namespace vh8test
{

// The array record of command 8: a header and the ids that follow it.
inline std::vector<std::uint8_t> deviceIdList(std::span<const QX8_PCIE_DEVICE_ID> ids)
{
    std::vector<std::uint8_t> list(sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_PCIE_DEVICE_ID) * ids.size());
    QX8_ARRAY_HEADER header{};
    header.info.type = QX8_HEADER_TYPE_ARRAY;
    header.availableNumberOfElements = static_cast<std::uint16_t>(ids.size());
    header.numberOfArrayElements = static_cast<std::uint16_t>(ids.size());
    header.sizeOfEachElementInBytes = sizeof(QX8_PCIE_DEVICE_ID);
    std::memcpy(list.data(), &header, sizeof header);
    if (!ids.empty()) {
        std::memcpy(list.data() + sizeof header, ids.data(), sizeof(QX8_PCIE_DEVICE_ID) * ids.size());
    }
    return list;
}

// The list with the one id that the stand-in's controllers answer to.
inline std::vector<std::uint8_t> deviceIdList(std::uint16_t vendor, std::uint16_t device)
{
    QX8_PCIE_DEVICE_ID id{};
    id.vendorID = vendor;
    id.deviceID = device;
    return deviceIdList(std::span<const QX8_PCIE_DEVICE_ID>{&id, 1});
}

// The header of an input record of `size` bytes.
inline QX8_API_HEADER apiHeader(std::uint32_t size)
{
    QX8_API_HEADER header{};
    header.info.type = QX8_HEADER_TYPE_API;
    header.availableSizeInBytes = size;
    return header;
}

// A text of command 5 (the log folder or file name): an API header and the text, without a NUL.
inline std::vector<std::uint8_t> textRecord(const std::string &text)
{
    std::vector<std::uint8_t> bytes(sizeof(QX8_API_HEADER) + text.size());
    const QX8_API_HEADER header = apiHeader(static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, text.data(), text.size());
    return bytes;
}

// A library command as the first calls of an application make it: whoInit 1 and, when given, one
// buffer.
inline std::uint32_t libraryCommand(std::uint16_t code, void *buffer = nullptr, std::uint32_t length = 0,
                                    std::uint32_t flags = QX8_DATA_FLAG_IN)
{
    std::vector<std::uint64_t> storage((QX8_LIB_CMD_PARAM_SIZE(1) + 7) / 8, 0);
    auto *packet = reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage.data());
    packet->cmdType = QX8_CMD_TYPE_LIBRARY;
    packet->cmd = code;
    packet->cmdParam.whoInit = 1;
    if (buffer != nullptr) {
        packet->numDataBufElements = 1;
        packet->databuf[0].u.address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
        packet->databuf[0].length = length;
        packet->databuf[0].flags = flags;
    }
    return ProcessLibCommand8(packet);
}

// The 8-bit checksum (polynomial x^8 + x^2 + x + 1, no reflection, start 0) over `bytes`.
inline std::uint8_t crc8(std::span<const std::uint8_t> bytes)
{
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Fixed-format sense data, 18 bytes, as a drive returns it with CHECK CONDITION.
inline std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t ascq = 0)
{
    std::vector<std::uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

} // namespace vh8test
