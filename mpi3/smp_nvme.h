// The SMP passthrough and NVMe encapsulated issuers.
#pragma once

#include <cstdint>

#include "mpi3/requests.h"

extern "C" {
// databuf[0] QX8_SMP_PASSTHRU_T, databuf[1] the SMP request, databuf[2] room for the SMP response.
uint32_t issueSMPPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam);
// databuf[0] QX8_NVME_ENCAP_PASSTHRU_T, databuf[1] the data when the direction is not 0. An internal
// command (1) leaves the buffer states at "not filled".
uint32_t issueNVMEEncapPassthru(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint8_t Qx8InternalNVMeCmd);
}
