// Command 257: the controller's topology drawn into the caller's buffer as records linked by byte
// offsets, walked outward from the controller's phys with every device written once.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/state/response.h"
#include "core/support/debug.h"
#include "devinfo/topology.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;

using DeviceNode = QX8_DEVICE_PAGE0_NODE;
using ExpanderNode = QX8_SAS_EXP_PAGE0_NODE;
using SwitchNode = QX8_PCIE_SWITCH_PAGE0_NODE;

constexpr std::uint32_t kHeaderOnlyLength = 8;
constexpr std::uint16_t kControllerRecordOffset = 8;
constexpr std::uint16_t kControllerPhyListOffset = 24;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kListHeaderSize = sizeof(QX8_ARRAY_HEADER);
// Offsets are 16-bit: a record must end at or before this byte.
constexpr std::size_t kAddressableBytes = 0x10000;
constexpr std::uint8_t kPhyDisabledRate = 1;
constexpr std::uint8_t kNoAttachedPort = 0xFF;

QX8_API_HEADER recordHeader(std::uint32_t size)
{
    QX8_API_HEADER header{};
    setAPIHeader(&header, QX8_STATUS_COMPLETE, size);
    return header;
}

QX8_ARRAY_HEADER listHeader(std::uint16_t count)
{
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, count, count, kEntrySize);
    return header;
}

// Places records one after another in the caller's buffer; the offset never winds back.
class RecordSpace
{
public:
    RecordSpace(MutableBytes buffer, std::size_t first) noexcept : buffer_{buffer}, next_{first} {}

    // The offset of `size` fresh bytes, or none when they would pass the buffer or byte 65535.
    std::optional<std::uint16_t> reserve(std::size_t size) noexcept
    {
        if (!vh8::fits(std::min(buffer_.size(), kAddressableBytes), next_, size)) {
            unaddressable_ = true;
            return std::nullopt;
        }
        const auto offset = static_cast<std::uint16_t>(next_);
        next_ += size;
        return offset;
    }
    template <class T> T get(std::size_t offset) const noexcept { return vh8::loadZeroExtended<T>(buffer_, offset); }
    template <class T> void put(std::size_t offset, const T &value) noexcept
    {
        (void)vh8::store(buffer_, value, offset);
    }
    bool unaddressable() const noexcept { return unaddressable_; }

private:
    MutableBytes buffer_;
    std::size_t next_;
    bool unaddressable_ = false;
};

struct Walk {
    QX8_CTRL_TOPOLOGY &topology;
    vh8::TopologyPages &pages;
    QX8_CMD_RSP &rsp;
    RecordSpace space;

    DeviceNode *device(std::uint16_t handle)
    {
        return vh8::getDevicePage0ByDevHandle(topology.pDevicePage0List, handle);
    }
    ExpanderNode *expander(std::uint16_t handle)
    {
        return vh8::getExpanderPage0NodeByDevHandle(topology.pExpPage0List, handle);
    }
    SwitchNode *pcieSwitch(std::uint16_t handle)
    {
        return vh8::getSwitchPage0NodeByDevHandle(topology.pSwitchPage0List, handle);
    }
};

bool isEndDevice(std::uint8_t type)
{
    return type == QX8_SAS_SATA_DEVICE || type == QX8_PCIE_NVME_DEVICE || type == QX8_VIRTUAL_DEVICE;
}

void writeEndDevice(RecordSpace &space, std::uint16_t at, std::uint8_t type, const MPI3_DEVICE_PAGE0 &page)
{
    if (type == QX8_SAS_SATA_DEVICE) {
        QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO record{};
        record.header = recordHeader(sizeof record);
        record.deviceType = type;
        record.persistentId = page.PersistentID;
        record.protocols = static_cast<std::uint8_t>(
            (page.DeviceSpecific.SasSataFormat.DeviceInfo >> kSasProtocolShift) & kSasProtocolMask);
        record.sasAddress = page.DeviceSpecific.SasSataFormat.SASAddress;
        space.put(at, record);
    } else if (type == QX8_PCIE_NVME_DEVICE) {
        QX8_TOPOLOGY_NVME_DEVICE_T record{};
        record.header = recordHeader(sizeof record);
        record.deviceType = type;
        record.portNum = page.DeviceSpecific.PcieFormat.PortNum;
        record.persistentId = page.PersistentID;
        record.wwid = page.WWID;
        space.put(at, record);
    } else {
        QX8_TOPOLOGY_VIRTUAL_DEVICE_T record{};
        record.header = recordHeader(sizeof record);
        record.deviceType = type;
        record.phyNum = page.DeviceSpecific.SasSataFormat.PhyNum;
        record.persistentId = page.PersistentID;
        record.wwid = page.WWID;
        space.put(at, record);
    }
}

