// A recovery thread re-initialises a controller's message service: every 5 seconds for about 32
// seconds (the controller busy), then every 60 seconds (unresponsive) until it answers, is removed,
// or the library shuts down.
#include "transport/supervision/recovery.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "mpi3/ctrl_dcmds.h"
#include "mpi3/ioc_facts.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "transport/supervision/discovery.h"
#include "transport/supervision/endpoints.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace std::chrono_literals;

constexpr auto kStageOneLength = 32s;
constexpr auto kStageOnePause = 5s;
constexpr auto kStageTwoPause = 60s;
constexpr auto kJoinPause = 100ms;
// The registration mutex as the halt at the start of a recovery takes it; the resume at its end
// takes it as discovery does.
constexpr vh8::LockTexts kHaltLockTexts{"%s: [gQX8Aen.regMutex] acquireMutex failed, nReturn=0x%x",
                                        "%s: [gQX8Aen.regMutex] releaseMutex failed, mutexRetVal=0x%x"};

// Set at shut-down, cleared at initialisation; read by every recovery thread.
std::atomic<std::uint8_t> gQuitRec{0};

// A started recovery thread. Threads stay joinable, so that shut-down knows when each has fully
// ended; one that ends by itself is joined at the next start or at shut-down.
struct RecoveryThread {
    QX8_RECOVERY_ARGS args;
    pthread_t thread;
    bool ended; // under gThreadsMutex
    RecoveryThread *next;
};

// Leaf lock: nothing is taken under it and nobody joins while holding it.
std::mutex gThreadsMutex;
RecoveryThread *gThreads = nullptr;

void remember(RecoveryThread &entry)
{
    const std::lock_guard lock{gThreadsMutex};
    entry.next = gThreads;
    gThreads = &entry;
}

void markEnded(RecoveryThread &entry)
{
    const std::lock_guard lock{gThreadsMutex};
    entry.ended = true;
}

// Unlinks the threads that `take` selects and returns them as a list of their own.
template <class Select> RecoveryThread *unlinkThreads(Select take)
{
    RecoveryThread *taken = nullptr;
    const std::lock_guard lock{gThreadsMutex};
    for (RecoveryThread **slot = &gThreads; *slot != nullptr;) {
        RecoveryThread *entry = *slot;
        if (take(*entry)) {
            *slot = entry->next;
            entry->next = taken;
            taken = entry;
        } else {
            slot = &entry->next;
        }
    }
    return taken;
}

void joinAll(RecoveryThread *list)
{
    while (list != nullptr) {
        RecoveryThread *next = list->next;
        (void)pthread_join(list->thread, nullptr);
        vh8::freeAllocation(list);
        list = next;
    }
}

struct InfoLock {
    explicit InfoLock(QX8_CTRL &ctrl, const char *site = __builtin_FUNCTION())
        : lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site}
    {
    }
    vh8::ScopedLock lock;
};

bool isRemoved(QX8_CTRL &ctrl)
{
    const InfoLock lock{ctrl};
    return ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED;
}

bool goneOrRemoved(QX8_CTRL &ctrl)
{
    return ctrl.m_id == QX8_INVALID_CTRL_ID || isRemoved(ctrl);
}

bool stopRequested()
{
    return gQuitRec.load() != 0 || vh8::link::isClosing();
}

// Sleeps `length` of library time; true as soon as the controller is found removed. A stop request
// ends the pause early. Removal and shut-down wake the transport's waits, this one among them;
// wakes meant for others only cause a look, and the pause is measured on the clock.
bool pauseUnlessRemoved(QX8_CTRL &ctrl, vh8::clock::Duration length)
{
    bool removed = false;
    (void)vh8::link::waitUntil(length, [&] {
        removed = goneOrRemoved(ctrl);
        return removed || stopRequested();
    });
    return removed;
}

// Moves the controller to `next` unless it is removed or in one of the `keep` states; posts the
// change after the mutex is released. False when the controller is removed.
bool enterState(QX8_CTRL &ctrl, std::uint8_t next, std::uint8_t keep1, std::uint8_t keep2, const char *stageText)
{
    std::uint8_t previous = 0;
    bool changed = false;
    {
        const InfoLock lock{ctrl};
        const std::uint8_t state = ctrl.ctrlMCTPInfo.oobCtrlState;
        if (state == QX8_OOB_INT_CTRL_STATE_REMOVED) {
            return false;
        }
        if (stageText != nullptr) {
            DEBUG_LOG(kLogDetail, stageText, "ctrlRecoveryThreadHandler");
        }
        if (state != keep1 && state != keep2) {
            previous = state;
            ctrl.ctrlMCTPInfo.oobCtrlState = next;
            changed = true;
        }
    }
    if (changed) {
        // A notice wait on a controller that is no longer ready changes to polling.
        vh8::link::wakeWaiters();
        vh8::supervision::postStateChange(ctrl.m_id, previous, next);
    }
    return true;
}

