// Every MPI3 request to a controller ends here: packed into one image, carried as vendor-defined
// command 6 with up to three attempts, and its reply image unpacked into the issuer's buffers.
#include "transport/link/carriage.h"

#include <algorithm>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/completion.h"
#include "transport/link/exchange.h"
#include "transport/link/image.h"
#include "transport/link/mpi_command.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr int kAttempts = 3;
constexpr std::uint32_t kHexDumpLimit = 128;
constexpr std::uint32_t kFirstCompletionCode = QX8_ERR_MCTP_UNREGISTER_FAILED;
constexpr std::uint32_t kLastCompletionCode = QX8_ERR_MCTP_CC_OEM_ERROR;

unsigned logged32(std::uint64_t size)
{
    return static_cast<unsigned>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

bool isCompletionCode(std::uint32_t status)
{
    return status >= kFirstCompletionCode && status <= kLastCompletionCode;
}

void logEntries(const QX8_BUF_ENTRY_LIST &list, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: pBufEntryList->numOfEntries = %d", site, list.numOfEntries);
    for (int i = 0; i < list.numOfEntries; ++i) {
        DEBUG_LOG(kLogDetail, "pBufEntryList->bufEntry[i].bufType 0x%x : pBufEntryList->bufEntry[%d].bufLength = 0x%x",
                  list.bufEntry[i].bufType, i, list.bufEntry[i].bufLength);
    }
}

// Logs a failed attempt; false when no further attempt may follow.
bool mayTryAgain(std::uint32_t status, int attempt, const char *site)
{
    switch (status) {
    case QX8_ERR_INVALID_CTRL:
        DEBUG_LOG(kLogError, "%s: Error: qx8MCTPSendMpiReq status 0x%x. Retry MPI Command Attempt %d of %d", site,
                  status, attempt, kAttempts - 1);
        return false;
    case QX8_ERR_MCTP_CMDSTATUS_SHUTDOWN_ACTIVE:
        DEBUG_LOG(kLogWarn, "%s: *** QX8_ERR_MCTP_CMDSTATUS_SHUTDOWN_ACTIVE: No retry", site);
        return false;
    case QX8_ERR_MCTP_CMDSTATUS_BUSY:
        DEBUG_LOG(kLogWarn, "%s: *** QX8_ERR_MCTP_CMDSTATUS_BUSY: Command Attempt %d of %d", site, attempt,
                  kAttempts - 1);
        break;
    case QX8_ERR_MCTP_CC_PCIID_BUSY:
        DEBUG_LOG(kLogError, "%s: Error: QX8_ERR_MCTP_CC_PCIID_BUSY: Should not send new command if one is outstanding",
                  site);
        break;
    case QX8_ERR_MCTP_CC_TIMEOUT:
        DEBUG_LOG(kLogWarn, "%s: *** QX8_ERR_MCTP_CC_TIMEOUT: Retry MPI Command Attempt %d of %d", site, attempt,
                  kAttempts - 1);
        break;
    default:
        DEBUG_LOG(kLogError, "%s: Error: qx8MCTPSendMpiReq status 0x%x. Retry MPI Command Attempt %d of %d", site,
                  status, attempt, kAttempts - 1);
        break;
    }
    return attempt + 1 < kAttempts;
}

// An image too large for the controller is refused before anything is allocated, yet the log tells
// the same story as every attempt being refused by the exchange.
void logRefusedAttempts(const vh8::link::ImageSizes &sizes, std::uint32_t payloadLimit, const char *site)
{
    for (int attempt = 0;; ++attempt) {
        DEBUG_LOG(kLogError, "%s: RequestSize[0x%x] *pMctpRspBufSize[0x%x] if greater than maxVdmPayloadSize[0x%x]",
                  "mctp_sendVdmCmdReqRecvRsp", logged32(sizes.request), logged32(sizes.response), payloadLimit);
        if (!mayTryAgain(QX8_ERR_MCTP_REQUEST_TOO_LARGE, attempt, site)) {
            break;
        }
    }
}

class Carriage
{
public:
    Carriage(QX8_MPI_COMMAND &command, vh8::ControllerRef ctrl) noexcept : command_{command}, ctrl_{std::move(ctrl)} {}
    std::uint32_t run() noexcept;

private:
    std::uint32_t prepare() noexcept;
    std::uint32_t exchange() noexcept;
    std::uint32_t unpack() noexcept;

    static constexpr const char *kSite = "issueMpiCallToDriver";
    QX8_MPI_COMMAND &command_;
    vh8::ControllerRef ctrl_;
    vh8::link::ImageSizes sizes_;
    bool wait_ = false;
    vh8::Buffer request_;
    vh8::Buffer response_;
    std::uint32_t received_ = 0;
};

std::uint32_t Carriage::prepare() noexcept
{
    wait_ = vh8::link::isPelWait(command_);
    if (wait_) {
        DEBUG_LOG(kLogDetail, "%s: PEL WAIT Req, no need to wait for a response, changing the response size to 0",
                  kSite);
    }
    sizes_ = vh8::link::imageSizes(command_);
    // A sum beyond 32 bits is logged as the largest value; it is refused just below.
    DEBUG_LOG(kLogDetail, "%s: mctpMPI3ReqBufSize=0x%x, mctpMPI3RspBufSize=0x%x", kSite, logged32(sizes_.request),
              logged32(sizes_.response));
    std::uint32_t payloadLimit = 0;
    {
        const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
        payloadLimit = ctrl_->ctrlMCTPInfo.keldVdmParams.MaxVdmPayloadSize;
    }
    // Refused before allocating: the sum of a caller's lengths must not decide what is allocated.
    if (sizes_.request > payloadLimit || sizes_.response > payloadLimit) {
        logRefusedAttempts(sizes_, payloadLimit, kSite);
        return QX8_ERR_MCTP_REQUEST_TOO_LARGE;
    }
    if (const std::uint32_t status = vh8::link::checkOutgoing(command_); status != 0) {
        return status;
    }
    request_ = vh8::Buffer::allocate(static_cast<std::size_t>(sizes_.request));
    if (!request_) {
        DEBUG_LOG(kLogError, "%s: [pMCTPMPI3ReqBuf] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (sizes_.response != 0) {
        response_ = vh8::Buffer::allocate(static_cast<std::size_t>(sizes_.response));
        if (!response_) {
            DEBUG_LOG(kLogError, "%s: [pMCTPMPI3RspBuf] Memory allocation failed", kSite);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
    }
    vh8::link::packRequest(command_, request_.span());
    const QX8_BUF_ENTRY_LIST &list = *command_.pBufEntryList;
    DEBUG_HEX_DUMP("pMCTPMPI3ReqBuf", request_.data(), std::min<std::uint32_t>(request_.size(), kHexDumpLimit));
    DEBUG_LOG(kLogDetail, "%s: pBufEntryList->numOfEntries=%d", kSite, list.numOfEntries);
    for (int i = 0; i < list.numOfEntries; ++i) {
        DEBUG_LOG(kLogDetail, "%s: pBufEntryList->bufEntry[%d].bufType=%d", kSite, i, list.bufEntry[i].bufType);
    }
    return 0;
}

std::uint32_t Carriage::exchange() noexcept
{
    vh8::link::TagLease lease;
    std::uint32_t status = lease.take(*ctrl_.get(), wait_ ? kTagPelWait : vh8::link::TagLease::kNoFixedTag);
    if (status != 0) {
        return status;
    }
    std::uint16_t timeout = command_.timeout;
    if (timeout == 0) {
        const vh8::ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, kSite};
        timeout = ctrl_->cmdTimeout.mpi3FunctionTimeout;
    }
    DEBUG_LOG(kLogDetail, "%s: pMpiCommand->oemBufferAddress 0x%llx", kSite,
              static_cast<unsigned long long>(command_.oemBufferAddress));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (response_) {
            std::fill(response_.data(), response_.data() + response_.size(), std::uint8_t{0});
        }
        received_ = static_cast<std::uint32_t>(sizes_.response);
        status = mctp_sendVdmCmdReqRecvRsp(command_.ctrlId, KELD_VDM_CMD_MPI3_MESSAGE, lease.tag(), request_.data(),
                                           static_cast<std::uint32_t>(sizes_.request), response_.data(), &received_, 0,
                                           timeout, command_.oemBufferAddress);
        if (status == 0) {
            break;
        }
        // Application threads do not compete with a running recovery.
        if (vh8::link::recoveryRunning(*ctrl_.get(), kSite) || !mayTryAgain(status, attempt, kSite)) {
            break;
        }
    }
    return status;
}

std::uint32_t Carriage::unpack() noexcept
{
    DEBUG_LOG(kLogDetail, "%s: Request Success mctpMPI3RspBufSize=0x%x", kSite, received_);
    if (received_ == 0) {
        // A request that expects a reply and gets none has not succeeded.
        return wait_ ? 0 : QX8_ERR_UNEXPECTED_REPLY_TYPE;
    }
    const std::uint32_t received = std::min<std::uint32_t>(received_, response_.size());
    DEBUG_HEX_DUMP("pMCTPMPI3RspBuf", response_.data(), std::min(received, kHexDumpLimit));
    return vh8::link::unpackResponse(vh8::Bytes{response_.data(), received}, *command_.pBufEntryList);
}

std::uint32_t Carriage::run() noexcept
{
    std::uint32_t status = prepare();
    if (status == 0) {
        status = exchange();
    }
    if (status == 0) {
        status = unpack();
    }
    if (isCompletionCode(status)) {
        DEBUG_LOG(kLogError, "%s: COM error status=0x%x", kSite, status);
        if (command_.pQx8Rsp != nullptr) {
            command_.pQx8Rsp->comStatus = status;
        }
        status = QX8_ERR_COM_ERROR;
    }
    return status;
}

} // namespace

extern "C" {

uint32_t issueMpiCallToDriver(QX8_MPI_COMMAND *pMpiCommand)
{
    static constexpr const char *site = "issueMpiCallToDriver";
    if (pMpiCommand == nullptr || pMpiCommand->pBufEntryList == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    DEBUG_LOG(kLogTrace, "%s: OOB Entry", site);
    DEBUG_LOG(kLogDetail, "%s: MPI3 CMD", site);
    logEntries(*pMpiCommand->pBufEntryList, site);
    DEBUG_LOG(kLogDetail, "%s: pMpiCommand->ctrlId=0x%x", site, pMpiCommand->ctrlId);
    vh8::ControllerRef ctrl = vh8::ControllerRef::find(pMpiCommand->ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Exit, Invalid Controller ctrlID=0x%x", site, pMpiCommand->ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    Carriage carriage{*pMpiCommand, std::move(ctrl)};
    const std::uint32_t status = carriage.run();
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

uint32_t getQX8AdapterInfo(uint32_t /*ctrlId*/, uint32_t /*unused*/)
{
    return QX8_ERR_INVALID_PARAMETER;
}

} // extern "C"
