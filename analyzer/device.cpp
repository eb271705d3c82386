// Opening and closing the analyzer interface, the interface queries and the device commands.
#include <algorithm>
#include <array>
#include <iterator>

#include "analyzer/handlers.h"
#include "analyzer/pdi.h"
#include "analyzer/registers.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "mpi3/ctrl_dcmds.h"
#include "vornhold8/devinfo.h"

namespace vh8::nurv
{
namespace
{

constexpr vh8::LockTexts kWalkLockTexts{"%s: failed to acquire regular mutex %d",
                                        "%s: failed to release regular mutex %d", nullptr, nullptr, kLogWarn};

static_assert(sizeof(ZR8_CTRL_STATIC_INFO) == kCtrlStaticInfoSize);

// The registered controller at a position, held; empty for an empty slot or a dead record.
ControllerRef controllerAt(std::uint32_t position) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, kWalkLockTexts, "qx8NURVControllerWalk"};
    QX8_CTRL *ctrl = nullptr;
    (void)getSystemCtrlByPositionWithoutMutex(position, &ctrl);
    if (ctrl == nullptr || ctrl->m_id == QX8_INVALID_CTRL_ID) {
        return {};
    }
    return ControllerRef::hold(ctrl);
}

std::uint32_t entryCount() noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, kWalkLockTexts, "qx8NURVControllerWalk"};
    return gQX8System.m_ctrlEntryCount;
}

void logFlags(const char *format, const char *site, std::uint8_t flags) noexcept
{
    DEBUG_LOG(kLogDetail, format, site, (flags & kNurvFlagSupportPDIPassthru) != 0 ? 1 : 0,
              (flags & kNurvFlagActiveDevice) != 0 ? 1 : 0, (flags & kNurvFlagPEACapable) != 0 ? 1 : 0);
}

// Calls `visit` with each registered controller, held.
template <class Visit> void forEachController(const char *site, Visit visit) noexcept
{
    const std::uint32_t count = entryCount();
    for (std::uint32_t position = 0; position < count; ++position) {
        const ControllerRef ctrl = controllerAt(position);
        if (!ctrl) {
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: loopCtrlIndex=%d ", site, static_cast<int>(position));
        DEBUG_LOG(kLogDetail, "%s: Processing device for ctrlID/DID=%d Segment:B:D:F 0x%x:0x%x:0x%x:0x%x", site,
                  static_cast<int>(ctrl->m_id), ctrl->segment, ctrl->bus, ctrl->device, ctrl->function);
        // Initialize and Exit rewrite the flags under the analyzer mutex, so they are read only under it.
        const ScopedLock lock{ctrl->nurvCtrlInfo.mutex, kWalkLockTexts, site};
        logFlags("%s: supportPDIPassthru:flagActiveDevice:flagPEACapable %d:%d:%d", site, ctrl->nurvCtrlInfo.flags);
        visit(*ctrl.get(), position);
    }
}

void setUpController(QX8_CTRL &ctrl, std::uint32_t position, std::uint64_t oem, const char *site) noexcept
{
    NURV_CTRL_INFO &info = ctrl.nurvCtrlInfo;
    logFlags("%s: Before supportPDIPassthru:flagActiveDevice:flagPEACapable %d:%d:%d", site, info.flags);
    constexpr std::uint8_t kSetUp = kNurvFlagSupportPDIPassthru | kNurvFlagActiveDevice;
    if ((info.flags & kSetUp) == kSetUp) {
        DEBUG_LOG(kLogDetail, "%s: supportPDIPassthru SET already loopCtrlIndex=%d for device ctrlID=0x%x", site,
                  static_cast<int>(position), ctrl.m_id);
        return;
    }
    ZR8_CTRL_STATIC_INFO staticInfo{};
    QX8_CMD_RSP rsp{};
    const std::uint32_t status = getStaticControllerInfo(ctrl.m_id, mutableBytesOf(staticInfo).data(), &rsp);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Skipping loopCtrlIndex=%d for device ctrlID=0x%x staticCtrlInfo failed retVal=0x%x",
                  site, static_cast<int>(position), ctrl.m_id, status);
        return;
    }
    const bool supported = staticInfo.adapterOperations.supportPDIPassthru != 0;
    const ZR8_API_VERSION &version = staticInfo.zr8APIVersion;
    DEBUG_LOG(kLogDetail,
              "%s: ctrlStaticInfo.adapterOperations.supportPDIPassthru=0x%x zr8APIVersion "
              "(major.minor.unit.dev)=0x%x.0x%x.0x%x.0x%x",
              site, supported ? 1U : 0U, version.major, version.minor, static_cast<unsigned>(version.unit),
              static_cast<unsigned>(version.dev));
    if (!supported) {
        return;
    }
    NURV_TARGET &target = info.target;
    target.DID = ctrl.m_id;
    info.flags |= kSetUp;
    QX8_CMD_RSP scratch{};
    const std::uint32_t probe = isPEASupported(target, oem, scratch);
    if (probe != 0) {
        DEBUG_LOG(kLogError, "%s: Device do not support PEA functionality retVal=0x%x", site, probe);
        info.flags &= static_cast<std::uint8_t>(~kNurvFlagPEACapable);
        target.analyzerCapable = 0;
        return;
    }
    DEBUG_LOG(kLogDetail, "%s: Device supports PEA functionality.", site);
    info.flags |= kNurvFlagPEACapable;
    target.analyzerCapable = 1;
    DEBUG_LOG(kLogDetail, "%s: Get the Number Of Stations", site);
    std::uint32_t stations = 0;
    const std::uint32_t counted = qx8PDIGetNumberOfStations(&target, &stations, oem);
    target.stations = counted == 0 ? stations : 0;
    target.maxPtraceCounts = 2 * target.stations;
    DEBUG_LOG(kLogDetail, "%s: maxStations=%d maxPtraceCounts=%d retVal=%x", site, static_cast<int>(target.stations),
              static_cast<int>(target.maxPtraceCounts), counted);
    logFlags("%s: After supportPDIPassthru:flagActiveDevice:flagPEACapable %d:%d:%d", site, info.flags);
}

