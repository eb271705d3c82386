// The configuration-page readers: one reader, and one row for each page.
#include "mpi3/config_pages.h"

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/reply.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace vh8::mpi3;

constexpr const char *kStars = "**********************************************************";

enum class OnIocError : std::uint8_t {
    leftToCaller, // the caller reads the descriptor or the page
    fill,         // 0x40000001 with the request's identity in the response block
    fwFailed,     // 0x40000000, the response block untouched
};

using PageLogger = void (*)(Bytes page, std::uint32_t ctrlId);

// One logged field of a page: its text, where it lies and how wide it is.
struct PageField {
    const char *text; // takes an unsigned value, or an unsigned long long for 8 bytes
    std::uint16_t offset;
    std::uint8_t width; // 1, 2 or 8
    bool wholePageOnly; // not logged when only the page header was read (action 0)
};

struct PageFields {
    const PageField *first = nullptr;
    std::size_t count = 0;
};

template <std::size_t N> constexpr PageFields fieldsOf(const PageField (&fields)[N])
{
    return {fields, N};
}

struct PageRow {
    const char *site;
    std::uint8_t type;
    std::uint8_t number;
    std::uint32_t bytes; // 0: the caller's length
    OnIocError onError;
    const char *title; // logged on success, with the controller id; may be null
    PageLogger log;
    PageFields fields{};
    bool statusAndLogInfoApart = false; // an IOC error is logged in two lines, else in one with the result
};

struct PageRead {
    std::uint32_t ctrlId;
    std::uint8_t **ppPage;
    std::uint32_t length = 0; // for rows without a fixed size
    std::uint8_t action = kConfigActionReadCurrent;
    std::uint32_t address = 0;
    std::uint8_t *descriptor = nullptr; // the caller's, or one of the reader's own
    std::uint64_t oemBufferAddress = 0;
    QX8_CMD_RSP *response = nullptr;
};

void fillPageError(QX8_CMD_RSP &response, const MPI3_CONFIG_REQUEST &request, const ReplyOutcome &outcome)
{
    response.QXStatus = QX8_ERR_FW_CONFIG_PAGE_FAILED;
    response.QXExtStat = QX8_EXT_STAT_CONFIG_PAGE;
    vh8::mpi3::recordPageFailure(response.status.fwStatus, request, outcome);
}

std::uint32_t judgeIocStatus(const PageRow &row, const PageRead &read, const MPI3_CONFIG_REQUEST &request,
                             const ReplyOutcome &outcome)
{
    if (!outcome.failed()) {
        return 0;
    }
    switch (row.onError) {
    case OnIocError::leftToCaller:
        return 0;
    case OnIocError::fwFailed:
        DEBUG_LOG(kLogError, " pStatusReplyDescriptor->IOCStatus - 0x%x pStatusReplyDescriptor->IOCLogInfo - 0x%x",
                  outcome.iocStatus, outcome.logInfo);
        return QX8_ERR_FW_FAILED;
    case OnIocError::fill:
        if (row.statusAndLogInfoApart) {
            DEBUG_LOG(kLogError, "%s: failed, pStatusReplyDescriptor->IOCStatus=0x%x ", row.site, outcome.iocStatus);
            DEBUG_LOG(kLogError, "%s: failed, pStatusReplyDescriptor->IOCLogInfo=0x%x ", row.site, outcome.logInfo);
        } else {
            DEBUG_LOG(kLogError, "%s: failed, pStatusReplyDescriptor->IOCStatus=0x%x retVal=0x%x", row.site,
                      outcome.iocStatus, QX8_ERR_FW_CONFIG_PAGE_FAILED);
        }
        if (read.response != nullptr) {
            fillPageError(*read.response, request, outcome);
        }
        return QX8_ERR_FW_CONFIG_PAGE_FAILED;
    }
    return 0;
}

