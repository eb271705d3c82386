// The command entry: checks the packet, holds the addressed controller for the command, dispatches by
// command type and code, and publishes the result.
#include <cstddef>

#include "core/commands/dispatch.h"
#include "core/commands/handlers.h"
#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

// The controller a command addresses, held for the command: its use count keeps the record alive,
// `counted` says whether its outstanding-command count was raised for this command, and `base` is
// the base its descriptors were rebased with (0 when they were not), which turns them back.
struct CommandTarget {
    vh8::ControllerRef ctrl;
    bool counted = false;
    std::uintptr_t base = 0;
};

bool isCmd(const QX8_LIB_CMD_PARAM &packet, std::uint8_t type, std::uint16_t code)
{
    return packet.cmdType == type && packet.cmd == code;
}

bool isReserved268(const QX8_LIB_CMD_PARAM &packet)
{
    return isCmd(packet, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_268);
}

bool isUnvalidated(const QX8_LIB_CMD_PARAM &packet)
{
    return isCmd(packet, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO) ||
           isCmd(packet, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS);
}

bool allowedBeforeInit(const QX8_LIB_CMD_PARAM &packet)
{
    if (packet.cmdType != QX8_CMD_TYPE_LIBRARY) {
        return false;
    }
    switch (packet.cmd) {
    case QX8_CMD_INIT_LIB:
    case QX8_CMD_GET_LIB_PARAMETERS:
    case QX8_CMD_SET_LIB_PARAMETERS:
    case QX8_CMD_GET_OOB_PARAMETERS:
    case QX8_CMD_SET_OOB_PARAMETERS:
    case QX8_CMD_SET_DEBUG_MODE:
    case QX8_CMD_SET_UEFI_BSD_DRIVER_INFO:
        return true;
    default:
        return false;
    }
}

void logDescriptors(const QX8_LIB_CMD_PARAM &packet, const char *site)
{
    for (std::uint32_t i = 0; i < packet.numDataBufElements; ++i) {
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].address 0x%llx", site, static_cast<int>(i),
                  static_cast<unsigned long long>(packet.databuf[i].u.address));
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].length 0x%x", site, static_cast<int>(i), packet.databuf[i].length);
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].flags 0x%x", site, static_cast<int>(i), packet.databuf[i].flags);
    }
}

// Makes every descriptor address absolute, or checks that none has an address without a length.
std::uint32_t rebaseDescriptors(QX8_LIB_CMD_PARAM &packet, CommandTarget &target, const char *site)
{
    const std::uintptr_t base = vh8::addressWord(packet.dataBufBaseAddress);
    target.base = base;
    for (std::uint32_t i = 0; i < packet.numDataBufElements; ++i) {
        QX8_DATA_BUF &buffer = packet.databuf[i];
        if (base != 0) {
            DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].address 0x%llx", site, static_cast<int>(i),
                      static_cast<unsigned long long>(buffer.u.address));
            DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].length 0x%x", site, static_cast<int>(i), buffer.length);
            DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].flags 0x%x", site, static_cast<int>(i), buffer.flags);
            const std::uintptr_t rebased = buffer.length != 0 ? vh8::addressWord(buffer.u.address) + base : 0;
            buffer.u.address = static_cast<std::uint64_t>(rebased);
        } else if (vh8::addressToPointer(buffer.u.address) != nullptr && buffer.length == 0) {
            DEBUG_LOG(kLogError, "%s: Error: Invalid input parameter 0x%x", site, packet.ctrlId);
            return QX8_ERR_INVALID_DATA_BUFFER;
        }
    }
    return 0;
}

// Turns rebased descriptors back into offsets after a successful command.
void restoreDescriptors(QX8_LIB_CMD_PARAM &packet, std::uintptr_t base, const char *site)
{
    for (std::uint32_t i = 0; i < packet.numDataBufElements; ++i) {
        QX8_DATA_BUF &buffer = packet.databuf[i];
        const std::uintptr_t offset = buffer.length != 0 ? vh8::addressWord(buffer.u.address) - base : 0;
        buffer.u.address = static_cast<std::uint64_t>(offset);
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].address 0x%llx", site, static_cast<int>(i),
                  static_cast<unsigned long long>(buffer.u.address));
    }
}

