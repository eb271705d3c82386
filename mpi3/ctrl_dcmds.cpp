// A controller's static information, reset permission and command time-outs, asked of its
// firmware by direct commands.
#include "mpi3/ctrl_dcmds.h"

#include <cstring>

#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "mpi3/requests.h"
#include "vornhold8/passthru.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint32_t kCtrlPropertiesSize = 152;
constexpr std::size_t kPropertiesResetByte = 13;
constexpr std::uint8_t kResetAllBit = 1u << 5;
constexpr std::uint8_t kAutoResetBit = 1u << 4;
constexpr std::size_t kStaticInfoBusByte = 22;
constexpr std::size_t kStaticInfoDevFuncByte = 23;
constexpr std::size_t kStaticInfoVendorOffset = 12;
constexpr std::size_t kStaticInfoDeviceOffset = 14;
constexpr std::size_t kStaticInfoOperationsByte = 133;
constexpr std::uint8_t kSupportCmdTimeoutInfoBit = 1u << 2;
constexpr std::uint32_t kTimeoutRecordSize = 24;

constexpr vh8::LockTexts kTimeoutArrayLockTexts{
    "%s: [pCtrl->dcmdTimeoutArryMutex] acquireMutex failed, mutexRetVal=0x%x",
    "%s: [pCtrl->dcmdTimeoutArryMutex] releaseMutex failed, mutexRetVal=0x%x"};

std::uint8_t headerStatus(vh8::Bytes record)
{
    const auto info = vh8::loadZeroExtended<QX8_HEADER_INFO>(record);
    return info.status;
}

std::uint16_t dcmdFirmwareStatus(const QX8_LIB_CMD_PARAM &packet)
{
    return packet.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
}

// A direct-command packet: buffer 0 the frame, buffer 1 empty, the output buffers after them.
struct DcmdPacket {
    vh8::InternalPacket packet;
    vh8::Buffer frame;

    static DcmdPacket build(std::uint32_t ctrlId, std::uint32_t opcode, std::uint32_t buffers, const char *site)
    {
        DcmdPacket dcmd{vh8::InternalPacket::allocate(ctrlId, buffers, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU),
                        vh8::Buffer{}};
        if (!dcmd.packet) {
            DEBUG_LOG(kLogError, "%s: [pLibCmdParam] memory allocation failed", site);
            return dcmd;
        }
        dcmd.frame = vh8::Buffer::allocate(vh8::mpi3::kDcmdFrameBytes);
        if (!dcmd.frame) {
            DEBUG_LOG(kLogError, "%s: [pQxDcmdPassthru] memory allocation failed", site);
            return dcmd;
        }
        vh8::mpi3::prepareDcmd(dcmd.packet, dcmd.frame.span(), opcode);
        return dcmd;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(packet) && static_cast<bool>(frame); }
};

// The firmware's time-outs where it marks them valid; the function time-out stands in for the rest.
QX8_CMD_TIMEOUT mergeTimeouts(const QX8_CMD_TIMEOUT &defaults, const QX8_CMD_TIMEOUT &values,
                              const QX8_CMD_TIMEOUT &valid)
{
    QX8_CMD_TIMEOUT merged = defaults;
    merged.header = valid.header;
    merged.mpi3FunctionTimeout =
        valid.mpi3FunctionTimeout != 0 ? values.mpi3FunctionTimeout : defaults.mpi3FunctionTimeout;
    const std::uint16_t fallback = merged.mpi3FunctionTimeout;
    const auto pick = [fallback](std::uint16_t isValid, std::uint16_t value) {
        return isValid != 0 ? value : fallback;
    };
    merged.mpi3TaskMgmtTimeout = pick(valid.mpi3TaskMgmtTimeout, values.mpi3TaskMgmtTimeout);
    merged.mpi3SCSIIOTimeout = pick(valid.mpi3SCSIIOTimeout, values.mpi3SCSIIOTimeout);
    merged.mpi3SMPTimeout = pick(valid.mpi3SMPTimeout, values.mpi3SMPTimeout);
    merged.mpi3MgmtTimeout = pick(valid.mpi3MgmtTimeout, values.mpi3MgmtTimeout);
    merged.mpi3NVMeTimeout = pick(valid.mpi3NVMeTimeout, values.mpi3NVMeTimeout);
    return merged;
}