void logFields(const PageRow &row, const PageRead &read, Bytes page)
{
    for (std::size_t i = 0; i < row.fields.count; ++i) {
        const PageField &f = row.fields.first[i];
        if (f.wholePageOnly && read.action == kConfigActionReadHeader) {
            continue;
        }
        switch (f.width) {
        case 1:
            DEBUG_LOG(kLogDetail, f.text, static_cast<unsigned>(vh8::loadZeroExtended<std::uint8_t>(page, f.offset)));
            break;
        case 2:
            DEBUG_LOG(kLogDetail, f.text, static_cast<unsigned>(vh8::loadZeroExtended<std::uint16_t>(page, f.offset)));
            break;
        default:
            DEBUG_LOG(kLogDetail, f.text,
                      static_cast<unsigned long long>(vh8::loadZeroExtended<std::uint64_t>(page, f.offset)));
            break;
        }
    }
}

std::uint32_t allocationFailed(const PageRow &row, const PageRead &read, const char *text)
{
    DEBUG_LOG(kLogError, text, row.site);
    if (row.onError == OnIocError::fill && row.type != 0x02 && read.response != nullptr) {
        read.response->QXStatus = QX8_ERR_MEM_ALLOC_FAILED;
    }
    return QX8_ERR_MEM_ALLOC_FAILED;
}