std::size_t endDeviceSize(std::uint8_t type)
{
    return type == QX8_VIRTUAL_DEVICE ? sizeof(QX8_TOPOLOGY_VIRTUAL_DEVICE_T) : sizeof(QX8_TOPOLOGY_NVME_DEVICE_T);
}

// The offset of an end device's record, written at its first visit.
std::uint16_t placeEndDevice(Walk &walk, DeviceNode &node, std::uint8_t type)
{
    if (node.visited != 0) {
        return node.deviceOffset;
    }
    const auto at = walk.space.reserve(endDeviceSize(type));
    if (!at) {
        return 0;
    }
    node.visited = 1;
    node.deviceOffset = *at;
    writeEndDevice(walk.space, *at, type, node.page);
    return *at;
}

// Writes the record of an expander or a switch with the header of the phy or port list that follows
// it, and marks its node visited.
template <class Record, class Node>
std::optional<std::uint16_t> placeHub(Walk &walk, Node &node, std::uint8_t entries, Record record,
                                      std::uint16_t Record::*listOffset)
{
    const auto at = walk.space.reserve(sizeof(Record) + kListHeaderSize + kEntrySize * entries);
    if (!at) {
        return std::nullopt;
    }
    node.visited = 1;
    node.deviceOffset = *at;
    record.header = recordHeader(sizeof record);
    record.*listOffset = static_cast<std::uint16_t>(*at + sizeof record);
    walk.space.put(*at, record);
    walk.space.put(record.*listOffset, listHeader(entries));
    return *at;
}

std::optional<std::uint16_t> placeExpander(Walk &walk, const DeviceNode &device, ExpanderNode &expander)
{
    QX8_TOPOLOGY_EXPANDER_DEVICE_T record{};
    record.deviceType = QX8_SAS_EXPANDER_DEVICE;
    record.sasAddress = device.page.DeviceSpecific.SasSataFormat.SASAddress;
    return placeHub(walk, expander, expander.page.NumPhys, record, &QX8_TOPOLOGY_EXPANDER_DEVICE_T::phyListOffset);
}

std::optional<std::uint16_t> placeSwitch(Walk &walk, const DeviceNode &device, SwitchNode &node)
{
    QX8_TOPOLOGY_SWITCH_DEVICE_T record{};
    record.deviceType = QX8_PCIE_SWITCH_DEVICE;
    record.wwid = device.page.WWID;
    return placeHub(walk, node, node.page.NumPorts, record, &QX8_TOPOLOGY_SWITCH_DEVICE_T::portListOffset);
}

std::size_t entryOffset(std::uint16_t list, std::size_t index)
{
    return list + kListHeaderSize + kEntrySize * index;
}

std::uint16_t phyListOf(const ExpanderNode &node)
{
    return static_cast<std::uint16_t>(node.deviceOffset + sizeof(QX8_TOPOLOGY_EXPANDER_DEVICE_T));
}

std::uint16_t portListOf(const SwitchNode &node)
{
    return static_cast<std::uint16_t>(node.deviceOffset + sizeof(QX8_TOPOLOGY_SWITCH_DEVICE_T));
}

std::uint32_t exploreExpander(Walk &walk, ExpanderNode &expander);

