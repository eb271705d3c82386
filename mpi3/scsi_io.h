// The SCSI IO issuer, for the application's passthru and the library's own drive commands.
#pragma once

#include <cstdint>

#include "mpi3/requests.h"
#include "mpi3/sense.h"

extern "C" {
// databuf[0] is a QX8_SCSI_PASSTHRU_T, databuf[1] the data when its direction is 1 or 2.
// *pIsDriveBusy is set to 1 when the command should be repeated. An internal command (1) gets one
// of the QX8_SCSI_CMD_ERR_... outcomes when it fails; an application's gets 0x40000002.
uint32_t issueSCSIPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint8_t *pIsDriveBusy,
                              uint8_t Qx8InternalSCSICmd, uint8_t issueSCSIPassthruCalled);
}