void logEntry(const NURV_COMMAND &command, const char *site) noexcept
{
    logDeviceEntry(command, site);
    DEBUG_LOG(kLogDetail, "%s: Controller count=%d", site, static_cast<int>(gQX8System.m_ctrlCount));
}

std::uint32_t bufferMissing(const NURV_COMMAND &command, NURV_COMMAND_STATUS &status, const char *site) noexcept
{
    DEBUG_LOG(kLogError, "%s: bufferAddr=0x%llx , bufferLen=0x%x", site,
              static_cast<unsigned long long>(command.ReceiveBuffAddr), command.ReceiveBuffLen);
    return invalid(status, kExtInvalidBuffer);
}

std::uint32_t countCapable() noexcept
{
    std::uint32_t count = 0;
    forEachController("qx8GetSystemPDIDeviceCount", [&count](QX8_CTRL &ctrl, std::uint32_t) {
        if ((ctrl.nurvCtrlInfo.flags & kNurvFlagSupportPDIPassthru) != 0) {
            ++count;
        }
    });
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x *pCount=%d", "qx8GetSystemPDIDeviceCount", 0U, static_cast<int>(count));
    return count;
}

// Fills `out` with the capabilities record and its cores from page 0.
void fillCapabilities(const NURV_COMMAND &command, Bytes page, MutableBytes out, const char *site) noexcept;

struct Page0 {
    static constexpr std::size_t kWord12 = 16;
    static constexpr std::size_t kWord16 = 20;
    static constexpr std::size_t kFlags6 = 6;
    static constexpr std::size_t kFlags8 = 8;
    static constexpr std::size_t kByte34 = 34;
    static constexpr std::size_t kModel = 80;
    static constexpr std::size_t kName = 96;
    static constexpr std::size_t kSerial = 112;
    static constexpr std::size_t kText = 16;
    static constexpr std::size_t kCoreFlags = 0;
    static constexpr std::size_t kCorePorts = 4;
    static constexpr std::size_t kCoreName = 8;
};

