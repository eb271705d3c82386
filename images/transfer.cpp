// Commands 256 and 261: a checked image goes to the controller in segments; a component comes back
// from it, header first.
#include <cstddef>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "images/checks.h"
#include "images/ci_requests.h"
#include "images/commands.h"
#include "images/component_image.h"
#include "images/package.h"
#include "mpi3/requests.h"
#include "vornhold8/images.h"
#include "vornhold8/status.h"

namespace
{

using namespace vh8::images;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;
using vh8::PacketBuffers;

void clearStatusPart(QX8_LIB_CMD_PARAM &packet)
{
    std::memset(&packet.cmdRsp, 0, offsetof(QX8_CMD_RSP, dataBufStatus));
}

// How each command answers a record size beyond buffer 0.
struct TooLarge {
    std::uint32_t status;
    bool namesLength; // logged with the buffer's length beside the size
};
constexpr TooLarge kDownloadTooLarge{QX8_ERR_INVALID_PARAMETER, true};
constexpr TooLarge kUploadTooLarge{QX8_ERR_INSUFFICIENT_LENGTH, false};

// The checks of buffer 0 that both commands share.
template <class Param>
std::uint32_t readParam(const PacketBuffers &buffers, const TooLarge &tooLarge, Param &param, const char *site)
{
    const MutableBytes bytes = buffers.bytes(0);
    if (bytes.size() < QX8_CI_PARAM_MIN_SIZE) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffers.length(0),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    param = vh8::loadZeroExtended<Param>(bytes);
    const std::uint32_t status = validateQX8APIHeaderInfo(&param.header);
    if (status != 0) {
        return status;
    }
    const std::uint32_t size = param.header.availableSizeInBytes;
    if (size == 0) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [%u]", site, size);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (size > bytes.size()) {
        if (tooLarge.namesLength) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes:dataLength] [%u:%u]", site, size,
                      buffers.length(0));
        } else {
            DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [%u]", site, size);
        }
        return tooLarge.status;
    }
    return 0;
}

// Where a download stands: what the checks decided and what the sends answered.
struct Download {
    std::uint32_t ctrlId;
    std::uint64_t oem;
    std::uint8_t isFmcDownloadAllowed = 0;
    std::uint8_t isPSocPartMatching = 0;
    std::uint8_t noPSOC = 0;
    bool requiresSignedNvdata = false;
    bool sending = false; // the checks have passed and the component loop has begun
    std::uint32_t sendStatus = 0;
    std::uint32_t comStatus = 0;
    MPI3_CI_REQUEST request{};
    MPI3_CI_DOWNLOAD_REPLY reply{};
};

// One exchange; the caller logs a failure in its own words.
std::uint32_t send(Download &d, std::uint8_t *data)
{
    std::uint32_t comStatus = 0;
    d.reply = {};
    d.sendStatus =
        sendMpiDownloadCI(d.ctrlId, reinterpret_cast<std::uint8_t *>(&d.request), sizeof d.request,
                          reinterpret_cast<std::uint8_t *>(&d.reply), sizeof d.reply, data, d.oem, &comStatus);
    if (comStatus != 0) {
        d.comStatus = comStatus;
    }
    return d.sendStatus;
}

