// ZR8_DCMD_PD_INFO_GET answered by the library: the firmware's drive records, and the fields its
// contract leaves open filled from the drive itself.
#pragma once

#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "devinfo/conversions.h"
#include "devinfo/drive.h"
#include "devinfo/firmware.h"
#include "vornhold8/devinfo.h"

extern "C" {
uint32_t getPDInfo(QX8_LIB_CMD_PARAM *plcp);
}

namespace vh8
{

// What the fillers of one answer share: the drive asked for and the answer's outcome record.
struct PdFill {
    Drive &drive;
    std::uint16_t persistentId;
    QX8_SCSI_CMD_STAT &stat;
};

[[nodiscard]] std::uint32_t answerPdInfo(QX8_LIB_CMD_PARAM &packet, Firmware &firmware, Drive &drive);

std::uint32_t fillPDStaticInfoBufferValues(PdFill &fill, std::uint16_t pdState, ZR8_PD_STATIC_INFO &info,
                                           ZR8_PD_STATIC_INFO &populated, const ZR8_PD_STATIC_INFO &contract);
std::uint32_t fillPDDynamicInfoBufferValues(PdFill &fill, ZR8_PD_DYNAMIC_INFO &info, ZR8_PD_DYNAMIC_INFO &populated,
                                            const ZR8_PD_DYNAMIC_INFO &contract);
void fillPDStaticInfoContractBitmap(ZR8_PD_STATIC_INFO &contract, const ZR8_PD_STATIC_INFO &legacy);
void fillPDDynamicInfoContractBitmap(ZR8_PD_DYNAMIC_INFO &contract, const ZR8_PD_DYNAMIC_INFO &legacy);

// The self-encryption type from a level 0 discovery answer: none when the drive cannot lock.
struct SedKind {
    bool lockingSupported;
    std::optional<std::uint8_t> sedType;
};
SedKind decodeSedDiscovery(Bytes discovery) noexcept;

} // namespace vh8
