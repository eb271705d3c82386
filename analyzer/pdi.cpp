// The analyzer request layer.
#include "analyzer/pdi.h"

#include <array>
#include <cstring>

#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "mpi3/ctrl_dcmds.h"
#include "mpi3/requests.h"

namespace vh8::nurv
{
namespace
{

constexpr std::uint32_t kDcmdPdiPassthru = 0x00120100;
constexpr std::uint32_t kGenericTail = 3; // zero bytes behind the request in the generic block
constexpr std::uint32_t kResponseBlockSize = kPdiMaxResponse + sizeof(QX8_API_HEADER) + kGenericTail;
constexpr std::uint32_t kPdiBuffers = 4;
constexpr std::uint32_t kRegisterWriteWaitMs = 100;
constexpr std::uint32_t kExtStatNurv = 8;
constexpr std::uint16_t kFwStatusResponseKept = 1;

struct PageBody {
    std::uint32_t SessionId;
    std::uint8_t PageNumber;
    std::uint8_t Zero[3];
    std::uint32_t TransferLength;
    std::uint32_t Zero12;
};
static_assert(sizeof(PageBody) == 16);

struct RegisterBody {
    std::uint32_t Word0;
    std::uint32_t RegisterCount;
    std::uint64_t RegisterAddress;
    std::uint8_t Zero16[16];
    std::uint32_t Value;
    std::uint32_t Zero36;
};
static_assert(sizeof(RegisterBody) == 40);

struct TraceBody {
    std::uint32_t Word0;
    std::uint32_t FirstRecord;
    std::uint32_t LengthInBytes;
    std::uint32_t Word12;
    std::uint64_t CoreBase;
};
static_assert(sizeof(TraceBody) == 24);

constexpr std::uint32_t kReservationBody = 16;
constexpr std::uint32_t kRegisterReadBody = 16;

PDI_COMMAND makeRequest(std::uint8_t opcode, std::uint32_t bodyLength) noexcept
{
    PDI_COMMAND request;
    PDI_COMMAND_HEADER header{};
    header.Opcode = opcode;
    header.BodyLength = bodyLength;
    (void)store(MutableBytes{request.area}, header);
    return request;
}

template <class Body> PDI_COMMAND makeRequest(std::uint8_t opcode, const Body &body, std::uint32_t bodyLength) noexcept
{
    PDI_COMMAND request = makeRequest(opcode, bodyLength);
    (void)store(MutableBytes{request.area}, body, sizeof(PDI_COMMAND_HEADER));
    return request;
}

std::uint32_t bodyLengthOf(const PDI_COMMAND &request) noexcept
{
    return loadZeroExtended<PDI_COMMAND_HEADER>(request.area).BodyLength;
}

void logFailure(std::uint32_t dcmdStatus, const QX8_CMD_RSP &rsp, const char *site) noexcept
{
    const QX8_FW_STATUS &fw = rsp.status.fwStatus;
    const QX8_DCMD_STAT &dcmd = fw.extStatus.dcmdStat;
    DEBUG_LOG(kLogError,
              "%s: sendDCMD failed with status 0x%x, QxStatus=0x%x QXExtStat=0x%x ComStatus=0x%x IOCLoginfo=0x%x, "
              "IOCStatus=0x%x, fwStatus=0x%x, fwExtStat[0]=0x%x, fwExtStat[1]=0x%x, nurvStatus=0x%x "
              "nurvExtStatus[0]=0x%x nurvExtStatus[1]=0x%x",
              site, dcmdStatus, rsp.QXStatus, rsp.QXExtStat, rsp.comStatus, fw.IOCLogInfo, fw.IOCStatus, dcmd.fwStatus,
              dcmd.fwExtStatus[0], dcmd.fwExtStatus[1], dcmd.nurvStatus, dcmd.nurvExtStatus[0], dcmd.nurvExtStatus[1]);
}

void logSummary(std::uint32_t dcmdStatus, const QX8_CMD_RSP &rsp, const char *site) noexcept
{
    const QX8_FW_STATUS &fw = rsp.status.fwStatus;
    const QX8_DCMD_STAT &dcmd = fw.extStatus.dcmdStat;
    DEBUG_LOG(kLogDetail,
              "%s: sendDCMD status 0x%x, QxStatus=0x%x QXExtStat=0x%x ComStatus=0x%x IOCLoginfo=0x%x, "
              "IOCStatus=0x%x, fwStatus=0x%x, fwExtStat[0]=0x%x, fwExtStat[1]=0x%x, nurvStatus=0x%x "
              "nurvExtStatus=0x%x",
              site, dcmdStatus, rsp.QXStatus, rsp.QXExtStat, rsp.comStatus, fw.IOCLogInfo, fw.IOCStatus, dcmd.fwStatus,
              dcmd.fwExtStatus[0], dcmd.fwExtStatus[1], dcmd.nurvStatus, dcmd.nurvExtStatus[0]);
}

// The firmware's answer from the generic response block, of the length its header gives.
std::uint32_t copyResponse(Bytes block, PDI_RESPONSE &response, const char *site) noexcept
{
    const auto header = loadZeroExtended<QX8_API_HEADER>(block);
    const Bytes payload = block.subspan(sizeof(QX8_API_HEADER));
    DEBUG_LOG(kLogDetail, "%s: BodyLength=0x%x type=0x%x status=0x%x size=0x%x", site,
              loadZeroExtended<PDI_RESPONSE_HEADER>(payload).BodyLength, header.info.type, header.info.status,
              header.availableSizeInBytes);
    if (header.availableSizeInBytes == 0) {
        return 0;
    }
    DEBUG_HEX_DUMP("ptrResponseBuffer", block.data(), static_cast<std::uint32_t>(block.size()));
    const std::size_t length = std::min<std::size_t>(kPdiMaxResponse, header.availableSizeInBytes);
    Buffer copy = Buffer::allocate(length);
    if (!copy) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    (void)copyBounded(copy.span(), payload.first(length));
    response = PDI_RESPONSE{std::move(copy)};
    return 0;
}

void recordScratch(QX8_CMD_RSP &scratch, std::uint32_t result, const PDI_RESPONSE &response, const char *site) noexcept
{
    scratch.dataBufStatus.numberOfElements = kPdiBuffers;
    setBufferStatus(&scratch.dataBufStatus.dataBuffer[0], QX8_STATUS_COMPLETE, mpi3::kDcmdFrameBytes);
    scratch.QXStatus = result;
    for (std::uint32_t i = 0; i < kPdiBuffers; ++i) {
        DEBUG_LOG(kLogDetail, "%s: dataBuffer[%d] status: 0x%x", site, static_cast<int>(i),
                  scratch.dataBufStatus.dataBuffer[i].status);
        DEBUG_LOG(kLogDetail, "%s: dataBuffer[%d] Length: 0x%x", site, static_cast<int>(i),
                  scratch.dataBufStatus.dataBuffer[i].length);
    }
    if (const auto header = response.header()) {
        DEBUG_LOG(kLogDetail, "%s: [*PtrPdiResponse HEADER] Status=0x%x ExtStatus=0x%x, BodyLength=0x%x", site,
                  header->Status, header->ExtStatus, header->BodyLength);
        scratch.status.fwStatus.extStatus.dcmdStat.nurvStatus = header->Status;
        scratch.status.fwStatus.extStatus.dcmdStat.nurvExtStatus[0] = header->ExtStatus;
    }
}

PDI_COMMAND populateReservation(std::uint8_t opcode, std::uint8_t flags, std::uint32_t first,
                                std::uint32_t second) noexcept
{
    PDI_COMMAND request = makeRequest(opcode, kReservationBody);
    PDI_COMMAND_HEADER header = loadZeroExtended<PDI_COMMAND_HEADER>(request.area);
    header.Flags = flags;
    header.AppIdFirst = first;
    header.AppIdSecond = second;
    (void)store(MutableBytes{request.area}, header);
    return request;
}

} // namespace

Bytes PDI_COMMAND::bytes() const noexcept
{
    const std::size_t length = std::min<std::size_t>(bodyLengthOf(*this), kPdiRequestArea - sizeof(PDI_COMMAND_HEADER));
    return Bytes{area}.first(sizeof(PDI_COMMAND_HEADER) + length);
}

PDI_COMMAND qx8PopulatePdiPing() noexcept
{
    return makeRequest(kPdiPing, kReservationBody);
}

PDI_COMMAND qx8PopulatePdiReceivePage(std::uint8_t page, std::uint32_t transferLength) noexcept
{
    PageBody body{};
    body.PageNumber = page;
    body.TransferLength = transferLength;
    return makeRequest(kPdiReceivePage, body, sizeof body);
}

PDI_COMMAND qx8PopulatePdiSendPage(std::uint8_t page, Bytes pageBytes) noexcept
{
    const Bytes sent = pageBytes.first(std::min(pageBytes.size(), kPdiMaxSendPage));
    PageBody body{};
    body.PageNumber = page;
    body.TransferLength = static_cast<std::uint32_t>(sent.size());
    PDI_COMMAND request = makeRequest(kPdiSendPage, body, static_cast<std::uint32_t>(sizeof body + sent.size()));
    (void)copyBounded(MutableBytes{request.area}.subspan(sizeof(PDI_COMMAND_HEADER) + sizeof body), sent);
    return request;
}

PDI_COMMAND qx8PopulatePdiDeviceReserveCheck(std::uint32_t first, std::uint32_t second) noexcept
{
    return populateReservation(kPdiReserveCheck, 0, first, second);
}

PDI_COMMAND qx8PopulatePdiDeviceReserve(std::uint32_t first, std::uint32_t second) noexcept
{
    return populateReservation(kPdiReserve, 0, first, second);
}

PDI_COMMAND qx8PopulatePdiDeviceRelease(std::uint32_t first, std::uint32_t second) noexcept
{
    return populateReservation(kPdiRelease, 0, first, second);
}

PDI_COMMAND qx8PopulatePdiDeviceReleaseForce(std::uint32_t first, std::uint32_t second) noexcept
{
    return populateReservation(kPdiRelease, kPdiFlagForce, first, second);
}

PDI_COMMAND qx8PopulatePdiRegisterRead(std::uint64_t address) noexcept
{
    RegisterBody body{};
    body.RegisterCount = 1;
    body.RegisterAddress = address;
    return makeRequest(kPdiRegisterRead, body, kRegisterReadBody);
}

PDI_COMMAND qx8PopulatePdiRegisterWrite(std::uint64_t address, std::uint32_t value) noexcept
{
    RegisterBody body{};
    body.RegisterCount = 1;
    body.RegisterAddress = address;
    body.Value = value;
    return makeRequest(kPdiRegisterWrite, body, sizeof body);
}

PDI_COMMAND qx8PopulatePdiReadTraceBuffer(std::uint32_t firstRecord, std::uint32_t lengthInBytes,
                                          std::uint64_t coreBase) noexcept
{
    TraceBody body{};
    body.FirstRecord = firstRecord;
    body.LengthInBytes = lengthInBytes;
    body.CoreBase = coreBase;
    return makeRequest(kPdiReadTraceBuffer, body, sizeof body);
}

std::uint32_t sendPDIDCMD(const NURV_TARGET &target, const PDI_COMMAND &request, PDI_RESPONSE &response,
                          std::uint64_t /*oem*/, QX8_CMD_RSP &scratch) noexcept
{
    static constexpr const char *site = "sendPDIDCMD";
    DEBUG_LOG(kLogTrace, "%s: Entry ", site);
    response = PDI_RESPONSE{};
    const ControllerRef ctrl = ControllerRef::find(target.DID);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: pCtrl is NULL", site);
        scratch.QXStatus = QX8_ERR_INVALID_CTRL;
        return QX8_ERR_INVALID_CTRL;
    }
    const Bytes pdi = request.bytes();
    const auto payload = static_cast<std::uint32_t>(pdi.size());
    const std::uint32_t requestSize = payload + sizeof(QX8_API_HEADER) + kGenericTail;
    Buffer requestBlock = Buffer::allocate(requestSize);
    if (!requestBlock) {
        DEBUG_LOG(kLogError, "%s: [ptrRequestBuffer] Memory allocation failed Exit status=0x%x", site,
                  QX8_ERR_MEM_ALLOC_FAILED);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_API_HEADER apiHeader{};
    setAPIHeader(&apiHeader, QX8_STATUS_COMPLETE, requestSize);
    (void)store(requestBlock.span(), apiHeader);
    (void)copyBounded(requestBlock.span().subspan(sizeof apiHeader), pdi);
    Buffer responseBlock = Buffer::allocate(kResponseBlockSize);
    if (!responseBlock) {
        DEBUG_LOG(kLogError, "%s: [ptrResponseBuffer] Memory allocation failed Exit status=0x%x", site,
                  QX8_ERR_MEM_ALLOC_FAILED);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    DEBUG_LOG(kLogDetail,
              "%s: requestPayloadLength [PtrPdiCommand->Header.BodyLength=%d + sizeof (PDI_COMMAND_HEADER)=%d] = %d",
              site, static_cast<int>(bodyLengthOf(request)), static_cast<int>(sizeof(PDI_COMMAND_HEADER)),
              static_cast<int>(payload));
    DEBUG_LOG(kLogDetail, "%s: responsePayloadLength=%d genericResponseSize=%d genericRequestSize=%d", site,
              static_cast<int>(kPdiMaxResponse), static_cast<int>(kResponseBlockSize), static_cast<int>(requestSize));
    DEBUG_HEX_DUMP("ptrRequestBuffer", requestBlock.data(), requestSize);

    InternalPacket packet =
        InternalPacket::allocate(getCtrlId(ctrl.get()), kPdiBuffers, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU);
    if (!packet) {
        DEBUG_LOG(kLogError, "%s: [pLocalLcp] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::array<std::uint8_t, mpi3::kDcmdFrameBytes> frame{};
    DEBUG_LOG(kLogDetail, "%s: 0 ", site);
    DEBUG_LOG(kLogDetail, "%s: 1 ", site);
    mpi3::prepareDcmd(packet, MutableBytes{frame}, kDcmdPdiPassthru);
    DEBUG_LOG(kLogDetail, "%s: 2 ", site);
    DEBUG_LOG(kLogDetail, "%s: 3 ", site);
    packet.attach(2, requestBlock.span(), QX8_DATA_FLAG_IN);
    DEBUG_LOG(kLogDetail, "%s: 4 ", site);
    packet.attach(3, responseBlock.span(), QX8_DATA_FLAG_OUT);
    DEBUG_LOG(kLogDetail, "%s: 5 ", site);

    const std::uint32_t dcmdStatus = sendDCMD(packet.get());
    const std::uint16_t fwStatus = packet->cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
    std::uint32_t result = 0;
    if (dcmdStatus == 0 && fwStatus <= kFwStatusResponseKept) {
        result = copyResponse(responseBlock.span(), response, site);
        if (result != 0) {
            return result;
        }
    }
    if (dcmdStatus != 0 || fwStatus != 0) {
        scratch = packet->cmdRsp;
        if (fwStatus != 0) {
            scratch.QXExtStat = kExtStatNurv;
        }
        logFailure(dcmdStatus, scratch, site);
        result = QX8_ERR_NURV_CMD_FAILED;
    }
    recordScratch(scratch, result, response, site);
    logSummary(dcmdStatus, scratch, site);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, result);
    return result;
}

std::uint32_t registerRead(const NURV_TARGET &target, std::uint64_t address, std::uint32_t &value, std::uint64_t oem,
                           QX8_CMD_RSP &scratch) noexcept
{
    constexpr std::uint32_t kReadFailed = 1;
    PDI_RESPONSE response;
    if (sendPDIDCMD(target, qx8PopulatePdiRegisterRead(address), response, oem, scratch) != 0) {
        return kReadFailed;
    }
    // A response too short to hold the value is no answer.
    const auto read = load<std::uint32_t>(response.body());
    if (!read) {
        return kReadFailed;
    }
    value = *read;
    DEBUG_LOG(kLogDetail, "%s: Exit *pData=0x%x", "qx8NURVDeviceRegisterRead", value);
    return 0;
}

std::uint32_t registerWrite(const NURV_TARGET &target, std::uint64_t address, std::uint32_t value, std::uint64_t oem,
                            QX8_CMD_RSP &scratch) noexcept
{
    PDI_RESPONSE response;
    if (sendPDIDCMD(target, qx8PopulatePdiRegisterWrite(address, value), response, oem, scratch) != 0) {
        return NURV_STATUS_FAILED;
    }
    // The trace core takes this long to settle after a write.
    sleepInMs(kRegisterWriteWaitMs);
    DEBUG_LOG(kLogDetail, "%s: Exit ", "qx8NURVDeviceRegisterWrite");
    return 0;
}

namespace
{

struct PageRead {
    const char *site;
    std::uint32_t firstLength;
};

PageRead pageRead(std::uint8_t page) noexcept
{
    switch (page) {
    case 0:
        return {"qx8PdiGetPage0", 152};
    case 2:
        return {"qx8PdiGetPage2", 12};
    default:
        return {"qx8PdiGetPage3", 32};
    }
}

void logReceivePage(const PDI_COMMAND &request, const char *site) noexcept
{
    const auto header = loadZeroExtended<PDI_COMMAND_HEADER>(request.area);
    const auto body = loadZeroExtended<PageBody>(Bytes{request.area}.subspan(sizeof header));
    DEBUG_LOG(kLogDetail, "%s: pdiCommand.Command.Header.Opcode is 0x%x", site, header.Opcode);
    DEBUG_LOG(kLogDetail, "%s: pdiCommand.Command.Header.BodyLength is 0x%x", site, header.BodyLength);
    DEBUG_LOG(kLogDetail, "%s: pdiCommand.Command.Body.ReceivePage.PageNumber is 0x%x", site, body.PageNumber);
    DEBUG_LOG(kLogDetail, "%s: pdiCommand.Command.Body.ReceivePage.SessionId is 0x%x", site, body.SessionId);
    DEBUG_LOG(kLogDetail, "%s: pdiCommand.Command.Body.ReceivePage.TransferLength is 0x%x", site, body.TransferLength);
}

// Each page has its own line for an answer that reports no size.
void logEmptyPage(std::uint8_t page, bool second, const char *site, unsigned size) noexcept
{
    switch (page) {
    case 0:
        DEBUG_LOG(kLogError,
                  second ? "%s: (2) ptrPdiResponse->Response.Body.ReceivePage.Page0.PageSizeBytes is 0x%x"
                         : "%s: ptrPdiResponse->Response.Body.ReceivePage.Page0.PageSizeBytes is 0x%x",
                  site, size);
        break;
    case 2:
        DEBUG_LOG(kLogError,
                  second ? "%s: (2) ptrPdiResponse->Response.Body.ReceivePage.Page2.PageSizeBytes is 0x%x"
                         : "%s: ptrPdiResponse->Response.Body.ReceivePage.Page2.PageSizeBytes is 0x%x",
                  site, size);
        break;
    default:
        DEBUG_LOG(kLogError,
                  second ? "%s: (2) ptrPdiResponse->Response.Body.ReceivePage.Page3.PageSizeBytes is 0x%x"
                         : "%s: ptrPdiResponse->Response.Body.ReceivePage.Page3.PageSizeBytes is 0x%x",
                  site, size);
        break;
    }
}

// One receive-page request; the page size its answer reports, or 0 when there is none.
std::uint32_t receivePage(const NURV_TARGET &target, const PageRead &read, std::uint8_t page, std::uint32_t length,
                          PDI_RESPONSE &response, std::uint16_t &pageSize, bool second, std::uint64_t oem,
                          QX8_CMD_RSP &scratch) noexcept
{
    const PDI_COMMAND request = qx8PopulatePdiReceivePage(page, length);
    if (!second) {
        logReceivePage(request, read.site);
    }
    const std::uint32_t status = sendPDIDCMD(target, request, response, oem, scratch);
    if (status != 0) {
        DEBUG_LOG(kLogError, second ? "%s: (2) sendPDIDCMD failed status=0x%x " : "%s: sendPDIDCMD failed status=0x%x ",
                  read.site, status);
        return status;
    }
    const auto header = load<PDI_PAGE_HEADER>(response.body());
    if (!header) {
        const QX8_DCMD_STAT &dcmd = scratch.status.fwStatus.extStatus.dcmdStat;
        if (second) {
            DEBUG_LOG(kLogError, "%s: (2) ptrPdiResponse is NULL ", read.site);
        } else if (page == 2) {
            DEBUG_LOG(kLogError, "%s: ptrPdiResponse is NULL status=0x%x, extStatus[0]=0x%x, extStatus[1]=0x%x,",
                      read.site, dcmd.nurvStatus, dcmd.nurvExtStatus[0], dcmd.nurvExtStatus[1]);
        } else {
            DEBUG_LOG(kLogError, "%s: ptrPdiResponse is NULL status=0x%x extStatus[0]=0x%x extStatus[1]=0x%x",
                      read.site, dcmd.nurvStatus, dcmd.nurvExtStatus[0], dcmd.nurvExtStatus[1]);
        }
        return QX8_ERR_NURV_CMD_FAILED;
    }
    pageSize = header->PageSizeBytes;
    if (pageSize == 0) {
        logEmptyPage(page, second, read.site, pageSize);
        return QX8_ERR_NURV_CMD_FAILED;
    }
    return 0;
}

} // namespace

std::uint32_t getPage(const NURV_TARGET &target, std::uint8_t page, Buffer &out, std::uint64_t oem,
                      QX8_CMD_RSP &scratch, PageCheck check) noexcept
{
    const PageRead read = pageRead(page);
    DEBUG_LOG(kLogTrace, "%s: Entry ", read.site);
    std::uint16_t pageSize = 0;
    {
        PDI_RESPONSE first;
        const std::uint32_t status =
            receivePage(target, read, page, read.firstLength, first, pageSize, false, oem, scratch);
        if (status != 0) {
            return status;
        }
    }
    scratch = QX8_CMD_RSP{};
    PDI_RESPONSE second;
    const std::uint32_t status = receivePage(target, read, page, pageSize, second, pageSize, true, oem, scratch);
    if (status != 0) {
        return status;
    }
    // The page must lie inside what was received and hold what its own header announces.
    const Bytes body = second.body();
    if (body.size() < pageSize || (check != nullptr && !check(body.first(pageSize)))) {
        DEBUG_LOG(kLogError, "%s: (2) ptrPdiResponse is NULL ", read.site);
        return QX8_ERR_NURV_CMD_FAILED;
    }
    Buffer copy = Buffer::allocate(pageSize);
    if (!copy) {
        DEBUG_LOG(kLogError, "%s: [ptrPage] Memory allocation failed ", read.site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    (void)copyBounded(copy.span(), body.first(pageSize));
    out = std::move(copy);
    DEBUG_LOG(kLogTrace, "%s: Exit ", read.site);
    return 0;
}

namespace
{

bool holdsCores(Bytes page, std::size_t first, std::size_t each) noexcept
{
    const auto count = load<std::uint16_t>(page, kPage0CoreCount);
    return count && fits(page.size(), first, each * *count);
}

} // namespace

std::uint32_t getPage0(const NURV_TARGET &target, Buffer &out, std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept
{
    return getPage(target, 0, out, oem, scratch,
                   [](Bytes page) { return holdsCores(page, kPage0Cores, kPage0CoreSize); });
}

std::uint32_t getPage2(const NURV_TARGET &target, Buffer &out, std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept
{
    return getPage(target, 2, out, oem, scratch,
                   [](Bytes page) { return holdsCores(page, kPage2Cores, kPage2CoreSize); });
}

std::uint32_t sendAnyPage(const NURV_TARGET &target, const PDI_COMMAND &request, std::uint64_t oem,
                          QX8_CMD_RSP &scratch) noexcept
{
    static constexpr const char *site = "qx8PdiSendAnyPage";
    PDI_RESPONSE response;
    const std::uint32_t status = sendPDIDCMD(target, request, response, oem, scratch);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: sendPDIDCMD failed status=0x%x ", site, status);
        return status;
    }
    if (!response) {
        const QX8_DCMD_STAT &dcmd = scratch.status.fwStatus.extStatus.dcmdStat;
        DEBUG_LOG(kLogError, "%s: ptrPdiResponse is NULL status=0x%x extStatus[0]=0x%x extStatus[1]=0x%x", site,
                  dcmd.nurvStatus, dcmd.nurvExtStatus[0], dcmd.nurvExtStatus[1]);
        return QX8_ERR_NURV_CMD_FAILED;
    }
    return 0;
}

std::uint32_t isPEASupported(NURV_TARGET &target, std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept
{
    static constexpr const char *site = "qx8NURVisPEASupported";
    constexpr std::uint32_t kVersionShift = 24;
    constexpr std::uint32_t kVersionUnknown = 1;
    const ControllerRef ctrl = ControllerRef::find(target.DID);
    if (!ctrl) {
        scratch.QXStatus = QX8_ERR_INVALID_CTRL;
        return QX8_ERR_INVALID_CTRL;
    }
    DEBUG_LOG(kLogDetail, "%s: RV2 ctrlID=0x%x PciDeviceId: 0x%x", site, ctrl->m_id, ctrl->m_deviceID);
    DEBUG_LOG(kLogDetail, "%s: registerAddress=0x%llx", site, static_cast<unsigned long long>(kVersionRegister));
    std::uint32_t value = 0;
    target.FalmarVersion =
        registerRead(target, kVersionRegister, value, oem, scratch) == 0 ? value >> kVersionShift : kVersionUnknown;
    DEBUG_LOG(kLogDetail, "%s: FalmarVersion = 0x%x", site, target.FalmarVersion);
    return 0;
}

} // namespace vh8::nurv

using namespace vh8::nurv;

extern "C" {

uint32_t qx8PDIGetNumberOfStations(NURV_TARGET * /*pTarget*/, uint32_t *pCount, uint64_t /*oemBufferAddress*/)
{
    static constexpr const char *site = "qx8PDIGetNumberOfStations";
    DEBUG_LOG(vh8::kLogTrace, "%s: Enter", site);
    *pCount = kStations;
    DEBUG_LOG(vh8::kLogTrace, "%s: Exit", site);
    return 0;
}

uint32_t qx8PdiGetPage3(NURV_TARGET *pTarget, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pScratch)
{
    constexpr std::uint8_t kStartStopPage = 3;
    vh8::Buffer page;
    const std::uint32_t status = getPage(*pTarget, kStartStopPage, page, oemBufferAddress, *pScratch, nullptr);
    if (status == 0) {
        *ppPage = page.release();
    }
    return status;
}

} // extern "C"
