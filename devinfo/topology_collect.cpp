// Collection of a controller's topology pages: every device page 0, the page 0 of every expander and
// switch, and the two IO unit pages 0, with counts by device kind that size the answer.
#include <cstring>

#include "core/support/debug.h"
#include "devinfo/topology.h"
#include "mpi3/config_pages.h"
#include "mpi3/reply.h"
#include "mpi3/requests.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;
using vh8::mpi3::kConfigActionReadCurrent;
using vh8::mpi3::kConfigActionReadHeader;

constexpr std::uint8_t kPageTypeDevice = 0x12;
constexpr std::uint16_t kDevicePage0Words = sizeof(MPI3_DEVICE_PAGE0) / 4;

bool alreadyListed(QX8_CTRL_TOPOLOGY &topology, std::uint16_t handle)
{
    return handle == kNoHandle || topology.pDevicePage0List.find(handle) != nullptr;
}

std::uint32_t addExpander(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, std::uint16_t handle,
                          QX8_CMD_RSP &local)
{
    static constexpr const char *site = "initializeCtrlTopology";
    DEBUG_LOG(kLogDetail, "%s: Expander device", site);
    ++topology.sasExpanderDeviceCount;
    MPI3_SAS_EXPANDER_PAGE0 page{};
    std::uint32_t status = pages.sasExpanderPage0(handle, vh8::mutableBytesOf(page), local);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: Saving sas exp page 0, deviceHandle=0x%x", site, handle);
        status = addSASExpanderDevice(&topology, &page);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: addSASExpanderDevice failed, retVal=0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: Expander NumPhys=%d", site, page.NumPhys);
    topology.totalSASExpPhyCount = static_cast<std::uint16_t>(topology.totalSASExpPhyCount + page.NumPhys);
    return 0;
}

std::uint32_t addSwitch(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, std::uint16_t handle,
                        QX8_CMD_RSP &local)
{
    static constexpr const char *site = "initializeCtrlTopology";
    DEBUG_LOG(kLogDetail, "%s: PCIe Switch device", site);
    ++topology.pcieSwitchDeviceCount;
    MPI3_PCIE_SWITCH_PAGE0 page{};
    std::uint32_t status = pages.pcieSwitchPage0(handle, vh8::mutableBytesOf(page), local);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: Saving pcie switch page 0, deviceHandle=0x%x", site, handle);
        status = addPCIeSwitchDevice(&topology, &page);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: addPCIeSwitchDevice failed, retVal=0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: PCIe Switch NumPorts=%d", site, page.NumPorts);
    topology.totalPCIeSwitchPortCount = static_cast<std::uint16_t>(topology.totalPCIeSwitchPortCount + page.NumPorts);
    return 0;
}

// Counts one device by kind, reading the page 0 of an expander or switch; the counting rules are
// those of the classification, so that every record the output writes has been counted.
std::uint32_t countDevice(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, const MPI3_DEVICE_PAGE0 &page,
                          QX8_CMD_RSP &local)
{
    static constexpr const char *site = "initializeCtrlTopology";
    if ((page.Flags & kDeviceFlagVirtualAttachment) != 0) {
        DEBUG_LOG(kLogDetail, "%s: Virtual attachment method", site);
        ++topology.virtualDeviceCount;
        return 0;
    }
    if (page.DeviceForm == kDeviceFormSasSata) {
        const std::uint16_t info = page.DeviceSpecific.SasSataFormat.DeviceInfo;
        DEBUG_LOG(kLogDetail, "%s: SAS_SATA Device Form, pDevPage0->DeviceSpecific.SasSataFormat.DeviceInfo=0x%x", site,
                  info);
        if ((info & kDeviceInfoTypeMask) == kSasTypeEndDevice && (info & kSasTargetBits) != 0) {
            DEBUG_LOG(kLogDetail, "%s: SAS_SATA device", site);
            ++topology.sataSasDeviceCount;
        } else if ((info & kDeviceInfoTypeMask) == kSasTypeExpander) {
            return addExpander(topology, pages, page.DevHandle, local);
        }
        return 0;
    }
    if (page.DeviceForm == kDeviceFormPcie) {
        DEBUG_LOG(kLogDetail, "%s: PCIe device", site);
        switch (page.DeviceSpecific.PcieFormat.DeviceInfo & kDeviceInfoTypeMask) {
        case kPcieTypeNvme:
            DEBUG_LOG(kLogDetail, "%s: NVMe device", site);
            ++topology.nvmeDeviceCount;
            break;
        case kPcieTypeSwitch:
            return addSwitch(topology, pages, page.DevHandle, local);
        case kPcieTypeScsi:
            ++topology.virtualDeviceCount;
            break;
        default:
            break;
        }
    }
    return 0;
}

