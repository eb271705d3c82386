// Event delivery: the handler thread that polls the registrations, the workers that read a
// controller's new events and call the application, the transport's event notice, and the events
// the library makes itself.
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/pel_log.h"
#include "events/pel_requests.h"
#include "events/registrations.h"
#include "events/registry.h"
#include "vornhold8/status.h"

namespace vh8::events
{
std::atomic<std::uint8_t> gQuitAEN{0};
}

using namespace vh8;
using namespace vh8::events;

namespace
{

constexpr std::uint32_t kHandlerPeriodMs = 1000;
constexpr int kHandlerJoinSeconds = 2;
constexpr std::uint16_t kMaxLibEventSeq = 128;
constexpr std::size_t kLibDescMax = 512;
constexpr std::size_t kLibDescOffset = 12;
constexpr std::size_t kLibDetailOffset = 16;
constexpr std::uint32_t kWorkerBuffers = 5;

// The handler thread's block.
struct HandlerBlock {
    std::uint32_t reserved;
    std::uint32_t threadId;
    pthread_t thread;
};
HandlerBlock *gpThreadArgs = nullptr;

// The handler sleeps on this; shut-down wakes it.
std::mutex gHandlerSleepMutex;
std::condition_variable gHandlerWake;

// Set when a notice found regMutex busy: the handler's next pass starts the workers instead.
std::atomic<bool> gNoticesPending{false};

// The library events' sequence counter, under regMutex.
std::uint16_t gQX8EventCount = 0;

struct LibEventRow {
    std::uint16_t code;
    std::uint16_t locale;
    std::uint16_t argType; // 0 none, 1 controller id, 2 id and two states
    std::uint8_t eventClass;
};
constexpr LibEventRow QX8EventDescription[] = {
    {QX8_EVT_CTRLS_DISCOVERED, 0x8000, 0, 2},
    {QX8_EVT_CTRL_DETECTED, 0x8000, 1, 2},
    {QX8_EVT_CTRL_REMOVED, 0x8000, 1, 2},
    {QX8_EVT_CTRL_STATE_CHANGE, 0x8000, 2, 2},
};
constexpr std::uint8_t kMaxLibEventCode = QX8_EVT_CTRL_STATE_CHANGE;

// How many u32 arguments an event of the code carries; none for a code out of range.
int argumentCount(std::uint8_t code) noexcept
{
    if (code > kMaxLibEventCode) {
        return 0;
    }
    const std::uint16_t argType = QX8EventDescription[code].argType;
    return argType == 1 ? 1 : argType == 2 ? 3 : 0;
}

struct QX8_LIB_EVENT {
    std::uint16_t reserved0;
    std::uint16_t eventCode;
    std::uint32_t seqNum;
    std::uint32_t args[3];
    std::uint8_t reserved[20];
};
static_assert(sizeof(QX8_LIB_EVENT) == 40);

std::uint64_t librarySeconds() noexcept
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock::now()).count());
}

// A thread's id as the log and the records show it.
std::uint32_t threadNumber(pthread_t thread) noexcept
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reinterpret_cast<void *>(thread)));
}

const char *ctrlStateToStr(std::uint32_t state) noexcept
{
    static constexpr const char *kStates[] = {"GOOD", "BUSY", "UNRESPONSIVE", "REMOVED"};
    return state < std::size(kStates) ? kStates[state] : "UNKNOWN";
}

bool passMustEnd(const QX8_AEN_REG_ENTRY &reg) noexcept
{
    return gQuitAEN.load() != 0 || reg.unregisterFlag.load() != 0 || reg.isDirty.load() != 0 || reg.haltAEN.load() != 0;
}

// The controller's sequence numbers, for a delivery pass or a host pass; nothing when the request
// failed. A failing IOC status is only logged: the numbers are taken as they came.
std::optional<MPI3_PEL_SEQ> readSequenceNumbers(std::uint32_t ctrlId, std::uint64_t oemBufferAddress,
                                                const char *site) noexcept
{
    MPI3_PEL_REPLY reply{};
    MPI3_PEL_SEQ seq{};
    std::uint32_t comStatus = 0;
    const std::uint32_t status = pelGetSequenceNumberAction(ctrlId, &seq, &reply, oemBufferAddress, &comStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: pelGetSequenceNumberAction failed with nReturn1 0x%x", site, status);
        return std::nullopt;
    }
    if (iocFailed(reply)) {
        DEBUG_LOG(kLogError, "%s: pPELRep->IOCStatus 0x%x", site, reply.IOCStatus);
    }
    return seq;
}