void logTimeouts(const char *format, const QX8_CMD_TIMEOUT &t, const char *site)
{
    DEBUG_LOG(kLogDetail, format, site, t.mpi3FunctionTimeout, t.mpi3MgmtTimeout, t.mpi3NVMeTimeout,
              t.mpi3SCSIIOTimeout, t.mpi3SMPTimeout, t.mpi3TaskMgmtTimeout);
}

// True when the controller's static information says that it can tell its time-outs.
bool supportsTimeoutInfo(QX8_CTRL &ctrl, std::uint32_t &status, const char *site)
{
    DcmdPacket dcmd = DcmdPacket::build(ctrl.m_id, ZR8_DCMD_CTRL_INFO_GET, 3, site);
    vh8::Buffer info = vh8::Buffer::allocate(kCtrlStaticInfoSize);
    if (!dcmd || !info) {
        DEBUG_LOG(kLogError, "%s: [pLocalLcp] memory allocation failed", site);
        status = QX8_ERR_MEM_ALLOC_FAILED;
        return false;
    }
    dcmd.packet.attach(2, info.span(), QX8_DATA_FLAG_OUT);
    if (sendDCMD(dcmd.packet.get()) != 0 || dcmdFirmwareStatus(*dcmd.packet.get()) != 0) {
        return false;
    }
    const std::uint8_t infoStatus = headerStatus(info.span());
    DEBUG_LOG(kLogDetail, "%s: staticCtrlInfo.header.info.status : 0x%x", site, infoStatus);
    if (infoStatus != QX8_STATUS_COMPLETE) {
        return false;
    }
    const bool supported = (info.data()[kStaticInfoOperationsByte] & kSupportCmdTimeoutInfoBit) != 0;
    DEBUG_LOG(kLogDetail, "%s: staticCtrlInfo.adapterOperations.supportCMDTimeoutInfo=%d", site, supported ? 1 : 0);
    return supported;
}

