// The device-information commands that the entry dispatches to.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
uint32_t getTopologyInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t getBootDeviceInfo(QX8_LIB_CMD_PARAM *plcp);
}
