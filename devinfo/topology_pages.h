// The configuration pages that the topology reads, the one classification of devices, and the source
// the walk reads its pages from (a controller in the product, a table in the tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/support/bytes.h"
#include "mpi3/frames.h"
#include "mpi3/reply.h"
#include "vornhold8/packet.h"

// Device page 0 (64 bytes). The device-specific part has one of two forms, chosen by DeviceForm.
struct MPI3_DEVICE0_SAS_SATA_FORMAT {
    std::uint64_t SASAddress;
    std::uint8_t reserved0[2];
    std::uint16_t DeviceInfo;
    std::uint8_t PhyNum;
    std::uint8_t AttachedPhyIdentifier;
    std::uint8_t reserved1[10];
};
static_assert(sizeof(MPI3_DEVICE0_SAS_SATA_FORMAT) == 24);
static_assert(offsetof(MPI3_DEVICE0_SAS_SATA_FORMAT, DeviceInfo) == 10);
static_assert(offsetof(MPI3_DEVICE0_SAS_SATA_FORMAT, AttachedPhyIdentifier) == 13);

struct MPI3_DEVICE0_PCIE_FORMAT {
    std::uint8_t reserved0[4];
    std::uint8_t PortNum;
    std::uint8_t reserved1;
    std::uint16_t DeviceInfo;
    std::uint8_t reserved2[16];
};
static_assert(sizeof(MPI3_DEVICE0_PCIE_FORMAT) == 24);
static_assert(offsetof(MPI3_DEVICE0_PCIE_FORMAT, DeviceInfo) == 6);

union MPI3_DEVICE0_SPECIFIC {
    MPI3_DEVICE0_SAS_SATA_FORMAT SasSataFormat;
    MPI3_DEVICE0_PCIE_FORMAT PcieFormat;
};
static_assert(sizeof(MPI3_DEVICE0_SPECIFIC) == 24);

struct MPI3_DEVICE_PAGE0 {
    std::uint8_t header[8];
    std::uint16_t DevHandle;
    std::uint8_t reserved0[6];
    std::uint64_t WWID;
    std::uint16_t PersistentID;
    std::uint8_t reserved1[2];
    std::uint16_t Flags;
    std::uint8_t reserved2[9];
    std::uint8_t DeviceForm;
    MPI3_DEVICE0_SPECIFIC DeviceSpecific;
};
static_assert(sizeof(MPI3_DEVICE_PAGE0) == 64);
static_assert(offsetof(MPI3_DEVICE_PAGE0, WWID) == 16);
static_assert(offsetof(MPI3_DEVICE_PAGE0, PersistentID) == 24);
static_assert(offsetof(MPI3_DEVICE_PAGE0, Flags) == 28);
static_assert(offsetof(MPI3_DEVICE_PAGE0, DeviceForm) == 39);
static_assert(offsetof(MPI3_DEVICE_PAGE0, DeviceSpecific) == 40);

inline constexpr std::uint8_t kDeviceFormSasSata = 0;
inline constexpr std::uint8_t kDeviceFormPcie = 1;
inline constexpr std::uint16_t kDeviceFlagVirtualAttachment = 0x0004;
inline constexpr std::uint16_t kDeviceInfoTypeMask = 0x0007;
inline constexpr std::uint16_t kSasTypeEndDevice = 1;
inline constexpr std::uint16_t kSasTypeExpander = 2;
inline constexpr std::uint16_t kSasTargetBits = 0x0180; // STP/SATA target, SSP target
inline constexpr unsigned kSasProtocolShift = 3;        // DeviceInfo bits 3-8 are the protocol bits
inline constexpr std::uint8_t kSasProtocolMask = 0x3F;
inline constexpr std::uint16_t kPcieTypeNvme = 1;
inline constexpr std::uint16_t kPcieTypeSwitch = 2;
inline constexpr std::uint16_t kPcieTypeScsi = 3;

struct MPI3_SAS_EXPANDER_PAGE0 {
    std::uint8_t header[8];
    std::uint8_t IOUnitPort;
    std::uint8_t reserved0[7];
    std::uint64_t SASAddress;
    std::uint8_t reserved1[4];
    std::uint16_t DevHandle;
    std::uint8_t reserved2[6];
    std::uint8_t NumPhys;
    std::uint8_t reserved3[27];
};
static_assert(sizeof(MPI3_SAS_EXPANDER_PAGE0) == 64);
static_assert(offsetof(MPI3_SAS_EXPANDER_PAGE0, DevHandle) == 28);
static_assert(offsetof(MPI3_SAS_EXPANDER_PAGE0, NumPhys) == 36);

