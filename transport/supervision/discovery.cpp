// Discovery turns the managed endpoints into controller records: it frees dead records, removes the
// controllers whose endpoint is gone once their work drains, and sets up every new controller.
#include "transport/supervision/discovery.h"

#include <chrono>
#include <cstring>

#include "core/state/internal_packet.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/print_strings.h"
#include "events/registrations.h"
#include "mpi3/ctrl_dcmds.h"
#include "mpi3/ioc_facts.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "transport/link/exchange.h"
#include "transport/link/oob_state.h"
#include "transport/supervision/endpoints.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace std::chrono_literals;
using vh8::supervision::kRegLockTexts;

constexpr vh8::LockTexts kSystemLockTexts{"%s: [gQX8System.mutex] acquire Mutex failed mutexRetVal=0x%x",
                                          "%s: [gQX8System.mutex] release Mutex failed mutexRetVal=0x%x"};

constexpr auto kDrainLimit = 50s;
constexpr std::uint32_t kPrintStringPacketBuffers = 2; // 1536 bytes
constexpr std::uint32_t kOneEntryListSize = sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_CTRL_LIST_ENTRY);

// The messages of the two removal walks, which differ only in their texts.
struct DrainTexts {
    const char *drained;
    const char *announced;
    const char *removing;
    const char *removed;
    const char *busy;
    const char *dead;
};

constexpr DrainTexts kMissingTexts{"%s: 2. No Cmd Outstanding, no recovery thread active, no event worker thread",
                                   nullptr,
                                   "%s: 2. Removing ctrl from internal cache",
                                   "%s: 2. Removed ctrl from internal cache",
                                   "%s: 2. maxCmdOutstanding=%d, recoveryThreadInProg=%d, workerThreadInProg=%d",
                                   "%s: 2. setting ctrlID=0x%x as INVALID"};
constexpr DrainTexts kHotRemovalTexts{"%s: 1. No Cmd Outstanding, no recovery thread active, no event worker thread",
                                      "%s: 1. AEN registered, Generate QX8_EVT_CTRL_REMOVED",
                                      "%s: 1. Removing ctrl from internal cache",
                                      nullptr,
                                      "%s: 1. maxCmdOutstanding=%d, recoveryThreadInProg=%d, workerThreadInProg=%d",
                                      "%s: 1. setting ctrlID=0x%x as INVALID oobCtrlState=0x%x"};

std::uint8_t stateOf(QX8_CTRL &ctrl)
{
    const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
    return ctrl.ctrlMCTPInfo.oobCtrlState;
}

// An event is posted while the handler runs; otherwise the handler later posts one event saying
// that controllers were discovered.
void announce(std::uint8_t code, std::uint32_t ctrlId, const char *announcedText = nullptr, const char *site = nullptr)
{
    if (vh8::events::handlerActive()) {
        if (announcedText != nullptr) {
            DEBUG_LOG(kLogDetail, announcedText, site);
        }
        (void)logVornholdEvent(code, ctrlId);
    } else {
        gQX8System.libEventPending.store(1);
    }
}

// State 4 at once: commands are refused from here on, and waits on the controller end.
void markRemoved(QX8_CTRL &ctrl, const char *site)
{
    std::uint8_t previous = 0;
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        DEBUG_LOG(kLogDetail, "%s: notFound: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] acquired", site);
        previous = ctrl.ctrlMCTPInfo.oobCtrlState;
        ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_REMOVED;
    }
    vh8::link::wakeWaiters();
    {
        const vh8::events::RegLock lock{kRegLockTexts, site};
        vh8::events::markDirtyLocked(ctrl.m_id);
    }
    vh8::supervision::postStateChange(ctrl.m_id, previous, QX8_OOB_INT_CTRL_STATE_REMOVED);
}

// Recovery rewrites a node's parameters under the system mutex, so nodes are read under it too.
bool endpointAt(std::uint32_t position, QX8_MCTP_CTRL_NODE &copy)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts};
    const QX8_MCTP_CTRL_NODE *node = system_getMCTPCtrlByPos(&gQX8System.mctpCtrlList, position, nullptr);
    if (node == nullptr) {
        return false;
    }
    copy = *node;
    copy.next = nullptr;
    return true;
}

