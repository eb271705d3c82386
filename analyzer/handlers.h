// The handlers of the analyzer command table, each of the form NURV_COMMAND_HANDLER.
#pragma once

#include "analyzer/command.h"

#define VH8_NURV_HANDLER(name)                                                                                         \
    uint32_t name(NURV_COMMAND *pCommand, NURV_COMMAND_STATUS *pStatus, uint64_t oemBufferAddress,                     \
                  QX8_CMD_RSP *pScratch)

extern "C" {
VH8_NURV_HANDLER(qx8NURVCmdInitialize);
VH8_NURV_HANDLER(qx8NURVCmdExit);
VH8_NURV_HANDLER(qx8NURVCmdGetVersion);
VH8_NURV_HANDLER(qx8NURVCmdGetDeviceCount);
VH8_NURV_HANDLER(qx8NURVCmdGetDeviceList);
VH8_NURV_HANDLER(qx8NURVCmdDeviceCapabilities);
VH8_NURV_HANDLER(qx8NURVCmdDeviceGangStartStop);
VH8_NURV_HANDLER(qx8NURVCmdDeviceCaptureSummary);
VH8_NURV_HANDLER(qx8NURVCmdDeviceReserveRelease);
VH8_NURV_HANDLER(qx8NURVCmdDevicePing);
VH8_NURV_HANDLER(qx8NURVCmdTriggerCapabilities);
VH8_NURV_HANDLER(qx8NURVCmdTriggerGetSettings);
VH8_NURV_HANDLER(qx8NURVCmdTriggerSetSettings);
VH8_NURV_HANDLER(qx8NURVCmdFilterCapabilities);
VH8_NURV_HANDLER(qx8NURVCmdFilterGetSettings);
VH8_NURV_HANDLER(qx8NURVCmdFilterSetSettings);
VH8_NURV_HANDLER(qx8NURVCmdConditionCapabilities);
VH8_NURV_HANDLER(qx8NURVCmdConditionGetSettings);
VH8_NURV_HANDLER(qx8NURVCmdConditionSetSettings);
VH8_NURV_HANDLER(qx8NURVCmdCaptureCapabilities);
VH8_NURV_HANDLER(qx8NURVCmdCaptureGetSettings);
VH8_NURV_HANDLER(qx8NURVCmdCaptureSetSettings);
VH8_NURV_HANDLER(qx8NURVCmdCaptureDataRetrieve);

// Command 518.
uint32_t sendNURVPassthru(QX8_LIB_CMD_PARAM *plcp);
}