// What one step of a delivery pass decided.
enum class Step { Deliver, Done, Retry };

// The packet that a pass hands to command 770.
Buffer workerPacket(const QX8_AEN_REG_ENTRY &reg, std::uint32_t ctrlId, eventIn &filter) noexcept
{
    Buffer buffer = Buffer::allocate(QX8_LIB_CMD_PARAM_SIZE(kWorkerBuffers));
    if (!buffer) {
        DEBUG_LOG(kLogError, "%s: [plcp] memory allocation failed", "retrieveAndPostFWEvents");
        return buffer;
    }
    auto *packet = static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(buffer.data()));
    packet->ctrlId = ctrlId;
    packet->numDataBufElements = kWorkerBuffers;
    packet->cmdType = QX8_CMD_TYPE_PEL;
    packet->cmd = QX8_CMD_PEL_GET_LOG;
    packet->oemBufferAddress = reg.oemBufferAddress;
    setAPIHeader(&filter.header, 0, sizeof filter);
    filter.seqNum = reg.currentSequenceNum.load();
    filter.locale = reg.evtLocale;
    filter.eventClass = static_cast<std::uint8_t>(reg.evtClass);
    packet->databuf[0] = QX8_DATA_BUF{{pointerToAddress(&filter)}, sizeof filter, QX8_DATA_FLAG_IN, {}};
    const QX8_AEN_LIST *lists[] = {&reg.cbParams.evtInfoList, &reg.cbParams.descList, &reg.cbParams.argDetailList,
                                   &reg.cbParams.fixedFormatList};
    for (std::uint32_t i = 0; i < 4; ++i) {
        packet->databuf[i + 1] = QX8_DATA_BUF{{lists[i]->u.address}, lists[i]->length, QX8_DATA_FLAG_OUT, {}};
    }
    return buffer;
}

// One round of a pass: the newest number, the log read and the callback, under aenCtrlMutex.
Step deliverOnce(QX8_AEN_REG_ENTRY &reg, QX8_CTRL &ctrl, std::uint32_t &lastDelivered) noexcept
{
    static constexpr const char *site = "retrieveAndPostFWEvents";
    static constexpr LockTexts kWorkerLockTexts{"%s: [pCtrl->aenCtrlMutex] acquireMutex failed, mutexRetVal=0x%x",
                                                "%s: [pCtrl->aenCtrlMutex] releaseMutex failed, mutexRetVal=0x%x"};
    const ScopedLock lock{ctrl.aenCtrlMutex, kWorkerLockTexts, site};
    if (reg.isDirty.load() != 0 || reg.haltAEN.load() != 0) {
        DEBUG_LOG(kLogError, "%s: Registration Dirty", site);
        return Step::Retry;
    }
    const std::uint32_t ctrlId = reg.ctrlId.load();
    const auto seq = readSequenceNumbers(ctrlId, reg.oemBufferAddress, site);
    if (!seq) {
        return Step::Retry;
    }
    DEBUG_LOG(kLogDetail, "%s: Newest SeqNum 0x%x", site, seq->Newest);
    if (lastDelivered > seq->Newest) {
        return Step::Done;
    }
    eventIn filter{};
    Buffer buffer = workerPacket(reg, ctrlId, filter);
    if (!buffer) {
        return Step::Retry;
    }
    if (passMustEnd(reg)) {
        return Step::Retry;
    }
    auto *packet = static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(buffer.data()));
    DEBUG_LOG(kLogDetail, "%s: pelGetLog inputs [ctrlId:startSeqNum:class:locale] [0x%x:0x%x:0x%x:0x%x]", site, ctrlId,
              filter.seqNum, filter.eventClass, filter.locale);
    if (pelGetLog(packet) != 0) {
        return Step::Retry;
    }
    const Bytes info{addressToPointer(reg.cbParams.evtInfoList.u.address), reg.cbParams.evtInfoList.length};
    const auto header = loadZeroExtended<QX8_ARRAY_HEADER>(info);
    const std::uint32_t count = header.numberOfArrayElements;
    DEBUG_LOG(kLogDetail, "%s: eventCount %d", site, static_cast<int>(count));
    if (count == 0) {
        return Step::Done;
    }
    const auto last = loadZeroExtended<qxEventInfo>(info, sizeof header + (count - 1) * sizeof(qxEventInfo));
    if (passMustEnd(reg)) {
        return Step::Retry;
    }
    if (ctrlId == QX8_INVALID_CTRL_ID) {
        return Step::Done;
    }
    // The batch will reach the callback now, so the registration moves past it.
    reg.currentSequenceNum.store(last.seqNumber + 1);
    lastDelivered = last.seqNumber;
    DEBUG_LOG(kLogDetail,
              "%s: postEvents [retrievedEventCount:lastSequenceNumberRetrieved:currentSequenceNum] [0x%x:0x%x:0x%x]",
              site, count, last.seqNumber, reg.currentSequenceNum.load());
    const aenCallBackDetail detail{sizeof(aenCallBackDetail), 0, reg.registerId, ctrlId, count, 0};
    const std::uint32_t result = reg.ptrFunc(detail);
    DEBUG_LOG(kLogDetail, "%s: App callback return:0x%x", site, result);
    return Step::Deliver;
}

