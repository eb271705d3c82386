// The command exchange engine: one vendor-defined command from the first request packet to command
// done, with the decisions on every failure (give up, abort and send once more, or recover).
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/exchange.h"
#include "transport/link/packets.h"
#include "transport/link/upcalls.h"
#include "vornhold8/status.h"

namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;
using vh8::clock::Duration;

constexpr std::uint32_t kHexDumpLimit = 128;
constexpr vh8::LockTexts kNoticeLockTexts{
    "%s: [SYSTEM MUTEX] acquire failed 0x%x",
    "%s: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] releaseMutex failed, mutexRetVal=0x%x"};
constexpr int kRetriesAllowed = 1; // for the whole exchange, whatever its cause
constexpr auto kResetPollStep = seconds{5};
constexpr auto kResetPollLimit = seconds{34};
constexpr auto kUnresponsiveResetStep = seconds{60};
constexpr auto kNotReadyPause = milliseconds{1};

bool isDriverStop(std::uint32_t status)
{
    switch (status) {
    case QX8_ERR_MCTP_CC_INVALID_PARAMS:
    case QX8_ERR_MCTP_CC_LENGTH_EXCEEDED:
    case QX8_ERR_MCTP_CC_PCIID_BUSY:
    case QX8_ERR_MCTP_CC_RECV_OVERRUN:
    case QX8_ERR_MCTP_CC_DRVR_FAULT:
    case QX8_ERR_MCTP_CC_INVALID_PCIID:
    case QX8_ERR_MCTP_CC_INCOMPATIBLE_DRVR_INTFC_VERSION:
        return true;
    default:
        return false;
    }
}

bool isResumeRetry(std::uint32_t status)
{
    return status == QX8_ERR_MCTP_ME_INVALID_PARAM || status == QX8_ERR_MCTP_ME_PEC_FAIL;
}

