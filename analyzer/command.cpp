// The helpers that every analyzer handler shares.
#include "analyzer/command.h"

#include "core/support/debug.h"

namespace vh8::nurv
{

std::uint32_t returnRecord(NURV_COMMAND &command, NURV_COMMAND_STATUS &status, Bytes record, const char *site) noexcept
{
    const MutableBytes out = receiveBuffer(command);
    if (out.empty()) {
        DEBUG_LOG(kLogError, "%s: bufferAddr=0x%llx , bufferLen=0x%x", site,
                  static_cast<unsigned long long>(command.ReceiveBuffAddr), command.ReceiveBuffLen);
        return invalid(status, kExtInvalidBuffer);
    }
    command.ReceiveBuffLen = static_cast<std::uint32_t>(copyBounded(out, record));
    return 0;
}

bool sendBufferUsable(const NURV_COMMAND &command, std::size_t needed, const char *site) noexcept
{
    if (addressToPointer(command.SendBuffAddr) == nullptr || command.SendBuffLen == 0 || command.SendBuffLen < needed) {
        DEBUG_LOG(kLogError, "%s: bufferAddr=0x%llx , bufferLen=0x%x", site,
                  static_cast<unsigned long long>(command.SendBuffAddr), command.SendBuffLen);
        return false;
    }
    return true;
}

std::uint32_t openDevice(const NURV_COMMAND &command, QX8_CMD_RSP &scratch, Device &device, const char *site,
                         bool oneText) noexcept
{
    if (command.DID == QX8_INVALID_CTRL_ID) {
        scratch.QXStatus = QX8_ERR_INVALID_CTRL;
        if (oneText) {
            DEBUG_LOG(kLogError, "%s: Exit [QX8_ERR_INVALID_CTRL] DID=0x%x", site, command.DID);
        } else {
            DEBUG_LOG(kLogError, "%s: Exit [QX8_INVALID_CTRL_ID] DID=0x%x", site, command.DID);
        }
        return QX8_ERR_INVALID_CTRL;
    }
    device.ctrl = ControllerRef::find(command.DID);
    if (!device.ctrl) {
        scratch.QXStatus = QX8_ERR_INVALID_CTRL;
        DEBUG_LOG(kLogError, "%s: Exit [QX8_ERR_INVALID_CTRL] DID=0x%x", site, command.DID);
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL &ctrl = *device.ctrl.get();
    device.target = &ctrl.nurvCtrlInfo.target;
    // Requests go to the controller that DID names, whether or not Initialize has met it yet.
    device.target->DID = ctrl.m_id;
    DEBUG_LOG(kLogDetail, "%s: Processing device for ctrlID/DID=%d Segment:B:D:F 0x%x:0x%x:0x%x:0x%x", site,
              static_cast<int>(ctrl.m_id), ctrl.segment, ctrl.bus, ctrl.device, ctrl.function);
    const std::uint8_t flags = ctrl.nurvCtrlInfo.flags;
    DEBUG_LOG(kLogDetail, "%s: supportPDIPassthru:flagActiveDevice:flagPEACapable %d:%d:%d", site,
              (flags & kNurvFlagSupportPDIPassthru) != 0, (flags & kNurvFlagActiveDevice) != 0,
              (flags & kNurvFlagPEACapable) != 0);
    return 0;
}

void logStepFailure(const char *site, int step) noexcept
{
    if (step == 0) {
        DEBUG_LOG(kLogError, "%s: NURV_STATUS_FAILED", site);
    } else {
        DEBUG_LOG(kLogError, "%s: %d NURV_STATUS_FAILED", site, step);
    }
}

void logDeviceEntry(const NURV_COMMAND &command, const char *site) noexcept
{
    DEBUG_LOG(kLogTrace, "%s: Entry ApplicationId[0]=0x%x ApplicationId[1]=0x%x DID=0x%x", site,
              command.ApplicationId[0], command.ApplicationId[1], command.DID);
}

void logDeviceExit(const NURV_COMMAND &command, std::uint32_t status, const char *site) noexcept
{
    DEBUG_LOG(kLogTrace, "%s: Exit ApplicationId[0]=0x%x ApplicationId[1]=0x%x DID=0x%x retVal=0x%x", site,
              command.ApplicationId[0], command.ApplicationId[1], command.DID, status);
}

} // namespace vh8::nurv