enum class WalkEnd { done, readerFailed, failed };

// Reads every device page 0 in the controller's get-next order. A reader failure leaves its detail in
// `local`; every other failure has been stored in `rsp`.
WalkEnd walkDevices(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, QX8_CMD_RSP &rsp, QX8_CMD_RSP &local,
                    std::uint32_t &status)
{
    static constexpr const char *site = "initializeCtrlTopology";
    std::uint16_t handle = kNoHandle;
    for (;;) {
        MPI3_DEVICE_PAGE0 page{};
        vh8::mpi3::ReplyDescriptor descriptor{};
        std::memset(&local, 0, sizeof local);
        DEBUG_LOG(kLogDetail, "%s: reading device page 0 for deviceHandle=0x%x", site, handle);
        status = pages.nextDevicePage0(handle, vh8::mutableBytesOf(page), vh8::mutableBytesOf(descriptor), local);
        if (status != 0) {
            return WalkEnd::readerFailed;
        }
        switch (vh8::judgeDevicePage0(descriptor, rsp, handle, site)) {
        case vh8::DevicePage0Reply::noMore:
            return WalkEnd::done;
        case vh8::DevicePage0Reply::refused:
            status = QX8_ERR_FW_CONFIG_PAGE_FAILED;
            return WalkEnd::failed;
        case vh8::DevicePage0Reply::page:
            break;
        }
        // A controller that names a device twice would keep the walk going for ever.
        if (alreadyListed(topology, page.DevHandle)) {
            DEBUG_LOG(kLogError, "%s: device handle 0x%x repeated, retVal=0x%x", site, page.DevHandle,
                      QX8_ERR_INVALID_DEV_HANDLE);
            status = rsp.QXStatus = QX8_ERR_INVALID_DEV_HANDLE;
            return WalkEnd::failed;
        }
        status = countDevice(topology, pages, page, local);
        if (status != 0) {
            rsp.QXStatus = status;
            return WalkEnd::failed;
        }
        status = addDevicePage0(&topology, &page);
        if (status != 0) {
            rsp.QXStatus = status;
            DEBUG_LOG(kLogError, "%s: addDevicePage0 failed, retVal=0x%x", site, status);
            return WalkEnd::failed;
        }
        DEBUG_LOG(kLogDetail, "%s: Saving device page 0, pDevPage0->DevHandle=0x%x", site, page.DevHandle);
        handle = page.DevHandle;
    }
}

void logCounts(const QX8_CTRL_TOPOLOGY &t)
{
    static constexpr const char *site = "initializeCtrlTopology";
    DEBUG_LOG(kLogDetail, "%s: virtualDeviceCount=%d", site, t.virtualDeviceCount);
    DEBUG_LOG(kLogDetail, "%s: sasExpanderDeviceCount=%d", site, t.sasExpanderDeviceCount);
    DEBUG_LOG(kLogDetail, "%s: pcieSwitchDeviceCount=%d", site, t.pcieSwitchDeviceCount);
    DEBUG_LOG(kLogDetail, "%s: sataSasDeviceCount=%d", site, t.sataSasDeviceCount);
    DEBUG_LOG(kLogDetail, "%s: nvmeDeviceCount=%d", site, t.nvmeDeviceCount);
    DEBUG_LOG(kLogDetail, "%s: devicePage0Count=%d", site, t.devicePage0Count);
    DEBUG_LOG(kLogDetail, "%s: pcieSwitchDevicePage0Count=%d", site, t.pcieSwitchDevicePage0Count);
    DEBUG_LOG(kLogDetail, "%s: sasExpDevicePage0Count=%d", site, t.sasExpDevicePage0Count);
    DEBUG_LOG(kLogDetail, "%s: totalPCIeSwitchPortCount=%d", site, t.totalPCIeSwitchPortCount);
    DEBUG_LOG(kLogDetail, "%s: totalSASExpPhyCount=%d", site, t.totalSASExpPhyCount);
}

// One IO unit page 0: its header first, for the length, then the whole page.
struct IOUnitPage {
    using Reader = std::uint32_t (vh8::TopologyPages::*)(std::uint8_t, MutableBytes, QX8_CMD_RSP &);
    Reader read;
    std::size_t headerBytes;
    const char *allocationText;
    const char *numPhysText;
    const char *failureText;
};

constexpr IOUnitPage kSasIOUnitPage{&vh8::TopologyPages::sasIOUnitPage0, kSasIOUnitHeaderRead,
                                    "%s: [pSASIOUnitPage0] memory allocation failed", "%s: pSASIOUnitPage0->NumPhys=%d",
                                    "%s: SASIOUnitPage0 read, pStatusReplyDescriptor->IOCStatus=0x%x retVal=0x%x"};
