// Event registrations: library commands 1 and 2, the registry, the controller's notification
// commands and the clean-up at shut-down.
//
// Lock order, since a controller callback may register or unregister: aenCtrlMutex, regMutex,
// pelTableMutex, the system mutex, the MCTP-info mutex.
#include "events/registrations.h"

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/state/upcalls.h"
#include "core/support/buffer.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/pel_checks.h"
#include "events/pel_log.h"
#include "events/pel_requests.h"
#include "transport/link/control.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

QX8_AEN gQX8Aen;

namespace vh8::events
{
namespace
{

constexpr std::uint16_t kMaxRegistrations = 64;
constexpr std::uint32_t kUnregisterWaitSeconds = 26;
constexpr std::uint32_t kCleanUpFailureLimit = 15;
constexpr std::uint32_t kCleanUpRetryMs = 1000;

// This thread's holds on regMutex.
thread_local int tRegHolds = 0;
// Set on event workers, whose callbacks run holding their controller's aenCtrlMutex.
thread_local bool tOnWorker = false;

constexpr LockTexts kRegLockTexts{"%s: [QX8_AEN.regMutex] acquireMutex failed, mutexRetVal=0x%x",
                                  "%s: [QX8_AEN.regMutex] releaseMutex failed, mutexRetVal=0x%x"};

// Signalled whenever a worker clears its flag, a registration is removed or its removal given up.
std::mutex gWorkerEndMutex;
std::condition_variable gWorkerEnded;
// Counts removals and given-up removals, for exit waiting on an application's unregister.
std::atomic<std::uint32_t> gRemovalChanges{0};

void noteRemovalChange() noexcept
{
    const std::lock_guard<std::mutex> lock{gWorkerEndMutex};
    gRemovalChanges.fetch_add(1);
    gWorkerEnded.notify_all();
}

} // namespace

RegLock::RegLock(const char *site) noexcept : RegLock{kRegLockTexts, site} {}

RegLock::RegLock(const LockTexts &texts, const char *site) noexcept : texts_{texts}, site_{site}
{
    const std::uint32_t status = acquireMutex(&gQX8Aen.regMutex);
    locked_ = status == 0;
    if (!locked_) {
        DEBUG_LOG(texts_.failFlag, texts_.acquireFailed, site_, status);
        handleMutexFailure(status);
        return;
    }
    ++tRegHolds;
}

RegLock::~RegLock()
{
    if (!locked_) {
        return;
    }
    --tRegHolds;
    const std::uint32_t status = releaseMutex(&gQX8Aen.regMutex);
    if (status != 0) {
        DEBUG_LOG(texts_.failFlag, texts_.releaseFailed, site_, status);
        handleMutexFailure(status);
    }
}

bool RegLock::tryLock() noexcept
{
    if (pthread_mutex_trylock(&gQX8Aen.regMutex) != 0) {
        return false;
    }
    ++tRegHolds;
    return true;
}

void RegLock::unlockTried() noexcept
{
    --tRegHolds;
    (void)releaseMutex(&gQX8Aen.regMutex);
}

QX8_AEN_REG_ENTRY *getAenRegistrationbyRegId(std::uint32_t regId) noexcept
{
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->registerId == regId) {
            return reg;
        }
    }
    return nullptr;
}

void joinWorker(QX8_AEN_REG_ENTRY &reg) noexcept
{
    if (reg.workerJoinable) {
        (void)pthread_join(reg.worker, nullptr);
        reg.workerJoinable = false;
    }
}

void markWorkerThread() noexcept
{
    tOnWorker = true;
}

void finishWorker(QX8_AEN_REG_ENTRY &reg) noexcept
{
    const std::lock_guard<std::mutex> lock{gWorkerEndMutex};
    reg.workerThreadInProg.store(0);
    gWorkerEnded.notify_all();
}

