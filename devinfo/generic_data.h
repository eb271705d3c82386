// The per-LUN raw data of the allocation-unit answer: standard INQUIRY (buffer 5), the identify data
// of the drive's interface (buffer 6) and the device identification page (buffer 7).
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "devinfo/drive.h"
#include "vornhold8/packet.h"

namespace vh8
{

// One LUN's INQUIRY answer kept from buffer 5 for buffer 6.
struct scsi_data {
    std::uint32_t availableDataSize;
    std::uint32_t stored; // 1 when the library read this LUN's data
    std::uint8_t data[512];
};
static_assert(sizeof(scsi_data) == 520);

// What the three fillers share for one answer.
struct GenericFill {
    Drive &drive;
    std::uint16_t persistentId;
    std::uint8_t interfaceType;
    Bytes refs;                 // the reference array, header included
    MutableBytes inquiryCopies; // scsi_data per reference
};

// Where a buffer's element size comes from: offsets 8, 12 and 16 of buffer 4.
inline constexpr std::size_t kInquirySizeField = 8;
inline constexpr std::size_t kIdentifySizeField = 12;
inline constexpr std::size_t kDeviceIdSizeField = 16;

struct GenericBuffer {
    MutableBytes bytes;
    std::uint32_t elementSize;
    QX8_DATA_BUF_STATUS &state;
};

// Each returns the status of its last command, or 0x1000000C. `filled` tells that the library wrote
// buffer 5 itself (the firmware had left it).
std::uint32_t fillSCSIInquiry(GenericFill &fill, GenericBuffer buffer, bool &filled) noexcept;
std::uint32_t fillGenDataByInterfaceType(GenericFill &fill, bool ses, bool inquiryDone, GenericBuffer buffer) noexcept;
std::uint32_t fillVPDPage83(GenericFill &fill, GenericBuffer buffer) noexcept;

} // namespace vh8