constexpr IOUnitPage kPcieIOUnitPage{
    &vh8::TopologyPages::pcieIOUnitPage0, kPcieIOUnitHeaderRead, "%s: [pPCIeIOUnitPage0] memory allocation failed",
    "%s: pPCIeIOUnitPage0->NumPhys=%d",
    "%s: PCIeIOUnitPage0 read failed, pStatusReplyDescriptor->IOCStatus=0x%x retVal=0x%x"};

enum class ReadEnd { done, noMemory, readerFailed };

ReadEnd readIOUnitPage(const IOUnitPage &kind, vh8::TopologyPages &pages, vh8::Buffer &out, QX8_CMD_RSP &local,
                       std::uint32_t &status)
{
    static constexpr const char *site = "initializeCtrlTopology";
    vh8::Buffer header = vh8::Buffer::allocate(kind.headerBytes);
    if (!header) {
        DEBUG_LOG(kLogError, kind.allocationText, site);
        return ReadEnd::noMemory;
    }
    status = (pages.*kind.read)(kConfigActionReadHeader, header.span(), local);
    if (status == 0) {
        const std::size_t length =
            std::size_t{vh8::loadZeroExtended<std::uint16_t>(header.span(), kIOUnitPageLengthOffset)} * 4;
        DEBUG_LOG(kLogDetail, "%s: pageLength=0x%x", site, static_cast<unsigned>(length));
        out = vh8::Buffer::allocate(length);
        if (!out) {
            DEBUG_LOG(kLogError, kind.allocationText, site);
            return ReadEnd::noMemory;
        }
        status = (pages.*kind.read)(kConfigActionReadCurrent, out.span(), local);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, kind.failureText, site, local.status.fwStatus.IOCStatus, status);
        out = vh8::Buffer{};
        return ReadEnd::readerFailed;
    }
    DEBUG_LOG(kLogDetail, kind.numPhysText, site,
              vh8::loadZeroExtended<std::uint8_t>(out.span(), kIOUnitNumPhysOffset));
    return ReadEnd::done;
}

std::uint32_t readIOUnitPages(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, QX8_CMD_RSP &rsp,
                              QX8_CMD_RSP &local)
{
    std::uint32_t status = 0;
    std::memset(&local, 0, sizeof local);
    ReadEnd end = readIOUnitPage(kSasIOUnitPage, pages, topology.pSASIOUnitPage0, local, status);
    if (end == ReadEnd::done) {
        end = readIOUnitPage(kPcieIOUnitPage, pages, topology.pPCIeIOUnitPage0, local, status);
    }
    if (end == ReadEnd::done) {
        return 0;
    }
    topology.pSASIOUnitPage0 = vh8::Buffer{};
    topology.pPCIeIOUnitPage0 = vh8::Buffer{};
    if (end == ReadEnd::noMemory) {
        return rsp.QXStatus = QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::memcpy(&rsp, &local, sizeof rsp);
    return status;
}

} // namespace