namespace
{
// Gives up this thread's holds on regMutex while it waits, up to `timeout` of library time, until
// `done()` holds; takes them again before it returns done().
template <class Done> bool waitWithoutRegMutex(clock::Duration timeout, Done done) noexcept
{
    const int holds = tRegHolds;
    for (int i = 0; i < holds; ++i) {
        --tRegHolds;
        (void)releaseMutex(&gQX8Aen.regMutex);
    }
    const clock::Duration deadline = clock::now() + timeout;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock{gWorkerEndMutex};
        for (;;) {
            ended = done();
            const clock::Duration now = clock::now();
            if (ended || now >= deadline) {
                break;
            }
            (void)clock::waitFor(gWorkerEnded, lock, std::min<clock::Duration>(deadline - now, std::chrono::seconds{1}),
                                 done);
        }
    }
    for (int i = 0; i < holds; ++i) {
        (void)acquireMutex(&gQX8Aen.regMutex);
        ++tRegHolds;
    }
    return ended;
}
} // namespace

bool waitForWorker(QX8_AEN_REG_ENTRY &reg, std::uint32_t timeoutSeconds) noexcept
{
    return waitWithoutRegMutex(std::chrono::seconds{timeoutSeconds},
                               [&reg] { return reg.workerThreadInProg.load() == 0; });
}

namespace
{
// Whoever sets a record's unregisterFlag owns its removal: no other thread frees the record until
// the owner removes it or gives the flag up, so the owner's waits may keep pointing at it.
bool claimRemoval(QX8_AEN_REG_ENTRY &reg) noexcept
{
    std::uint8_t idle = 0;
    return reg.unregisterFlag.compare_exchange_strong(idle, 1);
}

void giveUpRemoval(QX8_AEN_REG_ENTRY &reg) noexcept
{
    reg.unregisterFlag.store(0);
    noteRemovalChange();
}
} // namespace

} // namespace vh8::events

using namespace vh8;
using namespace vh8::events;

namespace vh8
{
std::uint32_t initAenMutex() noexcept
{
    return initMutex(&gQX8Aen.regMutex);
}
std::uint32_t destroyAenMutex() noexcept
{
    return destroyMutex(&gQX8Aen.regMutex);
}
} // namespace vh8

namespace
{

void initializeAen() noexcept
{
    gQX8Aen.nextRegId = 0;
    gQX8Aen.regCount = 0;
    gQX8Aen.aenHandlerActive.store(0);
    gQX8Aen.pFirst = nullptr;
}

QX8_AEN_REG_ENTRY *newRegistration() noexcept
{
    Buffer memory = Buffer::allocate(sizeof(QX8_AEN_REG_ENTRY));
    if (!memory) {
        return nullptr;
    }
    return new (memory.release()) QX8_AEN_REG_ENTRY{};
}

void freeRegistration(QX8_AEN_REG_ENTRY *reg) noexcept
{
    joinWorker(*reg);
    reg->~QX8_AEN_REG_ENTRY();
    freeAllocation(reg);
}

void addAenRegister(QX8_AEN_REG_ENTRY *reg) noexcept
{
    QX8_AEN_REG_ENTRY **tail = &gQX8Aen.pFirst;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = reg;
    ++gQX8Aen.regCount;
}

// Unlinks and frees the first record that `match` accepts.
template <class Match> void removeFirst(QX8_AEN &aen, Match match) noexcept
{
    for (QX8_AEN_REG_ENTRY **link = &aen.pFirst; *link != nullptr; link = &(*link)->next) {
        if (match(**link)) {
            QX8_AEN_REG_ENTRY *reg = *link;
            *link = reg->next;
            --aen.regCount;
            freeRegistration(reg);
            noteRemovalChange();
            return;
        }
    }
}

std::uint32_t removeAenRegistration(QX8_AEN &aen, std::uint32_t regId) noexcept
{
    removeFirst(aen, [regId](const QX8_AEN_REG_ENTRY &r) { return r.registerId == regId; });
    return 0;
}

std::uint32_t smallestFreeId() noexcept
{
    for (std::uint32_t id = 0;; ++id) {
        if (getAenRegistrationbyRegId(id) == nullptr) {
            return id;
        }
    }
}

std::uint32_t sendNotify(std::uint32_t ctrlId, std::uint8_t tag, std::uint32_t request, std::uint8_t (&answer)[4],
                         std::uint64_t oemBufferAddress) noexcept
{
    std::uint8_t bytes[kSetEventNotifySize];
    std::memcpy(bytes, &request, sizeof bytes);
    return mctp_setEventNotify(ctrlId, tag, bytes, answer, oemBufferAddress);
}

std::uint32_t enableEventPEL(std::uint32_t ctrlId, std::uint8_t eventClass, std::uint16_t locale,
                             std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    bool enabled = false;
    std::uint8_t asyncEventMode = 0;
    {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        enabled = info.eventLogNotifyEnabled != 0;
        asyncEventMode = info.asyncEventMode;
    }
    DEBUG_LOG(kLogDetail, "%s: [ctrlId:asyncEventMode] [0x%x:0x%x]", site, ctrlId, asyncEventMode);
    if (asyncEventMode == 0 || enabled) {
        return 0;
    }
    // Kind 1 (log events) in the low bits of byte 0, the class in byte 1, the locale mask above.
    const std::uint32_t request =
        1u | (static_cast<std::uint32_t>(eventClass) << 8) | (static_cast<std::uint32_t>(locale) << 16);
    std::uint8_t answer[4] = {};
    const std::uint32_t status = sendNotify(ctrlId, QX8_APP_MSG_TAG_EVENT_PEL, request, answer, oemBufferAddress);
    if (status == 0) {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.eventLogNotifyEnabled = 1;
    }
    return status;
}

std::uint32_t enableLogData(std::uint32_t ctrlId, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        if (info.logDataNotifyEnabled != 0) {
            return 0;
        }
    }
    constexpr std::uint32_t kLogDataRequest = 0x00000100;
    std::uint8_t answer[4] = {};
    const std::uint32_t status =
        sendNotify(ctrlId, QX8_APP_MSG_TAG_LOG_DATA, kLogDataRequest, answer, oemBufferAddress);
    if (status == 0) {
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.logDataNotifyEnabled = 1;
        info.eventListEntrySize = static_cast<std::uint16_t>(answer[2] | (answer[3] << 8));
    }
    return status;
}

