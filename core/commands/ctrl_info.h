// The change-count and cache-refresh commands, and the exported helpers around the controller list.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "vornhold8/packet.h"
#include "vornhold8/params.h"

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
uint32_t SortCtrlListBasedOnBDF(QX8_CTRL_LIST *pCtrlList);
uint32_t SortCtrlListBasedOnSegmentNo(uint32_t count, QX8_BDF_CTRL_ENTRY *pWorkingList, QX8_CTRL_LIST *pCtrlList);
uint32_t getQX8NVMeAdapterInfo(uint32_t ctrlId, uint8_t *pAdapterInfo);
}