// One component in segments; offsets restart at 0 for each component.
std::uint32_t downloadComponent(Download &d, const MPI3_CI_IMAGE_HEADER &header, MutableBytes component,
                                std::uint8_t msgFlags, const char *site)
{
    d.request.Signature1 = header.Signature1;
    d.request.TotalImageSize = header.FlashSize;
    DEBUG_LOG(kLogDetail,
              "%s: pMpi3CIImageHdr->FlashSize=0x%x, FlashOffset=0x%x, Signature0=0x%x, Signature1=0x%x, "
              "NextImageHeaderOffset=0x%x",
              site, header.FlashSize, header.FlashOffset, header.Signature0, header.Signature1,
              header.NextImageHeaderOffset);
    std::size_t offset = 0;
    while (offset < component.size()) {
        const std::size_t segment = std::min<std::size_t>(component.size() - offset, kSegmentLimit);
        const bool last = segment == component.size() - offset;
        d.request.header.MsgFlags = static_cast<std::uint8_t>(msgFlags | (last ? kMsgFlagLastSegment : 0));
        d.request.ImageOffset = static_cast<std::uint32_t>(offset);
        d.request.SegmentSize = static_cast<std::uint32_t>(segment);
        DEBUG_LOG(kLogDetail,
                  "%s: Signature1=0x%x, Image Offset=0x%x, SegmentSize=0x%x, MsgFlags=0x%x, size=0x%x, offset1=0x%x",
                  site, d.request.Signature1, d.request.ImageOffset, d.request.SegmentSize, d.request.header.MsgFlags,
                  static_cast<unsigned>(component.size()), static_cast<unsigned>(offset));
        if (send(d, component.data() + offset) != 0) {
            DEBUG_LOG(kLogError, "%s: sendMpiDownloadCI failed status=0x%x IOCStatus=0x%x IOCLogInfo=0x%x", site,
                      d.sendStatus, d.reply.header.IOCStatus, d.reply.header.IOCLogInfo);
            return d.sendStatus;
        }
        offset += segment;
        DEBUG_LOG(kLogDetail, "%s: remainingSize1=0x%x, offset1=0x%x", site,
                  static_cast<unsigned>(component.size() - offset), static_cast<unsigned>(offset));
    }
    return 0;
}

// What to do with one PBLP component: at most the first whose base part number matches is sent.
std::uint32_t pblpWanted(Download &d, bool &pblpMatched, MutableBytes component, bool &wanted, const char *site)
{
    wanted = false;
    if (d.noPSOC == 1 || pblpMatched) {
        return 0;
    }
    std::uint8_t matching = 0;
    std::uint8_t noPsoc = 0;
    const std::uint32_t status = validatePSOCPartNumber(
        d.ctrlId, component.data(), static_cast<std::uint32_t>(component.size()), &matching, &noPsoc, d.oem, nullptr);
    DEBUG_LOG(kLogDetail, "%s: 2 - isPSocPartMatching=0x%x", site, matching);
    if (status == 0 && matching == 1) {
        pblpMatched = true;
        wanted = true;
    }
    return status;
}

// Sends every component of the checked stream, in order, as the checks decided.
std::uint32_t sendComponents(Download &d, MutableBytes stream, const char *site)
{
    StreamCursor cursor{stream};
    bool pblpSeen = false;
    bool pblpMatched = false;
    while (!cursor.atEnd()) {
        const auto header = cursor.header();
        const auto checked = header ? cursor.component(*header) : std::nullopt;
        if (!checked) {
            return QX8_ERR_INVALID_IMAGE_SIZE; // the stream check has accepted it; never taken
        }
        const MutableBytes component = stream.subspan(cursor.offset(), checked->size());
        bool wanted = true;
        std::uint8_t msgFlags = 0;
        std::uint32_t status = 0;
        if (header->Signature1 == kSigBsp) {
            DEBUG_LOG(kLogDetail, "%s: pMpi3CIImageHdr->Flags is 0x%x", site, header->Flags);
            const bool signedNvdata = (header->Flags & kFlagSignedNvdata) != 0;
            if (signedNvdata != d.requiresSignedNvdata) {
                return QX8_ERR_SIGNED_NVDATA_MISMATCH;
            }
            msgFlags = signedNvdata ? kMsgFlagSignedNvdata : 0;
        } else if (header->Signature1 == kSigFmc) {
            wanted = d.isFmcDownloadAllowed != kFmcSkip;
        } else if (header->Signature1 == kSigPblp) {
            pblpSeen = true;
            status = pblpWanted(d, pblpMatched, component, wanted, site);
        }
        if (status == 0 && wanted) {
            status = downloadComponent(d, *header, component, msgFlags, site);
        }
        if (status != 0) {
            return status;
        }
        cursor.advance(component);
        DEBUG_LOG(kLogDetail, "%s: remainingSize0=0x%x, offset0=0x%x", site, static_cast<unsigned>(cursor.remaining()),
                  static_cast<unsigned>(cursor.offset()));
    }
    // Only a walk that reached the end may say that no PBLP suited the controller's PSoC.
    if (pblpSeen && d.noPSOC == 0 && !pblpMatched) {
        DEBUG_LOG(kLogError, "%s: isPSocPartMatching failed, status=0x%x", site, QX8_ERR_PSOC_PART_MISMATCH);
        return QX8_ERR_PSOC_PART_MISMATCH;
    }
    return 0;
}