std::uint32_t abortAEN(std::uint32_t ctrlId) noexcept
{
    static constexpr const char *site = __func__;
    int count = 0;
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType == QX8_EVENT_TYPE_CONTROLLER && reg->ctrlId.load() == ctrlId) {
            ++count;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: registration count for ctrlId[%d] is %d", site, static_cast<int>(ctrlId), count);
    if (count != 0) {
        return 0;
    }
    const ControllerRef ctrl = ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: No controller with this ctrlId 0x%x", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
    struct Notify {
        std::uint8_t QX8_CTRL_MCTP_INFO::*flag;
        std::uint8_t tag;
    };
    constexpr Notify kNotifies[] = {{&QX8_CTRL_MCTP_INFO::eventLogNotifyEnabled, QX8_APP_MSG_TAG_EVENT_PEL},
                                    {&QX8_CTRL_MCTP_INFO::logDataNotifyEnabled, QX8_APP_MSG_TAG_LOG_DATA}};
    for (const Notify &notify : kNotifies) {
        bool on = false;
        {
            const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
            on = info.*notify.flag != 0;
        }
        if (!on) {
            continue;
        }
        const std::uint32_t status = mctp_issueAbort(ctrlId, notify.tag);
        if (status != 0) {
            DEBUG_LOG(kLogWarn, "%s: CtrlID=0x%x ABORT failed nRetVal=0x%x", site, ctrlId, status);
        }
        const ScopedLock lock{info.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        info.*notify.flag = 0;
    }
    return 0;
}

// Everything of command 1 that is read from the caller's buffers.
struct Registration {
    QX8_REG_AEN_INPUT input{};
    QX8_AEN_CB_PARAMS cbParams{};
    std::uint8_t eventType = 0;
    std::uint64_t oemBufferAddress = 0;
    std::uint32_t startSeqNum = 0;
    // The newest sequence number could not be read: the command ends before it reports its buffers.
    bool sequenceFailed = false;
};

std::uint32_t limitStatus(const char *site) noexcept
{
    const RegLock lock{site};
    if (gQX8Aen.regCount >= kMaxRegistrations) {
        DEBUG_LOG(kLogError, "%s: Max supported number of AEN Registrations reached=%d ", site, kMaxRegistrations);
        return QX8_ERR_MAX_AEN_REGISTRATIONS;
    }
    return 0;
}

std::uint32_t checkAnswerBuffer(QX8_LIB_CMD_PARAM &packet, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (const std::uint32_t status = checkPresent(packet, 0, site); status != 0) {
        return status;
    }
    if (buffers.length(0) < sizeof(QX8_AEN_REG_OUTPUT)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegOutputSize:actualSize] [0x%x:0x%llx]", site,
                  buffers.length(0), static_cast<unsigned long long>(sizeof(QX8_AEN_REG_OUTPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

std::uint32_t checkInputBuffer(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (const std::uint32_t status = checkPresent(packet, 1, site); status != 0) {
        return status;
    }
    const Bytes bytes = buffers.bytes(1);
    const auto header = load<QX8_API_HEADER>(bytes);
    if (!header) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegInputSize:actaulsize] [0x%x:0x%llx]", site,
                  buffers.length(1), static_cast<unsigned long long>(sizeof(QX8_REG_AEN_INPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&*header); status != 0) {
        return status;
    }
    if (header->availableSizeInBytes == 0) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [0x%x]", site,
                  header->availableSizeInBytes);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (bytes.size() < sizeof(QX8_REG_AEN_INPUT)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegInputSize:actaulsize] [0x%x:0x%llx]", site,
                  buffers.length(1), static_cast<unsigned long long>(sizeof(QX8_REG_AEN_INPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (bytes.size() < header->availableSizeInBytes) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes:aenRegInputSize] [0x%x:0x%x]", site,
                  header->availableSizeInBytes, buffers.length(1));
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffers.flags(1) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[1] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    reg.input = *load<QX8_REG_AEN_INPUT>(bytes);
    return 0;
}

std::uint32_t checkTarget(const Registration &reg, const char *site) noexcept
{
    if (reg.eventType != QX8_EVENT_TYPE_LIBRARY && reg.eventType != QX8_EVENT_TYPE_CONTROLLER) {
        DEBUG_LOG(kLogError, "%s: Invalid EventType %d", site, reg.eventType);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        if (!ControllerRef::find(reg.input.ctrlId)) {
            DEBUG_LOG(kLogError, "%s: No controller with this ctrlId 0x%x", site, reg.input.ctrlId);
            return QX8_ERR_INVALID_CTRL;
        }
        if (!isEvtMasksValid(reg.input.locale, reg.input.eventClass)) {
            DEBUG_LOG(kLogError, "%s: Event Masks are not valid", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
    }
    DEBUG_HEX_DUMP("QX8 AEN REG INPUT:", &reg.input, sizeof reg.input);
    if (reg.input.ptrFunc == nullptr) {
        DEBUG_LOG(kLogError, "%s: pRegAenInput->ptrFunc is NULL", site);
        return QX8_ERR_AEN_NULL_CALLBACK;
    }
    return 0;
}

// The optional lists of a controller registration must be long enough for command 770, or no
// delivery could ever succeed.
std::uint32_t checkOptionalLists(const Registration &reg, const char *site) noexcept
{
    struct Minimum {
        const QX8_AEN_LIST QX8_AEN_CB_PARAMS::*list;
        std::uint32_t minimum;
    };
    constexpr Minimum kMinimums[] = {{&QX8_AEN_CB_PARAMS::descList, sizeof(QX8_EVENT_DESC_LIST)},
                                     {&QX8_AEN_CB_PARAMS::argDetailList, sizeof(QX8_EVENT_DETAIL_LIST)},
                                     {&QX8_AEN_CB_PARAMS::fixedFormatList, sizeof(QX8_EVENT_FORMAT_LIST)}};
    for (const Minimum &m : kMinimums) {
        const QX8_AEN_LIST &list = reg.cbParams.*m.list;
        if (addressToPointer(list.u.address) != nullptr && list.length != 0 && list.length < m.minimum) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, list.length,
                      static_cast<unsigned long long>(m.minimum));
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
    }
    return 0;
}

std::uint32_t checkListsBuffer(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (!buffers.present(2)) {
        DEBUG_LOG(kLogError, "%s: databuf[2] address 0x%llx", site,
                  static_cast<unsigned long long>(buffers.has(2) ? buffers.descriptor(2).u.address : 0));
        DEBUG_LOG(kLogError, "%s: databuf[2] length 0x%x", site, buffers.length(2));
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (buffers.length(2) < sizeof(QX8_AEN_CB_PARAMS)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, buffers.length(2),
                  static_cast<unsigned long long>(sizeof(QX8_AEN_CB_PARAMS)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    reg.cbParams = *load<QX8_AEN_CB_PARAMS>(buffers.bytes(2));
    const QX8_AEN_LIST &info = reg.cbParams.evtInfoList;
    if (addressToPointer(info.u.address) == nullptr || info.length == 0) {
        DEBUG_LOG(kLogError, "%s: cbParams.evtInfoList.u.address 0x%llx", site,
                  static_cast<unsigned long long>(info.u.address));
        DEBUG_LOG(kLogError, "%s: cbParams.evtInfoList.length 0x%x", site, info.length);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (info.length < sizeof(QX8_EVENT_INFO_LIST)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, info.length,
                  static_cast<unsigned long long>(sizeof(QX8_EVENT_INFO_LIST)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(2) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[2] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        return checkOptionalLists(reg, site);
    }
    return 0;
}

std::uint32_t checkRegistration(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    if (const std::uint32_t status = limitStatus(site); status != 0) {
        return status;
    }
    if (isSystemInitDone() == 0) {
        DEBUG_LOG(kLogError, "%s: Vornhold8 is not initialized", site);
        return answer(packet, QX8_ERR_NOT_INITIALIZED);
    }
    const PacketBuffers buffers{packet};
    if (buffers.count() < 3) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is %d", site, static_cast<int>(buffers.count()));
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    reg.eventType = packet.cmdParam.eventType;
    reg.oemBufferAddress = packet.oemBufferAddress;
    std::uint32_t status = checkAnswerBuffer(packet, site);
    if (status == 0) {
        status = checkInputBuffer(packet, reg, site);
    }
    if (status == 0) {
        status = checkTarget(reg, site);
    }
    if (status == 0) {
        status = checkListsBuffer(packet, reg, site);
    }
    return status != 0 ? answer(packet, status) : 0;
}

// The newest sequence number and the notification enables, run while the controller counts one more
// command outstanding.
std::uint32_t prepareController(Registration &reg, QX8_CMD_RSP &rsp, const char *site) noexcept
{
    const ControllerRef ctrl = ControllerRef::find(reg.input.ctrlId);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    {
        const ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        const std::uint8_t state = ctrl->ctrlMCTPInfo.oobCtrlState;
        if (state == QX8_OOB_INT_CTRL_STATE_REMOVED) {
            return QX8_ERR_INVALID_CTRL;
        }
        if (state == QX8_OOB_INT_CTRL_STATE_INTERMEDIATE) {
            return QX8_ERR_AEN_CTRL_INTERMEDIATE;
        }
        if (state == QX8_OOB_INT_CTRL_STATE_BUSY || state == QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE) {
            return QX8_ERR_MCTP_CTRL_BUSY;
        }
        if (!belowOutstandingLimitLocked(*ctrl.get())) {
            DEBUG_LOG(kLogError, "%s: Exceeding multi commands number", site);
            return QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING;
        }
        ++ctrl->ctrlMCTPInfo.maxCmdOutstanding;
    }
    MPI3_PEL_REPLY reply{};
    MPI3_PEL_SEQ seq{};
    std::uint32_t comStatus = 0;
    std::uint32_t status = pelGetSequenceNumberAction(reg.input.ctrlId, &seq, &reply, reg.oemBufferAddress, &comStatus);
    if (status != 0) {
        rsp.comStatus = comStatus;
        reg.sequenceFailed = true;
        DEBUG_LOG(kLogError, "%s: Exit, retVal=0x%x comStatus=0x%x", site, status, comStatus);
    } else if (iocFailed(reply)) {
        DEBUG_LOG(kLogError, "%s: mpi3PelReply.IOCStatus 0x%x", site, reply.IOCStatus);
        reg.sequenceFailed = true;
        status = QX8_ERR_AEN_PEL_FAILED;
    } else {
        DEBUG_LOG(kLogDetail, "%s: mpi3PelSeq.Newest=0x%x", site, seq.Newest);
        reg.startSeqNum = seq.Newest;
        status = enableAEN(reg.input.ctrlId, reg.oemBufferAddress);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: enableAEN nReturn 0x%x", site, status);
        }
    }
    lowerOutstanding(*ctrl.get(), site);
    return status;
}

std::uint32_t registerAENFunc(Registration &reg, QX8_AEN_REG_OUTPUT &out, QX8_CMD_RSP &rsp) noexcept
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    if (gQX8Aen.regCount >= kMaxRegistrations) {
        DEBUG_LOG(kLogError, "%s: Max supported number of AEN Registrations reached=%d ", site, kMaxRegistrations);
        return QX8_ERR_MAX_AEN_REGISTRATIONS;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        if (const std::uint32_t status = prepareController(reg, rsp, site); status != 0) {
            return status;
        }
    }
    const bool handlerActive = gQX8Aen.aenHandlerActive.load() != 0;
    if (!handlerActive) {
        initializeAen();
    }
    QX8_AEN_REG_ENTRY *entry = newRegistration();
    if (entry == nullptr) {
        DEBUG_LOG(kLogError, "%s: [pNewNode] Memory allocation failed", "addAenRegister");
        DEBUG_LOG(kLogError, "%s: addAenRegister failed nReturn 0x%x", site, QX8_ERR_MEM_ALLOC_FAILED);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    entry->registerId = gQX8Aen.nextRegId;
    entry->eventType = reg.eventType;
    entry->ptrFunc = reg.input.ptrFunc;
    entry->oemBufferAddress = reg.oemBufferAddress;
    entry->cbParams = reg.cbParams;
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        entry->ctrlId.store(reg.input.ctrlId);
        entry->evtSeqNum = reg.startSeqNum;
        entry->currentSequenceNum.store(reg.startSeqNum);
        entry->evtLocale = reg.input.locale;
        entry->evtClass = reg.input.eventClass;
    }
    out = QX8_AEN_REG_OUTPUT{};
    setAPIHeader(&out.header, QX8_STATUS_COMPLETE, sizeof out);
    out.registrationId = entry->registerId;
    addAenRegister(entry);
    if (!handlerActive) {
        if (const std::uint32_t status = createAenHandler(); status != 0) {
            DEBUG_LOG(kLogError, "%s: createAenHandler nReturn=0x%x", site, status);
            (void)removeAenRegistration(gQX8Aen, entry->registerId);
            return status;
        }
    }
    gQX8Aen.nextRegId = smallestFreeId();
    DEBUG_LOG(kLogDetail, "%s: [regCount:nextRegID] [0x%x:0x%x]", site, gQX8Aen.regCount, gQX8Aen.nextRegId);
    gQX8Aen.aenHandlerActive.store(1);
    return 0;
}

// Removes a registration that this thread claimed, found again by its id since regMutex was given
// up meanwhile, and stops its controller's notifications when it was that controller's last.
std::uint32_t removeClaimed(std::uint32_t regId) noexcept
{
    const QX8_AEN_REG_ENTRY *reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    const std::uint8_t type = reg->eventType;
    const std::uint32_t ctrlId = reg->ctrlId.load();
    (void)removeAenRegistration(gQX8Aen, regId);
    if (type != QX8_EVENT_TYPE_CONTROLLER) {
        return 0;
    }
    // A controller that is gone has nothing left to stop.
    const std::uint32_t status = abortAEN(ctrlId);
    return status == QX8_ERR_INVALID_CTRL ? 0 : status;
}

std::uint32_t unRegisterAENFunc(std::uint32_t regId) noexcept
{
    static constexpr const char *site = __func__;
    const RegLock lock{site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    QX8_AEN_REG_ENTRY *reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        DEBUG_LOG(kLogError, "%s: pAenRegistration not found", site);
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    // A worker's callback waits for no worker: neither its own nor one of the same controller,
    // which waits for the aenCtrlMutex that the callback holds, can end before it returns. A record
    // that another thread is removing is that thread's.
    if ((tOnWorker && reg->workerThreadInProg.load() != 0) || !claimRemoval(*reg)) {
        DEBUG_LOG(kLogDetail, "%s: Worker thread in progress..Aborting unregister command", site);
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    const bool ended = waitForWorker(*reg, kUnregisterWaitSeconds);
    reg = getAenRegistrationbyRegId(regId);
    if (reg == nullptr) {
        DEBUG_LOG(kLogError, "%s: pAenRegistration not found", site);
        return QX8_ERR_AEN_REGISTRATION_NOT_FOUND;
    }
    if (!ended) {
        DEBUG_LOG(kLogDetail, "%s: Worker thread in progress..Aborting unregister command", site);
        giveUpRemoval(*reg);
        return QX8_ERR_AEN_WORKER_IN_PROGRESS;
    }
    return removeClaimed(regId);
}

} // namespace

namespace vh8::events
{

bool handlerActive() noexcept
{
    return gQX8Aen.aenHandlerActive.load() != 0;
}

namespace
{
template <class Action> void forControllerRegistrations(std::uint32_t ctrlId, Action action) noexcept
{
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType != QX8_EVENT_TYPE_LIBRARY && reg->ctrlId.load() == ctrlId) {
            action(*reg);
        }
    }
}
} // namespace

void markDirtyLocked(std::uint32_t ctrlId) noexcept
{
    forControllerRegistrations(ctrlId, [](QX8_AEN_REG_ENTRY &reg) { reg.isDirty.store(1); });
}

void unbindLocked(std::uint32_t ctrlId) noexcept
{
    forControllerRegistrations(ctrlId, [](QX8_AEN_REG_ENTRY &reg) { reg.ctrlId.store(QX8_INVALID_CTRL_ID); });
}

bool workerRunningLocked(std::uint32_t ctrlId) noexcept
{
    bool running = false;
    forControllerRegistrations(ctrlId,
                               [&running](QX8_AEN_REG_ENTRY &reg) { running |= reg.workerThreadInProg.load() != 0; });
    return running;
}

bool haltForRecovery(std::uint32_t ctrlId, bool (*stop)(std::uint32_t ctrlId), const LockTexts &lockTexts,
                     const char *site) noexcept
{
    const RegLock lock{lockTexts, site};
    if (!lock.locked()) {
        return false;
    }
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        DEBUG_LOG(kLogDetail, "%s: [regId:eventType:ptrfunc:ctrlID] [0x%x:0x%x:0x%p:0x%x]", site, reg->registerId,
                  reg->eventType, reinterpret_cast<void *>(reg->ptrFunc), reg->ctrlId.load());
        if (reg->eventType == QX8_EVENT_TYPE_LIBRARY || reg->ctrlId.load() != ctrlId ||
            reg->unregisterFlag.load() != 0 || gQuitAEN.load() != 0) {
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: Halting [regId:eventType:ptrfunc:ctrlID] [0x%x:0x%x:0x%p:0x%x]", site,
                  reg->registerId, reg->eventType, reinterpret_cast<void *>(reg->ptrFunc), reg->ctrlId.load());
        reg->haltAEN.store(1);
        DEBUG_LOG(kLogDetail, "%s: Halted AEN registration ID %d", site, static_cast<int>(reg->registerId));
        if (gQuitAEN.load() != 0 || stop(ctrlId)) {
            return false;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: [gQX8Aen.regMutex] released", site);
    return true;
}

std::uint32_t resumeAfterRecovery(std::uint32_t ctrlId, const LockTexts &lockTexts, const char *site) noexcept
{
    const RegLock lock{lockTexts, site};
    if (!lock.locked()) {
        return QX8_ERR_MUTEX_LOCK_FAILED;
    }
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->haltAEN.load() == 0 || reg->unregisterFlag.load() != 0 || reg->ctrlId.load() != ctrlId) {
            continue;
        }
        if (const std::uint32_t status = enableAEN(ctrlId, reg->oemBufferAddress); status != 0) {
            DEBUG_LOG(kLogError, "%s: enableAEN nReturn 0x%x", site, status);
            return status;
        }
        // What happened during the recovery is delivered by the handler's next pass.
        reg->pending.store(1);
        reg->haltAEN.store(0);
        DEBUG_LOG(kLogDetail, "%s: Resume AENs registration id %d", site, static_cast<int>(reg->registerId));
    }
    return 0;
}

} // namespace vh8::events

namespace vh8::upcalls
{
bool eventWorkerRunningForDeadCtrl() noexcept
{
    const RegLock lock;
    for (QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst; reg != nullptr; reg = reg->next) {
        if (reg->eventType == QX8_EVENT_TYPE_CONTROLLER && reg->ctrlId.load() == QX8_INVALID_CTRL_ID &&
            reg->workerThreadInProg.load() != 0) {
            return true;
        }
    }
    return false;
}
} // namespace vh8::upcalls

extern "C" {

uint32_t enableAEN(uint32_t ctrlId, uint64_t oemBufferAddress)
{
    constexpr std::uint16_t kAllLocales = 0xFFFF;
    const std::uint32_t first = enableEventPEL(ctrlId, 0, kAllLocales, oemBufferAddress);
    const std::uint32_t second = enableLogData(ctrlId, oemBufferAddress);
    return first != 0 ? first : second;
}

uint32_t removeAenRegistrationByCtrlID(QX8_AEN *pAen, uint32_t ctrlId)
{
    const RegLock lock;
    // Library-event registrations carry no controller. A record being unregistered, or with a worker
    // running, belongs to that unregister or worker.
    removeFirst(*pAen, [ctrlId](const QX8_AEN_REG_ENTRY &r) {
        return r.eventType == QX8_EVENT_TYPE_CONTROLLER && r.ctrlId.load() == ctrlId && r.unregisterFlag.load() == 0 &&
               r.workerThreadInProg.load() == 0;
    });
    return 0;
}

uint32_t registerAENs(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    Registration reg;
    if (const std::uint32_t status = checkRegistration(packet, reg, site); status != 0) {
        return status;
    }
    reg.input.startSeqNum = 0;
    QX8_AEN_REG_OUTPUT out{};
    const std::uint32_t status = registerAENFunc(reg, out, packet.cmdRsp);
    packet.cmdRsp.QXStatus = status;
    if (reg.sequenceFailed) {
        return status;
    }
    buffers.publishCount();
    buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    buffers.setStatus(2, QX8_STATUS_COMPLETE, buffers.length(2));
    if (status == 0) {
        (void)store(buffers.bytes(0), out);
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    } else {
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
    }
    buffers.clearFrom(3);
    DEBUG_HEX_DUMP("QX8 AEN REG OUTPUT:", &out, sizeof out);
    return status;
}

uint32_t unRegisterAENs(QX8_LIB_CMD_PARAM *plcp)
{
    QX8_LIB_CMD_PARAM &packet = *plcp;
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    const std::uint32_t status = unRegisterAENFunc(packet.cmdParam.registrationId);
    packet.cmdRsp.QXStatus = status;
    buffers.publishCount();
    buffers.clearFrom(0);
    DEBUG_LOG(kLogTrace, "%s: Exit, retVal=0x%x", __func__, status);
    return status;
}

void cleanUpAenRegistration(void)
{
    static constexpr const char *site = __func__;
    if (gQX8Aen.aenHandlerActive.load() != 0) {
        std::uint32_t failures = 0;
        for (;;) {
            std::uint32_t regId = 0;
            {
                const RegLock lock{site};
                QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst;
                if (reg == nullptr) {
                    break;
                }
                regId = reg->registerId;
            }
            const std::uint32_t status = unRegisterAENFunc(regId);
            if (status == 0) {
                failures = 0;
                continue;
            }
            DEBUG_LOG(kLogError, "%s: unRegisterAENFunc failed 0x%x for registration 0x%x, retry in 1 second", site,
                      status, regId);
            if (++failures >= kCleanUpFailureLimit) {
                break;
            }
            sleepInMs(kCleanUpRetryMs);
        }
    }
    // Stops the handler and tells the remaining workers to end, then waits for them and removes
    // their registrations.
    cleanUpAenHandler();
    const RegLock lock{site};
    while (gQX8Aen.pFirst != nullptr) {
        QX8_AEN_REG_ENTRY *reg = gQX8Aen.pFirst;
        while (reg != nullptr && !claimRemoval(*reg)) {
            reg = reg->next;
        }
        if (reg == nullptr) {
            // Each one left belongs to an application's unregister, which removes it or gives it up
            // within its own time limit.
            const std::uint32_t seen = gRemovalChanges.load();
            (void)waitWithoutRegMutex(std::chrono::seconds{1}, [seen] { return gRemovalChanges.load() != seen; });
            continue;
        }
        const std::uint32_t regId = reg->registerId;
        while (!waitForWorker(*reg, kUnregisterWaitSeconds)) {
        }
        (void)removeClaimed(regId);
    }
    DEBUG_LOG(kLogDetail, "%s: gQX8Aen.regCount %d", site, gQX8Aen.regCount);
    gQX8Aen.pFirst = nullptr;
}

} // extern "C"
