// A drive's interface, from the device page 0 of its device handle.
#include <cstring>

#include "core/support/debug.h"
#include "devinfo/drive.h"
#include "devinfo/topology_pages.h"
#include "mpi3/config_pages.h"
#include "transport/link/carriage.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/status.h"

namespace
{

constexpr std::uint8_t kFormExactHandle = 2;
constexpr std::uint32_t kExactHandleBits = 0x20000000;
constexpr std::uint16_t kSataTargetBit = 0x0080;
constexpr std::uint16_t kEndDeviceBit = 0x0001;

void classify(const MPI3_DEVICE_PAGE0 &page, std::uint16_t pid, std::uint8_t &type)
{
    static constexpr const char *site = "getDriveInterfaceType";
    if (page.PersistentID != pid) {
        return;
    }
    if (page.DeviceForm == kDeviceFormSasSata) {
        const std::uint16_t info = page.DeviceSpecific.SasSataFormat.DeviceInfo;
        DEBUG_LOG(vh8::kLogDetail, "%s: SAS_SATA Device Form, pDevPage0->DeviceSpecific.SasSataFormat.DeviceInfo=0x%x",
                  site, info);
        type = (info & kSataTargetBit) != 0 && (info & kEndDeviceBit) != 0 ? QX8_INTERFACE_SATA : QX8_INTERFACE_SCSI;
    } else if (page.DeviceForm == kDeviceFormPcie) {
        DEBUG_LOG(vh8::kLogDetail, "%s: PCIe device", site);
        if ((page.DeviceSpecific.PcieFormat.DeviceInfo & kDeviceInfoTypeMask) == kPcieTypeNvme) {
            DEBUG_LOG(vh8::kLogDetail, "%s: NVMe device nPersistentId:%d, is matching", site, pid);
            type = QX8_INTERFACE_NVME;
        }
    }
}

// Reads the device page of `handle` and classifies the drive; returns the status of the read.
std::uint32_t readInterfaceType(std::uint32_t ctrlId, std::uint16_t handle, std::uint16_t pid, QX8_CMD_RSP &rsp,
                                std::uint64_t oemBufferAddress, std::uint8_t &type)
{
    static constexpr const char *site = "getDriveInterfaceType";
    MPI3_DEVICE_PAGE0 page{};
    vh8::mpi3::ReplyDescriptor descriptor{};
    std::uint8_t *pagePointer = reinterpret_cast<std::uint8_t *>(&page);
    const std::uint32_t status = getDevicePage0(ctrlId, handle, &pagePointer, kFormExactHandle,
                                                reinterpret_cast<std::uint8_t *>(&descriptor), oemBufferAddress, &rsp);
    // A failed read says nothing about the page.
    if (status != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: getDevicePage0 failed, retVal=0x%x", site, status);
        return status;
    }
    switch (vh8::judgeDevicePage0(descriptor, rsp, kExactHandleBits | handle, site)) {
    case vh8::DevicePage0Reply::noMore:
        return 0;
    case vh8::DevicePage0Reply::refused:
        return QX8_ERR_FW_CONFIG_PAGE_FAILED;
    case vh8::DevicePage0Reply::page:
        break;
    }
    classify(page, pid, type);
    return 0;
}

} // namespace

extern "C" uint32_t getDriveInterfaceType(uint32_t ctrlId, uint16_t persistentId, QX8_CMD_RSP *pCmdRsp,
                                          uint64_t oemBufferAddress, uint8_t *pInterfaceType)
{
    static constexpr const char *site = "getDriveInterfaceType";
    DEBUG_LOG(vh8::kLogTrace, "%s: Entry with nPersistentId:%d", site, persistentId);
    QX8_TARGET_DEVICE_INFO target{0, persistentId};
    std::uint32_t comStatus = 0;
    std::uint32_t status = callDriverforTargetDeviceInfo(ctrlId, &target, oemBufferAddress, &comStatus);
    if (status != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: callDriverforTargetDeviceInfo failed retVal=0x%x", site, status);
        return pCmdRsp->QXStatus = status;
    }
    // Once the page is asked for, every way out says how it ended.
    status = readInterfaceType(ctrlId, target.devHandle, persistentId, *pCmdRsp, oemBufferAddress, *pInterfaceType);
    DEBUG_LOG(vh8::kLogTrace, "%s: Exit nRetValue 0x%x", site, status);
    return status;
}