void retrieveAndPostFWEvents(QX8_AEN_REG_ENTRY &reg) noexcept
{
    static constexpr const char *site = __func__;
    DEBUG_LOG(kLogTrace, "%s: Entry registrationID=0x%x ctrlId=0x%x", site, reg.registerId, reg.ctrlId.load());
    const ControllerRef ctrl = ControllerRef::find(reg.ctrlId.load());
    if (!ctrl) {
        DEBUG_LOG(kLogTrace, "%s: Exit, Invalid Controller ctrlId=0x%x", site, reg.ctrlId.load());
        return;
    }
    if (passMustEnd(reg)) {
        DEBUG_LOG(kLogError,
                  "%s: quiting, unregisterFlag=%d workerThreadInProg=%d, gQuitAEN=%d, pAenReg->isDirty=%d, "
                  "pAenReg->haltAEN=%d",
                  site, reg.unregisterFlag.load(), reg.workerThreadInProg.load(), gQuitAEN.load(), reg.isDirty.load(),
                  reg.haltAEN.load());
        if (reg.haltAEN.load() != 0) {
            reg.pending.store(1);
        }
        return;
    }
    std::uint32_t lastDelivered = 0;
    for (;;) {
        if (gQuitAEN.load() != 0 && reg.unregisterFlag.load() != 0) {
            return;
        }
        const Step step = deliverOnce(reg, *ctrl.get(), lastDelivered);
        if (step == Step::Retry) {
            // Ended on a halt or a failed request: the handler's next pass tries again.
            reg.pending.store(1);
            return;
        }
        if (step == Step::Done) {
            return;
        }
    }
}

void *eventWorkerThread(void *argument)
{
    // Everything below is noexcept, and workers are never cancelled: nothing can unwind through here.
    auto &reg = *static_cast<QX8_AEN_REG_ENTRY *>(argument);
    markWorkerThread();
    reg.eventThreadId.store(threadNumber(pthread_self()));
    DEBUG_LOG(kLogDetail, "%s: Created eventWorkerThread ID=%lu ", __func__,
              static_cast<unsigned long>(reg.eventThreadId.load()));
    retrieveAndPostFWEvents(reg);
    DEBUG_LOG(kLogDetail, "%s: pAenReg->workerThreadInProg=0x%x", "retrieveAndPostFWEvents", 0u);
    DEBUG_LOG(kLogTrace, "%s: Exit", "retrieveAndPostFWEvents");
    finishWorker(reg);
    return nullptr;
}

// Starts a worker for a registration that has something to deliver. The mark is cleared before the
// start, since the new worker may set it again; a worker that cannot start now leaves it for the
// handler's next pass.
void startPending(QX8_AEN_REG_ENTRY &reg, const char *site) noexcept
{
    reg.pending.store(0);
    if (startWorker(reg, site) != 0) {
        reg.pending.store(1);
    }
}

bool handlerSleep() noexcept
{
    std::unique_lock<std::mutex> lock{gHandlerSleepMutex};
    return clock::waitFor(gHandlerWake, lock, std::chrono::milliseconds{kHandlerPeriodMs},
                          [] { return gQuitAEN.load() != 0; });
}

