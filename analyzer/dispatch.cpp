// Command 518: the gate, the analyzer command table, the reservation rule and the copy of the
// handler's result into the caller's output buffers.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "analyzer/handlers.h"
#include "core/state/response.h"
#include "core/support/debug.h"
#include "core/support/os.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr NURV_COMMAND_ENTRY qx8NURVCommandList[] = {
    {NURV_OP_INITIALIZE, 0, qx8NURVCmdInitialize},
    {NURV_OP_EXIT, 0, qx8NURVCmdExit},
    {NURV_OP_GET_VERSION, 0, qx8NURVCmdGetVersion},
    {NURV_OP_GET_DEVICE_COUNT, 0, qx8NURVCmdGetDeviceCount},
    {NURV_OP_GET_DEVICE_LIST, 0, qx8NURVCmdGetDeviceList},
    {NURV_OP_CONDITION_CAPABILITIES, 0, qx8NURVCmdConditionCapabilities},
    {NURV_OP_CONDITION_GET_SETTINGS, 0, qx8NURVCmdConditionGetSettings},
    {NURV_OP_CONDITION_SET_SETTINGS, 1, qx8NURVCmdConditionSetSettings},
    {NURV_OP_FILTER_CAPABILITIES, 0, qx8NURVCmdFilterCapabilities},
    {NURV_OP_FILTER_GET_SETTINGS, 0, qx8NURVCmdFilterGetSettings},
    {NURV_OP_FILTER_SET_SETTINGS, 1, qx8NURVCmdFilterSetSettings},
    {NURV_OP_TRIGGER_CAPABILITIES, 0, qx8NURVCmdTriggerCapabilities},
    {NURV_OP_TRIGGER_SET_SETTINGS, 1, qx8NURVCmdTriggerSetSettings},
    {NURV_OP_TRIGGER_GET_SETTINGS, 0, qx8NURVCmdTriggerGetSettings},
    {NURV_OP_DEVICE_GANG_START_STOP, 0, qx8NURVCmdDeviceGangStartStop},
    {NURV_OP_DEVICE_CAPABILITIES, 0, qx8NURVCmdDeviceCapabilities},
    {NURV_OP_DEVICE_CAPTURE_SUMMARY, 0, qx8NURVCmdDeviceCaptureSummary},
    {NURV_OP_CAPTURE_CAPABILITIES, 0, qx8NURVCmdCaptureCapabilities},
    {NURV_OP_CAPTURE_GET_SETTINGS, 0, qx8NURVCmdCaptureGetSettings},
    {NURV_OP_CAPTURE_SET_SETTINGS, 1, qx8NURVCmdCaptureSetSettings},
    {NURV_OP_CAPTURE_DATA_RETRIEVE, 0, qx8NURVCmdCaptureDataRetrieve},
    {NURV_OP_DEVICE_RESERVE_CHECK, 1, qx8NURVCmdDeviceReserveRelease},
    {NURV_OP_DEVICE_RESERVE, 1, qx8NURVCmdDeviceReserveRelease},
    {NURV_OP_DEVICE_RELEASE, 1, qx8NURVCmdDeviceReserveRelease},
    {NURV_OP_DEVICE_FORCE_RELEASE, 1, qx8NURVCmdDeviceReserveRelease},
    {NURV_OP_DEVICE_PING, 0, qx8NURVCmdDevicePing},
    {0, 0, nullptr},
};
static_assert(std::size(qx8NURVCommandList) == 27);

bool needsNoDevice(std::uint32_t opcode)
{
    switch (opcode) {
    case NURV_OP_GET_VERSION:
    case NURV_OP_GET_DEVICE_COUNT:
    case NURV_OP_GET_DEVICE_LIST:
    case NURV_OP_INITIALIZE:
    case NURV_OP_EXIT:
        return true;
    default:
        return false;
    }
}

// The buffer-0 header and the command record behind it.
constexpr std::size_t kCommandOffset = sizeof(QX8_API_HEADER);
constexpr std::size_t kCommandBufferSize = kCommandOffset + sizeof(NURV_COMMAND);

std::uint32_t checkCommandBuffer(vh8::PacketBuffers &buffers, const char *site)
{
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is zero", site);
        return QX8_ERR_NO_DATA_BUFFERS;
    }
    const QX8_DATA_BUF &first = buffers.descriptor(0);
    if (vh8::addressToPointer(first.u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s:  plcp->databuf[0].length=0x%x, retVal=0x%x", site, first.length,
                  QX8_ERR_NULL_POINTER);
        return QX8_ERR_NULL_POINTER;
    }
    if (first.length < kCommandBufferSize) {
        DEBUG_LOG(kLogError, "%s:  plcp->databuf[0].length=0x%x, retVal=0x%x", site, first.length,
                  QX8_ERR_BUFFER_TOO_SHORT);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    return 0;
}

