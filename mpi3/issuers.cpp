// The issuers of caller-built frames: the generic one with its two configuration-page front ends,
// persistent event log, IO unit control and component-image download and upload.
#include <cstring>

#include "core/state/ctrl.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/request.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::MutableBytes;
using namespace vh8::mpi3;

constexpr RequestTexts kCapitalTexts{"%s: [pBufEntryList] Memory allocation failed",
                                     "%s: [pMpiReply] Memory allocation failed"};
constexpr RequestTexts kLowerTexts{"%s: [pBufEntryList] memory allocation failed\n",
                                   "%s: [pQxMpiReplyBuf] memory allocation failed\n"};
constexpr RequestTexts kImageTexts{"%s: [pBufEntryList] memory allocation failed",
                                   "%s: [pQxMpiReplyBuf] memory allocation failed"};

// The frame's words without its scatter-gather area, which travels as the buffer list instead.
std::uint16_t wordsWithoutSgl(std::uint32_t frameLength)
{
    return frameLength < kReplyDescriptorSize ? 0 : static_cast<std::uint16_t>((frameLength - 16) / 4);
}

// The frame, its reply and one data-in buffer.
constexpr std::uint32_t kEventLogSlots = 3;

bool replyLengthFits(std::uint32_t length)
{
    return length >= 1 && length <= kMaxReplyLength;
}

std::uint16_t functionTimeout(std::uint32_t ctrlId)
{
    const auto ctrl = vh8::ControllerRef::find(ctrlId);
    return ctrl ? ctrl->cmdTimeout.mpi3FunctionTimeout : 0;
}

// Copies a reply the caller reads as a frame: a descriptor is given in frame form.
void copyAsFrame(const ReplyOutcome &outcome, MutableBytes to, vh8::Bytes reply)
{
    if (outcome.isFrame()) {
        copyReply(to, reply);
    } else {
        writeAsFrame(outcome, to);
    }
}

void copyAsDescriptor(const ReplyOutcome &outcome, MutableBytes to, vh8::Bytes reply)
{
    if (outcome.isDescriptor()) {
        copyReply(to, reply);
    } else {
        writeAsDescriptor(outcome, to);
    }
}

// A three-slot descriptor for the configuration-page front ends.
struct PageParam {
    QX8_MPI_COMMAND_PARAM param;
    QX8_DATA_BUF more[2];
};

std::uint32_t runConfigurationPage(bool write, std::uint32_t ctrlId, std::uint8_t *pConfigRequest,
                                   std::uint32_t requestLength, std::uint8_t *pPage, std::uint32_t pageLength,
                                   std::uint8_t *pReplyDescriptor, std::uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp,
                                   const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: Entry", site);
    auto owned = vh8::Owned<PageParam>::allocate();
    if (!owned) {
        DEBUG_LOG(kLogError, "%s: [pMpiCommandParam] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_MPI_COMMAND_PARAM &param = owned->param;
    param.ctrlId = ctrlId;
    param.numDataBufElements = 3;
    param.oemBufferAddress = oemBufferAddress;
    param.pQx8Rsp = pCmdRsp;
    param.timeout = functionTimeout(ctrlId);
    QX8_DATA_BUF *slots = param.databuf;
    slots[0].u.address = vh8::pointerToAddress(pConfigRequest);
    slots[0].length = requestLength;
    slots[0].flags = write ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT;
    slots[1].u.address = vh8::pointerToAddress(pPage);
    slots[1].length = pageLength;
    slots[2].u.address = vh8::pointerToAddress(pReplyDescriptor);
    slots[2].length = kReplyDescriptorSize;
    const std::uint32_t status = issueMpiPassthruCmd(&param);
    if (write || status == 0) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            if (const void *data = vh8::addressToPointer(slots[i].u.address); data != nullptr) {
                DEBUG_HEX_DUMP("pMpiCommandParam->databuf dump", data, slots[i].length);
            }
        }
    }
    DEBUG_LOG(kLogTrace, write ? "%s: Exit retVal 0x%x" : "%s: Exit retVal=0x%x", site, status);
    return status;
}

} // namespace