bool endpointManaged(std::uint32_t pciID, std::uint32_t count, const char *site)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        QX8_MCTP_CTRL_NODE node{};
        if (!endpointAt(i, node)) {
            return false;
        }
        DEBUG_LOG(kLogDetail, "%s: pMCTPCurCtrlNode->mctpCtrl.pciID = 0x%x pCurCtrlNode->ctrl.ctrlMCTPInfo.pciID=0x%x",
                  site, node.mctpCtrl.pciID, pciID);
        if (node.mctpCtrl.pciID == pciID) {
            DEBUG_LOG(kLogDetail, "%s: Found pMCTPCurCtrlNode->mctpCtrl.pciID = 0x%x ", site, pciID);
            return true;
        }
    }
    return false;
}

// Discovery alone links and unlinks records (shut-down waits for it), so it walks the registry by
// its nodes; other threads only find records by id under the system mutex.
void markMissing(std::uint32_t count, const char *site)
{
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        QX8_CTRL &ctrl = node->ctrl;
        if (ctrl.m_id == QX8_INVALID_CTRL_ID) {
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: ctrl node not NULL; gQX8System.mctpCtrlList.count=%d mctpCtrlCount=%d\n", site,
                  static_cast<int>(gQX8System.mctpCtrlList.count), static_cast<int>(count));
        if (!endpointManaged(ctrl.ctrlMCTPInfo.pciID, count, site)) {
            markRemoved(ctrl, site);
        }
    }
}

struct WorkState {
    unsigned outstanding;
    unsigned recovery;
    bool worker;
    bool drained;
};

// Read with the registration mutex held, and the use count under the system mutex.
WorkState workOf(QX8_CTRL &ctrl)
{
    WorkState work{};
    {
        const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts};
        work.drained = vh8::isCtrlDrainedLocked(ctrl);
        const vh8::ScopedLock infoLock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        work.outstanding = ctrl.ctrlMCTPInfo.maxCmdOutstanding;
        work.recovery = ctrl.ctrlMCTPInfo.recoveryThreadInProg;
    }
    work.worker = vh8::events::workerRunningLocked(ctrl.m_id);
    work.drained = work.drained && !work.worker;
    return work;
}

// The record is dead: its id no longer finds it, and a later pass frees it once drained.
void markDeadLocked(QX8_CTRL &ctrl)
{
    vh8::markIdsDead(ctrl);
    if (gQX8System.m_ctrlCount > 0) {
        --gQX8System.m_ctrlCount;
    }
}

// Frees the record when it is still drained in this hold of the system mutex; a record taken up
// again since its work was looked at is left dead for a later pass, without a second event. The
// caller holds the registration mutex, so no worker can start meanwhile.
void removeDrained(QX8_CTRL &ctrl, std::uint32_t ctrlId, const char *site)
{
    const bool worker = vh8::events::workerRunningLocked(ctrlId);
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts, site};
    if (!worker && vh8::isCtrlDrainedLocked(ctrl)) {
        (void)removeSystemCtrl(ctrlId);
    } else {
        markDeadLocked(ctrl);
    }
}

// Waits for one removed controller's work to drain, at most until `deadline`. Returns once the
// record is gone or dead.
void drainOne(QX8_CTRL &ctrl, vh8::clock::Duration deadline, const DrainTexts &texts, const char *site)
{
    const std::uint32_t ctrlId = ctrl.m_id;
    for (;;) {
        bool timeUp = false;
        {
            const vh8::events::RegLock regLock{kRegLockTexts, site};
            const WorkState work = workOf(ctrl);
            if (work.drained) {
                DEBUG_LOG(kLogDetail, texts.drained, site);
                // A callback may unregister; its wait gives up this hold, so the record's work is
                // looked at again before it is freed.
                announce(QX8_EVT_CTRL_REMOVED, ctrlId, texts.announced, site);
                DEBUG_LOG(kLogDetail, texts.removing, site);
                removeDrained(ctrl, ctrlId, site);
                if (texts.removed != nullptr) {
                    DEBUG_LOG(kLogDetail, texts.removed, site);
                }
                return;
            }
            timeUp = vh8::clock::now() > deadline || vh8::link::isClosing();
            if (timeUp) {
                DEBUG_LOG(kLogDetail, texts.busy, site, static_cast<int>(work.outstanding),
                          static_cast<int>(work.recovery), work.worker ? 1 : 0);
                vh8::events::unbindLocked(ctrlId);
            }
        }
        if (timeUp) {
            (void)logVornholdEvent(QX8_EVT_CTRL_REMOVED, ctrlId);
            DEBUG_LOG(kLogDetail, texts.dead, site, ctrlId, static_cast<unsigned>(QX8_OOB_INT_CTRL_STATE_REMOVED));
            const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts, site};
            markDeadLocked(ctrl);
            return;
        }
        sleepInMs(vh8::supervision::kDrainPauseMs);
    }
}