// A child expander found behind phy `phy` of its parent: written, its facing phy pre-filled, explored.
std::uint32_t exploreChild(Walk &walk, ExpanderNode &child, std::uint8_t phy, const MPI3_SAS_EXPANDER_PAGE1 &parentSide)
{
    static constexpr const char *site = "populateAndExploreExpPhy";
    // The child's own page 1 only pre-fills the phy that faces the parent; a failed read leaves its
    // attached phy 0 and the child is explored all the same.
    MPI3_SAS_EXPANDER_PAGE1 childSide{};
    (void)walk.pages.sasExpanderPage1(child.page.DevHandle, parentSide.AttachedPhyIdentifier,
                                      vh8::mutableBytesOf(childSide), walk.rsp);
    if (parentSide.AttachedPhyIdentifier < child.page.NumPhys) {
        QX8_TOPOLOGY_EXPANDER_PHY_T facing{};
        facing.phyNum = phy;
        facing.attachedPhyId = childSide.AttachedPhyIdentifier;
        facing.ioUnitPort = child.page.IOUnitPort;
        facing.attachedDeviceType = QX8_SAS_EXPANDER_DEVICE;
        walk.space.put(entryOffset(phyListOf(child), parentSide.AttachedPhyIdentifier), facing);
    }
    const std::uint32_t status = exploreExpander(walk, child);
    if (status != 0) {
        DEBUG_LOG(kLogError,
                  "%s: populateAndExploreExpPhy failed, status=0x%x, Skipping this device, Before "
                  "pTopologyBuffer=%p",
                  site, status, static_cast<const void *>(&child));
        DEBUG_LOG(kLogError, "%s: After pTopologyBuffer=%p", site, static_cast<const void *>(&child));
    }
    return status;
}

// What hangs off one expander phy whose attached device is known.
std::uint32_t placeBehindExpanderPhy(Walk &walk, QX8_TOPOLOGY_EXPANDER_PHY_T &entry, std::size_t at, DeviceNode &device,
                                     std::uint8_t phy, const MPI3_SAS_EXPANDER_PAGE1 &page)
{
    static constexpr const char *site = "populateAndExploreExpPhy";
    const std::uint8_t type = entry.attachedDeviceType;
    if (isEndDevice(type)) {
        entry.attachedDeviceOffset = placeEndDevice(walk, device, type);
    } else if (type == QX8_PCIE_SWITCH_DEVICE) {
        DEBUG_LOG(kLogError, "%s: ***** QX8_PCIE_SWITCH_DEVICE ***** Not SUpported *****", site);
    } else if (type == QX8_SAS_EXPANDER_DEVICE) {
        ExpanderNode *child = walk.expander(device.page.DevHandle);
        if (child == nullptr) {
            DEBUG_LOG(kLogError,
                      "%s: getExpanderPage0NodeByDevHandle failed, status=0x%x, Skipping this device, "
                      "Before pTopologyBuffer=%p",
                      site, 0u, static_cast<const void *>(&entry));
            DEBUG_LOG(kLogError, "%s: After pTopologyBuffer=%p", site, static_cast<const void *>(&entry));
        } else if (child->visited != 0) {
            entry.attachedDeviceOffset = child->deviceOffset;
        } else if (const auto record = placeExpander(walk, device, *child)) {
            entry.attachedDeviceOffset = *record;
            walk.space.put(at, entry);
            return exploreChild(walk, *child, phy, page);
        }
    }
    walk.space.put(at, entry);
    return 0;
}

std::uint32_t exploreExpander(Walk &walk, ExpanderNode &expander)
{
    static constexpr const char *site = "populateAndExploreExpPhy";
    const std::uint16_t list = phyListOf(expander);
    std::uint32_t firstFailure = 0;
    for (std::uint8_t phy = 0; phy < expander.page.NumPhys; ++phy) {
        const std::size_t at = entryOffset(list, phy);
        auto entry = walk.space.get<QX8_TOPOLOGY_EXPANDER_PHY_T>(at);
        entry.ioUnitPort = expander.page.IOUnitPort;
        MPI3_SAS_EXPANDER_PAGE1 page{};
        const std::uint32_t status =
            walk.pages.sasExpanderPage1(expander.page.DevHandle, phy, vh8::mutableBytesOf(page), walk.rsp);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: getSASExpanderPage1 for expDevHandle=0x%x expPhyNum=%d failed status=0x%x", site,
                      expander.page.DevHandle, phy, status);
            walk.space.put(at, entry);
            walk.rsp.QXStatus = status;
            return status;
        }
        entry.phyNum = phy;
        DeviceNode *device = walk.device(page.AttachedDevHandle);
        if (device != nullptr) {
            entry.attachedPhyId = device->page.DeviceSpecific.SasSataFormat.AttachedPhyIdentifier;
            if (entry.attachedDeviceType != QX8_CONTROLLER_DEVICE) {
                entry.attachedDeviceType = vh8::deviceTypeOf(device->page);
            }
        }
        entry.phyDisabled = (page.NegotiatedLinkRate >> 4) == kPhyDisabledRate ? 1 : 0;
        entry.virtualPhy = 0;
        DEBUG_LOG(kLogDetail, "%s:phyList[%d] phyDisabled %d virtualPhy %d", site, phy, entry.phyDisabled,
                  entry.virtualPhy);
        // A device that the collection did not list gets no record: its entry stays as filled.
        if (device == nullptr) {
            walk.space.put(at, entry);
            continue;
        }
        const std::uint32_t childStatus = placeBehindExpanderPhy(walk, entry, at, *device, phy, page);
        if (firstFailure == 0) {
            firstFailure = childStatus;
        }
    }
    DEBUG_LOG(kLogDetail, "%s: Exit retVal=0x%x", site, firstFailure);
    return firstFailure;
}

