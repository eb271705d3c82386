// A controller's event notifications: the two set-event-notify requests that turn them on and the
// aborts that stop them once no registration of the controller is left.
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "events/registry.h"
#include "transport/link/control.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

using namespace vh8;

namespace
{

// The request is copied in the host's byte order, so the field positions chosen by the callers
// hold on a little-endian host. The reference to an array of four fixes the size of `answer` at
// compile time.
std::uint32_t sendNotify(std::uint32_t ctrlId, std::uint8_t tag, std::uint32_t request, std::uint8_t (&answer)[4],
                         std::uint64_t oemBufferAddress) noexcept
{
    std::uint8_t bytes[kSetEventNotifySize];
    std::memcpy(bytes, &request, sizeof bytes);
    return mctp_setEventNotify(ctrlId, tag, bytes, answer, oemBufferAddress);
}

// The state is read under the mutex, the request is sent without it, and the mutex is taken again
// to record success. `info` refers into the controller, so `ctrl` must live as long as it is used.
std::uint32_t enableEventPEL(std::uint32_t ctrlId, std::uint8_t eventClass, std::uint16_t locale,
                             std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    bool enabled = false;
    std::uint8_t asyncEventMode = 0;
    {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        enabled = info.eventLogNotifyEnabled != 0;
        asyncEventMode = info.asyncEventMode;
    }
    DEBUG_LOG(kLogDetail, "%s: [ctrlId:asyncEventMode] [0x%x:0x%x]", site, ctrlId, asyncEventMode);
    // Both cases count as success with nothing sent: the controller has no asynchronous event
    // mode, or the notification is already on.
    if (asyncEventMode == 0 || enabled) {
        return 0;
    }
    // Kind 1 (log events) in the low bits of byte 0, the class in byte 1, the locale mask above.
    const std::uint32_t request =
        1u | (static_cast<std::uint32_t>(eventClass) << 8) | (static_cast<std::uint32_t>(locale) << 16);
    std::uint8_t answer[4] = {};
    const std::uint32_t status = sendNotify(ctrlId, QX8_APP_MSG_TAG_EVENT_PEL, request, answer, oemBufferAddress);
    // The flag is set only after success, so a failed request is tried again by the next
    // enableAEN.
    if (status == 0) {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.eventLogNotifyEnabled = 1;
    }
    return status;
}

// Works like enableEventPEL but does not look at asyncEventMode, so this request is also sent to a
// controller where that mode is 0.
std::uint32_t enableLogData(std::uint32_t ctrlId, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        if (info.logDataNotifyEnabled != 0) {
            return 0;
        }
    }
    constexpr std::uint32_t kLogDataRequest = 0x00000100;
    std::uint8_t answer[4] = {};
    const std::uint32_t status =
        sendNotify(ctrlId, QX8_APP_MSG_TAG_LOG_DATA, kLogDataRequest, answer, oemBufferAddress);
    if (status == 0) {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.logDataNotifyEnabled = 1;
        // Bytes 2 and 3 of the answer give the size of one event-list entry, low byte first: 0x20,
        // 0x00 is 32. getEventList in pel_log.cpp reads the field under the same mutex and
        // replaces 0 with a default.
        info.eventListEntrySize = static_cast<std::uint16_t>(answer[2] | (answer[3] << 8));
    }
    return status;
}

} // namespace

namespace vh8::events
{

std::uint32_t abortAEN(std::uint32_t ctrlId) noexcept
{
    static constexpr const char *site = __func__;
    int count = 0;
    forControllerRegistrations(ctrlId, [&count](const QX8_AEN_REG_ENTRY &) { ++count; });
    DEBUG_LOG(kLogDetail, "%s: registration count for ctrlId[%d] is %d", site, static_cast<int>(ctrlId), count);
    // While one registration is left the notifications are still needed, so nothing is aborted and
    // the call succeeds.
    if (count != 0) {
        return 0;
    }
    const ControllerRef ctrl = ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: No controller with this ctrlId 0x%x", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    // Pairs each enabled flag, as a pointer to member, with the tag its request was sent under.
    // One loop can then handle both notifications.
    struct Notify {
        std::uint8_t QX8_CTRL_MCTP_INFO::*flag;
        std::uint8_t tag;
    };
    constexpr Notify kNotifies[] = {{&QX8_CTRL_MCTP_INFO::eventLogNotifyEnabled, QX8_APP_MSG_TAG_EVENT_PEL},
                                    {&QX8_CTRL_MCTP_INFO::logDataNotifyEnabled, QX8_APP_MSG_TAG_LOG_DATA}};
    for (const Notify &notify : kNotifies) {
        bool on = false;
        {
            const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
            on = info.*notify.flag != 0;
        }
        // A notification that is not marked as enabled has no request to abort.
        if (!on) {
            continue;
        }
        const std::uint32_t status = mctp_issueAbort(ctrlId, notify.tag);
        // A failed abort is logged and otherwise ignored. The flag is cleared all the same, so a
        // later enableAEN sends the request again instead of taking the notification as still on.
        if (status != 0) {
            DEBUG_LOG(kLogWarn, "%s: CtrlID=0x%x ABORT failed nRetVal=0x%x", site, ctrlId, status);
        }
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.*notify.flag = 0;
    }
    return 0;
}

} // namespace vh8::events

extern "C" uint32_t enableAEN(uint32_t ctrlId, uint64_t oemBufferAddress)
{
    constexpr std::uint16_t kAllLocales = 0xFFFF;
    // Both requests are made even if the first fails, and the first error is the one returned. If
    // only the first fails, its status is reported although the log-data notification is now on.
    const std::uint32_t first = enableEventPEL(ctrlId, 0, kAllLocales, oemBufferAddress);
    const std::uint32_t second = enableLogData(ctrlId, oemBufferAddress);
    return first != 0 ? first : second;
}
