// What the library reads about a controller through direct commands (static information, reset
// permission, command time-outs), commands 269 and 270, and the exported helpers around the list.
#include "core/commands/ctrl_info.h"

#include <algorithm>
#include <cstring>

#include "core/commands/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "mpi3/ioc_facts.h"
#include "mpi3/requests.h"
#include "transport/link/carriage.h"
#include "transport/supervision/event_calls.h"
#include "vornhold8/controllers.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint32_t kDcmdFrameSize = 112;
constexpr std::size_t kDcmdOpcodeOffset = 8;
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
constexpr std::uint32_t kPrintStringPacketBuffers = 1;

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
        dcmd.frame = vh8::Buffer::allocate(kDcmdFrameSize);
        if (!dcmd.frame) {
            DEBUG_LOG(kLogError, "%s: [pQxDcmdPassthru] memory allocation failed", site);
            return dcmd;
        }
        QX8_API_HEADER header{};
        setAPIHeader(&header, 0, kDcmdFrameSize);
        header.info.type = QX8_HEADER_TYPE_API;
        (void)vh8::store(dcmd.frame.span(), header);
        (void)vh8::store(dcmd.frame.span(), opcode, kDcmdOpcodeOffset);
        dcmd.packet.attach(0, dcmd.frame.span(), QX8_DATA_FLAG_IN);
        dcmd.packet.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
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

struct SortKey {
    std::uint32_t position;
    QX8_BDF_CTRL_ENTRY bdf;
};

std::uint32_t entryCtrlId(const QX8_CTRL_LIST_ENTRY &entry)
{
    return entry.ctrlId[0] | (std::uint32_t{entry.ctrlId[1]} << 8) | (std::uint32_t{entry.ctrlId[2]} << 16);
}

vh8::MutableBytes listBytes(QX8_CTRL_LIST *pCtrlList, std::uint32_t count)
{
    return {reinterpret_cast<std::uint8_t *>(pCtrlList),
            sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_CTRL_LIST_ENTRY) * count};
}

// Reorders the entries with valid ids, stably by `less`; entries without a record keep their place.
template <class Less>
void stableReorder(std::uint32_t count, QX8_BDF_CTRL_ENTRY *working, QX8_CTRL_LIST *pCtrlList, Less less)
{
    const vh8::MutableBytes bytes = listBytes(pCtrlList, count);
    vh8::Buffer entries = vh8::Buffer::allocate(sizeof(QX8_CTRL_LIST_ENTRY) * count);
    vh8::Buffer keys = vh8::Buffer::allocate(sizeof(SortKey) * count);
    if (!entries || !keys) {
        return;
    }
    auto *key = static_cast<SortKey *>(static_cast<void *>(keys.data()));
    std::uint32_t valid = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (working[i].ctrlID != QX8_INVALID_CTRL_ID) {
            key[valid++] = {i, working[i]};
        }
    }
    std::stable_sort(key, key + valid, [&](const SortKey &a, const SortKey &b) { return less(a.bdf, b.bdf); });
    std::memcpy(entries.data(), bytes.data() + sizeof(QX8_ARRAY_HEADER), entries.size());
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (working[i].ctrlID == QX8_INVALID_CTRL_ID) {
            continue;
        }
        const SortKey &from = key[next++];
        std::memcpy(bytes.data() + sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_CTRL_LIST_ENTRY) * i,
                    entries.data() + sizeof(QX8_CTRL_LIST_ENTRY) * from.position, sizeof(QX8_CTRL_LIST_ENTRY));
        working[i] = from.bdf;
    }
}

bool bySegment(const QX8_BDF_CTRL_ENTRY &a, const QX8_BDF_CTRL_ENTRY &b)
{
    return a.segmentNo < b.segmentNo;
}