// One look at a polled or pending registration.
void pollRegistration(QX8_AEN_REG_ENTRY &reg, bool noticesPending) noexcept
{
    static constexpr const char *site = "notifyEventsOOB";
    const std::uint32_t ctrlId = reg.ctrlId.load();
    if (reg.isDirty.load() != 0) {
        DEBUG_LOG(kLogDetail, "%s: Controller 0x%x was REMOVED, remove RegistrationID 0x%x", site, ctrlId,
                  reg.registerId);
        return;
    }
    if (reg.haltAEN.load() != 0) {
        DEBUG_LOG(kLogDetail, "%s: Controller 0x%x, Halted RegistrationID 0x%x", site, ctrlId, reg.registerId);
        return;
    }
    const ControllerRef ctrl = ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogDetail, "%s: Invalid ctrlID 0x%x ", site, ctrlId);
        return;
    }
    bool asyncMode = false;
    std::uint32_t interval = 0;
    {
        // Renegotiation in a recovery rewrites both.
        const ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        asyncMode = ctrl->ctrlMCTPInfo.asyncEventMode != 0;
        interval = ctrl->ctrlMCTPInfo.eventPollIntervalInSec;
    }
    if (reg.pending.load() != 0 || (asyncMode && noticesPending)) {
        startPending(reg, site);
        return;
    }
    if (asyncMode) {
        return;
    }
    const std::uint64_t now = librarySeconds();
    reg.lastCheckTime = now;
    DEBUG_LOG(kLogDetail, "%s: time [regId:start:elapsed:diff:pollInterval] [0x%x:0x%llx:0x%llx:0x%llx:0x%x]", site,
              reg.registerId, static_cast<unsigned long long>(reg.lastPollTime), static_cast<unsigned long long>(now),
              static_cast<unsigned long long>(now - reg.lastPollTime), interval);
    if (now - reg.lastPollTime < interval) {
        return;
    }
    const std::uint32_t status = startWorker(reg, site);
    if (status != 0 && status != QX8_ERR_AEN_WORKER_IN_PROGRESS) {
        return;
    }
    reg.lastPollTime = now;
}

void handlerPass(bool &discoveredPosted) noexcept
{
    static constexpr const char *site = "notifyEventsOOB";
    if (!discoveredPosted && handlerActive() && gQX8System.libEventPending != 0) {
        discoveredPosted = true;
        (void)logVornholdEvent(QX8_EVT_CTRLS_DISCOVERED);
    }
    const RegLock lock{site};
    const bool noticesPending = gNoticesPending.exchange(false);
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType == QX8_EVENT_TYPE_CONTROLLER) {
            pollRegistration(*reg, noticesPending);
        }
    }
}

