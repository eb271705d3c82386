// The controller information that the library completes itself: its serial number, found in the
// manufacturing pages when the firmware left it out.
#pragma once

#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "vornhold8/devinfo.h"

extern "C" {
uint32_t getControllerInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t getControllerSerialNumber(uint32_t ctrlId, ZR8_CTRL_STATIC_INFO *pCtrlStaticInfo, void *pCtrlOEMInfo,
                                   ZR8_CTRL_STATIC_INFO *pPopulatedBitmap, uint64_t oemBufferAddress);
uint32_t getCtrlInfo(uint32_t ctrlId, ZR8_CTRL_STATIC_INFO *pCtrlStaticInfo, ZR8_CTRL_STATIC_INFO *pPopulatedBitmap,
                     QX8_CMD_RSP *pCmdRsp);
}

namespace vh8
{

// The data of the serial-number keyword (SN or S2) of a manufacturing page 1, or none. A keyword or
// resource that would pass the end of its resource or of the VPD area is no match.
std::optional<Bytes> findVpdSerialNumber(Bytes manPage1) noexcept;
// The 32 serial-number bytes of a manufacturing page 0, or none when its first byte is 0.
std::optional<Bytes> manPage0SerialNumber(Bytes manPage0) noexcept;
// Copies a serial number into the record and marks all 32 bytes in the bitmap.
void storeSerialNumber(ZR8_CTRL_STATIC_INFO &info, ZR8_CTRL_STATIC_INFO &bitmap, Bytes serial) noexcept;

} // namespace vh8
