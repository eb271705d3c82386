// Controller recovery threads.
#pragma once

#include <atomic>
#include <cstdint>

struct QX8_CTRL;

extern "C" {
// Tells recovery threads to stop and returns once none runs for the controller (shut-down).
void recoveryThreadCleanUp(QX8_CTRL *pCtrl);
}
