// The controller list (library command 3) and the version banner.
#include <cstring>

#include "core/commands/handlers.h"
#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/ioc_facts.h"
#include "transport/link/carriage.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint16_t kEntrySize = sizeof(QX8_CTRL_LIST_ENTRY);
// The list buffer holds the header and at least one entry.
constexpr vh8::BufferNeeds kCtrlListNeeds{.minimum = sizeof(QX8_ARRAY_HEADER) + kEntrySize,
                                          .flags = QX8_DATA_FLAG_OUT,
                                          .lengthText = "%s: Insufficient length [ctrlListSize:actualSize] [%u:%lu]",
                                          .flagText = "%s: buffer[0] data flag is invalid"};
constexpr std::uint8_t kStateUsable = 3;

void writeListHeader(vh8::MutableBytes out, std::uint16_t available, std::uint16_t number)
{
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, available, number, kEntrySize);
    (void)vh8::store(out, header);
}

void setUnusable(QX8_CTRL &ctrl, QX8_CTRL_LIST_ENTRY &entry)
{
    ctrl.adapterStat.state = 0;
    ctrl.adapterStat.condition = 0;
    entry.adapterStat.state = 0;
    entry.adapterStat.condition = 0;
}

// Raises the outstanding-command count when the controller can be asked right now.
bool admitForFacts(QX8_CTRL &ctrl, QX8_CTRL_LIST_ENTRY &entry, const char *site)
{
    const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
    if (ctrl.ctrlMCTPInfo.oobCtrlState != QX8_OOB_INT_CTRL_STATE_READY || !vh8::belowOutstandingLimitLocked(ctrl)) {
        setUnusable(ctrl, entry);
        return false;
    }
    ++ctrl.ctrlMCTPInfo.maxCmdOutstanding;
    DEBUG_LOG(kLogDetail, "%s: At entry current number of commands for OOB = 0x%x", site,
              ctrl.ctrlMCTPInfo.maxCmdOutstanding);
    return true;
}

// One entry of the list: identity, then state and condition from a fresh IOC facts read. The id is
// the one the record was found by: discovery may mark the record dead meanwhile, under the system
// mutex, which is not held here.
void fillEntry(QX8_LIB_CMD_PARAM &packet, QX8_CTRL &ctrl, std::uint32_t ctrlId, QX8_CTRL_LIST_ENTRY &entry,
               std::uint32_t useCached, vh8::MutableBytes facts, const char *site)
{
    entry.ctrlId[0] = static_cast<std::uint8_t>(ctrlId);
    entry.ctrlId[1] = static_cast<std::uint8_t>(ctrlId >> 8);
    entry.ctrlId[2] = static_cast<std::uint8_t>(ctrlId >> 16);
    entry.libtype = 0;
    if (useCached != 0) {
        DEBUG_LOG(kLogDetail, "%s: 1. pCtrl->adapterStat.condition=0x%x, pCtrl->adapterStat.state=0x%x", site,
                  ctrl.adapterStat.condition, ctrl.adapterStat.state);
    } else {
        (void)getQX8AdapterInfo(ctrlId, 0);
    }
    std::uint8_t recordState = 0;
    {
        // Discovery and recovery set the record's state and condition under this mutex.
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        recordState = ctrl.adapterStat.state;
        entry.adapterStat.state = ctrl.adapterStat.state;
        entry.adapterStat.condition = ctrl.adapterStat.condition;
    }
    if (recordState == 2 || !admitForFacts(ctrl, entry, site)) {
        return;
    }
    std::memset(facts.data(), 0, facts.size());
    // A controller's failed read must not leave its statuses in the list command's own answer.
    QX8_CMD_RSP factsResponse{};
    const std::uint32_t status = getIOCFacts(ctrlId, facts.data(), packet.oemBufferAddress, &factsResponse);
    const auto data = vh8::loadZeroExtended<MPI3_IOC_FACTS_DATA>(facts);
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        if (status == 0) {
            ctrl.adapterStat.state = kStateUsable;
            ctrl.adapterStat.condition =
                vh8::adapterConditionFromExceptions(data.IOCExceptions, ctrl.adapterStat.condition);
            entry.personality = data.Flags & kIocFactsPersonalityMask;
            ctrl.IOCNumber = data.IOCNumber;
            entry.adapterStat.state = ctrl.adapterStat.state;
            entry.adapterStat.condition = ctrl.adapterStat.condition;
        } else {
            setUnusable(ctrl, entry);
        }
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed with %d", site, static_cast<int>(status));
    }
    DEBUG_LOG(kLogError, "%s: pCtrlList Controller state:Condition = %d:%d", site, entry.adapterStat.state,
              entry.adapterStat.condition);
    vh8::lowerOutstanding(ctrl, site);
    if (status == 0) {
        DEBUG_LOG(kLogError, "%s: 2. pCtrlList Controller state:Condition = %d:%d", site, entry.adapterStat.state,
                  entry.adapterStat.condition);
    }
}

// The ids of the live controllers, taken in one hold of the system mutex.
std::uint32_t snapshotIds(vh8::Buffer &ids)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    ids = vh8::Buffer::allocate(sizeof(std::uint32_t) * (gQX8System.m_ctrlCount + 1u));
    if (!ids) {
        return 0;
    }
    std::uint32_t count = 0;
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr && count < gQX8System.m_ctrlCount;
         node = node->next) {
        if (node->ctrl.m_id != QX8_INVALID_CTRL_ID) {
            std::memcpy(ids.data() + sizeof(std::uint32_t) * count, &node->ctrl.m_id, sizeof(std::uint32_t));
            ++count;
        }
    }
    return count;
}

} // namespace