class Exchange
{
public:
    Exchange(vh8::ControllerRef ctrl, std::uint32_t ctrlId, std::uint8_t command, std::uint8_t tag,
             const std::uint8_t *pRequest, std::uint32_t requestLength, std::uint8_t *pResponse,
             std::uint32_t *pResponseLength, bool discovery, std::uint16_t timeoutInSec, std::uint64_t oem) noexcept
        : ctrl_{std::move(ctrl)}, ctrlId_{ctrlId}, command_{command}, tag_{tag}, request_{pRequest},
          requestLength_{requestLength}, response_{pResponse},
          responseLength_{pResponseLength}, capacity_{pResponseLength != nullptr ? *pResponseLength : 0},
          discovery_{discovery}, timeout_{seconds{timeoutInSec}}, oem_{oem}
    {
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    ~Exchange() { releaseNode(); }

    std::uint32_t run() noexcept;

private:
    enum class Next { kFinish, kNewAttempt, kPoll };
    // What a step decided: where the exchange goes on and, for the step that finishes it, the
    // exchange's result. A step that goes on carries no status: the next one decides afresh.
    struct Step {
        Next next;
        std::uint32_t status;
    };

    std::uint32_t prepare() noexcept;
    Step attempt() noexcept;
    Step sendRequest() noexcept;
    Step packetPolicy(std::uint32_t result) noexcept;
    Step waitForNotice() noexcept;
    Step readAfterNotice() noexcept;
    Step pollResponse() noexcept;
    Step retryOrFinish(std::uint32_t status, const char *text) noexcept;
    Step retryResume(std::uint32_t status, std::uint32_t retryFlag, const char *abortFailedText) noexcept;
    Step abortThenRetry(std::uint32_t status, std::uint32_t failFlag,
                        const char *retryText = kRetryCommandText) noexcept;
    [[nodiscard]] bool abortCommand() noexcept;
    std::uint32_t readResponse() noexcept;
    static Step finish(std::uint32_t status) noexcept { return {Next::kFinish, status}; }
    static Step finishRemoved() noexcept { return finish(QX8_ERR_INVALID_CTRL); }
    static Step poll() noexcept { return {Next::kPoll, 0}; }
    [[nodiscard]] bool isRemoved() noexcept;
    [[nodiscard]] bool noticeReceived() noexcept;
    void clearNode() noexcept;
    void releaseNode() noexcept;
    void recover(std::uint32_t status, bool unlessRemoved) noexcept
    {
        vh8::link::startRecovery(*ctrl_.get(), status, unlessRemoved, kSite);
    }
    vh8::link::Link link() const noexcept { return {ctrl_.get(), ctrlId_}; }
    Duration sinceStart() const noexcept { return vh8::clock::now() - commandStart_; }
    [[nodiscard]] bool pause(Duration interval) noexcept { return vh8::link::pause(*ctrl_.get(), interval); }

    static constexpr const char *kSite = "mctp_sendVdmCmdReqRecvRsp";
    // A retry after a failed request packet or a missing notice, and one after a failed response.
    static constexpr const char *kRetryCommandText = "%s: Request: Retry command retryCount %d";
    static constexpr const char *kRetryResponseText = "%s: Request: Retry CMD retryCount %d";
    vh8::ControllerRef ctrl_;
    std::uint32_t ctrlId_;
    std::uint8_t command_;
    std::uint8_t tag_;
    const std::uint8_t *request_;
    std::uint32_t requestLength_;
    std::uint8_t *response_;
    std::uint32_t *responseLength_;
    std::uint32_t capacity_;
    bool discovery_;
    Duration timeout_;
    std::uint64_t oem_;
    KELD_VDM_PARAMS params_{}; // one copy of the negotiated parameters for the whole exchange
    std::uint16_t vendorId_ = 0;
    bool ownsNode_ = false;
    bool attempted_ = false;
    vh8::Buffer requestPacket_;
    vh8::Buffer answerPacket_;
    vh8::Buffer supplementPacket_;
    std::uint32_t lastAnswerLength_ = 0;
    std::uint32_t abortStatus_ = 0;
    std::uint32_t cmdStatus_ = 0;
    int retries_ = 0;
    unsigned fastPolls_ = 0;
    Duration commandStart_{};
    Duration responseStart_{};
};

std::uint32_t Exchange::run() noexcept
{
    if (const std::uint32_t status = prepare(); status != 0) {
        return status;
    }
    Step step{Next::kNewAttempt, 0};
    while (step.next != Next::kFinish) {
        step = step.next == Next::kNewAttempt ? attempt() : pollResponse();
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x inStatus=0x%X", kSite, step.status, abortStatus_);
    return step.status;
}

std::uint32_t Exchange::prepare() noexcept
{
    {
        const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
        params_ = ctrl_->ctrlMCTPInfo.keldVdmParams;
        vendorId_ = vh8::link::vendorOf(*ctrl_.get());
        if (requestLength_ > params_.MaxVdmPayloadSize || capacity_ > params_.MaxVdmPayloadSize) {
            DEBUG_LOG(kLogError, "%s: RequestSize[0x%x] *pMctpRspBufSize[0x%x] if greater than maxVdmPayloadSize[0x%x]",
                      kSite, requestLength_, capacity_, params_.MaxVdmPayloadSize);
            return QX8_ERR_MCTP_REQUEST_TOO_LARGE;
        }
        // A tag leased by the caller already has its node; otherwise this exchange adds one.
        if (const std::uint32_t status = vh8::link::addNodeUnlessPresent(*ctrl_.get(), tag_, ownsNode_, kSite);
            status != 0) {
            return status;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: Enter CtrlID=0x%x AppMsgTag=0x%x cmd=0x%x", kSite, ctrlId_, tag_, command_);
    // The smallest packet is a full header and the integrity byte.
    if (params_.MaxVdmMsgSize < kVdmSmallestMsgSize) {
        DEBUG_LOG(kLogError, "%s: maxBufLen 0x%x is smaller than header size 0x%lx", kSite, params_.MaxVdmMsgSize,
                  static_cast<unsigned long>(kVdmHeaderSize));
        return QX8_ERR_INVALID_PARAMETER;
    }
    DEBUG_LOG(kLogDetail,
              "%s: MaxVdmMsgSize=0x%x DefCmdTos=0x%x minCmdPollInterval=0x%x isAsyncCmdRspNotifyMode=0x%x "
              "gQX8System.cmdResponsePollIntervalInMilliSeconds=%d, gQX8System.cmdResponsePollRetryCount =%d",
              kSite, params_.MaxVdmMsgSize, params_.DefCmdToS, params_.minCmdPollInterval,
              params_.VdmConfiguration & kVdmConfigAsyncCmdRspNotify,
              static_cast<int>(gQX8System.cmdResponsePollIntervalInMilliSeconds),
              static_cast<int>(gQX8System.cmdResponsePollRetryCount));
    requestPacket_ = vh8::Buffer::allocate(params_.MaxVdmMsgSize);
    if (!requestPacket_) {
        DEBUG_LOG(kLogError, "%s: [ptrMCTPReqPkt] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    answerPacket_ = vh8::Buffer::allocate(params_.MaxVdmMsgSize);
    if (!answerPacket_) {
        DEBUG_LOG(kLogError, "%s: [ptrMCTPRspPkt] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    supplementPacket_ = vh8::Buffer::allocate(params_.MaxVdmMsgSize);
    if (!supplementPacket_) {
        DEBUG_LOG(kLogError, "%s: [ptrMCTPSupReqPkt] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    return 0;
}

Exchange::Step Exchange::attempt() noexcept
{
    {
        const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
        params_.VdmConfiguration = ctrl_->ctrlMCTPInfo.keldVdmParams.VdmConfiguration;
    }
    // The buffers come zero-filled; a retry clears what the attempt before it left.
    if (attempted_) {
        std::memset(requestPacket_.data(), 0, requestPacket_.size());
        std::memset(answerPacket_.data(), 0, answerPacket_.size());
        std::memset(supplementPacket_.data(), 0, supplementPacket_.size());
    }
    attempted_ = true;
    clearNode();
    if (responseLength_ != nullptr) {
        *responseLength_ = capacity_;
    }
    const Step sent = sendRequest();
    if (sent.next != Next::kPoll) {
        if (sent.next == Next::kFinish && sent.status != 0) {
            DEBUG_LOG(kLogError, "%s: returning with status=0x%x", kSite, sent.status);
        }
        return sent;
    }
    DEBUG_HEX_DUMP("PtrMCTPRspPkt Last Message ACK Dump", answerPacket_.data(),
                   std::min(lastAnswerLength_, kHexDumpLimit));
    if (capacity_ == 0) {
        const std::uint32_t status = vh8::link::issueCmdDone(link(), tag_, oem_);
        DEBUG_LOG(kLogDetail, "%s: mctp_issueCmdDone(): status=0x%x", kSite, status);
        return finish(status);
    }
    commandStart_ = vh8::clock::now();
    DEBUG_LOG(kLogDetail, "%s: cmdStartTime=%ld", kSite,
              static_cast<long>(std::chrono::duration_cast<seconds>(commandStart_).count()));
    const bool notices = (params_.VdmConfiguration & kVdmConfigAsyncCmdRspNotify) != 0;
    if (!discovery_ && notices) {
        return waitForNotice();
    }
    responseStart_ = vh8::clock::now();
    return poll();
}

// Sends every packet of the request; kPoll when all were acknowledged.
Exchange::Step Exchange::sendRequest() noexcept
{
    std::uint16_t sequence = 1;
    mctp_populateCmdReqHdr(vendorId_, requestPacket_.data(), sequence, tag_, command_, requestLength_, capacity_);
    DEBUG_LOG(kLogDetail, "%s: VDM header populated", kSite);
    DEBUG_LOG(kLogDetail, "%s: ############## BEGIN: Sending Request ##############", kSite);
    const std::uint32_t firstRoom = params_.MaxVdmMsgSize - kVdmHeaderSize - kVdmPecSize;
    const std::uint32_t supplementRoom = params_.MaxVdmMsgSize - kVdmSupHeaderSize - kVdmPecSize;
    std::uint32_t remaining = requestLength_;
    std::uint32_t offset = 0;
    bool first = true;
    do {
        std::uint8_t *packet = first ? requestPacket_.data() : supplementPacket_.data();
        const std::uint32_t headerSize = first ? kVdmHeaderSize : kVdmSupHeaderSize;
        const std::uint32_t room = first ? firstRoom : supplementRoom;
        if (first) {
            DEBUG_LOG(kLogDetail, "%s: Send First VDM Packet", kSite);
        } else {
            std::memset(supplementPacket_.data(), 0, supplementPacket_.size());
            std::memset(answerPacket_.data(), 0, answerPacket_.size());
            DEBUG_LOG(kLogDetail, "%s: Send Supplement VDM Packet msgSequenceNo=%d ", kSite, sequence);
            mctp_populateCmdSupReqHdr(vendorId_, packet, sequence, tag_, command_);
        }
        const std::uint32_t chunk = std::min(remaining, room);
        if (chunk != 0) {
            std::memcpy(packet + headerSize, request_ + offset, chunk);
        }
        offset += chunk;
        remaining -= chunk;
        if (remaining != 0) {
            ++sequence;
        }
        lastAnswerLength_ = params_.MaxVdmMsgSize;
        const std::uint32_t result = vh8::link::sendImmediate(link(), packet, headerSize + chunk + kVdmPecSize,
                                                              answerPacket_.data(), &lastAnswerLength_, oem_);
        if (remaining == 0) {
            DEBUG_LOG(kLogDetail, first ? "%s: Single Packet Request Sent" : "%s: Multi Part Request Sent", kSite);
        }
        if (result != 0) {
            const Step step = packetPolicy(result);
            if (step.next != Next::kPoll) {
                DEBUG_LOG(kLogDetail, "%s: ############## END: Sending Request ##############", kSite);
                return step;
            }
        }
        first = false;
    } while (remaining != 0);
    DEBUG_LOG(kLogDetail, "%s: Request Sent", kSite);
    DEBUG_LOG(kLogDetail, "%s: ############## END: Sending Request ##############", kSite);
    return poll();
}

// What a failed request packet leads to; kPoll means "go on with the next packet".
Exchange::Step Exchange::packetPolicy(std::uint32_t result) noexcept
{
    if (vh8::link::isClosing() || result == QX8_ERR_INVALID_CTRL) {
        return finishRemoved();
    }
    if (isDriverStop(result) || result == QX8_ERR_MCTP_ME_BUSY_RETRY) {
        return finish(result);
    }
    switch (result) {
    case QX8_ERR_MCTP_ME_RESET_IN_PROGRESS:
        // The reset itself is accepted while one is in progress.
        return command_ == KELD_VDM_CMD_RESET ? poll() : finish(result);
    case QX8_ERR_MCTP_ME_PEC_FAIL:
    case QX8_ERR_MCTP_ME_OOO:
    case QX8_ERR_MCTP_ME_INVALID_PARAM:
        if (!abortCommand()) {
            DEBUG_LOG(kLogError, "%s: CtrlID=0x%x ABORT failed inStatus=0x%x", kSite, ctrlId_, abortStatus_);
            recover(result, true);
        }
        return finish(result);
    case QX8_ERR_MCTP_ME_PAYLOAD_A3:
    case QX8_ERR_MCTP_ME_SERVICE_ERR:
    case QX8_ERR_MCTP_AMT_MISMATCH:
        recover(result, false);
        return finish(result);
    case QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST:
        return retryOrFinish(result, kRetryCommandText);
    default:
        return abortThenRetry(result, kLogDetail);
    }
}

// Aborts after a failure; a confirmed abort allows the one retry, a failed one calls for recovery.
Exchange::Step Exchange::abortThenRetry(std::uint32_t status, std::uint32_t failFlag, const char *retryText) noexcept
{
    if (vh8::link::isClosing()) {
        return finishRemoved();
    }
    if (abortCommand()) {
        return retryOrFinish(status, retryText);
    }
    DEBUG_LOG(failFlag, "%s: CtrlID=0x%x ABORT failed inStatus=0x%x", kSite, ctrlId_, abortStatus_);
    recover(status, true);
    return finish(status);
}

// The one retry of the exchange, or its end with `status` when the retry is spent.
Exchange::Step Exchange::retryOrFinish(std::uint32_t status, const char *text) noexcept
{
    if (++retries_ > kRetriesAllowed || vh8::link::isClosing()) {
        return finish(status);
    }
    DEBUG_LOG(kLogWarn, text, kSite, retries_);
    return {Next::kNewAttempt, 0};
}

// A response packet damaged or refused: read once more while the retry is unspent, else abort
// (recovering when that fails) and finish. `abortFailedText`, when given, logs a failed abort.
Exchange::Step Exchange::retryResume(std::uint32_t status, std::uint32_t retryFlag,
                                     const char *abortFailedText) noexcept
{
    if (++retries_ <= kRetriesAllowed) {
        DEBUG_LOG(retryFlag, "%s: Request: Retry RESUME retryCount %d", kSite, retries_);
        return poll();
    }
    if (!abortCommand()) {
        if (abortFailedText != nullptr) {
            DEBUG_LOG(kLogWarn, abortFailedText, kSite, ctrlId_, tag_, abortStatus_);
        }
        recover(status, true);
    }
    return finish(status);
}

bool Exchange::abortCommand() noexcept
{
    abortStatus_ = mctp_issueAbort(ctrlId_, tag_);
    return abortStatus_ == 0;
}

Exchange::Step Exchange::waitForNotice() noexcept
{
    DEBUG_LOG(kLogDetail, "%s: Waiting for REQ COMPLETION ASYNC MSG", kSite);
    for (;;) {
        if (isRemoved() || vh8::link::isClosing()) {
            DEBUG_LOG(kLogError, "%s: CONTROLLER IS REMOVED", kSite);
            return finishRemoved();
        }
        if (noticeReceived()) {
            return readAfterNotice();
        }
        if (sinceStart() >= timeout_) {
            DEBUG_LOG(kLogError, "%s: REQ COMPLETION ASYNC TIMED OUT", kSite);
            return abortThenRetry(QX8_ERR_MCTP_ASYNC_TIMEOUT, kLogWarn);
        }
        if (vh8::link::mustPoll(*ctrl_.get())) {
            // The notice might need this very thread, or a discovery: poll, with the same deadline.
            responseStart_ = vh8::clock::now();
            return poll();
        }
        (void)vh8::link::waitUntil(timeout_ - sinceStart(), [&] {
            return noticeReceived() || vh8::link::waitMustEnd(*ctrl_.get()) || vh8::link::mustPoll(*ctrl_.get());
        });
    }
}

Exchange::Step Exchange::readAfterNotice() noexcept
{
    responseStart_ = vh8::clock::now();
    const std::uint32_t status = readResponse();
    if (isResumeRetry(status)) {
        return retryResume(status, kLogWarn, nullptr);
    }
    if (status == QX8_ERR_MCTP_ME_PENDING) {
        if (sinceStart() < timeout_) {
            return pause(kNotReadyPause) ? poll() : finishRemoved();
        }
        if (!abortCommand()) {
            recover(status, true);
        }
        DEBUG_LOG(kLogDetail, "%s: mctp_issueAbort(): status=0x%x", kSite, abortStatus_);
        return finish(status);
    }
    if (status != 0 && cmdStatus_ != 0) {
        DEBUG_LOG(kLogDetail, "%s: cmdStatus = 0x%x", kSite, cmdStatus_);
        return finish(status);
    }
    if (status == 0 || status == QX8_ERR_INVALID_CTRL) {
        return finish(status);
    }
    return abortThenRetry(status, kLogWarn, kRetryResponseText);
}

// One read of the response in polled mode, and what follows from it.
Exchange::Step Exchange::pollResponse() noexcept
{
    const std::uint32_t status = readResponse();
    if (isResumeRetry(status)) {
        return retryResume(status, kLogDetail, "%s: CtrlID=0x%x ABORT appMsgTag=0x%x failed inStatus=0x%x");
    }
    switch (status) {
    case QX8_ERR_MCTP_ME_RESET_IN_PROGRESS: {
        std::uint8_t state = 0;
        {
            const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
            state = ctrl_->ctrlMCTPInfo.oobCtrlState;
        }
        if (state == QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE) {
            // Bounded by the exchange's time-out, which the recovery's own reset passes: the last
            // pause ends when the time-out does.
            const Duration elapsed = sinceStart();
            if (elapsed >= timeout_) {
                return finish(status);
            }
            return pause(std::min<Duration>(kUnresponsiveResetStep, timeout_ - elapsed)) ? poll() : finishRemoved();
        }
        const Duration elapsed = vh8::clock::now() - responseStart_;
        if (elapsed > kResetPollLimit) {
            return finish(status);
        }
        if (!pause(kResetPollStep)) {
            return finishRemoved();
        }
        DEBUG_LOG(kLogWarn, "%s: Request: Retry RESUME retryCount %lld", kSite,
                  static_cast<long long>(std::chrono::duration_cast<seconds>(elapsed).count()));
        return poll();
    }
    case QX8_ERR_MCTP_ME_PENDING: {
        const Duration elapsed = sinceStart();
        if (elapsed >= timeout_) {
            return abortThenRetry(status, kLogWarn, kRetryResponseText);
        }
        const std::uint8_t fastLimit = gQX8System.cmdResponsePollRetryCount;
        Duration step{};
        if (elapsed < seconds{params_.minCmdPollInterval} && (fastLimit == 0 || fastPolls_ < fastLimit)) {
            step = milliseconds{gQX8System.cmdResponsePollIntervalInMilliSeconds};
            ++fastPolls_;
        } else {
            step = seconds{params_.minCmdPollInterval};
        }
        // The controller names the interval; the command's time-out still bounds the wait.
        return pause(std::min<Duration>(step, timeout_ - elapsed)) ? poll() : finishRemoved();
    }
    case QX8_ERR_MCTP_ME_SERVICE_ERR:
        recover(status, false);
        return finish(status);
    case 0:
    case QX8_ERR_INVALID_CTRL:
        return finish(status);
    default:
        break;
    }
    if (cmdStatus_ != 0) {
        DEBUG_LOG(kLogWarn, "%s: cmdStatus=0x%x", kSite, cmdStatus_);
        return finish(status);
    }
    if (vh8::link::isClosing()) {
        return finishRemoved();
    }
    return abortThenRetry(status, kLogWarn, kRetryResponseText);
}

std::uint32_t Exchange::readResponse() noexcept
{
    if (vh8::link::isClosing()) {
        return QX8_ERR_INVALID_CTRL;
    }
    if (responseLength_ != nullptr) {
        *responseLength_ = capacity_;
    }
    cmdStatus_ = 0;
    std::uint32_t length = capacity_;
    const std::uint32_t status =
        vh8::link::readResponse(*ctrl_.get(), params_, response_, &length, tag_, &cmdStatus_, oem_);
    if (responseLength_ != nullptr) {
        *responseLength_ = length;
    }
    return status;
}

bool Exchange::isRemoved() noexcept
{
    const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
    return ctrl_->ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED;
}

bool Exchange::noticeReceived() noexcept
{
    const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, kNoticeLockTexts, kSite};
    QX8_REQ_COMPLETION_NODE *node = nullptr;
    (void)mctp_getReqCompletionAsyncMsgNode(tag_, ctrl_.get(), &node);
    return node != nullptr && node->received != 0;
}

void Exchange::clearNode() noexcept
{
    const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
    QX8_REQ_COMPLETION_NODE *node = nullptr;
    (void)mctp_getReqCompletionAsyncMsgNode(tag_, ctrl_.get(), &node);
    if (node != nullptr) {
        node->payloadId = 0;
        node->abortStatus = 0;
        node->received = 0;
    }
}

void Exchange::releaseNode() noexcept
{
    if (ownsNode_ && ctrl_) {
        const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
        mctp_removeReqCompletionAsyncMsgNode(tag_, ctrl_.get());
        ownsNode_ = false;
    }
}

} // namespace

namespace vh8::link
{

void startRecovery(QX8_CTRL &ctrl, std::uint32_t status, bool unlessRemoved, const char *site) noexcept
{
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
    DEBUG_LOG(kLogDetail, "%s: pCtrl->ctrlMCTPInfo.recoveryThreadInProg 0x%x", site,
              ctrl.ctrlMCTPInfo.recoveryThreadInProg);
    const bool removed = ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED;
    if (ctrl.ctrlMCTPInfo.recoveryThreadInProg != 0 || isClosing() || (unlessRemoved && removed)) {
        return;
    }
    ctrl.ctrlMCTPInfo.recoveryThreadInProg = 1;
    QX8_RECOVERY_ARGS args{ctrl.m_id, status, &ctrl};
    (void)createRecoveryThread(&args);
}

bool recoveryRunning(QX8_CTRL &ctrl, const char *site) noexcept
{
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
    return ctrl.ctrlMCTPInfo.recoveryThreadInProg != 0;
}

} // namespace vh8::link

extern "C" uint32_t mctp_sendVdmCmdReqRecvRsp(uint32_t ctrlId, uint8_t command, uint8_t tag, const uint8_t *pRequest,
                                              uint32_t requestLength, uint8_t *pResponse, uint32_t *pResponseLength,
                                              uint8_t discoveryFlag, uint16_t timeoutInSec, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "mctp_sendVdmCmdReqRecvRsp";
    DEBUG_LOG(kLogDetail, "%s: Entry", site);
    if (discoveryFlag != 0) {
        DEBUG_LOG(kLogTrace, "%s: DISCOVERY VDM CMD", site);
    }
    vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid ctrlID passed ctrlID=0x%x", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    Exchange exchange{std::move(ctrl),    ctrlId,        command,         tag,
                      pRequest,           requestLength, pResponse,       pResponseLength,
                      discoveryFlag != 0, timeoutInSec,  oemBufferAddress};
    return exchange.run();
}