// Characters up to the first blank (or pair of blanks), at most kText.
void copyText(Bytes page, std::size_t offset, char *to, bool pairOfBlanks) noexcept
{
    for (std::size_t i = 0; i < Page0::kText; ++i) {
        const auto c = static_cast<char>(loadZeroExtended<std::uint8_t>(page, offset + i));
        const auto next = static_cast<char>(loadZeroExtended<std::uint8_t>(page, offset + i + 1));
        if (c == ' ' && (!pairOfBlanks || next == ' ')) {
            break;
        }
        to[i] = c;
    }
}

// A text field of the page as a terminated string for the log; the page's own bytes carry no terminator.
std::array<char, Page0::kText + 1> pageText(Bytes page, std::size_t offset) noexcept
{
    std::array<char, Page0::kText + 1> text{};
    for (std::size_t i = 0; i < Page0::kText; ++i) {
        text[i] = static_cast<char>(loadZeroExtended<std::uint8_t>(page, offset + i));
    }
    return text;
}

void fillCapabilities(const NURV_COMMAND &command, Bytes page, MutableBytes out, const char *site) noexcept
{
    const std::uint16_t cores = loadZeroExtended<std::uint16_t>(page, kPage0CoreCount);
    NURV_DEVICE_CAPABILITIES caps{};
    caps.Header = resultHeader(1, 0, static_cast<std::uint32_t>(sizeof caps + sizeof(NURV_DEVICE_CORE) * cores));
    caps.DID = command.DID;
    caps.Word12 = loadZeroExtended<std::uint32_t>(page, Page0::kWord12);
    caps.Word16 = loadZeroExtended<std::uint32_t>(page, Page0::kWord16);
    copyText(page, Page0::kModel, caps.DeviceModel, false);
    copyText(page, Page0::kSerial, caps.SerialNumber, false);
    copyText(page, Page0::kName, caps.DeviceName, true);
    DEBUG_LOG(kLogDetail, "%s: ptrPdiPage0->DeviceName is %s", site, pageText(page, Page0::kName).data());
    DEBUG_LOG(kLogDetail, "%s: ptrPdiPage0->SerialNumber is %s", site, pageText(page, Page0::kSerial).data());
    DEBUG_LOG(kLogDetail, "%s: ptrPdiPage0->DeviceModel is %s", site, pageText(page, Page0::kModel).data());
    caps.Word68 = 0x10000000;
    caps.Word76 = 1;
    constexpr unsigned kByte34Bit = 7;
    caps.Word80 = bit(loadZeroExtended<std::uint8_t>(page, Page0::kByte34), kByte34Bit) ? 1 : 0;
    constexpr std::uint32_t kCapabilityBase = 2 | (1U << 6);
    caps.CapabilityBits = kCapabilityBase | (loadZeroExtended<std::uint16_t>(page, Page0::kFlags8) != 0 ? 1U << 4 : 0) |
                          (loadZeroExtended<std::uint16_t>(page, Page0::kFlags6) != 0 ? 1U << 5 : 0);
    caps.CoreCount = cores;
    (void)store(out, caps);
    for (std::uint32_t i = 0; i < cores; ++i) {
        const std::size_t entry = kPage0Cores + kPage0CoreSize * i;
        NURV_DEVICE_CORE core{};
        core.PID = i;
        core.CoreSelect = i & 1U;
        core.Station = i >> 1U;
        constexpr std::size_t kNameChars = 15;
        for (std::size_t c = 0; c < kNameChars; ++c) {
            core.Name[c] = static_cast<char>(loadZeroExtended<std::uint8_t>(page, entry + Page0::kCoreName + c));
        }
        core.HwRevision = loadZeroExtended<std::uint8_t>(page, entry + Page0::kCoreFlags);
        core.Byte30 = 16;
        constexpr std::uint32_t kOddCoreBias = 9;
        core.Byte31 = static_cast<std::uint8_t>((i >> 1U) + ((i & 1U) != 0 ? kOddCoreBias : 0));
        core.PortBitmap = loadZeroExtended<std::uint32_t>(page, entry + Page0::kCorePorts);
        DEBUG_LOG(kLogDetail, "%s:PID index is %d : pPdiPage0->Ptrace[index].Prop.PtraceFlags.Bits.HwRev is 0x%x", site,
                  static_cast<int>(i), core.HwRevision);
        DEBUG_LOG(kLogDetail, "%s: PID index is %d : pPdiPage0->Ptrace[index].Prop.PortBitmap is 0x%x", site,
                  static_cast<int>(i), core.PortBitmap);
        (void)store(out, core, sizeof caps + sizeof core * i);
    }
}