std::uint32_t readPage(const PageRow &row, const PageRead &read)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", row.site);
    const std::uint32_t length = row.bytes != 0 ? row.bytes : read.length;
    if (read.ppPage == nullptr || *read.ppPage == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    auto request = vh8::Owned<MPI3_CONFIG_REQUEST>::allocate();
    if (!request) {
        return allocationFailed(row, read, "%s: [pMpiConfigReq] memory allocation failed");
    }
    vh8::Buffer ownDescriptor;
    std::uint8_t *descriptor = read.descriptor;
    if (descriptor == nullptr) {
        ownDescriptor = vh8::Buffer::allocate(kReplyDescriptorSize);
        if (!ownDescriptor) {
            return allocationFailed(row, read, "%s: [pStatusReplyDescriptor] memory allocation failed");
        }
        descriptor = ownDescriptor.data();
    }
    request->header.Function = kFunctionConfig;
    request->PageType = row.type;
    request->PageNumber = row.number;
    request->PageLength = static_cast<std::uint16_t>(length / 4);
    request->Action = read.action;
    request->PageAddress = read.address;
    DEBUG_LOG(kLogDetail, "%s: PageAddress(Form:Handle) : 0x%x ", row.site, read.address);
    std::uint32_t status =
        getConfigurationPage(read.ctrlId, reinterpret_cast<std::uint8_t *>(request.get()), sizeof(MPI3_CONFIG_REQUEST),
                             *read.ppPage, length, descriptor, read.oemBufferAddress, read.response);
    if (status == 0) {
        // The front end accepts only a descriptor, which is always 16 bytes.
        const ReplyOutcome outcome = decodeDescriptor(Bytes{descriptor, kReplyDescriptorSize});
        status = judgeIocStatus(row, read, *request, outcome);
        if (status == 0) {
            if (row.title != nullptr) {
                DEBUG_LOG(kLogDetail, "%s", kStars);
                DEBUG_LOG(kLogDetail, row.title, read.ctrlId);
                DEBUG_LOG(kLogDetail, "%s", kStars);
            }
            logFields(row, read, Bytes{*read.ppPage, length});
            if (row.log != nullptr) {
                row.log(Bytes{*read.ppPage, length}, read.ctrlId);
            }
            DEBUG_LOG(kLogDetail, "IOC status = 0x%x", outcome.iocStatus);
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", row.site, status);
    return status;
}

template <class T> T field(Bytes page, std::size_t offset)
{
    return vh8::loadZeroExtended<T>(page, offset);
}

void logIoUnitPage0(Bytes page, std::uint32_t /*ctrlId*/)
{
    DEBUG_LOG(kLogDetail, "NvdataVersionDefault 0x%x:0x%x:0x%x:0x%x ", field<std::uint8_t>(page, 16),
              field<std::uint8_t>(page, 17), field<std::uint8_t>(page, 18), field<std::uint8_t>(page, 19));
    DEBUG_LOG(kLogDetail, "NvdataVersionPersistent 0x%x:0x%x:0x%x:0x%x ", field<std::uint8_t>(page, 20),
              field<std::uint8_t>(page, 21), field<std::uint8_t>(page, 22), field<std::uint8_t>(page, 23));
}

void logManPage1(Bytes page, std::uint32_t /*ctrlId*/)
{
    constexpr std::size_t kVpdOffset = 16;
    constexpr std::size_t kVpdBytes = 512;
    if (vh8::fits(page.size(), kVpdOffset, kVpdBytes)) {
        DEBUG_HEX_DUMP("VPD", page.data() + kVpdOffset, kVpdBytes);
    }
}

constexpr std::uint8_t kNumSensorsOffset = 12;

void logIoUnitPage4(Bytes page, std::uint32_t /*ctrlId*/)
{
    DEBUG_LOG(kLogDetail, " NumSensors - 0x%X", field<std::uint8_t>(page, kNumSensorsOffset));
    DEBUG_LOG(kLogDetail, " CurrentTemperature - 0x%X", field<std::uint16_t>(page, 16));
}

// Fields that the readers log, where their offsets are known.
constexpr PageField kIoUnitPage0Fields[] = {
    {"PageLength 0x%x ", 4, 2, false},
    {"NumPhys 0x%x ", 12, 1, true},
};
constexpr PageField kSasExpanderPage0Fields[] = {
    {"DevHandle 0x%x ", 28, 2, false},
    {"NumPhys 0x%x ", 36, 1, false},
    {"SASAddress 0x%llx ", 16, 8, false},
    {"IOUnitPort 0x%x ", 8, 1, false},
};
constexpr PageField kIocPage0Fields[] = {
    {"VendorID 0x%x ", 0x0C, 2, false},
    {"DeviceID 0x%x ", 0x0E, 2, false},
    {"SubsystemVendorID 0x%x ", 0x18, 2, false},
    {"SubsystemID 0x%x ", 0x1A, 2, false},
};

constexpr PageRow kIoUnitPage0{"getIOUnitPage0", 0x00, 0, 24, OnIocError::leftToCaller, nullptr, logIoUnitPage0};
constexpr PageRow kIoUnitPage4{"getIOUnitPage4", 0x00, 4, 0, OnIocError::leftToCaller, nullptr, logIoUnitPage4};
constexpr PageRow kIoUnitPage10{"getIOUnitPage10", 0x00, 10, 36, OnIocError::leftToCaller, nullptr, nullptr};
constexpr PageRow kSasIoUnitPage0{"getSASIOUnitPage0", 0x20,    0,       0,
                                  OnIocError::fill,    nullptr, nullptr, fieldsOf(kIoUnitPage0Fields)};
constexpr PageRow kPcieIoUnitPage0{"getPCIeIOUnitPage0", 0x30,    0,       0,
                                   OnIocError::fill,     nullptr, nullptr, fieldsOf(kIoUnitPage0Fields)};
constexpr PageRow kManPage0{"getManPage0", 0x01, 0, kManPage0Bytes, OnIocError::leftToCaller, nullptr, nullptr};
constexpr PageRow kManPage1{"getManPage1", 0x01, 1, kManPage1Bytes, OnIocError::leftToCaller, nullptr, logManPage1};
constexpr PageRow kEnclosurePage0{"getEnclosurePage0", 0x11, 0, 40, OnIocError::leftToCaller, nullptr, nullptr};
constexpr PageRow kSasExpanderPage0{"getSASExpanderPage0",
                                    0x21,
                                    0,
                                    64,
                                    OnIocError::fill,
                                    "*  SAS Expander Page 0 Settings - MPI Adapter 0x%x",
                                    nullptr,
                                    fieldsOf(kSasExpanderPage0Fields),
                                    true};
constexpr PageRow kSasExpanderPage1{"getSASExpanderPage1", 0x21, 1, 48, OnIocError::fill, nullptr, nullptr};
constexpr PageRow kPcieSwitchPage0{"getPCIeSwitchPage0", 0x31, 0, 32, OnIocError::fill, nullptr, nullptr};
constexpr PageRow kPcieSwitchPage1{"getPCIeSwitchPage1", 0x31, 1, 28, OnIocError::fill, nullptr, nullptr};
constexpr PageRow kDevicePage0{"getDevicePage0", 0x12, 0, 64, OnIocError::leftToCaller, nullptr, nullptr};
constexpr PageRow kIocPage0{"getIOCPage0", 0x02, 0, 28, OnIocError::fill, nullptr, nullptr, fieldsOf(kIocPage0Fields)};
constexpr PageRow kIocPage2{"getIOCPage2", 0x02, 2, 32, OnIocError::fwFailed, nullptr, nullptr};
constexpr PageRow kDriverPage0{"getDriverPage0", 0x03, 0, 28, OnIocError::leftToCaller, nullptr, nullptr};
constexpr PageRow kDriverPage1{"getDriverPage1", 0x03, 1, 40, OnIocError::leftToCaller, nullptr, nullptr};

constexpr std::uint8_t kFormNext = 0;
constexpr std::uint32_t kFormExactHandle = 0x20000000;
constexpr std::uint32_t kFormEnclosureHandle = 0x10000000;
constexpr std::uint32_t kFormPhyOfHandle = 0x10000000;

std::uint32_t phyAddress(std::uint16_t handle, std::uint8_t phy)
{
    return kFormPhyOfHandle | (static_cast<std::uint32_t>(phy) << 16) | handle;
}

} // namespace

namespace vh8::mpi3
{

std::uint32_t pageAddress(std::uint16_t handle, std::uint8_t form, std::uint8_t exactForm,
                          std::uint32_t exactBits) noexcept
{
    if (form == kFormNext) {
        return handle;
    }
    return form == exactForm ? (exactBits | handle) : 0;
}

void recordPageFailure(QX8_FW_STATUS &fw, const MPI3_CONFIG_REQUEST &request, const ReplyOutcome &outcome) noexcept
{
    fw.mpiFunction = kFunctionConfig;
    fw.IOCStatus = outcome.iocStatus;
    fw.IOCLogInfo = outcome.logInfo;
    QX8_CONFIG_PAGE_STAT &page = fw.extStatus.configPage;
    page.PageVersion = request.PageVersion;
    page.PageNumber = request.PageNumber;
    page.PageType = request.PageType;
    page.Action = request.Action;
    page.PageAddress = request.PageAddress;
    page.PageLength = request.PageLength;
}

} // namespace vh8::mpi3

extern "C" {

uint32_t getIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kIoUnitPage0, {.ctrlId = ctrlId, .ppPage = ppPage, .response = pCmdRsp});
}