// Removes every removed controller once its work has drained; the 50 seconds count once for the
// whole walk.
void drainRemoved(const DrainTexts &texts, const char *site)
{
    const vh8::clock::Duration deadline = vh8::clock::now() + kDrainLimit;
    QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode;
    while (node != nullptr) {
        QX8_CTRL_NODE *const next = node->next;
        QX8_CTRL &ctrl = node->ctrl;
        if (ctrl.m_id != QX8_INVALID_CTRL_ID && stateOf(ctrl) == QX8_OOB_INT_CTRL_STATE_REMOVED) {
            DEBUG_LOG(kLogDetail, "%s: 2. ctrl node not NULL \n", site);
            drainOne(ctrl, deadline, texts, site);
        }
        node = next;
    }
}

void hotRemoval(const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: Remove all controllers from the system, HOT Removal case", site);
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (node->ctrl.m_id != QX8_INVALID_CTRL_ID) {
            markRemoved(node->ctrl, site);
        }
    }
    drainRemoved(kHotRemovalTexts, site);
    {
        const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts, site};
        if (gQX8System.m_ctrlCount == 0 && gQX8System.m_ctrlEntryCount == 0) {
            DEBUG_LOG(kLogDetail, "%s: setting m_firstCtrlNode to NULL", site);
            gQX8System.m_firstCtrlNode = nullptr;
        }
    }
    gQX8System.m_oobCtrlUniqueID = 0;
    cleanupStaleCtrlEntries();
}

bool alreadyPresent(std::uint32_t pciID, const char *site)
{
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (node->ctrl.m_id != QX8_INVALID_CTRL_ID && node->ctrl.ctrlMCTPInfo.pciID == pciID) {
            DEBUG_LOG(kLogDetail, "%s: Ctrl id=0x%x with pciID=0x%x already present, continue to next device", site,
                      node->ctrl.m_id, pciID);
            return true;
        }
    }
    return false;
}

// Step 1 of set-up: a registered record in state 1, or none.
QX8_CTRL *registerController(const QX8_MCTP_CTRL &endpoint, const char *site)
{
    QX8_CTRL record;
    initializeCtrl(&record);
    DEBUG_LOG(kLogDetail, "%s: Set MCTP Specific Info", site);
    record.handle = endpoint.pciID;
    record.ctrlMCTPInfo.pciID = endpoint.pciID;
    DEBUG_LOG(kLogDetail, "%s: MCTP INFO: Set pciID=0x%x", site, endpoint.pciID);
    record.m_id = gQX8System.m_oobCtrlUniqueID;
    DEBUG_LOG(kLogDetail, "%s: Set m_oobCtrlUniqueID=0x%x", site, record.m_id);
    QX8_CTRL_MCTP_INFO &info = record.ctrlMCTPInfo;
    info.vendorID = endpoint.vendorID;
    info.deviceID = endpoint.deviceID;
    info.subsystemID = endpoint.subsystemID;
    info.subsystemVendorID = endpoint.subsystemVendorID;
    info.keldVdmParams = vh8::supervision::kPreNegotiationParams;
    DEBUG_LOG(kLogDetail, "%s: Add ctrl to system", site);
    QX8_CTRL *pCtrl = nullptr;
    if (addSystemCtrl(&record) == 0) {
        (void)getSystemCtrl(record.m_id, &pCtrl);
    }
    if (pCtrl == nullptr) {
        DEBUG_LOG(kLogDetail, "%s: Adding ctrl failed", site);
        return nullptr;
    }
    DEBUG_LOG(kLogDetail, "%s: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] initialized", site);
    const vh8::ScopedLock lock{pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
    pCtrl->ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_INTERMEDIATE;
    pCtrl->ctrlMCTPInfo.maxCmdOutstanding = 0;
    return pCtrl;
}

// One step of set-up: 0 to go on. A failure hands the controller to recovery; a recovery already
// running (started by an exchange of the step) finishes the set-up beside it.
bool stepFailed(QX8_CTRL &ctrl, std::uint32_t status, const char *site)
{
    if (status != 0) {
        vh8::link::startRecovery(ctrl, status, true, site);
        return true;
    }
    return vh8::link::recoveryRunning(ctrl, site);
}

std::uint32_t resetStep(QX8_CTRL &ctrl, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: Issuing MCTP Reset ", site);
    const std::uint32_t status = mctp_issueReset(ctrl.m_id);
    DEBUG_LOG(kLogDetail, "%s: MCTP Reset status=0x%x", site, status);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: error:mctp_issueReset() status=0x%x, No retries, continue to next endpoint entry",
                  site, status);
    }
    return status;
}