// Bytes written after the capability head and its cores.
constexpr std::size_t kCapabilitiesTail = 72;

} // namespace

} // namespace vh8::nurv

using namespace vh8::nurv;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

extern "C" {

VH8_NURV_HANDLER(qx8NURVCmdInitialize)
{
    static constexpr const char *site = "qx8NURVCmdInitialize";
    logEntry(*pCommand, site);
    gQX8System.m_nurvInitalized = 1;
    forEachController(site, [oemBufferAddress](QX8_CTRL &ctrl, std::uint32_t position) {
        setUpController(ctrl, position, oemBufferAddress, site);
    });
    pScratch->QXStatus = 0;
    pStatus->Status = NURV_STATUS_SUCCESS;
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, 0U);
    return 0;
}

VH8_NURV_HANDLER(qx8NURVCmdExit)
{
    static constexpr const char *site = "qx8NURVCmdExit";
    (void)oemBufferAddress;
    logEntry(*pCommand, site);
    forEachController(site, [](QX8_CTRL &ctrl, std::uint32_t) {
        gQX8System.m_nurvInitalized = 0;
        NURV_CTRL_INFO &info = ctrl.nurvCtrlInfo;
        releaseNurvCaptureStore(info.target);
        info.flags = 0;
        info.target = NURV_TARGET{};
    });
    pScratch->QXStatus = 0;
    pStatus->Status = NURV_STATUS_SUCCESS;
    return 0;
}

VH8_NURV_HANDLER(qx8NURVCmdGetVersion)
{
    static constexpr const char *site = "qx8NURVCmdGetVersion";
    (void)oemBufferAddress;
    (void)pScratch;
    NURV_VERSION version{};
    version.Header = resultHeader(5, 0, sizeof version);
    constexpr std::uint8_t kVersion0[] = {2, 0, 1, 0};
    constexpr std::uint8_t kVersion2[] = {6, 0, 13, 4};
    std::copy(std::begin(kVersion0), std::end(kVersion0), version.Version0);
    std::copy(std::begin(kVersion0), std::end(kVersion0), version.Version1);
    std::copy(std::begin(kVersion2), std::end(kVersion2), version.Version2);
    const std::uint32_t status = returnRecord(*pCommand, *pStatus, vh8::bytesOf(version), site);
    if (status == 0) {
        succeeded(*pCommand, *pStatus);
    }
    return status;
}

VH8_NURV_HANDLER(qx8NURVCmdGetDeviceCount)
{
    static constexpr const char *site = "qx8NURVCmdGetDeviceCount";
    (void)oemBufferAddress;
    (void)pScratch;
    const std::uint32_t count = countCapable();
    DEBUG_LOG(kLogDetail, "%s: count=%d", site, static_cast<int>(count));
    pCommand->Result = count;
    pStatus->ExtStatus = count;
    pStatus->Status = count != 0 ? NURV_STATUS_SUCCESS : NURV_STATUS_NO_DEVICE;
    DEBUG_LOG(kLogTrace, "%s: Exit pNurvCommandStatus->Status=0x%x", site, pStatus->Status);
    return 0;
}

