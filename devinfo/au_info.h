// ZR8_DCMD_PD_AU_INFO_GET answered by the library: a drive's allocation units (LUNs or namespaces),
// from the firmware where it gives them and from the drive itself where it does not.
#pragma once

#include <cstdint>

#include "devinfo/conversions.h"
#include "devinfo/drive.h"
#include "devinfo/firmware.h"
#include "vornhold8/devinfo.h"

extern "C" {
uint32_t getPdAUInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t fillLimitedPDAUInfoForNSPF(QX8_LIB_CMD_PARAM *plcp, uint32_t ctrlId, uint16_t persistentId);
}

namespace vh8
{

[[nodiscard]] std::uint32_t answerPdAuInfo(QX8_LIB_CMD_PARAM &packet, Firmware &firmware, Drive &drive);
// The reduced answer for a drive whose information the firmware declines to give. Its own commands to
// the drive report in the packet's response block, so the last one's SCSI status and sense data reach
// the application; the per-unit data fillers keep theirs private.
[[nodiscard]] std::uint32_t answerReducedAuInfo(QX8_LIB_CMD_PARAM &packet, Drive &drive, std::uint16_t pid);

} // namespace vh8
