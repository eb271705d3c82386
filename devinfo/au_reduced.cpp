// The reduced allocation-unit answer, for a drive whose information the firmware declines to give:
// the drive's interface from its device page, its LUNs from REPORT LUNS, each LUN's size from READ
// CAPACITY, and the per-unit INQUIRY and identify data.
#include <algorithm>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/au_answer.h"
#include "devinfo/au_fill.h"
#include "devinfo/au_info.h"
#include "devinfo/internal_pass.h"
#include "vornhold8/status.h"

namespace
{

using namespace vh8::au;
using vh8::Buffer;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::PacketBuffers;
using vh8::writeArrayHeader;

// The reduced answer's references and size fields, one per LUN of the drive.
struct ReducedUnits {
    Buffer refs, infos, bitmaps;
};

std::uint32_t reducedLuns(vh8::Drive &drive, std::uint16_t pid, QX8_CMD_RSP &rsp, QX8_SCSI_CMD_STAT &stat, Buffer &list,
                          std::uint16_t &count, std::uint32_t &last)
{
    static constexpr const char *site = "fillLimitedPDAUInfoForNSPF";
    // One REPORT LUNS into a list of `bytes`; false when the list cannot be allocated.
    const auto ask = [&](std::size_t bytes) {
        list = Buffer::allocate(bytes);
        if (!list) {
            DEBUG_LOG(kLogError, "%s: [pBuf] Memory allocation failed", site);
            return false;
        }
        last = drive.reportLuns(pid, list.span(), count, &rsp);
        (void)vh8::recordOutcome(stat, last, "%s: reportLunsScsiCmd failed retVal 0x%x", site);
        return true;
    };
    if (!ask(16)) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    count = std::min(count, kMaxUnits);
    if (count > 1) {
        const std::uint16_t first = count;
        if (!ask(kLunEntry * (first + 1u))) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        // The second answer's count never passes the list sized by the first.
        count = std::min(count, first);
    } else {
        count = std::min<std::uint16_t>(count, 1);
    }
    DEBUG_LOG(kLogDetail, "%s: final lunCount=%d", site, count);
    return 0;
}

void copyReduced(PacketBuffers &buffers, std::uint32_t index, Buffer &array, std::uint16_t n, std::size_t size,
                 const char *title)
{
    if (!buffers.present(index)) {
        return;
    }
    writeArrayHeader(array.span(), QX8_STATUS_COMPLETE, n, n, static_cast<std::uint16_t>(size));
    copyArray(buffers, index, array.span(), size, title);
}

} // namespace

