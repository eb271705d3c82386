// Reading a command's response packet by packet, aborting a command by its tag, and resetting the
// controller's message service.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/exchange.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

using std::chrono::seconds;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr std::uint32_t kHexDumpLimit = 128;
constexpr int kEmptyPacketsAllowed = 2; // the third empty response packet in a row ends the read
constexpr std::uint32_t kResetAnswerSize = 16;

// What a failed resume leads to: a service error calls for recovery; the caller decides the rest.
void onResumeFailure(QX8_CTRL &ctrl, std::uint32_t status, const char *site)
{
    switch (status) {
    case QX8_ERR_MCTP_ME_SERVICE_ERR:
        vh8::link::startRecovery(ctrl, status, false, site);
        break;
    case QX8_ERR_MCTP_ME_INVALID_PARAM:
    case QX8_ERR_MCTP_ME_PENDING:
    case QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST:
    case QX8_ERR_MCTP_ME_RESET_IN_PROGRESS:
        break;
    default:
        DEBUG_LOG(kLogError, "%s: First Resume Unexpected status=0x%x", site, status);
        break;
    }
}

class ResponseReader
{
public:
    ResponseReader(QX8_CTRL &ctrl, const KELD_VDM_PARAMS &params, std::uint8_t tag, std::uint64_t oem) noexcept
        : ctrl_{ctrl}, link_{&ctrl, vh8::heldId(ctrl)}, tag_{tag}, oem_{oem}, packetSize_{params.MaxVdmMsgSize},
          payloadLimit_{params.MaxVdmPayloadSize}
    {
    }

    std::uint32_t read(std::uint8_t *pResponse, std::uint32_t *pLength, std::uint32_t *pCmdStatus) noexcept;

private:
    std::uint32_t readFirst(std::uint32_t *pCmdStatus) noexcept;
    std::uint32_t readRest() noexcept;
    std::uint32_t resume(std::uint16_t sequence, std::uint8_t *packet, std::uint32_t &length) noexcept;

    static constexpr const char *kSite = "mctp_readRspData";
    QX8_CTRL &ctrl_;
    const vh8::link::Link link_; // the caller holds the record
    std::uint8_t tag_;
    std::uint64_t oem_;
    std::uint32_t packetSize_;
    std::uint32_t payloadLimit_;
    vh8::Buffer first_;
    vh8::Buffer further_;
    vh8::Buffer collected_;
    std::uint32_t responseLength_ = 0;
    std::uint32_t received_ = 0;
    std::uint16_t sequence_ = 1;
};

std::uint32_t ResponseReader::resume(std::uint16_t sequence, std::uint8_t *packet, std::uint32_t &length) noexcept
{
    length = packetSize_;
    return vh8::link::sendResume(link_, sequence, packet, &length, tag_, oem_);
}