extern "C" {

uint32_t printVersions(void)
{
    DEBUG_LOG(kLogDetail, "%s: Library version : %s%s%s%s%s", __func__, "08.", "18", "12.", "00", "00");
    return 0;
}

uint32_t fillCtrlList(QX8_LIB_CMD_PARAM *plcp, uint32_t useCachedStates)
{
    static constexpr const char *site = "fillCtrlList";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (packet.cmdType == QX8_CMD_TYPE_LIBRARY && packet.cmd == QX8_CMD_INIT_LIB) {
        DEBUG_LOG(kLogTrace, "%s: Exit Running in OOB Mode, CTRL LIST buffer is not provided in INIT LIB API", site);
        return 0;
    }
    vh8::PacketBuffers buffers{packet};
    const vh8::MutableBytes out = buffers.bytes(0);
    vh8::Buffer ids;
    const std::uint32_t registered = snapshotIds(ids);
    if (!ids) {
        DEBUG_LOG(kLogError, "%s: [pCtrlList] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (registered == 0) {
        DEBUG_LOG(kLogDetail, "%s: No controllers found", site);
        writeListHeader(out, 0, 0);
        packet.cmdRsp.QXStatus = 0;
        buffers.publishCount();
        buffers.setStatus(0, QX8_STATUS_COMPLETE, sizeof(QX8_ARRAY_HEADER));
        return 0;
    }
    vh8::Buffer facts = vh8::Buffer::allocate(sizeof(MPI3_IOC_FACTS_DATA));
    if (!facts) {
        DEBUG_LOG(kLogError, "%s: [pIOCFactsData] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint32_t room = (buffers.length(0) - sizeof(QX8_ARRAY_HEADER)) / kEntrySize;
    DEBUG_LOG(kLogDetail, "%s: Controllers Discovered = %d, plcp->databuf[0].length = %d", site,
              static_cast<int>(registered), static_cast<int>(buffers.length(0)));
    const auto available = static_cast<std::uint16_t>(registered);
    if (room == 0) {
        DEBUG_LOG(kLogDetail, "%s: Only header requested", site);
        writeListHeader(out, available, 0);
        packet.cmdRsp.QXStatus = 0;
        buffers.setStatus(0, QX8_STATUS_COMPLETE, sizeof(QX8_ARRAY_HEADER));
        return 0;
    }
    DEBUG_LOG(kLogDetail, "%s: pCtrlList->numberofArrayElements=%d, Apps numberOfArrayElements=%d ", site,
              static_cast<int>(registered), static_cast<int>(room));
    // Every registered controller is asked, so that each record's state is fresh; the buffer gets the
    // first of them that fit.
    std::uint32_t entries = 0;
    for (std::uint32_t i = 0; i < registered; ++i) {
        std::uint32_t ctrlId = 0;
        std::memcpy(&ctrlId, ids.data() + sizeof(std::uint32_t) * i, sizeof ctrlId);
        const vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
        if (!ctrl) {
            continue; // gone since the snapshot
        }
        QX8_CTRL_LIST_ENTRY entry{};
        fillEntry(packet, *ctrl.get(), ctrlId, entry, useCachedStates, facts.span(), site);
        DEBUG_LOG(kLogDetail, "%s: [personality:ctrlId:libtype]=[0x%x:0x%x:0x%x]", site, entry.personality, ctrlId,
                  entry.libtype);
        DEBUG_LOG(kLogDetail, "%s: adapterStat [state:condition:[reasonCode[4]]]=[0x%x:0x%x:[0x%x:0x%x:0x%x:0x%x]",
                  site, entry.adapterStat.state, entry.adapterStat.condition, entry.adapterStat.reasonCode[0],
                  entry.adapterStat.reasonCode[1], entry.adapterStat.reasonCode[2], entry.adapterStat.reasonCode[3]);
        if (entries < room) {
            (void)vh8::store(out, entry, sizeof(QX8_ARRAY_HEADER) + std::size_t{kEntrySize} * entries);
        }
        ++entries;
    }
    DEBUG_LOG(kLogDetail, "%s: ctrlIndex=%d, pCtrlList->arrayHeader.availableNumberOfElements=%d ", site,
              static_cast<int>(entries), static_cast<int>(available));
    const std::uint32_t written = std::min(entries, room);
    writeListHeader(out, available, static_cast<std::uint16_t>(written));
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, sizeof(QX8_ARRAY_HEADER) + kEntrySize * written);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return 0;
}

uint32_t getCtrlList(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getCtrlList";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    vh8::PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_NO_DATA_BUFFERS);
        return vh8::answer(packet, QX8_ERR_NO_DATA_BUFFERS);
    }
    if (!buffers.present(0)) {
        return vh8::answer(packet, QX8_ERR_INVALID_DATA_BUFFER);
    }
    std::uint32_t status = vh8::checkLengthThenFlags(buffers, 0, kCtrlListNeeds, site);
    if (status != 0) {
        return vh8::answer(packet, status);
    }
    status = fillCtrlList(plcp, 0);
    if (status != 0) {
        return vh8::answer(packet, status);
    }
    packet.cmdRsp.QXStatus = 0;
    buffers.publishCount();
    buffers.clearFrom(1);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return 0;
}

} // extern "C"