std::uint32_t validateInput(QX8_LIB_CMD_PARAM &packet, CommandTarget &target)
{
    static constexpr const char *site = "validateInput";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (packet.cmdType == QX8_CMD_TYPE_LIBRARY) {
        return 0;
    }
    if (isUnvalidated(packet)) {
        DEBUG_LOG(kLogTrace, "%s: No Validation", site);
        return 0;
    }
    if (isCtrlIdValid(packet.ctrlId) == 0) {
        DEBUG_LOG(kLogError, "%s: Error: Invalid ctrlId 0x%x", site, packet.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    target.ctrl = vh8::ControllerRef::find(packet.ctrlId);
    if (!target.ctrl) {
        DEBUG_LOG(kLogError, "%s: Error: 1. Invalid ctrlId 0x%x", site, packet.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    {
        QX8_CTRL &ctrl = *target.ctrl.get();
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        const std::uint32_t status = vh8::commandStateStatusLocked(ctrl, site);
        if (status != 0) {
            return status;
        }
        if (!vh8::belowOutstandingLimitLocked(ctrl)) {
            DEBUG_LOG(kLogError, "%s: Exceeding multi commands number", site);
            return QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING;
        }
        ++ctrl.ctrlMCTPInfo.maxCmdOutstanding;
        target.counted = true;
        DEBUG_LOG(kLogDetail, "%s: At entry current number of commands for OOB = 0x%x", site,
                  ctrl.ctrlMCTPInfo.maxCmdOutstanding);
    }
    const std::uint32_t status = rebaseDescriptors(packet, target, site);
    if (status != 0) {
        return status;
    }
    logDescriptors(packet, site);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return 0;
}

void releaseTarget(CommandTarget &target, const char *site)
{
    if (target.counted) {
        vh8::lowerOutstanding(*target.ctrl.get(), site);
        target.counted = false;
    }
}

// Looks at the controller's state once more before a controller, passthru or event-log command runs.
std::uint32_t recheckTarget(QX8_LIB_CMD_PARAM &packet, CommandTarget &target, const char *site)
{
    if (packet.cmdType == QX8_CMD_TYPE_LIBRARY || isUnvalidated(packet)) {
        return 0;
    }
    if (!target.ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL &ctrl = *target.ctrl.get();
    std::uint32_t status = 0;
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        status = vh8::commandStateStatusLocked(ctrl, site);
        if (status != 0 && ctrl.ctrlMCTPInfo.maxCmdOutstanding > 0) {
            --ctrl.ctrlMCTPInfo.maxCmdOutstanding;
        }
    }
    if (status != 0) {
        target.counted = false;
        DEBUG_LOG(kLogError, "%s: Failed, iRetVal=0x%x", site, status);
    }
    return status;
}

void logResult(const QX8_LIB_CMD_PARAM &packet, const char *site)
{
    for (std::uint32_t i = 0; i < packet.numDataBufElements; ++i) {
        const QX8_DATA_BUF &buffer = packet.databuf[i];
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[%d].address 0x%llx length 0x%x", site, static_cast<int>(i),
                  static_cast<unsigned long long>(buffer.u.address), buffer.length);
        const void *data = vh8::addressToPointer(buffer.u.address);
        if (data != nullptr) {
            DEBUG_HEX_DUMP("plcp->databuf[i].u.address", data, buffer.length);
        }
    }
}

} // namespace

extern "C" uint32_t ProcessLibCommand8(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "ProcessLibCommand8";
    if (plcp == nullptr) {
        return QX8_ERR_NULL_CMD_PACKET;
    }
    QX8_LIB_CMD_PARAM &packet = *plcp;
    const vh8::CommandSecrecy secrecy;
    const bool quiet = isReserved268(packet);
    if (isSystemInitDone() != 0) {
        if (!quiet) {
            DEBUG_LOG(kLogDetail, "%s: Entry cmdType=0x%x, cmd=0x%x", site, packet.cmdType, packet.cmd);
        }
    } else if (!allowedBeforeInit(packet)) {
        return vh8::answer(packet, QX8_ERR_NOT_INITIALIZED);
    }
    // The reserved command names no controller and is answered here, without a line in the log.
    if (quiet) {
        return vh8::answer(packet, QX8_ERR_INVALID_CTRL);
    }
    const bool exit = isCmd(packet, QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB);
    // More descriptors than status slots would overwrite the packet behind the response block.
    if (!exit && packet.numDataBufElements > QX8_MAX_DATA_BUFFERS) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is %d", site, static_cast<int>(packet.numDataBufElements));
        return vh8::answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    CommandTarget target;
    {
        const std::uint32_t status = validateInput(packet, target);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: Input validation failed, retVal=0x%x", site, status);
            releaseTarget(target, site);
            return vh8::answer(packet, status);
        }
    }
    const std::uint32_t stateStatus = recheckTarget(packet, target, site);
    if (stateStatus != 0) {
        return vh8::answer(packet, stateStatus);
    }
    if (exit) {
        exitLib();
        return 0;
    }
    const std::uint32_t status = vh8::dispatchCommand(packet);
    releaseTarget(target, site);
    if (status == 0) {
        logResult(packet, site);
        if (target.base != 0) {
            restoreDescriptors(packet, target.base, site);
        }
    }
    DEBUG_LOG(kLogDetail, "%s: Exit cmdType=0x%x, cmd=0x%x, retVal=0x%x", site, packet.cmdType, packet.cmd, status);
    return vh8::answer(packet, status);
}
