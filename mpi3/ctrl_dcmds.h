// A controller's static information, reset permission and command time-outs, asked of its
// firmware by direct commands when the library meets the controller and after a recovery.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "vornhold8/packet.h"

inline constexpr std::uint32_t kCtrlStaticInfoSize = 336;

extern "C" {
uint32_t getStaticControllerInfo(uint32_t ctrlId, uint8_t *pCtrlStaticInfo, QX8_CMD_RSP *pCmdRsp);
uint32_t isCtrlResetAllowed(QX8_CTRL *pCtrl);
uint32_t updateCommandResponseTimeouts(QX8_CTRL **ppCtrl);
}