uint32_t getIOUnitPage10(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kIoUnitPage10,
                    {.ctrlId = ctrlId, .ppPage = ppPage, .oemBufferAddress = oemBufferAddress, .response = pCmdRsp});
}

uint32_t getIOUnitPage4(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp)
{
    std::uint32_t status = readPage(
        kIoUnitPage4, {.ctrlId = ctrlId, .ppPage = ppPage, .length = kIoUnitPage4FirstBytes, .response = pCmdRsp});
    if (status != 0) {
        return status;
    }
    const std::uint8_t sensors = (*ppPage)[kNumSensorsOffset];
    if (sensors <= 1) {
        return status;
    }
    // The whole page is larger than the caller's 32 bytes: it is read into a buffer of its own.
    const std::uint32_t bytes = (sensors + 1u) * 16u;
    vh8::Buffer whole = vh8::Buffer::allocate(bytes);
    if (!whole) {
        DEBUG_LOG(kLogError, "%s: [pIOUnitPage4] memory allocation failed", "getIOUnitPage4");
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint8_t *page = whole.data();
    status = readPage(kIoUnitPage4, {.ctrlId = ctrlId, .ppPage = &page, .length = bytes, .response = pCmdRsp});
    if (status == 0) {
        DEBUG_HEX_DUMP("pIOUnitPage4", page, bytes);
        for (std::uint32_t i = 0; i < sensors; ++i) {
            DEBUG_LOG(kLogDetail, "CurrentTemperature %d = 0x%X", static_cast<int>(i),
                      field<std::uint16_t>(whole.span(), 16 * (i + 1)));
        }
    }
    return status;
}

uint32_t getSASIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, uint32_t length, uint8_t action,
                           uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kSasIoUnitPage0, {.ctrlId = ctrlId,
                                      .ppPage = ppPage,
                                      .length = length,
                                      .action = action,
                                      .oemBufferAddress = oemBufferAddress,
                                      .response = pCmdRsp});
}