// Every output buffer gets an API header and as much of the receive buffer as fits behind it.
void copyToOutputBuffers(QX8_LIB_CMD_PARAM &packet, const NURV_COMMAND &command, const char *site)
{
    // Read once: a handler's record lives in the caller's memory, which the copies below may overlap.
    const std::uint64_t receiveAddress = command.ReceiveBuffAddr;
    const std::uint32_t receiveLength = command.ReceiveBuffLen;
    const vh8::PacketBuffers buffers{packet};
    for (std::uint32_t i = 0; buffers.has(i); ++i) {
        const QX8_DATA_BUF &buffer = buffers.descriptor(i);
        if (buffer.flags != QX8_DATA_FLAG_OUT) {
            continue;
        }
        std::uint8_t *const out = vh8::addressToPointer(buffer.u.address);
        if (out == nullptr || buffer.length < sizeof(QX8_API_HEADER) ||
            vh8::addressToPointer(receiveAddress) == nullptr) {
            DEBUG_LOG(kLogError, "%s: Invalid NURV data buffer i=%d address=0x%llx length=0x%x ReceiveBuffAddr=0x%llx",
                      site, static_cast<int>(i), static_cast<unsigned long long>(buffer.u.address), buffer.length,
                      static_cast<unsigned long long>(receiveAddress));
            continue;
        }
        const vh8::MutableBytes bytes{out, buffer.length};
        auto header = vh8::loadZeroExtended<QX8_API_HEADER>(bytes);
        setAPIHeader(&header, QX8_STATUS_COMPLETE, std::min(buffer.length, receiveLength));
        (void)vh8::store(bytes, header);
        DEBUG_LOG(kLogDetail, "%s: qx8NURVGetCommand i=%d pNURVCmd->ReceiveBuffLen=0x%x, plcp->databuf[i].length=0x%x",
                  site, static_cast<int>(i), receiveLength, buffer.length);
        const vh8::Bytes from{vh8::addressToPointer(receiveAddress), receiveLength};
        (void)vh8::copyBounded(bytes.subspan(sizeof(QX8_API_HEADER)), from);
    }
}

} // namespace

extern "C" {

uint32_t qx8NURVgetTargetByDID(uint32_t DID, NURV_TARGET **ppTarget)
{
    QX8_CTRL *ctrl = nullptr;
    if (DID == QX8_INVALID_CTRL_ID || getSystemCtrl(DID, &ctrl) != 0 || ctrl == nullptr) {
        return QX8_ERR_INVALID_CTRL;
    }
    *ppTarget = &ctrl->nurvCtrlInfo.target;
    return 0;
}

uint32_t qx8NURVGetCommand(const NURV_COMMAND *pCommand, const NURV_COMMAND_ENTRY **ppEntry)
{
    static constexpr const char *site = "qx8NURVGetCommand";
    for (const NURV_COMMAND_ENTRY &entry : qx8NURVCommandList) {
        if (entry.code == 0) {
            break;
        }
        if (entry.code != pCommand->Opcode) {
            continue;
        }
        if (!needsNoDevice(entry.code) && !vh8::ControllerRef::find(pCommand->DID)) {
            DEBUG_LOG(kLogError, "%s: Unable to get the Device ID from the target manager. DID = %x", site,
                      pCommand->DID);
            return QX8_ERR_NURV_DEVICE_NOT_FOUND;
        }
        *ppEntry = &entry;
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: Unable to get the processor for the device given here  DID=0x%x OpCode=0x%x", site,
              pCommand->DID, pCommand->Opcode);
    return QX8_ERR_NURV_NO_HANDLER;
}

uint32_t qx8NURVCmdCheckReservationStatus(NURV_COMMAND *pCommand, const NURV_COMMAND_ENTRY *pEntry,
                                          NURV_COMMAND_STATUS *pStatus)
{
    static constexpr const char *site = "qx8NURVCmdCheckReservationStatus";
    NURV_COMMAND &command = *pCommand;
    command.Result = 0;
    pStatus->Status = NURV_STATUS_SUCCESS;
    if (pEntry->DevReservationCheckRequired == 0) {
        DEBUG_LOG(kLogDetail, "%s: DevReservationCheckRequired QX8_FALSE", site);
        return 0;
    }
    // The zero pair is never held back by a reservation.
    if (command.ApplicationId[0] == 0 && command.ApplicationId[1] == 0) {
        DEBUG_LOG(kLogDetail, "%s: ApplicationId[0] & [1] is 0", site);
        return 0;
    }
    const vh8::ControllerRef ctrl = vh8::ControllerRef::find(command.DID);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Device target DID=0x%x NOT FOUND status=0x%x.", site, command.DID,
                  QX8_ERR_INVALID_CTRL);
        pStatus->Status = NURV_STATUS_NO_DEVICE;
        return QX8_ERR_INVALID_CTRL;
    }
    const NURV_TARGET &target = ctrl->nurvCtrlInfo.target;
    DEBUG_LOG(kLogDetail, "%s: ApplicationId[0] is %d, ApplicationId[1] is %d", site,
              static_cast<int>(command.ApplicationId[0]), static_cast<int>(command.ApplicationId[1]));
    DEBUG_LOG(kLogDetail, "%s:  appIdHighInScratchpad is %d, appIdLowInScratchpad is %d", site,
              static_cast<int>(target.appIdHighInScratchpad), static_cast<int>(target.appIdLowInScratchpad));
    if (command.ApplicationId[0] == target.appIdHighInScratchpad &&
        command.ApplicationId[1] == target.appIdLowInScratchpad) {
        DEBUG_LOG(kLogDetail, "%s: ApplicationId Match", site);
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: ApplicationId DID NOT Match", site);
    pStatus->Status = NURV_STATUS_DEVICE_RESERVED;
    return QX8_ERR_NURV_CMD_FAILED;
}
}