bool stopHalting(std::uint32_t ctrlId)
{
    return gQuitRec.load() != 0 || isCtrlIdValid(ctrlId) == 0;
}

enum class PassOutcome { Recovered, Removed, Failed };

PassOutcome runPass(QX8_CTRL &ctrl, std::uint32_t &status, const char *site)
{
    status = recoverCtrl(&ctrl);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: RECOVERED CTRL 0x%x", site, ctrl.m_id);
        return PassOutcome::Recovered;
    }
    if (status == QX8_ERR_INVALID_CTRL) {
        DEBUG_LOG(kLogDetail, "%s: Ctrl Removed", site);
        return PassOutcome::Removed;
    }
    return PassOutcome::Failed;
}

// Stage 1: a pass every 5 seconds for about 32 seconds. True when the recovery is over.
bool stageOne(QX8_CTRL &ctrl, std::uint32_t &status, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: STAGE 1 RECOVERY START", site);
    const vh8::clock::Duration start = vh8::clock::now();
    do {
        if (runPass(ctrl, status, site) != PassOutcome::Failed) {
            return true;
        }
        if (pauseUnlessRemoved(ctrl, kStageOnePause)) {
            DEBUG_LOG(kLogDetail, "%s: Ctrl Removed", site);
            return true;
        }
    } while (vh8::clock::now() - start < kStageOneLength && gQuitRec.load() == 0);
    return false;
}

// Stage 2: a pass every 60 seconds until the controller answers, is removed, or shut-down.
void stageTwo(QX8_CTRL &ctrl, std::uint32_t &status, const char *site)
{
    while (!stopRequested()) {
        if (runPass(ctrl, status, site) != PassOutcome::Failed) {
            return;
        }
        if (pauseUnlessRemoved(ctrl, kStageTwoPause)) {
            DEBUG_LOG(kLogDetail, "%s: Ctrl Removed", site);
            return;
        }
    }
}

// The last thing a recovery thread does with the record: once the flag is clear, the record may go.
void finishRecovery(QX8_CTRL &ctrl, std::uint32_t status, bool logExit, const char *site)
{
    {
        const InfoLock lock{ctrl};
        ctrl.ctrlMCTPInfo.recoveryThreadInProg = 0;
        if (logExit) {
            DEBUG_LOG(kLogDetail, "%s: Exit status 0x%x, recoveryThreadInProg 0x%x", site, status,
                      ctrl.ctrlMCTPInfo.recoveryThreadInProg);
        }
    }
    vh8::link::wakeWaiters();
}

// Runs the recovery of a controller that the thread holds; returns the last pass's status.
std::uint32_t recoverHeld(QX8_CTRL &ctrl, const char *site)
{
    std::uint32_t status = 0;
    DEBUG_LOG(kLogDetail, "%s: Entry ctrlId 0x%x", site, ctrl.m_id);
    {
        const InfoLock lock{ctrl};
        ctrl.recoveryEventThreadID = static_cast<std::uint32_t>(pthread_self());
    }
    if (!enterState(ctrl, QX8_OOB_INT_CTRL_STATE_BUSY, QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE,
                    QX8_OOB_INT_CTRL_STATE_INTERMEDIATE, nullptr)) {
        return status;
    }
    if (vh8::events::handlerActive()) {
        DEBUG_LOG(kLogDetail, "%s: HALT AEN registration", site);
        if (!vh8::events::haltForRecovery(ctrl.m_id, stopHalting, kHaltLockTexts, site)) {
            return status;
        }
    }
    if (stageOne(ctrl, status, site)) {
        return status;
    }
    (void)enterState(ctrl, QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE,
                     QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, "%s: CONTROLLER NOT RECOVERED...ENTER STAGE 2 RECOVERY");
    stageTwo(ctrl, status, site);
    return status;
}

// Steps of one pass.
std::uint32_t waitForOutstanding(QX8_CTRL &ctrl)
{
    for (;;) {
        {
            const InfoLock lock{ctrl};
            if (ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED) {
                return QX8_ERR_INVALID_CTRL;
            }
            if (ctrl.ctrlMCTPInfo.maxCmdOutstanding == 0) {
                return 0;
            }
        }
        if (vh8::link::isClosing()) {
            return QX8_ERR_INVALID_CTRL;
        }
        sleepInMs(vh8::supervision::kDrainPauseMs);
    }
}

