// The passthru command handlers (command type 2).
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
uint32_t sendSCSIPassthru(QX8_LIB_CMD_PARAM *plcp);
uint32_t sendSMPPassthru(QX8_LIB_CMD_PARAM *plcp);
uint32_t sendNVMEEncapPassthru(QX8_LIB_CMD_PARAM *plcp);
uint32_t mpiCofigPagePassthru(QX8_LIB_CMD_PARAM *plcp);
uint32_t mpiMessagePassthru(QX8_LIB_CMD_PARAM *plcp);
}