VH8_NURV_HANDLER(qx8NURVCmdGetDeviceList)
{
    static constexpr const char *site = "qx8NURVCmdGetDeviceList";
    (void)oemBufferAddress;
    const vh8::MutableBytes out = receiveBuffer(*pCommand);
    // A buffer without room for the header is refused as a missing one.
    if (out.size() < sizeof(NURV_RESULT_HEADER)) {
        return bufferMissing(*pCommand, *pStatus, site);
    }
    const std::size_t capacity = (out.size() - sizeof(NURV_RESULT_HEADER)) / sizeof(NURV_DEVICE_ENTRY);
    DEBUG_LOG(kLogDetail, "%s: deviceEntryCount=%d pNURVCommand->ReceiveBuffLen=%d", site, static_cast<int>(capacity),
              static_cast<int>(pCommand->ReceiveBuffLen));
    std::size_t entries = 0;
    constexpr std::uint8_t kListed = kNurvFlagSupportPDIPassthru | kNurvFlagPEACapable;
    forEachController(site, [&](QX8_CTRL &ctrl, std::uint32_t) {
        if ((ctrl.nurvCtrlInfo.flags & kListed) != kListed || entries == capacity) {
            return;
        }
        const std::size_t at = sizeof(NURV_RESULT_HEADER) + sizeof(NURV_DEVICE_ENTRY) * entries;
        (void)vh8::store(out, ctrl.m_id, at);
        (void)vh8::store(out, std::uint32_t{1}, at + sizeof(std::uint32_t));
        ++entries;
    });
    pCommand->Result = 0;
    const auto size = static_cast<std::uint32_t>(sizeof(NURV_RESULT_HEADER) + sizeof(NURV_DEVICE_ENTRY) * entries);
    (void)vh8::store(out, resultHeader(0, 0, size));
    pStatus->ExtStatus = 0;
    if (entries == 0) {
        pStatus->Status = NURV_STATUS_NO_DEVICE;
        return QX8_ERR_NURV_CMD_FAILED;
    }
    pStatus->Status = NURV_STATUS_SUCCESS;
    pScratch->QXStatus = 0;
    return 0;
}