bool byLocation(const QX8_BDF_CTRL_ENTRY &a, const QX8_BDF_CTRL_ENTRY &b)
{
    const auto key = [](const QX8_BDF_CTRL_ENTRY &e) {
        return (std::uint32_t{e.segmentNo} << 24) | (std::uint32_t{e.bus} << 16) | (std::uint32_t{e.device} << 8) |
               e.function;
    };
    return key(a) < key(b);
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

uint32_t getIOCChangeCount(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getIOCChangeCount";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::PacketBuffers buffers{packet};
    uint32_t status = 0;
    if (buffers.count() == 0) {
        status = QX8_ERR_INVALID_NUM_DATA_BUFS;
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site,
                  static_cast<int>(buffers.count()), status);
        return vh8::answer(packet, status);
    }
    if (!buffers.present(0)) {
        status = QX8_ERR_INVALID_DATA_BUFFER;
        DEBUG_LOG(kLogError, "%s: Invalid databuf[0], plcp->cmdRsp.QXStatus=0x%x", site, status);
        return vh8::answer(packet, status);
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_OUT) {
        status = QX8_ERR_INVALID_DATA_FLAG;
        DEBUG_LOG(kLogError, "%s: Invalid databuf[0] flag , plcp->cmdRsp.QXStatus=0x%x", site, status);
        return vh8::answer(packet, status);
    }
    if (isCtrlIdValid(packet.ctrlId) == 0) {
        DEBUG_LOG(kLogError, "%s: Exit status 0x%x", site, QX8_ERR_INVALID_CTRL);
        return vh8::answer(packet, QX8_ERR_INVALID_CTRL);
    }
    std::uint16_t changeCount = 0;
    status = getIOCChangeCountFunc(packet.ctrlId, &changeCount, packet.oemBufferAddress);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCChangeCountFunc Failed , status=0x%x", site, status);
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
        status = QX8_ERR_CHANGE_COUNT_FAILED;
    } else {
        const std::size_t copied = vh8::copyBounded(buffers.bytes(0), vh8::bytesOf(changeCount));
        buffers.setStatus(0, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
    }
    buffers.publishCount();
    buffers.clearFrom(1);
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return vh8::answer(packet, status);
}