uint32_t getPCIeIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, uint32_t length, uint8_t action,
                            uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kPcieIoUnitPage0, {.ctrlId = ctrlId,
                                       .ppPage = ppPage,
                                       .length = length,
                                       .action = action,
                                       .oemBufferAddress = oemBufferAddress,
                                       .response = pCmdRsp});
}

uint32_t getManPage0(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kManPage0,
                    {.ctrlId = ctrlId, .ppPage = ppPage, .oemBufferAddress = oemBufferAddress, .response = pCmdRsp});
}

uint32_t getManPage1(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kManPage1,
                    {.ctrlId = ctrlId, .ppPage = ppPage, .oemBufferAddress = oemBufferAddress, .response = pCmdRsp});
}

uint32_t getEnclosurePage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                           uint8_t *pStatusReplyDescriptor, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kEnclosurePage0, {.ctrlId = ctrlId,
                                      .ppPage = ppPage,
                                      .address = vh8::mpi3::pageAddress(handle, form, 1, kFormEnclosureHandle),
                                      .descriptor = pStatusReplyDescriptor,
                                      .response = pCmdRsp});
}

uint32_t getSASExpanderPage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                             uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kSasExpanderPage0, {.ctrlId = ctrlId,
                                        .ppPage = ppPage,
                                        .address = vh8::mpi3::pageAddress(handle, form, 1, kFormExactHandle),
                                        .oemBufferAddress = oemBufferAddress,
                                        .response = pCmdRsp});
}

uint32_t getSASExpanderPage1(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t phy, uint64_t oemBufferAddress,
                             QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kSasExpanderPage1, {.ctrlId = ctrlId,
                                        .ppPage = ppPage,
                                        .address = phyAddress(handle, phy),
                                        .oemBufferAddress = oemBufferAddress,
                                        .response = pCmdRsp});
}

uint32_t getPCIeSwitchPage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form, uint64_t oemBufferAddress,
                            QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kPcieSwitchPage0, {.ctrlId = ctrlId,
                                       .ppPage = ppPage,
                                       .address = vh8::mpi3::pageAddress(handle, form, 1, kFormExactHandle),
                                       .oemBufferAddress = oemBufferAddress,
                                       .response = pCmdRsp});
}

uint32_t getPCIeSwitchPage1(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t port, uint64_t oemBufferAddress,
                            QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kPcieSwitchPage1, {.ctrlId = ctrlId,
                                       .ppPage = ppPage,
                                       .address = phyAddress(handle, port),
                                       .oemBufferAddress = oemBufferAddress,
                                       .response = pCmdRsp});
}

uint32_t getDevicePage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                        uint8_t *pStatusReplyDescriptor, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kDevicePage0, {.ctrlId = ctrlId,
                                   .ppPage = ppPage,
                                   .address = vh8::mpi3::pageAddress(handle, form, 2, kFormExactHandle),
                                   .descriptor = pStatusReplyDescriptor,
                                   .oemBufferAddress = oemBufferAddress,
                                   .response = pCmdRsp});
}

uint32_t getIOCPage0(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kIocPage0,
                    {.ctrlId = ctrlId, .ppPage = ppPage, .oemBufferAddress = oemBufferAddress, .response = pCmdRsp});
}

uint32_t getIOCPage2(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kIocPage2, {.ctrlId = ctrlId, .ppPage = ppPage, .response = pCmdRsp});
}

uint32_t getDriverPage0(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp, uint8_t *pSSUTimeout,
                        uint8_t *pTURRetries, uint8_t *pTURInterval)
{
    const std::uint32_t status = readPage(kDriverPage0, {.ctrlId = ctrlId, .ppPage = ppPage, .response = pCmdRsp});
    if (status == 0) {
        const Bytes page{*ppPage, kDriverPage0.bytes};
        if (pSSUTimeout != nullptr) {
            *pSSUTimeout = field<std::uint8_t>(page, 12);
        }
        if (pTURRetries != nullptr) {
            *pTURRetries = field<std::uint8_t>(page, 14);
        }
        if (pTURInterval != nullptr) {
            *pTURInterval = field<std::uint8_t>(page, 15);
        }
    }
    return status;
}

uint32_t getDriverPage1(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp)
{
    return readPage(kDriverPage1, {.ctrlId = ctrlId, .ppPage = ppPage, .response = pCmdRsp});
}

} // extern "C"