struct MPI3_SAS_EXPANDER_PAGE1 {
    std::uint8_t reserved0[18];
    std::uint16_t AttachedDevHandle;
    std::uint8_t reserved1[11];
    std::uint8_t NegotiatedLinkRate; // upper nibble 1: the phy is disabled
    std::uint8_t reserved2;
    std::uint8_t AttachedPhyIdentifier;
    std::uint8_t reserved3[14];
};
static_assert(sizeof(MPI3_SAS_EXPANDER_PAGE1) == 48);
static_assert(offsetof(MPI3_SAS_EXPANDER_PAGE1, NegotiatedLinkRate) == 31);
static_assert(offsetof(MPI3_SAS_EXPANDER_PAGE1, AttachedPhyIdentifier) == 33);

struct MPI3_PCIE_SWITCH_PAGE0 {
    std::uint8_t header[8];
    std::uint8_t IOUnitPort;
    std::uint8_t reserved0[3];
    std::uint16_t DevHandle;
    std::uint8_t reserved1[2];
    std::uint8_t NumPorts;
    std::uint8_t reserved2[15];
};
static_assert(sizeof(MPI3_PCIE_SWITCH_PAGE0) == 32);
static_assert(offsetof(MPI3_PCIE_SWITCH_PAGE0, NumPorts) == 16);

struct MPI3_PCIE_SWITCH_PAGE1 {
    std::uint8_t reserved0[14];
    std::uint16_t AttachedDevHandle;
    std::uint8_t reserved1[12];
};
static_assert(sizeof(MPI3_PCIE_SWITCH_PAGE1) == 28);

// The SAS and PCIe IO unit pages 0: a header with the page length, NumPhys, then one entry per phy.
inline constexpr std::size_t kIOUnitPageLengthOffset = 4;
inline constexpr std::size_t kIOUnitNumPhysOffset = 12;
inline constexpr std::size_t kIOUnitPhyDataOffset = 16;
inline constexpr std::size_t kSasPhyDataSize = 20;
inline constexpr std::size_t kSasPhyIOUnitPortOffset = 0;
inline constexpr std::size_t kSasPhyAttachedHandleOffset = 8;
inline constexpr std::size_t kPciePhyDataSize = 16;
inline constexpr std::size_t kPciePhyAttachedHandleOffset = 4;
inline constexpr std::size_t kSasIOUnitHeaderRead = 36;
inline constexpr std::size_t kPcieIOUnitHeaderRead = 32;

inline constexpr std::uint16_t kIocStatusInvalidPage = 0x0022;
inline constexpr std::uint16_t kNoHandle = 0xFFFF;

extern "C" {
// The kind of device a device page 0 describes (QX8_..._DEVICE of the topology buffer).
uint8_t getAttachedDeviceType(uint8_t deviceForm, MPI3_DEVICE0_SPECIFIC deviceSpecific, uint16_t flags);
}

namespace vh8
{

inline std::uint8_t deviceTypeOf(const MPI3_DEVICE_PAGE0 &page) noexcept
{
    return getAttachedDeviceType(page.DeviceForm, page.DeviceSpecific, page.Flags);
}

// What the reply of a device page 0 read at `pageAddress` says. A controller with no more device pages
// answers an invalid page. A refused page is logged under `site` and left in `rsp` as any refused
// configuration page is: QX8_ERR_FW_CONFIG_PAGE_FAILED, the IOC status and log info of the reply, and
// the page read.
enum class DevicePage0Reply { page, noMore, refused };
DevicePage0Reply judgeDevicePage0(const mpi3::ReplyDescriptor &descriptor, QX8_CMD_RSP &rsp, std::uint32_t pageAddress,
                                  const char *site) noexcept;

// Where the topology's pages come from. Each read fills `page` (zeroed by the caller) and returns a
// library status; the readers other than device page 0 fill the response block's page detail on an
// IOC failure themselves.
class TopologyPages
{
public:
    virtual ~TopologyPages() = default;
    // The device after `handle` (0xFFFF: the first); the IOC status is left in `descriptor` (a
    // mpi3::ReplyDescriptor).
    virtual std::uint32_t nextDevicePage0(std::uint16_t handle, MutableBytes page, MutableBytes descriptor,
                                          QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t sasExpanderPage0(std::uint16_t handle, MutableBytes page, QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t pcieSwitchPage0(std::uint16_t handle, MutableBytes page, QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t sasIOUnitPage0(std::uint8_t action, MutableBytes page, QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t pcieIOUnitPage0(std::uint8_t action, MutableBytes page, QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t sasExpanderPage1(std::uint16_t handle, std::uint8_t phy, MutableBytes page,
                                           QX8_CMD_RSP &rsp) = 0;
    virtual std::uint32_t pcieSwitchPage1(std::uint16_t handle, std::uint8_t port, MutableBytes page,
                                          QX8_CMD_RSP &rsp) = 0;
};

} // namespace vh8