uint32_t refreshCtrlCache(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "refreshCtrlCache";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::Buffer facts = vh8::Buffer::allocate(sizeof(MPI3_IOC_FACTS_DATA));
    if (!facts) {
        DEBUG_LOG(kLogError, "%s: [pIOCFactsData] Memory Alloc failed", site);
        return vh8::answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    const vh8::ControllerRef ctrl = vh8::ControllerRef::find(packet.ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid Controller ctrlID=0x%x", site, packet.ctrlId);
        return vh8::answer(packet, QX8_ERR_INVALID_CTRL);
    }
    uint32_t status = 0;
    uint32_t stepStatus = getIOCFacts(packet.ctrlId, facts.data(), packet.oemBufferAddress, &packet.cmdRsp);
    if (stepStatus != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed retVal=0x%x", site, stepStatus);
        status = QX8_ERR_REFRESH_IOC_FACTS_FAILED;
    } else {
        const auto data = vh8::loadZeroExtended<MPI3_IOC_FACTS_DATA>(facts.span());
        ctrl->replyFrameSize = data.ReplyFrameSize;
        setCtrlAdapterMode(ctrl.get(), data.Flags & kIocFactsPersonalityMask);
        ctrl->requestFrameSize = data.IOCRequestFrameSize;
    }
    QX8_CTRL *pCtrl = ctrl.get();
    stepStatus = updateCommandResponseTimeouts(&pCtrl);
    if (stepStatus != 0) {
        DEBUG_LOG(kLogError, "%s: updateCommandResponseTimeouts failed retVal=0x%x", site, stepStatus);
        status = status != 0 ? status : QX8_ERR_REFRESH_TIMEOUTS_FAILED;
    }
    if (gQX8Debug.buildPrintStringTable != 0) {
        vh8::InternalPacket strings = vh8::InternalPacket::allocate(packet.ctrlId, kPrintStringPacketBuffers);
        stepStatus = strings ? refreshPrintStringsTable(strings.get()) : QX8_ERR_MEM_ALLOC_FAILED;
        if (stepStatus != 0) {
            DEBUG_LOG(kLogError, "%s: refreshPrintStringsTable failed retVal=0x%x", site, stepStatus);
            status = status != 0 ? status : QX8_ERR_REFRESH_PRINT_STRINGS_FAILED;
        }
    }
    std::memset(static_cast<void *>(&packet.cmdRsp), 0, sizeof packet.cmdRsp);
    return vh8::answer(packet, status);
}

uint32_t SortCtrlListBasedOnSegmentNo(uint32_t count, QX8_BDF_CTRL_ENTRY *pWorkingList, QX8_CTRL_LIST *pCtrlList)
{
    static constexpr const char *site = "SortCtrlListBasedOnSegmentNo";
    DEBUG_LOG(kLogTrace, "%s: Entry:ctrlCount = %d", site, static_cast<int>(count));
    stableReorder(count, pWorkingList, pCtrlList, bySegment);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return 0;
}

uint32_t SortCtrlListBasedOnBDF(QX8_CTRL_LIST *pCtrlList)
{
    static constexpr const char *site = "SortCtrlListBasedOnBDF";
    const auto header = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(listBytes(pCtrlList, 0));
    const uint32_t count = header.numberOfArrayElements;
    DEBUG_LOG(kLogTrace, "%s: Entry:ctrlCount = %d", site, static_cast<int>(count));
    if (count <= 1) {
        return 0;
    }
    vh8::Buffer working = vh8::Buffer::allocate(sizeof(QX8_BDF_CTRL_ENTRY) * count);
    if (!working) {
        DEBUG_LOG(kLogError, "%s: [tempBDFCtrlList] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    auto *bdf = static_cast<QX8_BDF_CTRL_ENTRY *>(static_cast<void *>(working.data()));
    const vh8::MutableBytes bytes = listBytes(pCtrlList, count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto entry = vh8::loadZeroExtended<QX8_CTRL_LIST_ENTRY>(bytes, sizeof(QX8_ARRAY_HEADER) +
                                                                                 sizeof(QX8_CTRL_LIST_ENTRY) * i);
        const std::uint32_t ctrlId = entryCtrlId(entry);
        const vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
        bdf[i] = ctrl ? QX8_BDF_CTRL_ENTRY{ctrlId, ctrl->bus, ctrl->device, ctrl->function, ctrl->segment}
                      : QX8_BDF_CTRL_ENTRY{QX8_INVALID_CTRL_ID, 0, 0, 0, 0};
        DEBUG_LOG(kLogDetail, "%s: id = %d,bus=%d,dev=%d,func=%d,segmentNo=%d", site, static_cast<int>(bdf[i].ctrlID),
                  bdf[i].bus, bdf[i].device, bdf[i].function, bdf[i].segmentNo);
    }
    (void)SortCtrlListBasedOnSegmentNo(count, bdf, pCtrlList);
    stableReorder(count, bdf, pCtrlList, byLocation);
    DEBUG_LOG(kLogTrace, "%s: Final Controller list/Bus after sort", site);
    for (uint32_t i = 0; i < count; ++i) {
        DEBUG_LOG(kLogDetail,
                  "%s: tempBDFCtrlList->ctrlInfoArray[i].ctrlID = %d,tempBDFCtrlList->ctrlInfoArray[i].segmentNo = "
                  "%d, tempBDFCtrlList->ctrlInfoArray[i].bus = %d ",
                  site, static_cast<int>(bdf[i].ctrlID), bdf[i].segmentNo, bdf[i].bus);
    }
    return 0;
}

uint32_t getQX8NVMeAdapterInfo(uint32_t ctrlId, uint8_t *pAdapterInfo)
{
    static constexpr const char *site = "getQX8NVMeAdapterInfo";
    DEBUG_LOG(kLogTrace, "%s: Entry ctrlId=%d", site, static_cast<int>(ctrlId));
    constexpr struct {
        std::size_t offset;
        std::uint32_t value;
    } kFields[] = {{0, 1}, {8, 182}, {36, 1}};
    for (const auto &field : kFields) {
        std::memcpy(pAdapterInfo + field.offset, &field.value, sizeof field.value);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal 0x%x", site, 0u);
    return 0;
}

} // extern "C"