namespace
{

constexpr vh8::LockTexts kDeviceLockTexts{"%s: failed to acquire regular mutex %d",
                                          "%s: failed to release regular mutex %d", nullptr, nullptr, vh8::kLogWarn};

std::uint32_t runEntry(const NURV_COMMAND_ENTRY &entry, NURV_COMMAND *pCommand, NURV_COMMAND_STATUS *pStatus,
                       std::uint64_t oemBufferAddress, QX8_CMD_RSP *pScratch)
{
    const std::uint32_t status = qx8NURVCmdCheckReservationStatus(pCommand, &entry, pStatus);
    if (status != 0) {
        return status;
    }
    return entry.handler(pCommand, pStatus, oemBufferAddress, pScratch);
}

} // namespace

extern "C" {

uint32_t qx8NURVProcessCommand(NURV_COMMAND *pCommand, NURV_COMMAND_STATUS *pStatus, uint64_t oemBufferAddress,
                               QX8_CMD_RSP *pScratch)
{
    const NURV_COMMAND_ENTRY *entry = nullptr;
    std::uint32_t status = qx8NURVGetCommand(pCommand, &entry);
    if (status != 0) {
        pStatus->Status = NURV_STATUS_FAILED;
        pStatus->ExtStatus = status;
        return status;
    }
    // Commands for one device run one at a time, from the reservation check to the handler's end;
    // the commands without a device take each controller's lock in turn as they walk the registry.
    const vh8::ControllerRef device =
        needsNoDevice(entry->code) ? vh8::ControllerRef{} : vh8::ControllerRef::find(pCommand->DID);
    if (device) {
        const vh8::ScopedLock lock{device->nurvCtrlInfo.mutex, kDeviceLockTexts, "qx8NURVProcessCommand"};
        status = runEntry(*entry, pCommand, pStatus, oemBufferAddress, pScratch);
    } else {
        status = runEntry(*entry, pCommand, pStatus, oemBufferAddress, pScratch);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", "qx8NURVProcessCommand", status);
    return status;
}

uint32_t sendNURVPassthru(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "sendNURVPassthru";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    NURV_COMMAND_STATUS status{};
    QX8_CMD_RSP scratch{};
    DEBUG_LOG(kLogTrace, "%s: Entry ctrlId=0x%x", site, packet.ctrlId);
    vh8::PacketBuffers buffers{packet};
    std::uint32_t result = checkCommandBuffer(buffers, site);
    if (result != 0) {
        return vh8::answer(packet, result);
    }
    const vh8::MutableBytes record = buffers.bytes(0).subspan(kCommandOffset);
    NURV_COMMAND command = vh8::loadZeroExtended<NURV_COMMAND>(record);
    DEBUG_LOG(kLogDetail, "%s: pNURVCmd Opcode=0x%x PID=0x%x DID=0x%x gQX8System.m_nurvInitalized=%d", site,
              command.Opcode, command.PID, command.DID, gQX8System.m_nurvInitalized.load());
    if (command.Opcode != NURV_OP_INITIALIZE && gQX8System.m_nurvInitalized == 0) {
        DEBUG_LOG(kLogError, "%s: Exit ctrlid=0x%x dcmd opCode=0x%x retVal=0x%x", site, packet.ctrlId, command.Opcode,
                  QX8_ERR_NURV_NOT_INITIALIZED);
        return vh8::answer(packet, QX8_ERR_NURV_NOT_INITIALIZED);
    }
    result = qx8NURVProcessCommand(&command, &status, packet.oemBufferAddress, &scratch);
    // Handlers update Result and ReceiveBuffLen in the caller's record, and nothing else of it: a
    // result record may have been written over the rest.
    (void)vh8::store(record, command.Result, offsetof(NURV_COMMAND, Result));
    (void)vh8::store(record, command.ReceiveBuffLen, offsetof(NURV_COMMAND, ReceiveBuffLen));
    if (result == 0) {
        DEBUG_LOG(kLogError, "%s:  qx8NURVProcessCommand SUCCESS retVal=0x%x", site, result);
        if (status.Status == NURV_STATUS_SUCCESS) {
            copyToOutputBuffers(packet, command, site);
        }
    } else {
        DEBUG_LOG(kLogError, "%s:  qx8NURVGetCommand Failed retVal=0x%x", site, result);
    }
    packet.cmdRsp.QXStatus = result;
    packet.cmdRsp.status.fwStatus.extStatus.dcmdStat.nurvStatus = status.Status;
    if (result == 0) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    }
    DEBUG_LOG(kLogTrace, "%s: Exit ctrlid=0x%x dcmd opCode=0x%x retVal=0x%x", site, packet.ctrlId, command.Opcode,
              result);
    return result;
}

} // extern "C"
