// The calls that the link layer makes upward, declared here and defined above it.
#pragma once

#include <cstdint>

#include "transport/link/driver.h"

struct QX8_CTRL;

// What a recovery thread is started with; the starter fills its own, the thread gets a copy.
struct QX8_RECOVERY_ARGS {
    uint32_t ctrlID;
    uint32_t status; // the failure that called for the recovery
    QX8_CTRL *pCtrl;
};

extern "C" {
// The endpoint-list callback: compares the driver's list with the managed endpoints and runs
// discovery and removal (supervision). Returns 1 for a null list, else 0.
uint32_t transpMctp7EEndpointList(MCTP7E_ENDPOINT_LIST *pEndpointList);

// Starts a recovery thread with its own copy of the arguments (supervision). The caller holds the
// controller's MCTP-info mutex and has set recoveryThreadInProg; on failure it is cleared again.
uint32_t createRecoveryThread(QX8_RECOVERY_ARGS *pArgs);

// One IO unit control request and its reply (request layer).
uint32_t sendIOUnitControlReq(uint32_t ctrlId, const uint8_t *pMpi3IOUnitControlRequest,
                              uint8_t *pMpi3IOUnitControlReply, uint32_t iOUnitControlReplySize,
                              uint64_t oemBufferAddress, uint32_t *pComStatus);

// A controller announced pending events (events). Runs on the driver's thread, with no mutex held.
void asyncNotifyEvents(uint32_t ctrlId);
}

namespace vh8::upcalls
{
// Cleared at every initialisation, before registration (supervision, recovery).
void clearRecoveryStop() noexcept;
} // namespace vh8::upcalls
