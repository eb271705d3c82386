// The allocation-unit elements that the library fills from the drive itself: every element in host
// bus adapter mode, the fields the firmware's contract leaves open and the units beyond the
// firmware's count otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "devinfo/conversions.h"
#include "devinfo/drive.h"
#include "vornhold8/devinfo.h"

namespace vh8
{

// The four work arrays of one answer, each an array header and its elements.
struct AuArrays {
    MutableBytes refs;      // ZR8_PD_AU_REF elements
    MutableBytes infos;     // ZR8_PD_AU_INFO elements
    MutableBytes populated; // bitmaps of the information
    MutableBytes contracts; // the firmware's contract bitmaps
};

// What every filler of one answer shares.
struct AuFill {
    Drive &drive;
    std::uint16_t persistentId; // the request's drive; each unit is asked of the drive its reference names
    std::uint8_t interfaceType;
    bool ses;
    QX8_SCSI_CMD_STAT &stat;
};

// RAID or advanced host mode: completes the firmware's units, fills the units beyond them from REPORT
// LUNS. Returns the status of the last step.
std::uint32_t fillPDAUInfoArray(AuFill &fill, std::uint16_t units, AuArrays &arrays) noexcept;
// Host bus adapter mode: every element from the LUN list.
std::uint32_t fillAllPDAUInfoArray(AuFill &fill, std::uint8_t units, Bytes lunList, AuArrays &arrays) noexcept;

// Contract bitmaps of a contract request: the fields the library can fill that the legacy contract
// lacks, or, when the firmware gives no contract, every field.
void fillPDAUInfoBitmap(ZR8_PD_AU_INFO &contract, ZR8_PD_AU_INFO &legacy) noexcept;
void fillAllPDAUInfoBitmap(ZR8_PD_AU_INFO &bitmap, ZR8_PD_AU_INFO &second, bool ses) noexcept;

// The NVMe namespace of a REPORT LUNS entry.
std::uint32_t namespaceOfLun(std::uint64_t lun) noexcept;
// The WCE bit of a caching mode page answer, or none when the page lies outside the answer.
std::optional<bool> writeCacheEnabled(Bytes modeSenseData) noexcept;
// Elements an array of that element size holds.
std::size_t elementsHeld(Bytes array, std::size_t elementSize) noexcept;

} // namespace vh8