std::uint32_t exploreSwitch(Walk &walk, SwitchNode &node)
{
    static constexpr const char *site = "populateAndExploreSwitchPorts";
    const std::uint16_t list = portListOf(node);
    for (std::uint8_t port = 0; port < node.page.NumPorts; ++port) {
        const std::size_t at = entryOffset(list, port);
        auto entry = walk.space.get<QX8_TOPOLOGY_SWITCH_PORT_T>(at);
        entry.ioUnitPort = node.page.IOUnitPort;
        MPI3_PCIE_SWITCH_PAGE1 page{};
        const std::uint32_t status =
            walk.pages.pcieSwitchPage1(node.page.DevHandle, port, vh8::mutableBytesOf(page), walk.rsp);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s: getPCIeSwitchPage1 for switchDevHandle=0x%x switchPortNum=%d failed status=0x%x",
                      site, node.page.DevHandle, port, status);
            walk.space.put(at, entry);
            walk.rsp.QXStatus = status;
            return status;
        }
        entry.portNum = port;
        entry.attachedPortNum = kNoAttachedPort;
        DeviceNode *device = walk.device(page.AttachedDevHandle);
        if (device != nullptr) {
            if (entry.attachedDeviceType != QX8_CONTROLLER_DEVICE) {
                entry.attachedDeviceType = vh8::deviceTypeOf(device->page);
            }
            if (isEndDevice(entry.attachedDeviceType)) {
                entry.attachedDeviceOffset = placeEndDevice(walk, *device, entry.attachedDeviceType);
            } else if (entry.attachedDeviceType == QX8_SAS_EXPANDER_DEVICE) {
                DEBUG_LOG(kLogError, "%s: ***** QX8_SAS_EXPANDER_DEVICE ***** Not SUpported *****", site);
            } else if (entry.attachedDeviceType == QX8_PCIE_SWITCH_DEVICE) {
                DEBUG_LOG(kLogError, "%s: ***** QX8_PCIE_SWITCH_DEVICE ***** Not SUpported *****", site);
            }
        }
        walk.space.put(at, entry);
    }
    DEBUG_LOG(kLogDetail, "%s: Exit retVal=0x%x", site, 0u);
    return 0;
}

// A controller phy's expander: written, its facing phy pre-filled, explored. A failed read of that
// phy's page ends the command; a failed exploration is only reported.
std::uint32_t exploreFromController(Walk &walk, QX8_TOPOLOGY_CONTROLLER_PHY_T &entry, std::size_t at,
                                    const DeviceNode &device, ExpanderNode &expander, std::uint32_t &explored)
{
    static constexpr const char *site = "getTopologyInfo";
    const auto record = placeExpander(walk, device, expander);
    if (!record) {
        return 0;
    }
    entry.attachedDeviceOffset = *record;
    walk.space.put(at, entry);
    MPI3_SAS_EXPANDER_PAGE1 page{};
    const std::uint8_t phy = entry.attachedConnection.attachedExpPhyId;
    const std::uint32_t status =
        walk.pages.sasExpanderPage1(expander.page.DevHandle, phy, vh8::mutableBytesOf(page), walk.rsp);
    if (status != 0) {
        DEBUG_LOG(kLogError,
                  "%s: getSASExpanderPage1 for pDevicePage0->DevHandle=0x%x pControllerPhyList->phyList"
                  "[ctrlPhyNum].attachedConnection.attachedExpPhyId=expPhyNum=%d failed status=0x%x",
                  site, expander.page.DevHandle, phy, status);
        return status;
    }
    if (phy < expander.page.NumPhys) {
        QX8_TOPOLOGY_EXPANDER_PHY_T facing{};
        facing.phyNum = phy;
        facing.attachedPhyId = page.AttachedPhyIdentifier;
        facing.ioUnitPort = expander.page.IOUnitPort;
        facing.attachedDeviceType = QX8_CONTROLLER_DEVICE;
        walk.space.put(entryOffset(phyListOf(expander), phy), facing);
    }
    const std::uint32_t exploration = exploreExpander(walk, expander);
    DEBUG_LOG(kLogDetail, "%s: populateAndExploreExpPhy status=%d", site, static_cast<int>(exploration));
    if (explored == 0) {
        explored = exploration;
    }
    return 0;
}