// Reads the full per-command array and keeps it when it came complete.
std::uint32_t replaceTimeoutArray(QX8_CTRL &ctrl, DcmdPacket &dcmd, std::uint16_t available, const char *site)
{
    const std::uint32_t size = 16u * available + sizeof(QX8_ARRAY_HEADER);
    vh8::Buffer array = vh8::Buffer::allocate(size);
    if (!array) {
        DEBUG_LOG(kLogError, "%s: [pDcmdCmdTimeoutArry] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_LIB_CMD_PARAM &packet = *dcmd.packet.get();
    std::memset(static_cast<void *>(&packet.cmdRsp), 0, sizeof packet.cmdRsp);
    dcmd.packet.attach(2, nullptr, 0, QX8_DATA_FLAG_OUT);
    dcmd.packet.attach(3, nullptr, 0, QX8_DATA_FLAG_OUT);
    dcmd.packet.attach(4, array.span(), QX8_DATA_FLAG_OUT);
    if (sendDCMDPassthru(&packet) != 0 || dcmdFirmwareStatus(packet) != 0) {
        return 0;
    }
    const auto header = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(array.span());
    DEBUG_LOG(kLogDetail, "%s: pDcmdCmdTimeoutArry->arrayHeader.info.status=0x%x", site, header.info.status);
    if (header.info.status != QX8_STATUS_COMPLETE) {
        return 0;
    }
    DEBUG_LOG(kLogTrace,
              "%s: pDcmdCmdTimeoutArry->arrayHeader.availableNumberOfElements=0x%x, "
              "pDcmdCmdTimeoutArry->arrayHeader.numberOfArrayElements=0x%x",
              site, header.availableNumberOfElements, header.numberOfArrayElements);
    const vh8::ScopedLock lock{ctrl.dcmdTimeoutArryMutex, kTimeoutArrayLockTexts, site};
    vh8::freeAllocation(ctrl.pDcmdCmdTimeoutArry);
    ctrl.pDcmdCmdTimeoutArry = static_cast<ZR8_DCMD_TIMEOUT_INFO_ARRAY *>(static_cast<void *>(array.release()));
    ctrl.dcmdTimeoutArrySize = size;
    return 0;
}

// Steps 4-6: the firmware's time-outs into `working`, and its per-command array into the record.
std::uint32_t readFirmwareTimeouts(QX8_CTRL &ctrl, QX8_CMD_TIMEOUT &working, const char *site)
{
    DcmdPacket dcmd = DcmdPacket::build(ctrl.m_id, ZR8_DCMD_CMD_TIMEOUT_INFO_GET, 5, site);
    vh8::Buffer values = vh8::Buffer::allocate(kTimeoutRecordSize);
    vh8::Buffer valid = vh8::Buffer::allocate(kTimeoutRecordSize);
    vh8::Buffer arrayHeader = vh8::Buffer::allocate(kTimeoutRecordSize);
    if (!dcmd || !values || !valid || !arrayHeader) {
        DEBUG_LOG(kLogError, "%s: [pLocalLcp] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    dcmd.packet.attach(2, values.span(), QX8_DATA_FLAG_OUT);
    dcmd.packet.attach(3, valid.span(), QX8_DATA_FLAG_OUT);
    dcmd.packet.attach(4, arrayHeader.span(), QX8_DATA_FLAG_OUT);
    if (sendDCMDPassthru(dcmd.packet.get()) != 0 || dcmdFirmwareStatus(*dcmd.packet.get()) != 0) {
        return 0;
    }
    const auto fwValues = vh8::loadZeroExtended<QX8_CMD_TIMEOUT>(values.span());
    const auto fwValid = vh8::loadZeroExtended<QX8_CMD_TIMEOUT>(valid.span());
    DEBUG_LOG(kLogDetail, "%s: cmdTimeoutBitmap.header.info.status : 0x%x", site, fwValid.header.info.status);
    logTimeouts("%s: cmdTimeoutValue mpi3FUNCTimeout:0x%x mpi3MgmtTimeout:0x%x, mpi3NVMeTimeout:0x%x, "
                "mpi3SCSIIOTimeout:0x%x, mpi3SMPTimeout:0x%x,mpi3TaskMgmtTimeout:0x%x",
                fwValues, site);
    if (fwValid.header.info.status == QX8_STATUS_COMPLETE) {
        working = mergeTimeouts(ctrl.defaultCmdTimeout, fwValues, fwValid);
    }
    const auto header = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(arrayHeader.span());
    DEBUG_LOG(kLogDetail, "%s: _dcmdCmdTimeoutArry.arrayHeader.info.status : 0x%x", site, header.info.status);
    if (header.info.status != QX8_STATUS_COMPLETE || header.availableNumberOfElements == 0) {
        return 0;
    }
    DEBUG_LOG(kLogDetail,
              "%s: timeoutInfoArrySize:0x%x _dcmdCmdTimeoutArry.arrayHeader.availableNumberOfElements=0x%x, "
              "_dcmdCmdTimeoutArry.arrayHeader.numberOfArrayElements=0x%x",
              site, 16u * header.availableNumberOfElements + 8u, header.availableNumberOfElements,
              header.numberOfArrayElements);
    return replaceTimeoutArray(ctrl, dcmd, header.availableNumberOfElements, site);
}

} // namespace

extern "C" {

uint32_t getStaticControllerInfo(uint32_t ctrlId, uint8_t *pCtrlStaticInfo, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "getStaticControllerInfo";
    DcmdPacket dcmd = DcmdPacket::build(ctrlId, ZR8_DCMD_CTRL_INFO_GET, 3, site);
    if (!dcmd) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    dcmd.packet.attach(2, pCtrlStaticInfo, kCtrlStaticInfoSize, QX8_DATA_FLAG_OUT);
    QX8_LIB_CMD_PARAM &packet = *dcmd.packet.get();
    uint32_t status = sendDCMD(&packet);
    const std::uint16_t fwStatus = dcmdFirmwareStatus(packet);
    if (fwStatus != 0) {
        status = fwStatus;
        std::memcpy(static_cast<void *>(pCmdRsp), &packet.cmdRsp, sizeof packet.cmdRsp);
    }
    if (status == 0) {
        const vh8::Bytes info{pCtrlStaticInfo, kCtrlStaticInfoSize};
        const std::uint8_t devFunc = info[kStaticInfoDevFuncByte];
        DEBUG_LOG(kLogDetail, "%s: bus: %x, device: %x, function: %x, vendorId = %x, devId = %x", site,
                  info[kStaticInfoBusByte], devFunc & 0x1Fu, devFunc >> 5,
                  vh8::loadZeroExtended<std::uint16_t>(info, kStaticInfoVendorOffset),
                  vh8::loadZeroExtended<std::uint16_t>(info, kStaticInfoDeviceOffset));
    } else {
        DEBUG_LOG(kLogError, "%s: sendDCMD (ZR8_DCMD_CTRL_INFO_GET) failed with nRetValue 0x%x fwStatus 0x%x", site,
                  status, fwStatus);
    }
    DEBUG_LOG(kLogDetail, "%s: Exit %d", site, static_cast<int>(status));
    return status;
}

uint32_t isCtrlResetAllowed(QX8_CTRL *pCtrl)
{
    static constexpr const char *site = "isCtrlResetAllowed";
    if (pCtrl == nullptr) {
        return 0; // not allowed, as on any failure
    }
    DcmdPacket dcmd = DcmdPacket::build(pCtrl->m_id, ZR8_DCMD_CTRL_PROPERTIES_GET, 3, site);
    if (!dcmd) {
        return 0;
    }
    vh8::Buffer properties = vh8::Buffer::allocate(kCtrlStaticInfoSize);
    if (!properties) {
        DEBUG_LOG(kLogError, "%s: [pLocalCtrlStaticInfo] memory allocation failed", site);
        return 0;
    }
    dcmd.packet.attach(2, properties.data(), kCtrlPropertiesSize, QX8_DATA_FLAG_OUT);
    const uint32_t status = sendDCMD(dcmd.packet.get());
    const std::uint16_t fwStatus = dcmdFirmwareStatus(*dcmd.packet.get());
    uint32_t allowed = 0;
    if (status != 0 || fwStatus != 0) {
        DEBUG_LOG(kLogError, "%s: sendDCMD (ZR8_DCMD_CTRL_PROPERTIES_GET) failed with nRetValue 0x%x fwStatus 0x%x",
                  site, status, fwStatus);
    } else {
        const std::uint8_t bits = properties.data()[kPropertiesResetByte];
        DEBUG_LOG(kLogDetail, "%s: all: %d, Auto: %d", site, (bits & kResetAllBit) != 0 ? 1 : 0,
                  (bits & kAutoResetBit) != 0 ? 1 : 0);
        allowed = (bits & (kResetAllBit | kAutoResetBit)) == 0 ? 1 : 0;
    }
    DEBUG_LOG(kLogDetail, "%s: Exit %d", site, static_cast<int>(allowed));
    return allowed;
}

uint32_t updateCommandResponseTimeouts(QX8_CTRL **ppCtrl)
{
    static constexpr const char *site = "updateCommandResponseTimeouts";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    QX8_CTRL &ctrl = **ppCtrl;
    QX8_CMD_TIMEOUT working = ctrl.defaultCmdTimeout;
    uint32_t status = 0;
    if (!supportsTimeoutInfo(ctrl, status, site)) {
        return status;
    }
    status = readFirmwareTimeouts(ctrl, working, site);
    if (status != 0) {
        return status;
    }
    ctrl.cmdTimeout = working;
    logTimeouts("%s: pCtrl mpi3FUNCTimeout:0x%x mpi3MgmtTimeout:0x%x, mpi3NVMeTimeout:0x%x, mpi3SCSIIOTimeout:0x%x, "
                "mpi3SMPTimeout:0x%x,mpi3TaskMgmtTimeout:0x%x",
                working, site);
    DEBUG_LOG(kLogTrace, "%s: Exit retVal 0x%x", site, status);
    return 0;
}

} // extern "C"

namespace vh8::mpi3
{

void prepareDcmd(InternalPacket &packet, MutableBytes frame, std::uint32_t opcode) noexcept
{
    QX8_API_HEADER header{};
    setAPIHeader(&header, 0, static_cast<std::uint32_t>(frame.size()));
    (void)store(frame, header);
    (void)store(frame, opcode, offsetof(QX8_DCMD_PASSTHRU_T, opcode));
    packet.attach(0, frame, QX8_DATA_FLAG_IN);
    packet.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
}

} // namespace vh8::mpi3