void *notifyEventsOOB(void * /*argument*/)
{
    int previous = 0;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    DEBUG_LOG(kLogDetail, "%s: started at %llu", __func__, static_cast<unsigned long long>(librarySeconds()));
    // The steps are noexcept; the only unwinding is a cancel, which must pass this frame untouched.
    bool discoveredPosted = false;
    while (gQuitAEN.load() == 0) {
        handlerPass(discoveredPosted);
        (void)handlerSleep();
        // The one place where a cancel takes effect: no lock is held here.
        (void)pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
        pthread_testcancel();
        (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    }
    return nullptr;
}

std::size_t qx8CopyToDesc(char *destination, std::size_t capacity, const char *text, const char *caller) noexcept
{
    if (destination == nullptr || text == nullptr || capacity == 0) {
        DEBUG_LOG(kLogError, "%s: qx8CopyToDesc invalid args [dst:src:cap] [%p:%p:0x%zx]",
                  caller != nullptr ? caller : "qx8CopyToDesc", static_cast<void *>(destination),
                  static_cast<const void *>(text), capacity);
        return 0;
    }
    const std::size_t needed = std::strlen(text) + 1;
    const std::size_t stored = std::min(needed, capacity) - 1;
    if (needed > capacity) {
        DEBUG_LOG(kLogError, "%s: desc truncated [needed:capacity] [0x%zx:0x%zx]", caller, needed, capacity);
    }
    std::memcpy(destination, text, stored);
    destination[stored] = '\0';
    return stored;
}

void describeLibEvent(const QX8_LIB_EVENT &event, char (&text)[kLibDescMax]) noexcept
{
    switch (event.eventCode) {
    case QX8_EVT_CTRLS_DISCOVERED:
        (void)std::snprintf(text, sizeof text, "One or more controllers have been discovered");
        break;
    case QX8_EVT_CTRL_DETECTED:
        (void)std::snprintf(text, sizeof text, "Controller with ctrlId 0x%x is detected", event.args[0]);
        break;
    case QX8_EVT_CTRL_REMOVED:
        (void)std::snprintf(text, sizeof text, "Controller with ctrlId 0x%x is removed", event.args[0]);
        break;
    default:
        (void)std::snprintf(text, sizeof text, "Controller state of ctrlId 0x%x changed from %s to %s", event.args[0],
                            ctrlStateToStr(event.args[1]), ctrlStateToStr(event.args[2]));
        break;
    }
}

void fillLibInfo(const QX8_AEN_CB_PARAMS &lists, const QX8_LIB_EVENT &event) noexcept
{
    const MutableBytes info{addressToPointer(lists.evtInfoList.u.address), lists.evtInfoList.length};
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, 1, 1, sizeof(qxEventInfo));
    (void)store(info, header);
    const LibEventRow &row = QX8EventDescription[event.eventCode];
    qxEventInfo record{};
    record.timeStampUTC = static_cast<std::uint64_t>(std::time(nullptr)) * 1000u;
    record.seqNumber = event.seqNum;
    record.eventCode = row.code;
    record.eventArgType = row.argType;
    record.eventLocale = row.locale;
    record.eventClass = row.eventClass;
    record.isNonPersistent = 1;
    record.isQXGen = 1;
    (void)store(info, record, sizeof header);
}

void fillLibDescription(const QX8_AEN_LIST &list, const QX8_LIB_EVENT &event) noexcept
{
    auto *base = addressToPointer(list.u.address);
    if (base == nullptr || list.length <= kLibDescOffset) {
        return;
    }
    char text[kLibDescMax];
    describeLibEvent(event, text);
    const std::size_t stored =
        qx8CopyToDesc(reinterpret_cast<char *>(base + kLibDescOffset), list.length - kLibDescOffset, text, __func__);
    const MutableBytes bytes{base, list.length};
    QX8_API_HEADER header{};
    setAPIHeader(&header, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(stored + 1 + kLibDescOffset));
    (void)store(bytes, header);
    const QX8_EVENT_DESC_ENTRY entry{static_cast<std::uint16_t>(stored + 1), 0};
    (void)store(bytes, entry, sizeof header);
}

void fillLibDetail(const QX8_AEN_LIST &list, const QX8_LIB_EVENT &event) noexcept
{
    auto *base = addressToPointer(list.u.address);
    if (base == nullptr || list.length <= kLibDetailOffset) {
        return;
    }
    const MutableBytes bytes{base, list.length};
    std::uint8_t data[8] = {};
    std::size_t needed = 0;
    if (event.eventCode == QX8_EVT_CTRL_DETECTED || event.eventCode == QX8_EVT_CTRL_REMOVED) {
        std::memcpy(data, &event.args[0], 4);
        needed = 4;
    } else if (event.eventCode == QX8_EVT_CTRL_STATE_CHANGE) {
        std::memcpy(data, &event.args[0], 4);
        data[4] = static_cast<std::uint8_t>(event.args[1]);
        data[5] = static_cast<std::uint8_t>(event.args[2]);
        needed = 8;
    }
    const std::size_t capacity = list.length - kLibDetailOffset;
    if (needed > capacity) {
        DEBUG_LOG(kLogError, "%s: args[] capacity too small [needed:cap] [0x%zx:0x%zx]", __func__, needed, capacity);
        needed = 0;
    }
    std::memcpy(base + kLibDetailOffset, data, needed);
    QX8_API_HEADER entry{};
    setAPIHeader(&entry, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(sizeof entry + needed));
    (void)store(bytes, entry, sizeof(QX8_API_HEADER));
    QX8_API_HEADER header{};
    setAPIHeader(&header, QX8_STATUS_COMPLETE, entry.availableSizeInBytes + sizeof header);
    (void)store(bytes, header);
}