namespace vh8
{

std::uint32_t answerReducedAuInfo(QX8_LIB_CMD_PARAM &packet, Drive &drive, std::uint16_t pid)
{
    static constexpr const char *site = "fillLimitedPDAUInfoForNSPF";
    DEBUG_LOG(kLogTrace, "%s: Entry with nPersistentId:%d", site, pid);
    QX8_SCSI_CMD_STAT stat{};
    std::uint8_t interfaceType = QX8_INTERFACE_NONE;
    std::uint32_t last = drive.interfaceType(pid, interfaceType, packet.cmdRsp);
    DEBUG_LOG(kLogDetail, "%s: Interface type:%d", site, interfaceType);
    (void)vh8::recordOutcome(stat, last, "%s: fireSCSIModeSense failed retVal 0x%x", site);
    Buffer list;
    std::uint16_t n = 0;
    if (const std::uint32_t status = reducedLuns(drive, pid, packet.cmdRsp, stat, list, n, last); status != 0) {
        return packet.cmdRsp.QXStatus = status;
    }
    if (n == 0) {
        fillPDAUInfoActualBuffersForLUNZero(packet);
        reportScsiCmdStat(stat, packet.cmdRsp);
        return last;
    }
    ReducedUnits units{Buffer::allocate(kRefSize * n + kHeader), {}, {}};
    if (!units.refs) {
        DEBUG_LOG(kLogError, "%s: [pTempPDAURefArray] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    units.infos = Buffer::allocate(kInfoSize * n + kHeader);
    if (!units.infos) {
        DEBUG_LOG(kLogError, "%s: [pLocalPDAUInfoArray] memory allocation failed", site);
        return packet.cmdRsp.QXStatus = QX8_ERR_MEM_ALLOC_FAILED;
    }
    units.bitmaps = Buffer::allocate(kInfoSize * n + kHeader);
    if (!units.bitmaps) {
        DEBUG_LOG(kLogError, "%s: [pLocalBmpPDAUInfoArray] memory allocation failed", site);
        return packet.cmdRsp.QXStatus = QX8_ERR_MEM_ALLOC_FAILED;
    }
    for (std::size_t i = 0; i < n; ++i) {
        ZR8_PD_AU_REF ref{};
        ref.persistentId = pid;
        ref.lun = loadZeroExtended<std::uint64_t>(list.span(), kLunEntry * (i + 1));
        ref.nsId = interfaceType == QX8_INTERFACE_NVME ? namespaceOfLun(ref.lun) : 0;
        (void)store(units.refs.span(), ref, kHeader + kRefSize * i);
        ZR8_PD_AU_INFO info{};
        ZR8_PD_AU_INFO bitmap{};
        info.interfaceType = interfaceType;
        // A type that the drive's page did not give is not a field the answer filled.
        bitmap.interfaceType = interfaceType != QX8_INTERFACE_NONE ? 0xFF : 0;
        Capacity capacity{};
        last = drive.readCapacity(pid, ref.lun, capacity, nullptr, &packet.cmdRsp);
        if (last == 0) {
            DEBUG_LOG(kLogDetail,
                      "%s: nPersistentId 0x%x, statRawSize 0x%llx, statUserDataBlockSize 0x%x, "
                      "statEmulatedBlockSize 0x%x, pTempPDAURef->lun 0x%llx",
                      site, pid, static_cast<unsigned long long>(capacity.blocks), capacity.blockLength,
                      capacity.exponent, static_cast<unsigned long long>(ref.lun));
            info.statRawSize = capacity.blocks;
            info.statUserDataBlockSize = static_cast<std::uint16_t>(capacity.blockLength);
            bitmap.statRawSize = UINT64_MAX;
            bitmap.statUserDataBlockSize = 0xFFFF;
            setAPIHeader(&info.header, QX8_STATUS_COMPLETE, kInfoSize);
            setAPIHeader(&bitmap.header, QX8_STATUS_COMPLETE, kInfoSize);
        }
        (void)vh8::recordOutcome(stat, last, "%s: fireReadCapacity failed retVal 0x%x", site);
        (void)store(units.infos.span(), info, kHeader + kInfoSize * i);
        (void)store(units.bitmaps.span(), bitmap, kHeader + kInfoSize * i);
    }
    PacketBuffers buffers{packet};
    copyReduced(buffers, kRefs, units.refs, n, kRefSize, "ReducedInfo: pActualPDAURefArray");
    copyReduced(buffers, kInfos, units.infos, n, kInfoSize, "ReducedInfo: pActualPDAUInfoArray");
    copyReduced(buffers, kPopulated, units.bitmaps, n, kInfoSize, "ReducedInfo: pActualPopulatedBmpPDAUInfoArray");
    // The fillers see the references only through the header that buffer 2 gave them.
    if (!buffers.present(kRefs)) {
        writeArrayHeader(units.refs.span(), 0, 0, 0, kRefSize);
    }
    for (const std::uint32_t index : {kInquiry, kIdentify}) {
        if (buffers.present(index) && buffers.present(kSizes)) {
            QX8_ARRAY_HEADER header = loadZeroExtended<QX8_ARRAY_HEADER>(buffers.bytes(index));
            header.info.status = QX8_STATUS_NOT_USED;
            (void)store(buffers.bytes(index), header);
        }
    }
    // The device identification pages are not asked for on this road: buffer 7 stays as it came.
    const std::uint32_t filled =
        fillPerUnitData(packet, drive, pid, interfaceType, false, units.refs.span(), false, PerUnitRoad::reduced);
    reportScsiCmdStat(stat, packet.cmdRsp);
    return filled == QX8_ERR_MEM_ALLOC_FAILED ? filled : last;
}

} // namespace vh8

extern "C" uint32_t fillLimitedPDAUInfoForNSPF(QX8_LIB_CMD_PARAM *plcp, uint32_t ctrlId, uint16_t persistentId)
{
    if (plcp == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    vh8::IssuedDrive drive{ctrlId, plcp->oemBufferAddress};
    return vh8::answerReducedAuInfo(*plcp, drive, persistentId);
}
