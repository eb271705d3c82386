// The image commands that the entry dispatches to.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
uint32_t downloadCI(QX8_LIB_CMD_PARAM *plcp);
uint32_t uploadCI(QX8_LIB_CMD_PARAM *plcp);
uint32_t getComponentInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t readComponentImageDetails(QX8_LIB_CMD_PARAM *plcp);
}
