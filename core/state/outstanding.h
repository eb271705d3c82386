// The controller's state gate and its count of outstanding commands, both under the MCTP-info mutex.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "core/support/os.h"

namespace vh8
{

inline constexpr LockTexts kMctpInfoLockTexts{
    "%s: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] acquireMutex failed, mutexRetVal=0x%x",
    "%s: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] releaseMutex failed, mutexRetVal=0x%x"};

// The status that the controller's internal state gives a command: 0, QX8_ERR_INVALID_CTRL
// (discovering or removed) or QX8_ERR_MCTP_CTRL_BUSY (in recovery). Logs the refusal. The caller
// holds the MCTP-info mutex.
std::uint32_t commandStateStatusLocked(const QX8_CTRL &ctrl, const char *site) noexcept;

// True when one more command may start: the count is below MaxOutstandingCmds - 1, compared as
// signed integers, so that nothing passes before negotiation. The caller holds the MCTP-info mutex.
bool belowOutstandingLimitLocked(const QX8_CTRL &ctrl) noexcept;

// Lowers the count by one, never below 0, and logs it.
void lowerOutstanding(QX8_CTRL &ctrl, const char *site) noexcept;

} // namespace vh8
