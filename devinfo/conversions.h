// Conversions shared by the drive-information answers, and the record of the last internal outcome
// of the library's own drive commands.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

// Zero-filled by its owner, one per answer; set by setSCSICmdStat.
struct QX8_SCSI_CMD_STAT {
    std::uint32_t scsiStatus;   // the internal outcome
    std::uint32_t fwStatus;     // 1 once set; 0: nothing to report
    std::uint16_t cmdExtStatus; // always kScsiCmdExtStatus
    std::uint8_t reasonCode;
    std::uint8_t reserved0;
    std::uint32_t reserved1;
};
static_assert(sizeof(QX8_SCSI_CMD_STAT) == 16);

inline constexpr std::uint16_t kScsiCmdExtStatus = 0x35;

extern "C" {
uint8_t convertReasonCode(uint32_t scsiStatus);
uint8_t convertSASSpeedToZRSpeed(uint8_t sasLinkRate);
uint8_t convertNVMeSupportedSpeedToZRSpeed(uint8_t supportedSpeeds);
void setSCSICmdStat(uint32_t scsiStatus, QX8_SCSI_CMD_STAT *pScsiCmdStat);
}

namespace vh8
{

// A field of a drive's information bitmaps (populated, contract or legacy contract) is covered when
// its bytes are non-zero, whatever value the firmware marks it with.
template <class Field> constexpr bool isCovered(Field bitmapField) noexcept
{
    return bitmapField != 0;
}

// True for the outcomes 0xF0000001 to 0xF0000004 of the library's own drive commands.
bool isInternalOutcome(std::uint32_t status) noexcept;
// Reports a set record in the answer's response block; QXStatus is left alone.
void reportScsiCmdStat(const QX8_SCSI_CMD_STAT &stat, QX8_CMD_RSP &rsp) noexcept;

} // namespace vh8