void exploreSwitchFromController(Walk &walk, QX8_TOPOLOGY_CONTROLLER_PHY_T &entry, std::size_t at,
                                 const DeviceNode &device, SwitchNode &node, std::uint32_t &explored)
{
    const auto record = placeSwitch(walk, device, node);
    if (!record) {
        return;
    }
    entry.attachedDeviceOffset = *record;
    walk.space.put(at, entry);
    const std::uint8_t port = entry.attachedConnection.attachedSwitchPortNum;
    if (port < node.page.NumPorts) {
        QX8_TOPOLOGY_SWITCH_PORT_T facing{};
        facing.portNum = port;
        facing.ioUnitPort = entry.ioUnitPort;
        facing.attachedPortNum = entry.ioUnitPort;
        facing.attachedDeviceType = QX8_CONTROLLER_DEVICE;
        walk.space.put(entryOffset(portListOf(node), port), facing);
    }
    const std::uint32_t exploration = exploreSwitch(walk, node);
    if (explored == 0) {
        explored = exploration;
    }
}

// The device handle behind controller phy i: the SAS IO unit's, else the PCIe IO unit's.
std::uint16_t attachedHandle(const QX8_CTRL_TOPOLOGY &topology, std::uint8_t phy)
{
    const auto usable = [](std::uint16_t handle) { return handle != 0 && handle != kNoHandle; };
    const std::uint16_t sas = vh8::loadZeroExtended<std::uint16_t>(
        topology.pSASIOUnitPage0.span(), kIOUnitPhyDataOffset + kSasPhyDataSize * phy + kSasPhyAttachedHandleOffset);
    if (usable(sas)) {
        return sas;
    }
    if (phy < vh8::ioUnitPhyCount(topology.pPCIeIOUnitPage0.span(), kPciePhyDataSize)) {
        const std::uint16_t pcie = vh8::loadZeroExtended<std::uint16_t>(topology.pPCIeIOUnitPage0.span(),
                                                                        kIOUnitPhyDataOffset + kPciePhyDataSize * phy +
                                                                            kPciePhyAttachedHandleOffset);
        if (usable(pcie)) {
            return pcie;
        }
    }
    return 0;
}

// One controller phy's entry and everything reached through it.
std::uint32_t walkControllerPhy(Walk &walk, std::uint8_t phy, std::uint32_t &explored)
{
    static constexpr const char *site = "getTopologyInfo";
    const std::size_t at = entryOffset(kControllerPhyListOffset, phy);
    QX8_TOPOLOGY_CONTROLLER_PHY_T entry{};
    entry.ioUnitPort = vh8::loadZeroExtended<std::uint8_t>(
        walk.topology.pSASIOUnitPage0.span(), kIOUnitPhyDataOffset + kSasPhyDataSize * phy + kSasPhyIOUnitPortOffset);
    entry.phyNum = phy;
    const std::uint16_t handle = attachedHandle(walk.topology, phy);
    DeviceNode *device = handle != 0 ? walk.device(handle) : nullptr;
    if (device == nullptr) {
        walk.space.put(at, entry);
        return 0;
    }
    const MPI3_DEVICE_PAGE0 &page = device->page;
    if (page.DeviceForm == kDeviceFormPcie) {
        entry.attachedConnection.attachedSwitchPortNum = page.DeviceSpecific.PcieFormat.PortNum;
    } else {
        entry.attachedConnection.attachedExpPhyId = page.DeviceSpecific.SasSataFormat.AttachedPhyIdentifier;
    }
    entry.attachedDeviceType = vh8::deviceTypeOf(page);
    if (isEndDevice(entry.attachedDeviceType)) {
        entry.attachedDeviceOffset = placeEndDevice(walk, *device, entry.attachedDeviceType);
    } else if (entry.attachedDeviceType == QX8_SAS_EXPANDER_DEVICE) {
        ExpanderNode *expander = walk.expander(page.DevHandle);
        if (expander == nullptr) {
            DEBUG_LOG(kLogError, "%s: pExpPage0Node is NULL", site);
        } else if (expander->visited != 0) {
            entry.attachedDeviceOffset = expander->deviceOffset;
        } else {
            return exploreFromController(walk, entry, at, *device, *expander, explored);
        }
    } else if (entry.attachedDeviceType == QX8_PCIE_SWITCH_DEVICE) {
        SwitchNode *node = walk.pcieSwitch(page.DevHandle);
        if (node != nullptr && node->visited != 0) {
            entry.attachedDeviceOffset = node->deviceOffset;
        } else if (node != nullptr) {
            exploreSwitchFromController(walk, entry, at, *device, *node, explored);
            return 0;
        }
    }
    walk.space.put(at, entry);
    return 0;
}

