// Controller recovery threads: reset, renegotiate and re-read a controller that stopped answering.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "transport/link/upcalls.h"

extern "C" {
// Tells recovery threads to stop and returns once none runs for the controller (shut-down).
void recoveryThreadCleanUp(QX8_CTRL *pCtrl);
// The body of a recovery thread; it is joined at the next start or at shut-down.
void *ctrlRecoveryThread(void *pArgs);
void ctrlRecoveryThreadHandler(QX8_RECOVERY_ARGS *pArgs);
// One recovery pass: 0 when the controller is ready again, QX8_ERR_INVALID_CTRL when it is removed
// or its endpoint is gone, else the failing step's status.
uint32_t recoverCtrl(QX8_CTRL *pCtrl);
}

namespace vh8::supervision
{

// Stops every recovery thread and returns once all have ended, those of records already gone too.
void joinRecoveryThreads() noexcept;

} // namespace vh8::supervision