std::uint32_t renegotiate(QX8_CTRL &ctrl, const char *site)
{
    QX8_MCTP_CTRL_NODE endpoint{};
    if (!vh8::supervision::copyEndpoint(ctrl.ctrlMCTPInfo.pciID, endpoint)) {
        return QX8_ERR_INVALID_CTRL;
    }
    const std::uint32_t status = negotiateVDMParams(&ctrl, &endpoint);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: negotiateVDMParams failed with status 0x%x", site, status);
        return status;
    }
    vh8::supervision::storeEndpoint(endpoint);
    return 0;
}

// The reset made the controller forget the agreed packet size and payload limit, so negotiation
// speaks to it in the sizes it takes before negotiation. Only those two change for its exchanges:
// time-outs, the outstanding limit and the notice modes stay as agreed, and a failed negotiation
// puts the agreed sizes back, so that the record is as it was until a negotiation succeeds.
std::uint32_t renegotiateAfterReset(QX8_CTRL &ctrl, const char *site)
{
    KELD_VDM_PARAMS agreed{};
    {
        const InfoLock lock{ctrl};
        KELD_VDM_PARAMS &params = ctrl.ctrlMCTPInfo.keldVdmParams;
        agreed = params;
        params.MaxVdmMsgSize = vh8::supervision::kPreNegotiationParams.MaxVdmMsgSize;
        params.MaxVdmPayloadSize = vh8::supervision::kPreNegotiationParams.MaxVdmPayloadSize;
    }
    const std::uint32_t status = renegotiate(ctrl, site);
    if (status != 0) {
        const InfoLock lock{ctrl};
        KELD_VDM_PARAMS &params = ctrl.ctrlMCTPInfo.keldVdmParams;
        params.MaxVdmMsgSize = agreed.MaxVdmMsgSize;
        params.MaxVdmPayloadSize = agreed.MaxVdmPayloadSize;
    }
    return status;
}

std::uint32_t reReadIdentity(QX8_CTRL &ctrl, const char *site)
{
    std::uint8_t answer[kControllerIdSize] = {};
    const std::uint32_t status = mctp_getControllerID(ctrl.m_id, answer);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: mctp_getControllerID failed with status 0x%x", site, status);
        return status;
    }
    vh8::link::keepControllerUuid(ctrl, answer);
    return 0;
}

