// The working record of one topology command: every page the drawing needs, read afresh for each
// command and freed before it returns.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "devinfo/topology_pages.h"

namespace vh8
{

inline std::uint16_t deviceHandleOf(const MPI3_DEVICE_PAGE0 &page) noexcept
{
    return page.DevHandle;
}
inline std::uint16_t expanderHandleOf(const MPI3_SAS_EXPANDER_PAGE0 &page) noexcept
{
    return page.DevHandle;
}
inline std::uint16_t switchHandleOf(const MPI3_PCIE_SWITCH_PAGE0 &page) noexcept
{
    return page.DevHandle;
}
inline std::uint16_t handleOfPage(const MPI3_DEVICE_PAGE0 &page) noexcept
{
    return deviceHandleOf(page);
}
inline std::uint16_t handleOfPage(const MPI3_SAS_EXPANDER_PAGE0 &page) noexcept
{
    return expanderHandleOf(page);
}
inline std::uint16_t handleOfPage(const MPI3_PCIE_SWITCH_PAGE0 &page) noexcept
{
    return switchHandleOf(page);
}

// One collected page with the marks of the output walk: a device reached twice is written once.
template <class Page> struct TopologyNode {
    Page page;
    std::uint16_t deviceOffset;
    std::uint8_t visited;
};

// Nodes in the order they were read; appended at the end, owned by the list. An index by device
// handle keeps every look-up short, so that drawing a topology costs in proportion to its devices.
template <class Page> class TopologyList
{
public:
    using Node = TopologyNode<Page>;

    [[nodiscard]] bool append(const Page &page) noexcept
    {
        if (count_ == capacity_ && !grow()) {
            return false;
        }
        Node node{};
        node.page = page;
        std::memcpy(nodes_.data() + sizeof(Node) * count_, &node, sizeof(Node));
        ++count_;
        index(count_ - 1);
        return true;
    }
    std::uint32_t count() const noexcept { return count_; }
    Node *at(std::uint32_t i) noexcept { return static_cast<Node *>(static_cast<void *>(nodes_.data())) + i; }
    const Node *at(std::uint32_t i) const noexcept
    {
        return static_cast<const Node *>(static_cast<const void *>(nodes_.data())) + i;
    }
    // The first node appended whose page has this device handle, or none.
    Node *find(std::uint16_t handle) noexcept
    {
        if (slotCount_ == 0) {
            return nullptr;
        }
        for (std::uint32_t slot = firstSlot(handle);; slot = (slot + 1) & (slotCount_ - 1)) {
            const std::uint32_t entry = slotAt(slot);
            if (entry == 0) {
                return nullptr;
            }
            if (handleOfPage(at(entry - 1)->page) == handle) {
                return at(entry - 1);
            }
        }
    }
    void clear() noexcept
    {
        nodes_ = Buffer{};
        slots_ = Buffer{};
        count_ = capacity_ = slotCount_ = 0;
    }

private:
    // Slots hold a node's index + 1, 0 when free; there are always at least twice as many as nodes.
    std::uint32_t firstSlot(std::uint16_t handle) const noexcept
    {
        return (static_cast<std::uint32_t>(handle) * 0x9E3779B1u >> 16) & (slotCount_ - 1);
    }
    std::uint32_t slotAt(std::uint32_t slot) const noexcept
    {
        std::uint32_t entry = 0;
        std::memcpy(&entry, slots_.data() + sizeof entry * slot, sizeof entry);
        return entry;
    }
    void index(std::uint32_t i) noexcept
    {
        const std::uint16_t handle = handleOfPage(at(i)->page);
        std::uint32_t slot = firstSlot(handle);
        while (slotAt(slot) != 0) {
            slot = (slot + 1) & (slotCount_ - 1);
        }
        const std::uint32_t entry = i + 1;
        std::memcpy(slots_.data() + sizeof entry * slot, &entry, sizeof entry);
    }
    bool grow() noexcept
    {
        const std::uint32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        Buffer larger = Buffer::allocate(sizeof(Node) * capacity);
        Buffer slots = Buffer::allocate(sizeof(std::uint32_t) * 2 * capacity);
        if (!larger || !slots) {
            return false;
        }
        if (count_ != 0) {
            std::memcpy(larger.data(), nodes_.data(), sizeof(Node) * count_);
        }
        nodes_ = std::move(larger);
        slots_ = std::move(slots);
        capacity_ = capacity;
        slotCount_ = 2 * capacity;
        for (std::uint32_t i = 0; i < count_; ++i) {
            index(i);
        }
        return true;
    }

    Buffer nodes_; // Node is trivially copyable; the buffer is suitably aligned for it
    Buffer slots_;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t slotCount_ = 0;
};

} // namespace vh8