std::uint32_t negotiateStep(QX8_CTRL &ctrl, const QX8_MCTP_CTRL_NODE &node, const char *site)
{
    QX8_MCTP_CTRL_NODE copy = node;
    const std::uint32_t status = negotiateVDMParams(&ctrl, &copy);
    if (status != 0) {
        return status;
    }
    vh8::supervision::storeEndpoint(copy);
    const QX8_CTRL_MCTP_INFO &info = ctrl.ctrlMCTPInfo;
    DEBUG_LOG(kLogDetail,
              "%s: pCtrl params [eventPollIntervalInSec:transportMediumInUse:asyncEventMode] [0x%x:0x%x:0x%x]", site,
              info.eventPollIntervalInSec, info.transportMediumInUse, info.asyncEventMode);
    DEBUG_LOG(kLogDetail,
              "%s: pMCTPCtrl params [asyncCmdMode:asyncEventMode:maxMctpMsgSizeInBytes:transportMedium] "
              "[0x%x:0x%x:0x%x:0x%x]",
              site, copy.mctpCtrl.asyncCmdMode, copy.mctpCtrl.asyncEventMode, copy.mctpCtrl.maxMctpMsgSizeInBytes,
              copy.mctpCtrl.transportMedium);
    return 0;
}

std::uint32_t identityStep(QX8_CTRL &ctrl, const char *site)
{
    std::uint8_t answer[kControllerIdSize] = {};
    const std::uint32_t status = mctp_getControllerID(ctrl.m_id, answer);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: VDM Get Controller ID status=0x%x UUID=%s", site, status,
              vh8::link::uuidText(answer).text);
    vh8::link::keepControllerUuid(ctrl, answer);
    return 0;
}

std::uint32_t factsStep(QX8_CTRL &ctrl, vh8::MutableBytes facts, std::uint32_t position, const char *site)
{
    std::memset(facts.data(), 0, facts.size());
    auto response = vh8::Owned<QX8_CMD_RSP>::allocate();
    if (!response) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint32_t status = getIOCFacts(ctrl.m_id, facts.data(), 0, response.get());
    if (status != 0) {
        return status;
    }
    vh8::supervision::applyIocFacts(ctrl, facts.data(), false);
    DEBUG_LOG(kLogDetail, "%s: GetPortNo=%d, id=0x%X, handle=%d, nMCTPCtrlIdx=%d", site, static_cast<int>(ctrl.portNum),
              ctrl.m_id, static_cast<int>(ctrl.handle), static_cast<int>(position));
    return 0;
}

void setUpController(const QX8_MCTP_CTRL_NODE &node, vh8::MutableBytes facts, std::uint32_t position, const char *site)
{
    QX8_CTRL *pCtrl = registerController(node.mctpCtrl, site);
    if (pCtrl == nullptr) {
        return;
    }
    QX8_CTRL &ctrl = *pCtrl;
    const bool interrupted = stepFailed(ctrl, resetStep(ctrl, site), site) ||
                             stepFailed(ctrl, negotiateStep(ctrl, node, site), site) ||
                             stepFailed(ctrl, identityStep(ctrl, site), site) ||
                             [&] {
                                 if (updateCommandResponseTimeouts(&pCtrl) != 0) {
                                     DEBUG_LOG(kLogDetail, "%s: Returning default timeout values", site);
                                 }
                                 // Its failure is not set-up's, but a recovery it started is.
                                 return vh8::link::recoveryRunning(ctrl, site);
                             }() ||
                             stepFailed(ctrl, factsStep(ctrl, facts, position, site), site) ||
                             (gQX8Debug.buildPrintStringTable != 0 &&
                              stepFailed(ctrl, vh8::supervision::buildPrintStrings(ctrl, site), site));
    if (!interrupted) {
        (void)vh8::supervision::markReady(ctrl, vh8::supervision::ReadyPart::kBoth,
                                          vh8::supervision::IfRemoved::kSetAnyway, site);
    }
    // A controller handed to recovery is announced too; the recovery finishes its set-up.
    announce(QX8_EVT_CTRL_DETECTED, ctrl.m_id);
    ++gQX8System.m_oobCtrlUniqueID;
}