std::uint32_t fillAndPostQX8Event(QX8_LIB_EVENT &event) noexcept
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    if (gQX8EventCount > kMaxLibEventSeq) {
        gQX8EventCount = 0;
    }
    event.seqNum = gQX8EventCount++;
    const auto takes = [](const QX8_AEN_REG_ENTRY &reg) {
        return reg.eventType != QX8_EVENT_TYPE_CONTROLLER && reg.ptrFunc != nullptr;
    };
    const auto post = [&event](const QX8_AEN_REG_ENTRY &reg) {
        const QX8_AEN_CB_PARAMS lists = reg.cbParams;
        const QX8_AEN_CALLBACK callback = reg.ptrFunc;
        fillLibInfo(lists, event);
        fillLibDescription(lists.descList, event);
        fillLibDetail(lists.argDetailList, event);
        const aenCallBackDetail detail{sizeof(aenCallBackDetail), 0, reg.registerId, QX8_INVALID_CTRL_ID, 1, 0};
        DEBUG_LOG(kLogDetail, "%s: fill aenCallBackDetail [regID:ctrlID:evtCount] [0x%x:0x%x:0x%x]", site, detail.regID,
                  detail.ctrlID, detail.evtCount);
        // The callback may unregister, and the record with it: nothing of it is read after the call.
        const std::uint32_t result = callback(detail);
        DEBUG_LOG(kLogDetail, "%s: App callback cret:0x%x", site, result);
    };
    const auto skipped = [](const QX8_AEN_REG_ENTRY &reg) {
        DEBUG_LOG(kLogDetail, "%s: [eventType:pAenFunc] [0x%x:%p]", site, reg.eventType,
                  reinterpret_cast<void *>(reg.ptrFunc));
    };
    forEachById(takes, post, skipped);
    return 0;
}

std::uint32_t packEvent(std::uint8_t code, const std::uint32_t (&args)[3], QX8_LIB_EVENT &event) noexcept
{
    if (code > kMaxLibEventCode) {
        DEBUG_LOG(kLogError, "%s: event code 0x%x out of range (max 0x%x)", __func__, code, kMaxLibEventCode);
        return QX8_ERR_INVALID_PARAMETER;
    }
    event = QX8_LIB_EVENT{};
    event.eventCode = code;
    for (int i = 0; i < argumentCount(code); ++i) {
        event.args[i] = args[i];
    }
    return 0;
}

} // namespace