void logSize(const QX8_CTRL_TOPOLOGY &t, std::uint8_t phys, std::uint32_t size)
{
    static constexpr const char *site = "getTopologyInfo";
    DEBUG_LOG(kLogDetail, "%s: topologySize=%u", site, size);
    DEBUG_LOG(kLogDetail, "%s: numPhys=%u expanders=%u expanderPhys=%u switches=%u switchPorts=%u", site, phys,
              t.sasExpanderDeviceCount, t.totalSASExpPhyCount, t.pcieSwitchDeviceCount, t.totalPCIeSwitchPortCount);
    DEBUG_LOG(kLogDetail, "%s: sasSata=%u nvme=%u virtual=%u", site, t.sataSasDeviceCount, t.nvmeDeviceCount,
              t.virtualDeviceCount);
}

std::uint32_t checkBuffer(QX8_LIB_CMD_PARAM &packet)
{
    static constexpr const char *site = "getTopologyInfo";
    if (packet.numDataBufElements == 0) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_NO_DATA_BUFFERS);
        return QX8_ERR_NO_DATA_BUFFERS;
    }
    const QX8_DATA_BUF &buffer = packet.databuf[0];
    if (vh8::addressToPointer(buffer.u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s: address is NULL", site);
        return QX8_ERR_NULL_POINTER;
    }
    if (buffer.length < kHeaderOnlyLength) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffer.length,
                  QX8_ERR_INVALID_PARAMETER);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffer.flags != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: Invalid databuf[0] flag , plcp->cmdRsp.QXStatus=0x%x", site,
                  QX8_ERR_INVALID_DATA_FLAG);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

// The controller record, its phy list and everything behind the phys.
std::uint32_t drawTopology(QX8_CTRL_TOPOLOGY &topology, vh8::TopologyPages &pages, QX8_CMD_RSP &rsp, MutableBytes out,
                           std::uint8_t phys, std::uint32_t &explored)
{
    QX8_TOPOLOGY_CONTROLLER_DEVICE_T controller{};
    controller.header = recordHeader(sizeof controller);
    controller.deviceType = QX8_CONTROLLER_DEVICE;
    controller.phyListOffset = kControllerPhyListOffset;
    (void)vh8::store(out, controller, kControllerRecordOffset);
    (void)vh8::store(out, listHeader(phys), kControllerPhyListOffset);
    Walk walk{topology, pages, rsp, RecordSpace{out, entryOffset(kControllerPhyListOffset, phys)}};
    for (std::uint8_t phy = 0; phy < phys; ++phy) {
        const std::uint32_t status = walkControllerPhy(walk, phy, explored);
        if (status != 0) {
            return status;
        }
    }
    if (walk.space.unaddressable()) {
        DEBUG_LOG(kLogError, "%s: records pass byte 65535, retVal=0x%x", "getTopologyInfo", QX8_ERR_UNSUPPORTED);
        return QX8_ERR_UNSUPPORTED;
    }
    return 0;
}

} // namespace