std::uint32_t reReadFacts(QX8_CTRL &ctrl, const char *site)
{
    vh8::Buffer facts = vh8::Buffer::allocate(sizeof(MPI3_IOC_FACTS_DATA));
    auto response = vh8::Owned<QX8_CMD_RSP>::allocate();
    if (!facts || !response) {
        DEBUG_LOG(kLogError, "%s: [pIOCFactsData] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint32_t status = getIOCFacts(ctrl.m_id, facts.data(), 0, response.get());
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed with status 0x%x", site, status);
        return status;
    }
    vh8::supervision::applyIocFacts(ctrl, facts.data(), true);
    return 0;
}

std::uint32_t markReadyAgain(QX8_CTRL &ctrl, const char *site)
{
    const std::optional<std::uint8_t> previous = vh8::supervision::markReady(
        ctrl, vh8::supervision::ReadyPart::kState, vh8::supervision::IfRemoved::kKeepRemoved, site);
    if (!previous) {
        return QX8_ERR_INVALID_CTRL;
    }
    vh8::supervision::postStateChange(ctrl.m_id, *previous, QX8_OOB_INT_CTRL_STATE_READY);
    return 0;
}

std::uint32_t passSteps(QX8_CTRL &ctrl, const char *site)
{
    if (isRemoved(ctrl)) {
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint32_t status = waitForOutstanding(ctrl);
    if (status != 0) {
        return status;
    }
    status = mctp_issueReset(ctrl.m_id);
    if (status != 0) {
        return status;
    }
    {
        // The reset ended the long-lived notification commands.
        const InfoLock lock{ctrl};
        ctrl.ctrlMCTPInfo.logDataNotifyEnabled = 0;
        ctrl.ctrlMCTPInfo.eventLogNotifyEnabled = 0;
    }
    if ((status = renegotiateAfterReset(ctrl, site)) != 0 || (status = reReadIdentity(ctrl, site)) != 0) {
        return status;
    }
    QX8_CTRL *pCtrl = &ctrl;
    (void)updateCommandResponseTimeouts(&pCtrl);
    if ((status = reReadFacts(ctrl, site)) != 0) {
        return status;
    }
    if (gQX8Debug.buildPrintStringTable != 0 && (status = vh8::supervision::buildPrintStrings(ctrl, site)) != 0) {
        return status;
    }
    if (!vh8::supervision::markReady(ctrl, vh8::supervision::ReadyPart::kAdapter,
                                     vh8::supervision::IfRemoved::kKeepRemoved, site)) {
        return QX8_ERR_INVALID_CTRL;
    }
    DEBUG_LOG(kLogDetail, "%s: Unhalt AEN registration ID", site);
    if ((status = vh8::events::resumeAfterRecovery(ctrl.m_id, vh8::supervision::kRegLockTexts, site)) != 0) {
        return status;
    }
    return markReadyAgain(ctrl, site);
}

} // namespace

namespace vh8::upcalls
{
void clearRecoveryStop() noexcept
{
    gQuitRec.store(0);
}
} // namespace vh8::upcalls

extern "C" {

uint32_t createRecoveryThread(const QX8_RECOVERY_ARGS *pArgs)
{
    static constexpr const char *site = "createRecoveryThread";
    // A finished thread has only its return left, so joining it here waits for nothing.
    joinAll(unlinkThreads([](const RecoveryThread &entry) { return entry.ended; }));
    auto entry = vh8::Owned<RecoveryThread>::allocate();
    int result = ENOMEM;
    if (entry) {
        entry->args = *pArgs;
        result = pthread_create(&entry->thread, nullptr, ctrlRecoveryThread, entry.get());
    }
    if (result != 0) {
        QX8_CTRL_MCTP_INFO &info = pArgs->pCtrl->ctrlMCTPInfo;
        info.recoveryThreadInProg = 0;
        DEBUG_LOG(kLogError,
                  "%s:pthread_create failed, ret %d, errno %d, pArgs->pCtrl->ctrlMCTPInfo.recoveryThreadInProg %d",
                  site, result, errno, static_cast<int>(info.recoveryThreadInProg));
        return QX8_ERR_THREAD_CREATE_FAILED;
    }
    remember(*entry.release()); // freed by whoever joins it
    return 0;
}

void *ctrlRecoveryThread(void *pArgs)
{
    auto &entry = *static_cast<RecoveryThread *>(pArgs);
    try {
        ctrlRecoveryThreadHandler(&entry.args);
    } catch (abi::__forced_unwind &) {
        markEnded(entry);
        throw;
    } catch (...) {
        // Nothing may end the application from a thread of the library.
    }
    markEnded(entry);
    return nullptr;
}

void ctrlRecoveryThreadHandler(QX8_RECOVERY_ARGS *pArgs)
{
    static constexpr const char *site = "ctrlRecoveryThreadHandler";
    DEBUG_HEX_DUMP("pArgs", pArgs, sizeof *pArgs);
    QX8_CTRL &ctrl = *pArgs->pCtrl;
    std::uint32_t status = 0;
    bool found = false;
    {
        // The use count keeps the record found by id while the recovery's exchanges look it up.
        const vh8::ControllerRef held = vh8::ControllerRef::find(pArgs->ctrlID);
        found = held && held.get() == &ctrl;
        if (found) {
            status = recoverHeld(ctrl, site);
        } else {
            DEBUG_LOG(kLogError, "%s: pCtrl is NULL, pArgs->ctrlID=%d", site, static_cast<int>(pArgs->ctrlID));
        }
    }
    finishRecovery(ctrl, status, found, site);
}

uint32_t recoverCtrl(QX8_CTRL *pCtrl)
{
    static constexpr const char *site = "recoverCtrl";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    const uint32_t status = passSteps(*pCtrl, site);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return status;
}

void recoveryThreadCleanUp(QX8_CTRL *pCtrl)
{
    static constexpr const char *site = "recoveryThreadCleanUp";
    gQuitRec.store(1);
    vh8::link::wakeWaiters();
    DEBUG_LOG(kLogDetail, "%s: Entry", site);
    bool announced = false;
    for (;;) {
        std::uint32_t threadId = 0;
        {
            const InfoLock lock{*pCtrl, site};
            if (pCtrl->ctrlMCTPInfo.recoveryThreadInProg == 0) {
                break;
            }
            threadId = pCtrl->recoveryEventThreadID;
        }
        if (!announced) {
            DEBUG_LOG(kLogDetail, "%s: Joining recoveryEventThreadID %u", site, threadId);
            announced = true;
        }
        // The thread's end wakes this wait.
        (void)vh8::link::waitUntil(kJoinPause, [pCtrl] {
            const InfoLock lock{*pCtrl, "recoveryThreadCleanUp"};
            return pCtrl->ctrlMCTPInfo.recoveryThreadInProg == 0;
        });
    }
    joinAll(unlinkThreads([pCtrl](const RecoveryThread &entry) { return entry.args.pCtrl == pCtrl; }));
    DEBUG_LOG(kLogDetail, "%s: Exit", site);
}

} // extern "C"

namespace vh8::supervision
{

void joinRecoveryThreads() noexcept
{
    gQuitRec.store(1);
    vh8::link::wakeWaiters();
    joinAll(unlinkThreads([](const RecoveryThread &) { return true; }));
}

} // namespace vh8::supervision
