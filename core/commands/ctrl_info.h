// A controller's static information, reset permission and command time-outs, the change-count and
// cache-refresh commands, and the exported helpers around the controller list.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "vornhold8/packet.h"
#include "vornhold8/params.h"

inline constexpr std::uint32_t ZR8_DCMD_CTRL_INFO_GET = 0x01010000u;
inline constexpr std::uint32_t ZR8_DCMD_CTRL_PROPERTIES_GET = 0x01020100u;
inline constexpr std::uint32_t ZR8_DCMD_CMD_TIMEOUT_INFO_GET = 0x0C010000u;
inline constexpr std::uint32_t kCtrlStaticInfoSize = 336;

// One controller of the working list that the PCI-location sort keeps beside the controller list.
struct QX8_BDF_CTRL_ENTRY {
    std::uint32_t ctrlID;
    std::uint8_t bus;
    std::uint8_t device;
    std::uint8_t function;
    std::uint8_t segmentNo;
};

extern "C" {
uint32_t getIOCChangeCount(QX8_LIB_CMD_PARAM *plcp);
uint32_t refreshCtrlCache(QX8_LIB_CMD_PARAM *plcp);
uint32_t getStaticControllerInfo(uint32_t ctrlId, uint8_t *pCtrlStaticInfo, QX8_CMD_RSP *pCmdRsp);
uint32_t isCtrlResetAllowed(QX8_CTRL *pCtrl);
uint32_t updateCommandResponseTimeouts(QX8_CTRL **ppCtrl);
uint32_t SortCtrlListBasedOnBDF(QX8_CTRL_LIST *pCtrlList);
uint32_t SortCtrlListBasedOnSegmentNo(uint32_t count, QX8_BDF_CTRL_ENTRY *pWorkingList, QX8_CTRL_LIST *pCtrlList);
uint32_t getQX8NVMeAdapterInfo(uint32_t ctrlId, uint8_t *pAdapterInfo);
}