namespace vh8::events
{

std::uint32_t startWorker(QX8_AEN_REG_ENTRY &reg, const char *site, std::uint32_t failFlag) noexcept
{
    if (reg.unregisterFlag.load() != 0) {
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    std::uint8_t idle = 0;
    if (!reg.workerThreadInProg.compare_exchange_strong(idle, 1)) {
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    joinWorker(reg);
    const int error = pthread_create(&reg.worker, nullptr, eventWorkerThread, &reg);
    if (error != 0) {
        DEBUG_LOG(kLogError, "%s:pthread_create failed, ret %d, errno %d", "createEventThread", error, errno);
        reg.workerThreadInProg.store(0);
        DEBUG_LOG(failFlag, "%s: createEventThread failed 0x%x ", site, QX8_ERR_THREAD_CREATE_FAILED);
        return QX8_ERR_THREAD_CREATE_FAILED;
    }
    reg.workerJoinable = true;
    return 0;
}

std::uint32_t createAenHandler() noexcept
{
    static constexpr const char *site = "createAenHandler";
    auto block = Owned<HandlerBlock>::allocate();
    if (!block) {
        DEBUG_LOG(kLogError, "%s: [gpThreadArgs] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    gQuitAEN.store(0);
    if (pthread_create(&block->thread, nullptr, notifyEventsOOB, nullptr) != 0) {
        DEBUG_LOG(kLogError, "%s: Aen Handler thread creation failed", site);
        return QX8_ERR_THREAD_CREATE_FAILED;
    }
    block->threadId = threadNumber(block->thread);
    DEBUG_LOG(kLogDetail, "%s: Aen Handler thread created, threadID %lu", site,
              static_cast<unsigned long>(block->threadId));
    gpThreadArgs = block.release();
    return 0;
}

void cleanUpAenHandler() noexcept
{
    static constexpr const char *site = "cleanUpAenHandler";
    {
        const std::lock_guard<std::mutex> lock{gHandlerSleepMutex};
        gQuitAEN.store(1);
    }
    gHandlerWake.notify_all();
    if (gpThreadArgs == nullptr) {
        return;
    }
    // Woken, the handler ends by itself at once; a cancel is for a handler that does not.
    timespec deadline{};
    (void)clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kHandlerJoinSeconds;
    int error = pthread_timedjoin_np(gpThreadArgs->thread, nullptr, &deadline);
    if (error == ETIMEDOUT) {
        if (pthread_cancel(gpThreadArgs->thread) == 0) {
            DEBUG_LOG(kLogWarn, "%s: pthread_cancel success.", site);
        } else {
            DEBUG_LOG(kLogWarn, "%s: pthread_cancel failed", site);
        }
        error = pthread_join(gpThreadArgs->thread, nullptr);
    }
    if (error != 0) {
        DEBUG_LOG(kLogWarn, "%s: pthread_join failed, thread may have already exited, errno = %s", site,
                  std::strerror(error));
    }
    freeAllocation(gpThreadArgs);
    gpThreadArgs = nullptr;
    gQX8Aen.aenHandlerActive.store(0);
}

} // namespace vh8::events

extern "C" {

void asyncNotifyEvents(uint32_t ctrlId)
{
    static constexpr const char *site = __func__;
    if (ctrlId == QX8_INVALID_CTRL_ID) {
        return;
    }
    // Its holder may be waiting for a notice from this very thread.
    if (!RegLock::tryLock()) {
        gNoticesPending.store(true);
        DEBUG_LOG(kLogTrace, "%s: Exit", site);
        return;
    }
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType != QX8_EVENT_TYPE_CONTROLLER) {
            continue;
        }
        if (reg->isDirty.load() != 0) {
            DEBUG_LOG(kLogWarn, "%s: Controller 0x%x was REMOVED, remove RegistrationID 0x%x", site, reg->ctrlId.load(),
                      reg->registerId);
        } else if (reg->haltAEN.load() != 0) {
            DEBUG_LOG(kLogWarn, "%s: Controller 0x%x, Halted RegistrationID 0x%x", site, reg->ctrlId.load(),
                      reg->registerId);
            reg->pending.store(1);
        } else if (reg->ctrlId.load() == ctrlId) {
            startPending(*reg, site);
        }
    }
    RegLock::unlockTried();
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
}

void notifyEventsHost(void)
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType != QX8_EVENT_TYPE_CONTROLLER) {
            continue;
        }
        const std::uint32_t ctrlId = reg->ctrlId.load();
        DEBUG_LOG(kLogDetail, "%s: registerId 0x%x", site, reg->registerId);
        DEBUG_LOG(kLogDetail,
                  "%s: [ctrlId:currentSequenceNum:locale:class:workerThreadInProg:isDirty:haltAEN] "
                  "[0x%x:0x%x:0x%x:0x%x:0x%x:0x%x:0x%x]",
                  site, ctrlId, reg->currentSequenceNum.load(), reg->evtLocale, reg->evtClass,
                  reg->workerThreadInProg.load(), reg->isDirty.load(), reg->haltAEN.load());
        const auto seq = readSequenceNumbers(ctrlId, 0, site);
        if (!seq) {
            continue;
        }
        const std::uint32_t current = reg->currentSequenceNum.load();
        DEBUG_LOG(kLogDetail, "%s: NewestSeqNum=0x%x, currentSequenceNum=0x%x", site, seq->Newest, current);
        if (seq->Newest - current + 1 != 0) {
            (void)startWorker(*reg, site, kLogDetail);
        }
    }
}

uint32_t logVornholdEvent(uint32_t promotedCode, ...)
{
    const auto eventCode = static_cast<std::uint8_t>(promotedCode);
    DEBUG_LOG(kLogDetail, "%s: EventCode = 0x%x", __func__, eventCode);
    std::uint32_t args[3] = {};
    va_list list;
    va_start(list, promotedCode);
    for (int i = 0; i < argumentCount(eventCode); ++i) {
        args[i] = va_arg(list, std::uint32_t);
    }
    va_end(list);
    QX8_LIB_EVENT event{};
    if (const std::uint32_t status = packEvent(eventCode, args, event); status != 0) {
        return status;
    }
    return fillAndPostQX8Event(event);
}

} // extern "C"