std::uint32_t addNew(std::uint32_t count, vh8::MutableBytes facts, const char *site)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        QX8_MCTP_CTRL_NODE node{};
        if (!endpointAt(i, node)) {
            DEBUG_LOG(kLogError, "%s: Unable to find pMCTPCtrl at position mctpCtrlIdx=0x%x", site, i);
            return QX8_ERR_INVALID_CTRL;
        }
        DEBUG_LOG(kLogDetail, "%s: position=mctpCtrlIdx=0x%x pMCTPCtrl=%p pMCTPCtrl->pciID=0x%x pMCTPCurCtrlNode=%p",
                  site, i, static_cast<void *>(&node.mctpCtrl), node.mctpCtrl.pciID, static_cast<void *>(&node));
        DEBUG_LOG(kLogDetail, "%s: mctpCtrlIdx=0x%x pMCTPCurCtrlNode->mctpCtrl.pciID=0x%x", site, i,
                  node.mctpCtrl.pciID);
        if (!alreadyPresent(node.mctpCtrl.pciID, site)) {
            setUpController(node, facts, i, site);
        }
    }
    return 0;
}

} // namespace

namespace vh8::supervision
{

bool hasRecord(std::uint32_t pciID) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    for (const QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (node->ctrl.m_id != QX8_INVALID_CTRL_ID && node->ctrl.ctrlMCTPInfo.pciID == pciID) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint8_t> markReady(QX8_CTRL &ctrl, ReadyPart part, IfRemoved ifRemoved, const char *site) noexcept
{
    constexpr std::uint8_t kAdapterStateUsable = 3;
    constexpr std::uint16_t kAdapterConditionReady = 4;
    const auto wanted = [part](ReadyPart one) {
        return (static_cast<unsigned>(part) & static_cast<unsigned>(one)) != 0;
    };
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
    const std::uint8_t previous = ctrl.ctrlMCTPInfo.oobCtrlState;
    if (previous == QX8_OOB_INT_CTRL_STATE_REMOVED && ifRemoved == IfRemoved::kKeepRemoved) {
        DEBUG_LOG(kLogDetail, "%s: QX8_OOB_INT_CTRL_STATE_REMOVED [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] released",
                  site);
        return std::nullopt;
    }
    if (wanted(ReadyPart::kAdapter)) {
        ctrl.adapterStat.state = kAdapterStateUsable;
        ctrl.adapterStat.condition = kAdapterConditionReady;
    }
    if (wanted(ReadyPart::kState)) {
        ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_READY;
    }
    return previous;
}

void postStateChange(std::uint32_t ctrlId, std::uint8_t previous, std::uint8_t current) noexcept
{
    (void)logVornholdEvent(QX8_EVT_CTRL_STATE_CHANGE, ctrlId, static_cast<std::uint32_t>(convertOOBCtrlState(previous)),
                           static_cast<std::uint32_t>(convertOOBCtrlState(current)));
}

void applyIocFacts(QX8_CTRL &ctrl, const std::uint8_t *facts, bool withCondition) noexcept
{
    const auto data = vh8::loadZeroExtended<MPI3_IOC_FACTS_DATA>(vh8::Bytes{facts, sizeof(MPI3_IOC_FACTS_DATA)});
    if (withCondition) {
        // The controller list reads the condition under this mutex.
        const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts};
        ctrl.adapterStat.condition = adapterConditionFromExceptions(data.IOCExceptions, ctrl.adapterStat.condition);
    }
    ctrl.replyFrameSize = data.ReplyFrameSize;
    ctrl.requestFrameSize = data.IOCRequestFrameSize;
    setCtrlAdapterMode(&ctrl, data.Flags & kIocFactsPersonalityMask);
}

std::uint32_t buildPrintStrings(QX8_CTRL &ctrl, const char *site) noexcept
{
    InternalPacket packet = InternalPacket::allocate(ctrl.m_id, kPrintStringPacketBuffers);
    Buffer list = Buffer::allocate(kOneEntryListSize);
    if (!packet || !list) {
        DEBUG_LOG(kLogError, "%s: [pQx8lcp] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, 1, 1, sizeof(QX8_CTRL_LIST_ENTRY));
    QX8_CTRL_LIST_ENTRY entry{};
    entry.personality = ctrl.adapterMode;
    entry.ctrlId[0] = static_cast<std::uint8_t>(ctrl.m_id);
    entry.ctrlId[1] = static_cast<std::uint8_t>(ctrl.m_id >> 8);
    entry.ctrlId[2] = static_cast<std::uint8_t>(ctrl.m_id >> 16);
    (void)store(list.span(), header);
    (void)store(list.span(), entry, sizeof header);
    packet.attach(1, list.span(), QX8_DATA_FLAG_IN);
    DEBUG_LOG(kLogDetail, "%s: buildEventPrintStringTable -> pCtrl->m_id=0x%x", site, ctrl.m_id);
    const std::uint32_t status = buildEventPrintStringTable(packet.get(), 0);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: buildEventPrintStringTable() failed, status=0x%x", site, status);
    }
    return status;
}

} // namespace vh8::supervision

extern "C" {

uint32_t discoverCtrlInOOB(void)
{
    static constexpr const char *site = "discoverCtrlInOOB";
    // The facts buffer lives on the stack: a pass that could not get one would leave accepted
    // endpoints without records, and gone ones not removed, until the component's next list.
    std::uint8_t facts[sizeof(MPI3_IOC_FACTS_DATA)] = {};
    const std::uint32_t count = gQX8System.mctpCtrlList.count;
    DEBUG_LOG(kLogDetail, "%s: mctpCtrlCount=%d  Valid Controller Count=%d, m_ctrlEntryCount=%d m_oobCtrlUniqueID=0x%x",
              site, static_cast<int>(count), static_cast<int>(gQX8System.m_ctrlCount),
              static_cast<int>(gQX8System.m_ctrlEntryCount), gQX8System.m_oobCtrlUniqueID);
    cleanupStaleCtrlEntries();
    if (count == 0) {
        hotRemoval(site);
        return 0;
    }
    markMissing(count, site);
    drainRemoved(kMissingTexts, site);
    const std::uint32_t status = addNew(count, vh8::MutableBytes{facts}, site);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit, Controller count=%d, gQX8System.m_oobCtrlUniqueID=0x%x", site,
              static_cast<int>(gQX8System.m_ctrlCount), gQX8System.m_oobCtrlUniqueID);
    return 0;
}

void cleanupStaleCtrlEntries(void)
{
    static constexpr const char *site = "cleanupStaleCtrlEntries";
    const vh8::events::RegLock regLock{kRegLockTexts, site};
    const bool deadWorker = vh8::events::workerRunningLocked(QX8_INVALID_CTRL_ID);
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTexts, site};
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    std::uint32_t position = 0;
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr;) {
        QX8_CTRL_NODE *const next = node->next;
        DEBUG_LOG(kLogDetail, "%s: CtrlNode is !Null", site);
        QX8_CTRL &ctrl = node->ctrl;
        if (ctrl.m_id == QX8_INVALID_CTRL_ID) {
            DEBUG_LOG(kLogDetail, "%s: CtrlNode.ctrl.mid is INVALID", site);
            if (!deadWorker && vh8::isCtrlDrainedLocked(ctrl)) {
                DEBUG_LOG(kLogDetail, "%s: No Cmd Outstanding and no recovery thread active", site);
                DEBUG_LOG(kLogDetail, "%s: Removing ctrl from internal cache", site);
                DEBUG_LOG(kLogDetail,
                          position == 0 ? "%s: HeadNode" : (next == nullptr ? "%s: LastNode" : "%s: MiddleNode"), site);
                (void)removeSystemCtrlByPos(position);
                node = next;
                continue;
            }
            const vh8::ScopedLock infoLock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
            DEBUG_LOG(kLogDetail, "%s: 1. maxCmdOutstanding=%d, recoveryThreadInProg=%d ", site,
                      static_cast<int>(ctrl.ctrlMCTPInfo.maxCmdOutstanding),
                      static_cast<int>(ctrl.ctrlMCTPInfo.recoveryThreadInProg));
        }
        ++position;
        node = next;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
}

} // extern "C"