extern "C" {

uint8_t getAttachedDeviceType(uint8_t deviceForm, MPI3_DEVICE0_SPECIFIC deviceSpecific, uint16_t flags)
{
    // The virtual attachment wins over whatever the form says.
    if ((flags & kDeviceFlagVirtualAttachment) != 0) {
        return QX8_VIRTUAL_DEVICE;
    }
    if (deviceForm == kDeviceFormSasSata) {
        const std::uint16_t info = deviceSpecific.SasSataFormat.DeviceInfo;
        switch (info & kDeviceInfoTypeMask) {
        case kSasTypeEndDevice:
            return (info & kSasTargetBits) != 0 ? QX8_SAS_SATA_DEVICE : QX8_NO_DEVICE;
        case kSasTypeExpander:
            return QX8_SAS_EXPANDER_DEVICE;
        default:
            return QX8_NO_DEVICE;
        }
    }
    if (deviceForm == kDeviceFormPcie) {
        switch (deviceSpecific.PcieFormat.DeviceInfo & kDeviceInfoTypeMask) {
        case kPcieTypeNvme:
            return QX8_PCIE_NVME_DEVICE;
        case kPcieTypeSwitch:
            return QX8_PCIE_SWITCH_DEVICE;
        case kPcieTypeScsi:
            return QX8_VIRTUAL_DEVICE;
        default:
            return QX8_NO_DEVICE;
        }
    }
    return QX8_NO_DEVICE;
}

uint32_t addDevicePage0(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_DEVICE_PAGE0 *pPage)
{
    if (!pCtrlTopology->pDevicePage0List.append(*pPage)) {
        DEBUG_LOG(kLogError, "%s: [pNewDP0Node] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    ++pCtrlTopology->devicePage0Count;
    return 0;
}

uint32_t addSASExpanderDevice(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_SAS_EXPANDER_PAGE0 *pPage)
{
    if (!pCtrlTopology->pExpPage0List.append(*pPage)) {
        DEBUG_LOG(kLogError, "%s: [pNewDP0Node] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    ++pCtrlTopology->sasExpDevicePage0Count;
    return 0;
}

uint32_t addPCIeSwitchDevice(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_PCIE_SWITCH_PAGE0 *pPage)
{
    if (!pCtrlTopology->pSwitchPage0List.append(*pPage)) {
        DEBUG_LOG(kLogError, "%s: [pNewDP0Node] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    ++pCtrlTopology->pcieSwitchDevicePage0Count;
    return 0;
}

uint16_t getDevicePage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology)
{
    return pCtrlTopology == nullptr ? 0 : pCtrlTopology->devicePage0Count;
}

uint16_t getSASExpanderPage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology)
{
    return pCtrlTopology == nullptr ? 0 : pCtrlTopology->sasExpDevicePage0Count;
}

uint16_t getPCIeSwitchPage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology)
{
    return pCtrlTopology == nullptr ? 0 : pCtrlTopology->pcieSwitchDevicePage0Count;
}

void topologyCleanup(QX8_CTRL_TOPOLOGY *pCtrlTopology)
{
    pCtrlTopology->pPCIeIOUnitPage0 = vh8::Buffer{};
    pCtrlTopology->pSASIOUnitPage0 = vh8::Buffer{};
    pCtrlTopology->pDevicePage0List.clear();
    pCtrlTopology->pExpPage0List.clear();
    pCtrlTopology->pSwitchPage0List.clear();
}

} // extern "C"

namespace vh8
{

std::uint32_t collectTopology(QX8_CTRL_TOPOLOGY &topology, TopologyPages &pages, QX8_CMD_RSP &rsp)
{
    static constexpr const char *site = "initializeCtrlTopology";
    QX8_CMD_RSP local{};
    std::uint32_t status = 0;
    const WalkEnd end = walkDevices(topology, pages, rsp, local, status);
    logCounts(topology);
    if (end == WalkEnd::failed) {
        return status;
    }
    if (end == WalkEnd::readerFailed) {
        std::memcpy(&rsp, &local, sizeof rsp);
        return status;
    }
    status = readIOUnitPages(topology, pages, rsp, local);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: Exit retVal=0x%x", site, status);
    }
    return status;
}

std::uint8_t ioUnitPhyCount(Bytes page, std::size_t entrySize) noexcept
{
    const std::uint8_t claimed = loadZeroExtended<std::uint8_t>(page, kIOUnitNumPhysOffset);
    const std::size_t held = page.size() > kIOUnitPhyDataOffset ? (page.size() - kIOUnitPhyDataOffset) / entrySize : 0;
    return static_cast<std::uint8_t>(std::min<std::size_t>(claimed, held));
}

DevicePage0Reply judgeDevicePage0(const mpi3::ReplyDescriptor &descriptor, QX8_CMD_RSP &rsp, std::uint32_t pageAddress,
                                  const char *site) noexcept
{
    const mpi3::ReplyOutcome outcome = mpi3::decodeDescriptor(bytesOf(descriptor));
    if (outcome.maskedStatus() == kIocStatusInvalidPage) {
        DEBUG_LOG(kLogError, "%s: No more device page 0, pStatusReplyDescriptor->IOCStatus=0x%x ", site,
                  outcome.iocStatus);
        return DevicePage0Reply::noMore;
    }
    if (!outcome.failed()) {
        return DevicePage0Reply::page;
    }
    DEBUG_LOG(kLogError, "%s: getDevicePage0 failed, pStatusReplyDescriptor->IOCStatus=0x%x", site, outcome.iocStatus);
    DEBUG_LOG(kLogError, "%s: getDevicePage0 failed, pStatusReplyDescriptor->IOCLogInfo=0x%x", site, outcome.logInfo);
    rsp.QXStatus = QX8_ERR_FW_CONFIG_PAGE_FAILED;
    rsp.QXExtStat = QX8_EXT_STAT_CONFIG_PAGE;
    mpi3::MPI3_CONFIG_REQUEST request{};
    request.PageType = kPageTypeDevice;
    request.Action = kConfigActionReadCurrent;
    request.PageAddress = pageAddress;
    request.PageLength = kDevicePage0Words;
    mpi3::recordPageFailure(rsp.status.fwStatus, request, outcome);
    DEBUG_LOG(kLogError, "%s: getDevicePage0 failed, retVal=0x%x", site, QX8_ERR_FW_CONFIG_PAGE_FAILED);
    return DevicePage0Reply::refused;
}

} // namespace vh8
