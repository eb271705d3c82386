#include "transport/link/oob_state.h"

#include "core/state/oob_info.h"
#include "core/support/debug.h"
#include "vornhold8/params.h"

extern "C" uint8_t convertOOBCtrlState(uint8_t internalState)
{
    switch (internalState) {
    case QX8_OOB_INT_CTRL_STATE_READY:
        return QX8_OOB_CTRL_STATE_READY;
    case QX8_OOB_INT_CTRL_STATE_BUSY:
        return QX8_OOB_CTRL_STATE_BUSY;
    case QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE:
        return QX8_OOB_CTRL_STATE_UNRESPONSIVE;
    case QX8_OOB_INT_CTRL_STATE_REMOVED:
        return QX8_OOB_CTRL_STATE_REMOVED;
    default:
        DEBUG_LOG(vh8::kLogWarn, "%s: OOB Ctrl State is not defined for intermediateState 0x%x", __func__,
                  internalState);
        return QX8_OOB_CTRL_STATE_UNRESPONSIVE;
    }
}