VH8_NURV_HANDLER(qx8NURVCmdDeviceCapabilities)
{
    static constexpr const char *site = "qx8NURVCmdDeviceCapabilities";
    return onDevice(*pCommand, *pScratch, site, [&](Device &device) -> std::uint32_t {
        if ((device.flags() & kNurvFlagSupportPDIPassthru) == 0) {
            DEBUG_LOG(kLogError, "%s: Exit ApplicationId[0]=0x%x ApplicationId[1]=0x%x DID=0x%x", site,
                      pCommand->ApplicationId[0], pCommand->ApplicationId[1], pCommand->DID);
            return QX8_ERR_NURV_DEVICE_NOT_FOUND;
        }
        vh8::Buffer page;
        std::uint32_t status = getPage0(*device.target, page, oemBufferAddress, *pScratch);
        if (status != 0) {
            if (!page) {
                DEBUG_LOG(kLogError, "%s: [pPdiPage0] is NULL ", site);
            }
            DEBUG_LOG(kLogError, "%s: Exit ApplicationId[0]=0x%x ApplicationId[1]=0x%x DID=0x%x status=0x%x", site,
                      pCommand->ApplicationId[0], pCommand->ApplicationId[1], pCommand->DID, status);
            return status;
        }
        const std::uint16_t cores = vh8::loadZeroExtended<std::uint16_t>(page.span(), kPage0CoreCount);
        vh8::Buffer record = vh8::Buffer::allocate(sizeof(NURV_DEVICE_CAPABILITIES) + sizeof(NURV_DEVICE_CORE) * cores +
                                                   kCapabilitiesTail);
        if (!record) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        fillCapabilities(*pCommand, page.span(), record.span(), site);
        return returnRecord(*pCommand, *pStatus, record.span(), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdDeviceGangStartStop)
{
    static constexpr const char *site = "qx8NURVCmdDeviceGangStartStop";
    return onDevice(*pCommand, *pScratch, site, [&](Device &device) -> std::uint32_t {
        if (!sendBufferUsable(*pCommand, sizeof(NURV_START_STOP), site)) {
            DEBUG_LOG(kLogError, "%s:Unable to get the PID Map from the target manager. DID = %x", site, pCommand->DID);
            pStatus->Status = NURV_STATUS_INVALID_PARAMETER;
            pStatus->ExtStatus = 0;
            return QX8_ERR_INVALID_PARAMETER;
        }
        const auto startStop = vh8::loadZeroExtended<NURV_START_STOP>(
            vh8::Bytes{vh8::addressToPointer(pCommand->SendBuffAddr), pCommand->SendBuffLen});
        DEBUG_LOG(kLogDetail, "%s: ptrNurvStartStop->PIDBitmap: 0x%x", site, startStop.PIDBitmap);
        DEBUG_LOG(kLogDetail, "%s: Action: %d", site, static_cast<int>(startStop.Action));
        struct Page3 {
            std::uint8_t PageNumber;
            std::uint8_t Byte1;
            std::uint16_t PageSizeBytes;
            std::uint8_t Byte4; // 0x10
            std::uint8_t Zero5[3];
            std::uint32_t PIDBitmap;
            std::uint32_t Zero12;
            std::uint32_t StartArgument[2]; // two words: the field is not 8-byte aligned in the request
            std::uint32_t PIDBitmap24;
            std::uint32_t Action;
        };
        static_assert(sizeof(Page3) == 32);
        constexpr std::uint8_t kStartStopPage = 3;
        Page3 page{};
        page.PageNumber = kStartStopPage;
        page.PageSizeBytes = sizeof page;
        page.Byte4 = 0x10;
        page.PIDBitmap = startStop.PIDBitmap;
        if (startStop.Action == NURV_ACTION_START) {
            DEBUG_LOG(kLogDetail, "%s: PDI START", site);
            page.StartArgument[0] = static_cast<std::uint32_t>(startStop.StartArgument);
            page.StartArgument[1] = static_cast<std::uint32_t>(startStop.StartArgument >> 32U);
        }
        page.PIDBitmap24 = startStop.PIDBitmap;
        page.Action = startStop.Action;
        std::uint32_t status = sendAnyPage(*device.target, qx8PopulatePdiSendPage(kStartStopPage, vh8::bytesOf(page)),
                                           oemBufferAddress, *pScratch);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: PDI START/STOP Failed status=0x%x", site, status);
            pStatus->Status = NURV_STATUS_FAILED;
            pStatus->ExtStatus = 0;
            return status;
        }
        // A started or stopped core has a new trace; the stored one is out of date.
        releaseNurvCaptureStore(*device.target);
        DEBUG_LOG(kLogTrace, "%s: Exit ApplicationId[0]=0x%x ApplicationId[1]=0x%x DID=0x%x status=0x%x", site,
                  pCommand->ApplicationId[0], pCommand->ApplicationId[1], pCommand->DID, status);
        return 0;
    });
}

VH8_NURV_HANDLER(qx8NURVCmdDeviceCaptureSummary)
{
    static constexpr const char *site = "qx8NURVCmdDeviceCaptureSummary";
    return onDevice(*pCommand, *pScratch, site, [&](Device &device) -> std::uint32_t {
        vh8::Buffer page;
        if (getPage2(*device.target, page, oemBufferAddress, *pScratch) != 0) {
            DEBUG_LOG(kLogError, "%s: Unable to get the Page2 from the target manager. DID = %x", site, pCommand->DID);
            return QX8_ERR_NURV_CMD_FAILED;
        }
        const std::uint16_t cores = vh8::loadZeroExtended<std::uint16_t>(page.span(), kPage2CoreCount);
        const auto size = static_cast<std::uint32_t>(sizeof(NURV_CAPTURE_SUMMARY) + kPage2CoreSize * cores);
        constexpr int kSizeofNurv = 48;
        DEBUG_LOG(kLogDetail, "%s: Capture Summary index = %d, sizeof NURV=%d, PTrace Core Counts=%d", site,
                  static_cast<int>(size), kSizeofNurv, static_cast<int>(cores));
        vh8::Buffer record = vh8::Buffer::allocate(size);
        if (!record) {
            DEBUG_LOG(kLogError, "%s: [ptrDeviceSummary] memory allocation failed", site);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        NURV_CAPTURE_SUMMARY head{};
        head.Header = resultHeader(3, 0, size);
        head.DID = pCommand->DID;
        (void)vh8::store(record.span(), head);
        (void)vh8::copyBounded(record.span().subspan(sizeof head),
                               page.span().subspan(kPage2Cores, kPage2CoreSize * cores));
        return returnRecord(*pCommand, *pStatus, record.span(), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdDeviceReserveRelease)
{
    static constexpr const char *site = "qx8NURVCmdDeviceReserveRelease";
    return onDevice(*pCommand, *pScratch, site, [&](Device &device) -> std::uint32_t {
        DEBUG_LOG(kLogDetail, "%s: Opcode=0x%x", site, pCommand->Opcode);
        const std::uint32_t first = pCommand->Parameter[0];
        const std::uint32_t second = pCommand->Parameter[1];
        PDI_COMMAND request;
        switch (pCommand->Opcode) {
        case NURV_OP_DEVICE_RESERVE_CHECK:
            request = qx8PopulatePdiDeviceReserveCheck(first, second);
            break;
        case NURV_OP_DEVICE_RESERVE:
            request = qx8PopulatePdiDeviceReserve(first, second);
            break;
        case NURV_OP_DEVICE_RELEASE:
            request = qx8PopulatePdiDeviceRelease(first, second);
            break;
        default:
            request = qx8PopulatePdiDeviceReleaseForce(first, second);
            break;
        }
        PDI_RESPONSE response;
        std::uint32_t status = sendPDIDCMD(*device.target, request, response, oemBufferAddress, *pScratch);
        const auto header = response.header();
        if (status != 0) {
            pStatus->Status = header ? header->Status : 0;
            pStatus->ExtStatus = 0;
            DEBUG_LOG(kLogError, "%s: sendPDIDCMD failed retVal=0x%x", site, status);
            return QX8_ERR_NURV_CMD_FAILED;
        }
        const std::uint32_t answer = header ? header->Status : 0;
        // The cached pair follows the analyzer only where the analyzer agreed.
        if (answer == NURV_STATUS_SUCCESS) {
            NURV_TARGET &target = *device.target;
            if (pCommand->Opcode == NURV_OP_DEVICE_RESERVE) {
                target.appIdHighInScratchpad = first;
                target.appIdLowInScratchpad = second;
            } else if (pCommand->Opcode != NURV_OP_DEVICE_RESERVE_CHECK) {
                target.appIdHighInScratchpad = 0;
                target.appIdLowInScratchpad = 0;
            }
        }
        pStatus->Status = answer;
        pCommand->Result = answer;
        return 0;
    });
}

VH8_NURV_HANDLER(qx8NURVCmdDevicePing)
{
    static constexpr const char *site = "qx8NURVCmdDevicePing";
    DEBUG_LOG(kLogTrace, "%s: Entry ", site);
    Device device;
    std::uint32_t status = openDevice(*pCommand, *pScratch, device, site);
    if (status != 0) {
        return status;
    }
    PDI_RESPONSE response;
    status = sendPDIDCMD(*device.target, qx8PopulatePdiPing(), response, oemBufferAddress, *pScratch);
    if (status != 0) {
        pStatus->Status = NURV_STATUS_FAILED;
        pStatus->ExtStatus = 0;
        DEBUG_LOG(kLogError, "%s: sendPDIDCMD failed status=0x%x ", site, status);
        return status;
    }
    pStatus->Status = NURV_STATUS_SUCCESS;
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x ", site, status);
    return 0;
}

} // extern "C"