// The checks of an image, in order: no request goes out before all of them have passed.
std::uint32_t checkImage(Download &d, Bytes image, QX8_CMD_RSP &rsp, std::uint32_t &bodyStart, const char *site)
{
    std::uint8_t validated = 0;
    const auto length = static_cast<std::uint32_t>(image.size());
    std::uint32_t status = validatePLDMImage(d.ctrlId, image.data(), length, &bodyStart, &validated, d.oem, &rsp);
    if (status != 0) {
        return status;
    }
    const std::uint8_t *body = image.data() + bodyStart;
    const std::uint32_t bodyLength = length - bodyStart;
    if (validated == 0) {
        status = validateImage(d.ctrlId, body, bodyLength, d.oem);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: Image validation failed, status=0x%x", site, status);
            return status;
        }
    }
    status = validatePSOCPartNumber(d.ctrlId, body, bodyLength, &d.isPSocPartMatching, &d.noPSOC, d.oem, &rsp);
    DEBUG_LOG(kLogDetail, "%s: isPSocPartMatching = 0x%x noPSOC=0x%x", site, d.isPSocPartMatching, d.noPSOC);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: validatePSOCPartNumber failed, status=0x%x", site, status);
        return status;
    }
    status = validateFmcImgForDeviceKeyBasis(d.ctrlId, body, bodyLength, &d.isFmcDownloadAllowed, d.oem);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Image validation failed, status=0x%x", site, status);
        return status;
    }
    if (d.isFmcDownloadAllowed == kFmcRefuse) {
        DEBUG_LOG(kLogError, "%s: FMC Update not supported, status=0x%x", site, QX8_ERR_FMC_UPDATE_NOT_SUPPORTED);
        return QX8_ERR_FMC_UPDATE_NOT_SUPPORTED;
    }
    return 0;
}

