// The command handlers that the entry dispatches to, each in the module that owns its work.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
uint32_t initLib(QX8_LIB_CMD_PARAM *plcp);
void exitLib(void);
uint32_t getCtrlList(QX8_LIB_CMD_PARAM *plcp);
uint32_t getLibParameters(QX8_LIB_CMD_PARAM *plcp);
uint32_t setLibParameters(QX8_LIB_CMD_PARAM *plcp);
uint32_t getOobParameters(QX8_LIB_CMD_PARAM *plcp);
uint32_t setOobParameters(QX8_LIB_CMD_PARAM *plcp);
uint32_t setDebugMode(QX8_LIB_CMD_PARAM *plcp);
uint32_t setUefiBSDDriverInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t fillCtrlList(QX8_LIB_CMD_PARAM *plcp, uint32_t useCachedStates);
uint32_t printVersions(void);
}
