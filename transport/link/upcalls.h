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
// Starts a detached recovery thread for the controller (supervision). The caller holds the
// controller's MCTP-info mutex and has set recoveryThreadInProg; a failed start clears it again and
// gives QX8_ERR_THREAD_CREATE_FAILED.
uint32_t createRecoveryThread(const QX8_RECOVERY_ARGS *pArgs);

// The endpoint-list callback: compares the driver's list with the managed endpoints and runs
// discovery and removal (supervision). Returns 1 for a null list, else 0.
uint32_t transpMctp7EEndpointList(MCTP7E_ENDPOINT_LIST *pEndpointList);

// A controller announced pending events (events). Runs on the driver's thread, with no mutex held.
void asyncNotifyEvents(uint32_t ctrlId);
}

namespace vh8::upcalls
{
// Cleared at every initialisation, before registration (supervision, recovery).
void clearRecoveryStop() noexcept;
} // namespace vh8::upcalls