extern "C" {

uint32_t issueMpiPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam)
{
    static constexpr const char *site = "issueMpiPassthruCmd";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pMpiCommandParam == nullptr || pMpiCommandParam->numDataBufElements < 3) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    const auto ctrl = vh8::ControllerRef::find(param.ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() pMpiCommandParam->ctrlId=0x%x ", site, param.ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    const QX8_DATA_BUF &frame = param.databuf[0];
    const QX8_DATA_BUF &data = param.databuf[1];
    const QX8_DATA_BUF &replyTo = param.databuf[2];
    if (!replyLengthFits(replyTo.length)) {
        DEBUG_LOG(kLogError, "%s: Invalid databuf[2].length 0x%x (must be > 0 and fit in U16 MPI reply buffer header)",
                  site, replyTo.length);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (vh8::addressToPointer(replyTo.u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s: databuf[2].u.address is NULL", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    MpiRequest request;
    if (const std::uint32_t status = request.prepare(2, replyTo.length, kCapitalTexts, site); status != 0) {
        return status;
    }
    std::uint32_t status = request.add({request.replyEntry(),
                                        {frame.flags == QX8_DATA_FLAG_IN ? QX8_BUF_TYPE_DATA_OUT : QX8_BUF_TYPE_DATA_IN,
                                         data.length, vh8::addressToPointer(data.u.address)}});
    if (status != 0) {
        return status;
    }
    const std::uint16_t timeout = param.timeout != 0 ? param.timeout : ctrl->cmdTimeout.mpi3FunctionTimeout;
    DEBUG_LOG(kLogDetail, "%s: pMpiCommandParam->timeout=0x%x  pCtrl->cmdTimeout.mpi3FunctionTimeout=0x%x", site,
              param.timeout, ctrl->cmdTimeout.mpi3FunctionTimeout);
    status = request.send({param.pQx8Rsp, param.ctrlId, wordsWithoutSgl(frame.length), timeout, param.oemBufferAddress,
                           vh8::addressToPointer(frame.u.address)});
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: mpiRepType=0x%x", site, request.replyType());
        if (request.replyType() == kReplyTypeDescriptor) {
            copyReply(bufferBytes(replyTo), request.reply());
        } else {
            status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

uint32_t getConfigurationPage(uint32_t ctrlId, uint8_t *pConfigRequest, uint32_t requestLength, uint8_t *pPage,
                              uint32_t pageLength, uint8_t *pReplyDescriptor, uint64_t oemBufferAddress,
                              QX8_CMD_RSP *pCmdRsp)
{
    return runConfigurationPage(false, ctrlId, pConfigRequest, requestLength, pPage, pageLength, pReplyDescriptor,
                                oemBufferAddress, pCmdRsp, __func__);
}

uint32_t setConfigurationPage(uint32_t ctrlId, uint8_t *pConfigRequest, uint32_t requestLength, uint8_t *pPage,
                              uint32_t pageLength, uint8_t *pReplyDescriptor, uint64_t oemBufferAddress,
                              QX8_CMD_RSP *pCmdRsp)
{
    return runConfigurationPage(true, ctrlId, pConfigRequest, requestLength, pPage, pageLength, pReplyDescriptor,
                                oemBufferAddress, pCmdRsp, __func__);
}

uint32_t issuePELCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint32_t *pComStatus)
{
    static constexpr const char *site = "issuePELCmd";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pMpiCommandParam == nullptr || pMpiCommandParam->numDataBufElements < 1) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    QX8_MPI_COMMAND_PARAM &param = *pMpiCommandParam;
    const std::uint32_t slots = param.numDataBufElements;
    // A slot after the data-in buffer has no buffer type; sending the request without it would answer
    // success for a transfer the caller asked for and never got.
    if (slots > kEventLogSlots) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements %u exceeds %u", site, slots, kEventLogSlots);
        return QX8_ERR_INVALID_PARAMETER;
    }
    const bool hasReply = slots >= 2;
    const QX8_DATA_BUF &frame = param.databuf[0];
    if (hasReply) {
        const QX8_DATA_BUF &replyTo = param.databuf[1];
        if (!replyLengthFits(replyTo.length)) {
            DEBUG_LOG(kLogError,
                      "%s: Invalid databuf[1].length 0x%x (must be > 0 and fit in U16 MPI reply buffer header)", site,
                      replyTo.length);
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
        if (vh8::addressToPointer(replyTo.u.address) == nullptr) {
            DEBUG_LOG(kLogError, "%s: databuf[1].u.address is NULL", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
    }
    auto response = vh8::Owned<QX8_CMD_RSP>::allocate();
    MpiRequest request;
    std::uint32_t status = response
                               ? request.prepare(slots - 1, hasReply ? param.databuf[1].length : 0, kCapitalTexts, site)
                               : QX8_ERR_MEM_ALLOC_FAILED;
    if (status != 0) {
        return status;
    }
    if (hasReply) {
        status = request.addReply();
    }
    if (status == 0 && slots == kEventLogSlots) {
        status = request.add(QX8_BUF_TYPE_DATA_IN, param.databuf[2].length,
                             vh8::addressToPointer(param.databuf[2].u.address));
    }
    if (status != 0) {
        return status;
    }
    const std::uint16_t words =
        slots == kEventLogSlots ? wordsWithoutSgl(frame.length) : static_cast<std::uint16_t>(frame.length / 4);
    status = request.send({response.get(), param.ctrlId, words, param.timeout, param.oemBufferAddress,
                           vh8::addressToPointer(frame.u.address)});
    if (status != 0) {
        if (pComStatus != nullptr) {
            *pComStatus = response->comStatus;
        }
    } else if (hasReply) {
        const ReplyOutcome outcome = request.outcome();
        if (!outcome.known()) {
            status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
        } else {
            const MutableBytes to = bufferBytes(param.databuf[1]);
            copyAsFrame(outcome, to, request.reply());
            DEBUG_HEX_DUMP("issuePELCmd: [MPI_REPLY] pMpiCommandParam->databuf[1].u.address", to.data(), to.size());
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

uint32_t sendIOUnitControlReq(uint32_t ctrlId, const uint8_t *pMpi3IOUnitControlRequest,
                              uint8_t *pMpi3IOUnitControlReply, uint32_t iOUnitControlReplySize,
                              uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    static constexpr const char *site = "sendIOUnitControlReq";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pMpi3IOUnitControlReply == nullptr || pMpi3IOUnitControlRequest == nullptr) {
        DEBUG_LOG(kLogError, "%s: pMpi3IOUnitControlReply is NULL\n", site);
        return QX8_ERR_NULL_POINTER;
    }
    if (iOUnitControlReplySize > sizeof(MPI3_IOUNIT_CONTROL_REPLY)) {
        DEBUG_LOG(kLogError, "%s: iOUnitControlReplySize %u exceeds sizeof(MPI3_IOUNIT_CONTROL_REPLY) %u\n", site,
                  iOUnitControlReplySize, static_cast<unsigned>(sizeof(MPI3_IOUNIT_CONTROL_REPLY)));
        return QX8_ERR_INVALID_PARAMETER;
    }
    MPI3_IOUNIT_CONTROL_REQUEST frame{};
    std::memcpy(&frame, pMpi3IOUnitControlRequest, sizeof frame);
    frame.header.Function = kFunctionIoUnitControl;
    auto response = vh8::Owned<QX8_CMD_RSP>::allocate();
    MpiRequest request;
    std::uint32_t status =
        // The reply slot always holds at least the reply buffer's header.
        response ? request.prepare(1, iOUnitControlReplySize, kLowerTexts, site, true) : QX8_ERR_MEM_ALLOC_FAILED;
    if (status != 0) {
        return status;
    }
    status = request.addReply();
    if (status != 0) {
        return status;
    }
    status = request.send({response.get(), ctrlId, sizeof frame / 4, 0, oemBufferAddress, &frame});
    const ReplyOutcome outcome = request.outcome();
    DEBUG_LOG(kLogDetail, "MPI Reply Type = 0x%x", outcome.type);
    const MutableBytes to{pMpi3IOUnitControlReply, iOUnitControlReplySize};
    copyAsFrame(outcome, to, request.reply());
    DEBUG_HEX_DUMP("pMpi3IOUnitControlReply", to.data(), to.size());
    if (status != 0) {
        if (pComStatus != nullptr) {
            *pComStatus = response->comStatus;
        }
    } else if (outcome.failed()) {
        DEBUG_LOG(kLogError, "%s: pMpiReply->IOCStatus 0x%x", site, outcome.maskedStatus());
        status = QX8_ERR_FW_IOUNIT_CONTROL_FAILED;
    } else if (!outcome.isFrame()) {
        // Only a reply frame carries the values asked for.
        status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
    } else {
        const auto reply = vh8::loadZeroExtended<MPI3_IOUNIT_CONTROL_REPLY>(request.reply());
        DEBUG_LOG(kLogDetail, "%s", "**********************************************************");
        DEBUG_LOG(kLogDetail, "IO UNIT Control Reply - MPI Adapter 0x%x", ctrlId);
        DEBUG_LOG(kLogDetail, "%s", "**********************************************************");
        DEBUG_LOG(kLogDetail, "Function - 0x%X", reply.header.frame.Function);
        DEBUG_LOG(kLogDetail, "IOCStatus - 0x%X", reply.header.IOCStatus);
        DEBUG_LOG(kLogDetail, "IOCLogInfo - 0x%X", reply.header.IOCLogInfo);
        DEBUG_LOG(kLogDetail, "Value8[0] - 0x%X", reply.Value8[0]);
        DEBUG_LOG(kLogDetail, "Value8[1] - 0x%X", reply.Value8[1]);
        DEBUG_LOG(kLogDetail, "Value16[0] - 0x%X", reply.Value16[0]);
        DEBUG_LOG(kLogDetail, "Value16[1] - 0x%X", reply.Value16[1]);
    }
    if (!outcome.known() && status == 0) {
        status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

} // extern "C"

namespace
{

enum class ImageWay { download, upload };

std::uint32_t sendImageRequest(ImageWay way, uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength,
                               uint8_t *pReply, uint32_t replyLength, uint8_t *pData, uint64_t oemBufferAddress,
                               uint32_t *pComStatus, const char *site)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    const auto ctrl = vh8::ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() nCtrlId=0x%x ", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    if (pRequest == nullptr || pReply == nullptr || !replyLengthFits(replyLength)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    // The data length stands in the frame's u32 at byte 24.
    constexpr std::size_t kDataLengthOffset = 24;
    const std::uint32_t dataLength =
        vh8::loadZeroExtended<std::uint32_t>(vh8::Bytes{pRequest, requestLength}, kDataLengthOffset);
    auto response = vh8::Owned<QX8_CMD_RSP>::allocate();
    MpiRequest request;
    std::uint32_t status =
        response ? request.prepare(pData != nullptr ? 2 : 1, replyLength, kImageTexts, site) : QX8_ERR_MEM_ALLOC_FAILED;
    if (status != 0) {
        return status;
    }
    status = request.addReply();
    if (status == 0 && pData != nullptr) {
        status =
            request.add(way == ImageWay::download ? QX8_BUF_TYPE_DATA_OUT : QX8_BUF_TYPE_DATA_IN, dataLength, pData);
    }
    if (status != 0) {
        return status;
    }
    status = request.send({response.get(), ctrlId, wordsWithoutSgl(requestLength), ctrl->cmdTimeout.mpi3FunctionTimeout,
                           oemBufferAddress, pRequest});
    if (status != 0 && pComStatus != nullptr) {
        *pComStatus = response->comStatus;
    }
    const ReplyOutcome outcome = request.outcome();
    const MutableBytes to{pReply, replyLength};
    if (way == ImageWay::download) {
        DEBUG_LOG(kLogDetail, "MPI Reply Type=0x%x", outcome.type);
        copyAsFrame(outcome, to, request.reply());
        DEBUG_HEX_DUMP("pMpiReply", to.data(), to.size());
    } else if (status == 0) {
        DEBUG_LOG(kLogDetail, "MPI CI Upload Reply Type = 0x%x", outcome.type);
        copyAsDescriptor(outcome, to, request.reply());
        DEBUG_HEX_DUMP("Mpi CI Upload Reply", to.data(), to.size());
    }
    if (status == 0 && !outcome.known()) {
        status = QX8_ERR_UNEXPECTED_REPLY_TYPE;
    } else if (status == 0 && outcome.failed()) {
        DEBUG_LOG(kLogError,
                  way == ImageWay::download ? "%s: pMpiReply->IOCStatus=0x%x" : "%s: pMpiReply->IOCStatus 0x%x", site,
                  outcome.maskedStatus());
        status = way == ImageWay::download ? QX8_ERR_FW_CI_DOWNLOAD_FAILED : QX8_ERR_FW_CI_UPLOAD_FAILED;
    }
    if (status != QX8_ERR_UNEXPECTED_REPLY_TYPE) {
        DEBUG_LOG(kLogDetail,
                  way == ImageWay::download ? "%s: Returned: IOCLoginfo=0x%x, IOCStatus=0x%x\n"
                                            : "%s: Returned: IOCLoginfo 0x%x, IOCStatus 0x%x\n",
                  site, outcome.logInfo, outcome.iocStatus);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

} // namespace

extern "C" {

uint32_t sendMpiDownloadCI(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pReply,
                           uint32_t replyLength, uint8_t *pData, uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return sendImageRequest(ImageWay::download, ctrlId, pRequest, requestLength, pReply, replyLength, pData,
                            oemBufferAddress, pComStatus, __func__);
}

uint32_t sendMpiUploadCI(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pReply,
                         uint32_t replyLength, uint8_t *pData, uint64_t oemBufferAddress, uint32_t *pComStatus)
{
    return sendImageRequest(ImageWay::upload, ctrlId, pRequest, requestLength, pReply, replyLength, pData,
                            oemBufferAddress, pComStatus, __func__);
}

} // extern "C"
