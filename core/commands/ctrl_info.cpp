// Commands 269 and 270, and the exported helpers around the controller list.
#include "core/commands/ctrl_info.h"

#include <algorithm>
#include <cstring>

#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/print_strings.h"
#include "mpi3/ctrl_dcmds.h"
#include "mpi3/ioc_facts.h"
#include "mpi3/requests.h"
#include "transport/link/carriage.h"
#include "vornhold8/controllers.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint32_t kPrintStringPacketBuffers = 1;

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
    if (pWorkingList == nullptr || pCtrlList == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    stableReorder(count, pWorkingList, pCtrlList, bySegment);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return 0;
}

uint32_t SortCtrlListBasedOnBDF(QX8_CTRL_LIST *pCtrlList)
{
    static constexpr const char *site = "SortCtrlListBasedOnBDF";
    if (pCtrlList == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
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
    if (pAdapterInfo == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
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