using QX8_DEVICE_PAGE0_NODE = vh8::TopologyNode<MPI3_DEVICE_PAGE0>;
using QX8_SAS_EXP_PAGE0_NODE = vh8::TopologyNode<MPI3_SAS_EXPANDER_PAGE0>;
using QX8_PCIE_SWITCH_PAGE0_NODE = vh8::TopologyNode<MPI3_PCIE_SWITCH_PAGE0>;

struct QX8_CTRL_TOPOLOGY {
    std::uint32_t ctrlId;
    std::uint16_t devicePage0Count;
    std::uint16_t sasExpDevicePage0Count;
    std::uint16_t pcieSwitchDevicePage0Count;
    std::uint16_t sataSasDeviceCount;
    std::uint16_t sasExpanderDeviceCount;
    std::uint16_t nvmeDeviceCount;
    std::uint16_t pcieSwitchDeviceCount;
    std::uint16_t virtualDeviceCount;
    std::uint16_t totalSASExpPhyCount;
    std::uint16_t totalPCIeSwitchPortCount;
    vh8::Buffer pSASIOUnitPage0; // at its full length
    vh8::Buffer pPCIeIOUnitPage0;
    vh8::TopologyList<MPI3_DEVICE_PAGE0> pDevicePage0List;
    vh8::TopologyList<MPI3_PCIE_SWITCH_PAGE0> pSwitchPage0List;
    vh8::TopologyList<MPI3_SAS_EXPANDER_PAGE0> pExpPage0List;
};

extern "C" {
uint32_t initializeCtrlTopology(QX8_CTRL_TOPOLOGY *pCtrlTopology, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
void topologyCleanup(QX8_CTRL_TOPOLOGY *pCtrlTopology);
uint32_t addDevicePage0(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_DEVICE_PAGE0 *pPage);
uint32_t addSASExpanderDevice(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_SAS_EXPANDER_PAGE0 *pPage);
uint32_t addPCIeSwitchDevice(QX8_CTRL_TOPOLOGY *pCtrlTopology, const MPI3_PCIE_SWITCH_PAGE0 *pPage);
uint16_t getDevicePage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology);
uint16_t getSASExpanderPage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology);
uint16_t getPCIeSwitchPage0Count(const QX8_CTRL_TOPOLOGY *pCtrlTopology);
uint32_t getTopologyInfo(QX8_LIB_CMD_PARAM *plcp);
}

namespace vh8
{

// The collection from any page source; initializeCtrlTopology runs it on the controller.
[[nodiscard]] std::uint32_t collectTopology(QX8_CTRL_TOPOLOGY &topology, TopologyPages &pages, QX8_CMD_RSP &rsp);
// Command 257 drawn from any page source.
[[nodiscard]] std::uint32_t answerTopology(QX8_LIB_CMD_PARAM &packet, TopologyPages &pages);
// The size the whole answer needs, saturated at 32 bits.
std::uint32_t topologySize(const QX8_CTRL_TOPOLOGY &topology) noexcept;
std::uint8_t ioUnitPhyCount(Bytes page, std::size_t entrySize) noexcept;

// The collected node of a device handle, or none.
QX8_DEVICE_PAGE0_NODE *getDevicePage0ByDevHandle(TopologyList<MPI3_DEVICE_PAGE0> &list, std::uint16_t handle) noexcept;
QX8_SAS_EXP_PAGE0_NODE *getExpanderPage0NodeByDevHandle(TopologyList<MPI3_SAS_EXPANDER_PAGE0> &list,
                                                        std::uint16_t handle) noexcept;
QX8_PCIE_SWITCH_PAGE0_NODE *getSwitchPage0NodeByDevHandle(TopologyList<MPI3_PCIE_SWITCH_PAGE0> &list,
                                                          std::uint16_t handle) noexcept;

} // namespace vh8