std::uint32_t downloadImage(QX8_LIB_CMD_PARAM &packet, const PacketBuffers &buffers, Download &d, const char *site)
{
    if (!buffers.present(1)) {
        DEBUG_LOG(kLogError, "%s: Either the buffer length is 0 or no Component Image is passed", site);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (buffers.flags(1) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: Invalid databuf[1] flag, plcp->cmdRsp.QXStatus=0x%x", site,
                  QX8_ERR_INVALID_DATA_FLAG);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    vh8::Buffer image = vh8::Buffer::allocate(buffers.length(1));
    if (!image) {
        DEBUG_LOG(kLogError, "%s: [pPLDMImage] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    (void)vh8::copyBounded(image.span(), buffers.bytes(1));
    if (!vh8::ControllerRef::find(d.ctrlId)) {
        DEBUG_LOG(kLogError, "%s: [pCtrl] is NULL", site);
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint32_t bodyStart = 0;
    std::uint32_t status = checkImage(d, image.span(), packet.cmdRsp, bodyStart, site);
    if (status != 0) {
        return status;
    }
    d.request.header.Function = kFunctionCiDownload;
    d.request.Action = QX8_CI_ACTION_DOWNLOAD;
    DEBUG_LOG(kLogDetail, "%s: Action=0x%x, MsgFlags=0x%x, TotalImageSize=0x%x", site, d.request.Action,
              d.request.header.MsgFlags, d.request.TotalImageSize);
    BootFacts facts{};
    status = readBootFacts(d.ctrlId, d.oem, nullptr, facts);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed status:0x%x", site, status);
        return status;
    }
    d.requiresSignedNvdata = facts.requiresSignedNvdata;
    d.sending = true;
    return sendComponents(d, image.span().subspan(bodyStart), site);
}

std::uint32_t sendAction(const QX8_DOWNLOAD_CI_PARAM &param, Download &d, const char *site)
{
    constexpr std::uint8_t kActionsWithFlags[] = {2, 3};
    if (!vh8::ControllerRef::find(d.ctrlId)) {
        DEBUG_LOG(kLogError, "%s: [pCtrl] is NULL", site);
        return QX8_ERR_INVALID_CTRL;
    }
    d.sending = true;
    d.request.header.Function = kFunctionCiDownload;
    d.request.Action = param.Action;
    for (const std::uint8_t action : kActionsWithFlags) {
        if (param.Action == action) {
            d.request.header.MsgFlags =
                static_cast<std::uint8_t>(d.request.header.MsgFlags | (param.activationFlags & kActivationFlagsMask));
        }
    }
    return send(d, nullptr);
}

// The response block of a download, whatever ended it.
std::uint32_t finishDownload(QX8_LIB_CMD_PARAM &packet, PacketBuffers &buffers, const Download &d, std::uint32_t status,
                             bool imageAction, const char *site)
{
    QX8_CMD_RSP &rsp = packet.cmdRsp;
    rsp.comStatus = d.comStatus;
    // A skipped FMC is reported only when nothing else went wrong.
    if (status == 0 && d.isFmcDownloadAllowed == kFmcSkip) {
        status = QX8_ERR_FMC_NOT_UPDATED;
    }
    QX8_FW_STATUS &fw = rsp.status.fwStatus;
    if (d.sendStatus == QX8_ERR_FW_CI_DOWNLOAD_FAILED) {
        rsp.QXExtStat = QX8_EXT_STAT_IOC;
    } else if (d.sendStatus == 0) {
        rsp.QXExtStat = QX8_EXT_STAT_CI_DOWNLOAD;
        std::memcpy(fw.extStatus.ciDownload, d.reply.detail, sizeof d.reply.detail);
    }
    fw.mpiFunction = kFunctionCiDownload;
    fw.IOCStatus = d.reply.header.IOCStatus;
    fw.IOCLogInfo = d.reply.header.IOCLogInfo;
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    if (buffers.has(1) && vh8::addressToPointer(buffers.descriptor(1).u.address) != nullptr) {
        if (imageAction) {
            buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
        } else {
            buffers.setStatus(1, QX8_STATUS_NOT_USED, 0);
        }
    }
    buffers.clearFrom(2);
    DEBUG_LOG(kLogDetail, "%s: Exit status=0x%x", site, status);
    return vh8::answer(packet, status);
}

// After the header: the size test, then the data.
std::uint32_t uploadData(const QX8_UPLOAD_CI_PARAM &param, std::uint32_t ctrlId, std::uint64_t oem,
                         std::uint8_t msgFlags, Bytes header, MutableBytes out, vh8::mpi3::ReplyDescriptor &reply,
                         std::uint32_t &comStatus, const char *site)
{
    constexpr std::size_t kDataSizeEnd = 12;
    constexpr std::size_t kFlashSizeEnd = 28;
    const bool executable = (param.uploadFlags & QX8_UPLOAD_FLAG_EXECUTABLE) != 0;
    const auto hdr = vh8::loadZeroExtended<MPI3_CI_IMAGE_HEADER>(header);
    DEBUG_LOG(kLogDetail,
              "%s: status 0x%x IOCStatus 0x%x IOCLogInfo 0x%x FlashSize 0x%x pMpi3CIImageHdr->DataSize 0x%x", site, 0u,
              reply.IOCStatus, reply.IOCLogInfo, hdr.FlashSize, hdr.DataSize);
    // A header too short to hold the size field leaves nothing to compare with.
    const bool sizeKnown = header.size() >= (executable ? kDataSizeEnd : kFlashSizeEnd);
    const std::uint32_t componentSize = executable ? hdr.DataSize : hdr.FlashSize;
    if (sizeKnown && out.size() > componentSize) {
        DEBUG_LOG(kLogError, "%s: Incorrect size 0x%x", site, static_cast<unsigned>(out.size()));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (out.size() <= kHeaderSize) {
        (void)vh8::copyBounded(out, header);
        return 0;
    }
    vh8::Buffer data = vh8::Buffer::allocate(out.size());
    if (!data) {
        DEBUG_LOG(kLogError, "%s: [pImage] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::memset(out.data(), 0, out.size());
    const std::uint32_t signature1 = gComponentImage[param.componentType];
    // The executable form comes in one request; the flash form in segments.
    const std::size_t limit = executable ? out.size() : kSegmentLimit;
    const auto flags = static_cast<std::uint8_t>(msgFlags | (executable ? kMsgFlagExecutable : 0));
    for (std::size_t offset = 0; offset < out.size();) {
        const std::size_t segment = std::min(out.size() - offset, limit);
        DEBUG_LOG(kLogDetail, "%s: read image in chunk size SegmentSize = %d, offset0=%d\n", site,
                  static_cast<int>(segment), static_cast<int>(offset));
        const std::uint32_t status = uploadSegment(ctrlId, signature1, flags, static_cast<std::uint32_t>(offset),
                                                   data.span().subspan(offset, segment), oem, reply, comStatus);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: sendMpiUploadCI failed status 0x%x IOCStatus 0x%x IOCLogInfo 0x%x", site, status,
                      reply.IOCStatus, reply.IOCLogInfo);
            return status;
        }
        offset += segment;
        DEBUG_LOG(kLogDetail, "%s: remainingSize0 0x%x, offset0 0x%x", site, static_cast<unsigned>(out.size() - offset),
                  static_cast<unsigned>(offset));
    }
    (void)vh8::copyBounded(out, data.span());
    return 0;
}

std::uint32_t checkUploadBuffers(const PacketBuffers &buffers, QX8_UPLOAD_CI_PARAM &param, const char *site)
{
    std::uint32_t status = readParam(buffers, kUploadTooLarge, param, site);
    if (status != 0) {
        return status;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (!buffers.present(1)) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffers.length(0),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    if (buffers.flags(1) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[1] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (param.componentType == 0 || param.componentType > kLastComponentType) {
        DEBUG_LOG(kLogError, "%s: Invalid Component Image Type entered : 0x%x", site, param.componentType);
        return QX8_ERR_INVALID_PARAMETER;
    }
    return 0;
}

// The flash copy the caller asked for: 0 or 1 directly, 2 the booted one, 3 the other one.
std::uint8_t resolveLocation(std::uint8_t uploadFlags, std::uint8_t bootStatus)
{
    const auto location = static_cast<std::uint8_t>(uploadFlags >> QX8_UPLOAD_LOCATION_SHIFT);
    constexpr std::uint8_t kBooted = 2;
    constexpr std::uint8_t kOther = 3;
    if (location == kBooted) {
        return bootStatus;
    }
    if (location == kOther) {
        return static_cast<std::uint8_t>(1 - bootStatus);
    }
    return location;
}

std::uint32_t finishUpload(QX8_LIB_CMD_PARAM &packet, PacketBuffers &buffers, std::uint32_t status,
                           std::uint32_t comStatus, const vh8::mpi3::ReplyDescriptor &reply, const char *site)
{
    QX8_CMD_RSP &rsp = packet.cmdRsp;
    rsp.comStatus = comStatus;
    if (status == QX8_ERR_FW_CI_UPLOAD_FAILED || reply.IOCLogInfo != 0) {
        rsp.QXExtStat = QX8_EXT_STAT_IOC;
        rsp.status.fwStatus.mpiFunction = kFunctionCiUpload;
        rsp.status.fwStatus.IOCStatus = reply.IOCStatus;
        rsp.status.fwStatus.IOCLogInfo = reply.IOCLogInfo;
    }
    buffers.publishCount();
    for (std::uint32_t i = 0; i < 2; ++i) {
        if (status == 0) {
            buffers.setStatus(i, QX8_STATUS_COMPLETE, buffers.length(i));
        } else {
            buffers.setStatus(i, QX8_STATUS_NOT_FILLED, 0);
        }
    }
    buffers.clearFrom(2);
    DEBUG_LOG(kLogDetail, "%s: Exit status 0x%x", site, status);
    return vh8::answer(packet, status);
}

} // namespace

extern "C" {

uint32_t downloadCI(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "downloadCI";
    const vh8::TraceScope trace{site};
    clearStatusPart(*plcp);
    PacketBuffers buffers{*plcp};
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_NO_DATA_BUFFERS);
        return vh8::answer(*plcp, QX8_ERR_NO_DATA_BUFFERS);
    }
    QX8_DOWNLOAD_CI_PARAM param{};
    std::uint32_t status = readParam(buffers, kDownloadTooLarge, param, site);
    if (status == 0 && buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: Invalid databuf[0] flag , plcp->cmdRsp.QXStatus=0x%x", site,
                  QX8_ERR_INVALID_DATA_FLAG);
        status = QX8_ERR_INVALID_DATA_FLAG;
    }
    if (status != 0) {
        return vh8::answer(*plcp, status);
    }
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    Download d{plcp->ctrlId, plcp->oemBufferAddress};
    const bool imageAction = param.Action == QX8_CI_ACTION_DOWNLOAD;
    status = imageAction ? downloadImage(*plcp, buffers, d, site) : sendAction(param, d, site);
    // A failure before anything could be sent ends the command as it stands.
    if (!d.sending) {
        return vh8::answer(*plcp, status);
    }
    if (!imageAction) {
        if (status != 0) {
            DEBUG_LOG(kLogError,
                      "%s: sendMpiDownloadCI failed status=0x%x IOCStatus=0x%x IOCLogInfo=0x%x comStatus=0x%x", site,
                      status, d.reply.header.IOCStatus, d.reply.header.IOCLogInfo, d.comStatus);
        }
    }
    return finishDownload(*plcp, buffers, d, status, imageAction, site);
}

uint32_t uploadCI(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "uploadCI";
    const vh8::TraceScope trace{site};
    clearStatusPart(*plcp);
    PacketBuffers buffers{*plcp};
    if (buffers.count() < 2) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site,
                  static_cast<int>(buffers.count()), QX8_ERR_INVALID_NUM_DATA_BUFS);
        return vh8::answer(*plcp, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    QX8_UPLOAD_CI_PARAM param{};
    std::uint32_t status = checkUploadBuffers(buffers, param, site);
    if (status != 0) {
        return vh8::answer(*plcp, status);
    }
    BootFacts facts{};
    status = readBootFacts(plcp->ctrlId, plcp->oemBufferAddress, nullptr, facts);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed status:0x%x", site, status);
        plcp->cmdRsp.QXExtStat = QX8_EXT_STAT_IOC;
        plcp->cmdRsp.status.fwStatus.mpiFunction = kFunctionCiUpload;
        return vh8::answer(*plcp, status);
    }
    const std::uint8_t location = resolveLocation(param.uploadFlags, facts.bootStatus);
    // The caller learns which copy was read.
    const MutableBytes record = buffers.bytes(0);
    record[offsetof(QX8_UPLOAD_CI_PARAM, uploadFlags)] = static_cast<std::uint8_t>(
        (param.uploadFlags & ~(3u << QX8_UPLOAD_LOCATION_SHIFT)) | location << QX8_UPLOAD_LOCATION_SHIFT);
    const std::uint32_t signature1 = gComponentImage[param.componentType];
    DEBUG_LOG(kLogDetail, "%s: Signature1 0x%x, MsgFlags 0x%x format 0x%x Location 0x%x", site, signature1, location,
              (param.uploadFlags & QX8_UPLOAD_FLAG_EXECUTABLE) != 0 ? 1u : 0u, location);
    const MutableBytes out = buffers.bytes(1);
    vh8::Buffer header = vh8::Buffer::allocate(std::min<std::size_t>(out.size(), kHeaderSize));
    if (!header) {
        DEBUG_LOG(kLogError, "%s: [pImage] memory allocation failed", site);
        return vh8::answer(*plcp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    vh8::mpi3::ReplyDescriptor reply{};
    std::uint32_t comStatus = 0;
    status =
        uploadSegment(plcp->ctrlId, signature1, location, 0, header.span(), plcp->oemBufferAddress, reply, comStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s:  status=0x%x IOCStatus=0x%x IOCLogInfo=0x%x", site, status, reply.IOCStatus,
                  reply.IOCLogInfo);
    } else {
        status = uploadData(param, plcp->ctrlId, plcp->oemBufferAddress, location, header.span(), out, reply, comStatus,
                            site);
    }
    return finishUpload(*plcp, buffers, status, comStatus, reply, site);
}

} // extern "C"
