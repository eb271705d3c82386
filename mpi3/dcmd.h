// The direct-controller-command issuer and its time-out look-up.
#pragma once

#include <cstdint>

#include "mpi3/requests.h"

struct QX8_CTRL;

extern "C" {
uint32_t issueRAIDMgmtPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam);
// Writes the opcode's time-out (the controller's management time-out when the table lacks it).
uint32_t getDCMDTimeout(QX8_CTRL *pCtrl, uint16_t *pTimeout, uint32_t opcode);
}