namespace vh8
{

QX8_DEVICE_PAGE0_NODE *getDevicePage0ByDevHandle(TopologyList<MPI3_DEVICE_PAGE0> &list, std::uint16_t handle) noexcept
{
    static constexpr const char *site = "getDevicePage0ByDevHandle";
    DEBUG_LOG(kLogTrace, "%s: Entry devHandle=0x%x", site, handle);
    QX8_DEVICE_PAGE0_NODE *node = list.find(handle);
    if (node != nullptr) {
        DEBUG_LOG(kLogDetail, "%s: FOUND!!!", site);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return node;
}

QX8_SAS_EXP_PAGE0_NODE *getExpanderPage0NodeByDevHandle(TopologyList<MPI3_SAS_EXPANDER_PAGE0> &list,
                                                        std::uint16_t handle) noexcept
{
    static constexpr const char *site = "getExpanderPage0NodeByDevHandle";
    DEBUG_LOG(kLogTrace, "%s: Entry devHandle=0x%x", site, handle);
    QX8_SAS_EXP_PAGE0_NODE *node = list.find(handle);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return node;
}

QX8_PCIE_SWITCH_PAGE0_NODE *getSwitchPage0NodeByDevHandle(TopologyList<MPI3_PCIE_SWITCH_PAGE0> &list,
                                                          std::uint16_t handle) noexcept
{
    static constexpr const char *site = "getSwitchPage0NodeByDevHandle";
    DEBUG_LOG(kLogTrace, "%s: Entry devHandle=0x%x", site, handle);
    QX8_PCIE_SWITCH_PAGE0_NODE *node = list.find(handle);
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    return node;
}

std::uint32_t topologySize(const QX8_CTRL_TOPOLOGY &t) noexcept
{
    const std::uint64_t n = ioUnitPhyCount(t.pSASIOUnitPage0.span(), kSasPhyDataSize);
    const std::uint64_t words = n + std::uint64_t{t.sasExpanderDeviceCount} * (t.totalSASExpPhyCount + 4u) +
                                std::uint64_t{t.pcieSwitchDeviceCount} * (t.totalPCIeSwitchPortCount + 4u) +
                                3u * std::uint64_t{t.sataSasDeviceCount} + 3u * std::uint64_t{t.nvmeDeviceCount} +
                                4u * std::uint64_t{t.virtualDeviceCount} + 4u;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(words * 8u, UINT32_MAX));
}

std::uint32_t answerTopology(QX8_LIB_CMD_PARAM &packet, TopologyPages &pages)
{
    static constexpr const char *site = "getTopologyInfo";
    TraceScope trace{site};
    if (const std::uint32_t status = checkBuffer(packet); status != 0) {
        return answer(packet, status);
    }
    const MutableBytes out{addressToPointer(packet.databuf[0].u.address), packet.databuf[0].length};
    std::memset(out.data(), 0, out.size());
    QX8_CTRL_TOPOLOGY ctrlTopology{};
    ctrlTopology.ctrlId = packet.ctrlId;
    std::uint32_t status = collectTopology(ctrlTopology, pages, packet.cmdRsp);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: initializeCtrlTopology failed, status=0x%x", site, status);
        return answer(packet, status);
    }
    const std::uint32_t size = topologySize(ctrlTopology);
    const std::uint8_t phys = ioUnitPhyCount(ctrlTopology.pSASIOUnitPage0.span(), kSasPhyDataSize);
    logSize(ctrlTopology, phys, size);
    QX8_API_HEADER header{};
    if (out.size() != kHeaderOnlyLength && out.size() < size) {
        setAPIHeader(&header, QX8_STATUS_NOT_FILLED, 0);
        (void)store(out, header);
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site,
                  packet.databuf[0].length, QX8_ERR_INVALID_PARAMETER);
        return answer(packet, QX8_ERR_INVALID_PARAMETER);
    }
    setAPIHeader(&header, QX8_STATUS_COMPLETE, size);
    (void)store(out, header);
    if (out.size() == kHeaderOnlyLength) {
        DEBUG_LOG(kLogDetail, "%s: Header requested", site);
        return answer(packet, 0);
    }
    std::uint32_t explored = 0;
    status = drawTopology(ctrlTopology, pages, packet.cmdRsp, out, phys, explored);
    if (status != 0) {
        return answer(packet, status);
    }
    PacketBuffers buffers{packet};
    buffers.clearFrom(0);
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, std::min(packet.databuf[0].length, size));
    DEBUG_LOG(kLogDetail, "%s: Exit status 0x%x", site, explored);
    return answer(packet, explored);
}

} // namespace vh8
