/*
 * Decides whether a controller may take another command and gives back the slot when one ends. The
 * state check and the limit check only read, and they rely on a lock that the caller already
 * holds, so both can be made in one critical section together with raising the count. Lowering the
 * count takes that lock itself.
 */
#include "core/state/outstanding.h"

#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace vh8
{

std::uint32_t commandStateStatusLocked(const QX8_CTRL &ctrl, const char *site) noexcept
{
    const std::uint8_t state = ctrl.ctrlMCTPInfo.oobCtrlState;
    if (state == QX8_OOB_INT_CTRL_STATE_INTERMEDIATE || state == QX8_OOB_INT_CTRL_STATE_REMOVED) {
        DEBUG_LOG(kLogWarn, "%s: Ctrl OOB state=%d", site, state);
        return QX8_ERR_INVALID_CTRL;
    }
    if (state == QX8_OOB_INT_CTRL_STATE_BUSY || state == QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE) {
        DEBUG_LOG(kLogWarn, "%s: Ctrl in busy or unresponsive state", site);
        return QX8_ERR_MCTP_CTRL_BUSY;
    }
    // Ready, and a state value not tested above, lets the command through.
    return 0;
}

bool belowOutstandingLimitLocked(const QX8_CTRL &ctrl) noexcept
{
    // With MaxOutstandingCmds at 4 the limit is 3, so counts 0 to 2 pass. With 1 the limit is 0
    // and nothing passes.
    const int count = ctrl.ctrlMCTPInfo.maxCmdOutstanding;
    const int limit = static_cast<int>(ctrl.ctrlMCTPInfo.keldVdmParams.MaxOutstandingCmds) - 1;
    return count < limit;
}

void lowerOutstanding(QX8_CTRL &ctrl, const char *site) noexcept
{
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
    // The count is an unsigned byte: lowering it from 0 would give 255, which blocks new commands
    // and keeps the record from ever counting as drained.
    if (ctrl.ctrlMCTPInfo.maxCmdOutstanding > 0) {
        --ctrl.ctrlMCTPInfo.maxCmdOutstanding;
    }
    DEBUG_LOG(kLogDetail, "%s: At exit current number of commands for OOB = 0x%x", site,
              ctrl.ctrlMCTPInfo.maxCmdOutstanding);
}

} // namespace vh8