std::uint32_t ResponseReader::read(std::uint8_t *pResponse, std::uint32_t *pLength, std::uint32_t *pCmdStatus) noexcept
{
    DEBUG_LOG(kLogTrace, "%s: Read Response", kSite);
    first_ = vh8::Buffer::allocate(packetSize_);
    if (!first_) {
        DEBUG_LOG(kLogError, "%s: [ptrMCTPRspPkt] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    further_ = vh8::Buffer::allocate(packetSize_);
    if (!further_) {
        DEBUG_LOG(kLogError, "%s: [ptrMCTPSupRspPkt] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    DEBUG_LOG(kLogDetail, "%s: ############## BEGIN: Reading Response ##############", kSite);
    std::uint32_t status = readFirst(pCmdStatus);
    if (status == 0) {
        status = readRest();
        const std::uint32_t capacity = *pLength;
        const std::uint32_t delivered = std::min(capacity, received_);
        if (status == 0) {
            DEBUG_LOG(kLogDetail,
                      "%s: Copying response, pTmpRecvRsp=0x%x, totalResponseLen=0x%x mctpMPI3RspBufSize=0x%x", kSite,
                      0u, received_, capacity);
            if (delivered != 0) {
                std::memcpy(pResponse, collected_.data(), delivered);
            }
        }
        *pLength = delivered;
        if (status == 0) {
            status = vh8::link::issueCmdDone(link_, tag_, oem_);
        }
    }
    DEBUG_LOG(kLogTrace, "%s: ############## END: Reading Response ##############", kSite);
    return status;
}

// The first response packet: the command status, the response's length and its first data.
std::uint32_t ResponseReader::readFirst(std::uint32_t *pCmdStatus) noexcept
{
    std::uint32_t length = 0;
    std::uint32_t status = resume(sequence_, first_.data(), length);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: RESUME status=0x%x", kSite, status);
        onResumeFailure(ctrl_, status, kSite);
        return status;
    }
    const auto header = vh8::load<KELD_VDM_RSP_HDR>(vh8::Bytes{first_.data(), length});
    if (!header) {
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    responseLength_ = header->length;
    DEBUG_LOG(kLogDetail,
              "%s: ptrMCTPRspPkt->u.Bits.ResponseLen=0x%x rspBufLen=0x%x (rspBufLen - sizeof(KELD_VDM_RSP_HDR))=0x%lx",
              kSite, responseLength_, length, static_cast<unsigned long>(length - kVdmHeaderSize));
    status = mctp_processCmdStatus(header->command & kVdmCommandMask);
    *pCmdStatus = status;
    if (status != 0) {
        (void)vh8::link::issueCmdDone(link_, tag_, oem_);
        return status;
    }
    if (responseLength_ > payloadLimit_) {
        return QX8_ERR_MCTP_REQUEST_TOO_LARGE;
    }
    collected_ = vh8::Buffer::allocate(responseLength_);
    if (!collected_ && responseLength_ != 0) {
        DEBUG_LOG(kLogError, "%s: [pRespBuffer] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    received_ = static_cast<std::uint32_t>(
        vh8::copyBounded(collected_.span(), vh8::Bytes{first_.data() + kVdmHeaderSize, length - kVdmHeaderSize}));
    DEBUG_HEX_DUMP("pTmpRecvRsp ", collected_.data(), std::min(received_, kHexDumpLimit));
    DEBUG_LOG(kLogDetail, "%s: remainingLen=0x%x", kSite, responseLength_ - received_);
    return 0;
}

// The further response packets, until ResponseLen bytes have arrived.
std::uint32_t ResponseReader::readRest() noexcept
{
    const bool single = received_ == responseLength_;
    int emptyInARow = 0;
    std::uint32_t status = 0;
    while (received_ < responseLength_) {
        ++sequence_;
        std::memset(further_.data(), 0, further_.size());
        DEBUG_LOG(kLogDetail, "%s: remainingLen=0x%x supRspBuffLen=0x%x", kSite, responseLength_ - received_,
                  packetSize_);
        std::uint32_t length = 0;
        status = resume(sequence_, further_.data(), length);
        if (status != 0) {
            onResumeFailure(ctrl_, status, kSite);
            break;
        }
        if (length < kVdmSupHeaderSize) {
            status = QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
            break;
        }
        const std::uint32_t data = length - kVdmSupHeaderSize;
        // A controller that keeps sending empty packets would hold the read for ever.
        emptyInARow = data == 0 ? emptyInARow + 1 : 0;
        if (emptyInARow > kEmptyPacketsAllowed) {
            status = QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
            break;
        }
        if (data > responseLength_ - received_) {
            DEBUG_LOG(kLogDetail,
                      "%s: Issue obtained more bytes than expected, totalRecvdRspLen=0x%x, totalResponseLen=0x%x",
                      kSite, received_ + data, responseLength_);
        } else {
            DEBUG_LOG(kLogDetail, "%s: Obtained bytes, totalRecvdRspLen=0x%x, totalResponseLen=0x%x", kSite,
                      received_ + data, responseLength_);
        }
        received_ += static_cast<std::uint32_t>(vh8::copyBounded(
            collected_.span().subspan(received_), vh8::Bytes{further_.data() + kVdmSupHeaderSize, data}));
    }
    if (single) {
        DEBUG_LOG(kLogDetail, "%s: Single Packet Response", kSite);
    }
    DEBUG_LOG(kLogDetail, "%s: returning with totalResponseLen=0x%x, mctpMPI3RspBufSize=0x%x", kSite, responseLength_,
              received_);
    if (received_ < responseLength_) {
        DEBUG_LOG(kLogDetail, "%s: Issue obtained lesser bytes, totalRecvdRspLen=0x%x, totalResponseLen=0x%x", kSite,
                  received_, responseLength_);
    }
    return status;
}

// An abort of one tag: sends the primitive until the controller confirms, or the abort time-out ends.
class Abort
{
public:
    Abort(vh8::ControllerRef ctrl, std::uint32_t ctrlId, std::uint8_t tag) noexcept
        : ctrl_{std::move(ctrl)}, ctrlId_{ctrlId}, tag_{tag}
    {
    }
    Abort(const Abort &) = delete;
    Abort &operator=(const Abort &) = delete;
    ~Abort()
    {
        if (addedNode_) {
            const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
            mctp_removeReqCompletionAsyncMsgNode(tag_, ctrl_.get());
        }
    }
    std::uint32_t run() noexcept;

private:
    std::uint32_t prepareNode() noexcept;
    std::uint32_t send() noexcept;
    // 0 to send again, else the end value.
    std::uint32_t waitForAbortDone() noexcept;
    [[nodiscard]] bool nodeState(bool &received, std::uint8_t &payloadId, std::uint8_t &abortStatus) noexcept;
    [[nodiscard]] bool timedOut() const noexcept { return vh8::clock::now() - start_ >= timeout_; }

    static constexpr const char *kSite = "mctp_issueAbort";
    static constexpr std::uint32_t kSendAgain = 0xFFFFFFFFu;
    vh8::ControllerRef ctrl_;
    std::uint32_t ctrlId_;
    std::uint8_t tag_;
    bool addedNode_ = false;
    bool notices_ = false;
    vh8::clock::Duration timeout_{};
    vh8::clock::Duration pollStep_{};
    vh8::clock::Duration start_{};
    std::uint8_t primitive_[kVdmPrimitiveSize] = {};
    std::uint32_t length_ = kVdmPrimitiveSize;
};

std::uint32_t Abort::prepareNode() noexcept
{
    const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
    const KELD_VDM_PARAMS &params = ctrl_->ctrlMCTPInfo.keldVdmParams;
    timeout_ = seconds{params.abortTimeout};
    pollStep_ = seconds{params.minCmdPollInterval};
    notices_ = (params.VdmConfiguration & kVdmConfigAsyncCmdRspNotify) != 0;
    QX8_REQ_COMPLETION_NODE *node = nullptr;
    (void)mctp_getReqCompletionAsyncMsgNode(tag_, ctrl_.get(), &node);
    if (node == nullptr && isNotifyTag(tag_)) {
        // The long-lived notification commands have no exchange of their own to own a node.
        if (const std::uint32_t status = vh8::link::addNodeUnlessPresent(*ctrl_.get(), tag_, addedNode_, kSite);
            status != 0) {
            return status;
        }
        (void)mctp_getReqCompletionAsyncMsgNode(tag_, ctrl_.get(), &node);
        if (node == nullptr) {
            DEBUG_LOG(kLogError,
                      "%s: ctrlID=0x%x Command completion async request msg node not found, [QX8_ERR_MEM_ALLOC_FAILED]",
                      kSite, ctrlId_);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
    }
    // A notice left over from the command itself must not pass for the abort's.
    if (node != nullptr) {
        node->received = 0;
        node->payloadId = 0;
        node->abortStatus = 0;
    }
    return 0;
}

std::uint32_t Abort::send() noexcept
{
    const std::uint32_t status = vh8::link::sendPrimitive({ctrl_.get(), ctrlId_}, primitive_, length_, 0);
    DEBUG_LOG(kLogDetail, "%s: mctp_sendVdmNcmdReqRecvRsp() status=0x%x", kSite, status);
    switch (status) {
    case QX8_ERR_MCTP_ME_ABORT_IN_PROGRESS:
        DEBUG_LOG(kLogDetail, "%s: ABORT in progress, wait for Abort Done", kSite);
        break;
    case QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST:
        DEBUG_LOG(kLogDetail, "%s: AMT does not exist, ignore ABORT", kSite);
        break;
    case 0:
        DEBUG_LOG(kLogDetail, "%s: MSG OKAY", kSite);
        break;
    case vh8::link::kAbortDoneResult:
        DEBUG_LOG(kLogDetail, "%s: ABORT DONE", kSite);
        break;
    default:
        DEBUG_LOG(kLogDetail, "%s: Unexpected status=0x%x", kSite, status);
        break;
    }
    return status;
}

bool Abort::nodeState(bool &received, std::uint8_t &payloadId, std::uint8_t &abortStatus) noexcept
{
    const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
    QX8_REQ_COMPLETION_NODE *node = nullptr;
    (void)mctp_getReqCompletionAsyncMsgNode(tag_, ctrl_.get(), &node);
    if (node == nullptr) {
        return false;
    }
    received = node->received != 0;
    payloadId = node->payloadId;
    abortStatus = node->abortStatus;
    return true;
}

std::uint32_t Abort::waitForAbortDone() noexcept
{
    DEBUG_LOG(kLogDetail, "%s: Waiting for REQ COMPLETION ASYNC MSG", kSite);
    bool received = false;
    std::uint8_t payloadId = 0;
    std::uint8_t abortStatus = 0;
    if (!nodeState(received, payloadId, abortStatus)) {
        DEBUG_LOG(kLogError,
                  "%s: ctrlID=0x%x Command completion async request msg node not found, [QX8_ERR_MEM_ALLOC_FAILED]",
                  kSite, ctrlId_);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_CTRL &ctrl = *ctrl_.get();
    for (;;) {
        if (!nodeState(received, payloadId, abortStatus)) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        if (received) {
            break;
        }
        if (vh8::link::waitMustEnd(ctrl)) {
            DEBUG_LOG(kLogDetail, "%s: CONTROLLER IS REMOVED", kSite);
            return QX8_ERR_INVALID_CTRL;
        }
        if (timedOut()) {
            DEBUG_LOG(kLogDetail, "%s: Error:ABORT TIMED OUT", kSite);
            return QX8_ERR_MCTP_ASYNC_TIMEOUT;
        }
        if (vh8::link::mustPoll(ctrl)) {
            // The notice might need this very thread: poll, with the same deadline.
            notices_ = false;
            return kSendAgain;
        }
        (void)vh8::link::waitUntil(timeout_ - (vh8::clock::now() - start_), [&] {
            bool got = false;
            std::uint8_t id = 0;
            std::uint8_t st = 0;
            return !nodeState(got, id, st) || got || vh8::link::waitMustEnd(ctrl) || vh8::link::mustPoll(ctrl);
        });
    }
    if (payloadId == KELD_VDM_PAYLOADID_ABORT_DONE) {
        DEBUG_LOG(kLogWarn, "%s: ABORT DONE RECEIVED, abortStatus=0x%x", kSite, abortStatus);
        return abortStatus == 0 ? 0 : QX8_ERR_MCTP_ABORT_DONE;
    }
    DEBUG_LOG(kLogError, "%s: UNKNOWN PAYLOADID recieved should not happen payLoadID=0x%x", kSite, payloadId);
    return QX8_ERR_MCTP_INVALID_PAYLOAD_ID;
}

std::uint32_t Abort::run() noexcept
{
    std::uint32_t status = prepareNode();
    if (status != 0) {
        return status;
    }
    status = mctp_populateAbortReq(vh8::link::vendorOf(*ctrl_.get()), primitive_, &length_, tag_);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_populateAbortReq() status=0x%x", kSite, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: taskAppMsgTag=%d", kSite, tag_);
    DEBUG_HEX_DUMP("pMCTPReqPkt", primitive_, length_);
    bool firstSend = true;
    std::uint32_t end = 0;
    for (;;) {
        end = send();
        if (end != 0 && end != QX8_ERR_MCTP_ME_ABORT_IN_PROGRESS) {
            break;
        }
        if (firstSend) {
            start_ = vh8::clock::now();
            firstSend = false;
        }
        if (notices_ && !vh8::link::mustPoll(*ctrl_.get())) {
            end = waitForAbortDone();
            if (end != kSendAgain) {
                break;
            }
        }
        if (timedOut()) {
            DEBUG_LOG(kLogError, "%s: Error:ABORT TIMED OUT", kSite);
            return QX8_ERR_MCTP_ASYNC_TIMEOUT;
        }
        // The controller names the interval; the abort's own time-out still bounds the wait.
        const vh8::clock::Duration left = timeout_ - (vh8::clock::now() - start_);
        if (!vh8::link::pause(*ctrl_.get(), std::min(pollStep_, left))) {
            return QX8_ERR_INVALID_CTRL;
        }
        DEBUG_LOG(kLogWarn, "%s: ABORT Retry", kSite);
    }
    if (end == 0 || end == vh8::link::kAbortDoneResult || end == QX8_ERR_MCTP_ME_AMT_DOES_NOT_EXIST) {
        DEBUG_LOG(kLogDetail, "%s: ABORT successful", kSite);
        return 0;
    }
    return end;
}

} // namespace

namespace vh8::link
{

std::uint32_t readResponse(QX8_CTRL &ctrl, const KELD_VDM_PARAMS &params, std::uint8_t *pResponse,
                           std::uint32_t *pResponseLength, std::uint8_t tag, std::uint32_t *pCmdStatus,
                           std::uint64_t oemBufferAddress) noexcept
{
    ResponseReader reader{ctrl, params, tag, oemBufferAddress};
    return reader.read(pResponse, pResponseLength, pCmdStatus);
}

} // namespace vh8::link

extern "C" {

uint32_t mctp_readRspData(QX8_CTRL *pCtrl, uint8_t *pResponse, uint32_t *pResponseLength, uint8_t tag,
                          uint32_t *pCmdStatus, uint64_t oemBufferAddress)
{
    KELD_VDM_PARAMS params{};
    {
        const vh8::ScopedLock lock{pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, "mctp_readRspData"};
        params = pCtrl->ctrlMCTPInfo.keldVdmParams;
    }
    return vh8::link::readResponse(*pCtrl, params, pResponse, pResponseLength, tag, pCmdStatus, oemBufferAddress);
}

uint32_t mctp_issueAbort(uint32_t ctrlId, uint8_t tag)
{
    static constexpr const char *site = "mctp_issueAbort";
    DEBUG_LOG(kLogTrace, "%s: Enter: CtrlID 0x%x", site, ctrlId);
    vh8::ControllerRef ctrl = vh8::ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint32_t status = 0;
    {
        Abort abort{std::move(ctrl), ctrlId, tag};
        status = abort.run();
    }
    DEBUG_LOG(kLogTrace, "%s: Exit: status=0x%x", site, status);
    return status;
}

uint32_t mctp_issueReset(uint32_t ctrlId)
{
    static constexpr const char *site = "mctp_issueReset";
    DEBUG_LOG(kLogTrace, "%s: Enter CtrlID=0x%x", site, ctrlId);
    std::uint16_t timeout = 0;
    {
        vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
        if (!ctrl) {
            DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() ctrlID=0x%x ", site, ctrlId);
            return QX8_ERR_INVALID_CTRL;
        }
        const vh8::ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        timeout = ctrl->ctrlMCTPInfo.keldVdmParams.DefCmdToS;
    }
    DEBUG_LOG(kLogDetail, "%s: appMsgTag=0x%x", site, kTagReset);
    vh8::Buffer answer = vh8::Buffer::allocate(kResetAnswerSize);
    if (!answer) {
        DEBUG_LOG(kLogError, "%s: [ptrMctpRspHdr] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint32_t length = kResetAnswerSize;
    const std::uint32_t status = mctp_sendVdmCmdReqRecvRsp(ctrlId, KELD_VDM_CMD_RESET, kTagReset, nullptr, 0,
                                                           answer.data(), &length, 1, timeout, 0);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Error:mctp_sendVdmCmdReqRecvRsp() status=0x%x", site, status);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

} // extern "C"
