// The topology command drawn from a table of pages: layout, sizes, de-duplication and the answers
// to a controller that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "devinfo/topology.h"

namespace
{

void put8(std::vector<std::uint8_t> &b, std::size_t at, std::uint64_t v)
{
    b.at(at) = static_cast<std::uint8_t>(v);
}
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint64_t v)
{
    put8(b, at, v);
    put8(b, at + 1, v >> 8);
}
void put64(std::vector<std::uint8_t> &b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        put8(b, at + i, v >> (8 * i));
    }
}
std::uint64_t get(const std::vector<std::uint8_t> &b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + i);
    }
    return v;
}

void copyInto(vh8::MutableBytes to, const std::vector<std::uint8_t> &from)
{
    std::memcpy(to.data(), from.data(), std::min(to.size(), from.size()));
}

// A controller as a table of pages, written from the page layouts; it counts every read.
class FakeController : public vh8::TopologyPages
{
public:
    std::map<std::uint16_t, std::vector<std::uint8_t>> devices;   // device pages 0 by handle
    std::map<std::uint16_t, std::vector<std::uint8_t>> expanders; // expander pages 0 by handle
    std::map<std::uint16_t, std::vector<std::uint8_t>> switches;  // switch pages 0 by handle
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint8_t>> expanderPhys; // pages 1
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint8_t>> switchPorts;  // pages 1
    std::vector<std::uint8_t> sasIOUnit = ioUnitPage(0, 20);
    std::vector<std::uint8_t> pcieIOUnit = ioUnitPage(0, 16);
    int reads = 0;
    // Scripted faults.
    std::vector<std::uint16_t> nextOrder; // when set, the get-next walk answers these handles in turn
    std::uint16_t iocFailureAtRead = 0;   // 1-based device page read that gets an IOC failure
    std::uint16_t finalIocStatus = 0x22;
    std::pair<std::uint16_t, std::uint8_t> failingExpanderPhy{0, 0};
    int failingExpanderPhyReads = 1 << 30; // how many reads of that phy fail

    static std::vector<std::uint8_t> ioUnitPage(std::uint8_t phys, std::size_t entrySize)
    {
        std::vector<std::uint8_t> page(16 + entrySize * phys);
        put16(page, 4, page.size() / 4);
        put8(page, 12, phys);
        return page;
    }

    std::uint32_t nextDevicePage0(std::uint16_t handle, vh8::MutableBytes page, vh8::MutableBytes descriptor,
                                  QX8_CMD_RSP &) override
    {
        ++reads;
        ++deviceReads_;
        std::vector<std::uint8_t> reply(16);
        const std::vector<std::uint8_t> *found = nullptr;
        if (deviceReads_ == iocFailureAtRead) {
            put16(reply, 0, 0x0004);
            put8(reply, 4, 0x11);
            put8(reply, 5, 0x22);
        } else if (!nextOrder.empty()) {
            if (deviceReads_ <= nextOrder.size()) {
                found = &devices.at(nextOrder[deviceReads_ - 1]);
            }
        } else {
            const auto it = handle == 0xFFFF ? devices.begin() : devices.upper_bound(handle);
            if (it != devices.end()) {
                found = &it->second;
            }
        }
        if (found != nullptr) {
            copyInto(page, *found);
        } else if (deviceReads_ != iocFailureAtRead) {
            put16(reply, 0, finalIocStatus);
        }
        copyInto(descriptor, reply);
        return 0;
    }
    std::uint32_t sasExpanderPage0(std::uint16_t handle, vh8::MutableBytes page, QX8_CMD_RSP &) override
    {
        ++reads;
        copyInto(page, expanders.at(handle));
        return 0;
    }
    std::uint32_t pcieSwitchPage0(std::uint16_t handle, vh8::MutableBytes page, QX8_CMD_RSP &) override
    {
        ++reads;
        copyInto(page, switches.at(handle));
        return 0;
    }
    std::uint32_t sasIOUnitPage0(std::uint8_t, vh8::MutableBytes page, QX8_CMD_RSP &) override
    {
        ++reads;
        copyInto(page, sasIOUnit);
        return 0;
    }
    std::uint32_t pcieIOUnitPage0(std::uint8_t, vh8::MutableBytes page, QX8_CMD_RSP &) override
    {
        ++reads;
        copyInto(page, pcieIOUnit);
        return 0;
    }
    std::uint32_t sasExpanderPage1(std::uint16_t handle, std::uint8_t phy, vh8::MutableBytes page,
                                   QX8_CMD_RSP &) override
    {
        ++reads;
        if (failingExpanderPhy == std::make_pair(handle, phy) && failingExpanderPhyReads > 0) {
            --failingExpanderPhyReads;
            return 0x40000001;
        }
        const auto it = expanderPhys.find({handle, phy});
        if (it != expanderPhys.end()) {
            copyInto(page, it->second);
        }
        return 0;
    }
    std::uint32_t pcieSwitchPage1(std::uint16_t handle, std::uint8_t port, vh8::MutableBytes page,
                                  QX8_CMD_RSP &) override
    {
        ++reads;
        const auto it = switchPorts.find({handle, port});
        if (it != switchPorts.end()) {
            copyInto(page, it->second);
        }
        return 0;
    }

    // Builders of the model.
    void controllerPhys(std::uint8_t n)
    {
        sasIOUnit = ioUnitPage(n, 20);
        for (std::uint8_t i = 0; i < n; ++i) {
            put8(sasIOUnit, 16 + 20 * i, 0x40 + i); // IOUnitPort
        }
    }
    void cableSas(std::uint8_t phy, std::uint16_t handle) { put16(sasIOUnit, 16 + 20 * phy + 8, handle); }
    void sasDevice(std::uint16_t handle, std::uint16_t pid, std::uint16_t info, std::uint64_t sas, std::uint8_t phyId)
    {
        std::vector<std::uint8_t> p(64);
        put16(p, 8, handle);
        put64(p, 16, 0x5000000000000000ULL + handle); // WWID
        put16(p, 24, pid);
        put8(p, 39, 0);
        put64(p, 40, sas);
        put16(p, 50, info);
        put8(p, 52, phyId + 1); // PhyNum
        put8(p, 53, phyId);     // AttachedPhyIdentifier
        devices[handle] = p;
    }
    void pcieDevice(std::uint16_t handle, std::uint16_t pid, std::uint16_t info, std::uint8_t port)
    {
        std::vector<std::uint8_t> p(64);
        put16(p, 8, handle);
        put64(p, 16, 0x6000000000000000ULL + handle);
        put16(p, 24, pid);
        put8(p, 39, 1);
        put8(p, 44, port);
        put16(p, 46, info);
        devices[handle] = p;
    }
    void expander(std::uint16_t handle, std::uint8_t phys, std::uint8_t ioUnitPort, std::uint8_t phyIdFacingUp)
    {
        sasDevice(handle, 0, 0x0002, 0x5000CCCC00000000ULL + handle, phyIdFacingUp);
        std::vector<std::uint8_t> p(64);
        put8(p, 8, ioUnitPort);
        put64(p, 16, 0x5000CCCC00000000ULL + handle);
        put16(p, 28, handle);
        put8(p, 36, phys);
        expanders[handle] = p;
    }
    void pcieSwitch(std::uint16_t handle, std::uint8_t ports, std::uint8_t ioUnitPort, std::uint8_t portFacingUp)
    {
        pcieDevice(handle, 0, 0x0002, portFacingUp);
        std::vector<std::uint8_t> p(32);
        put8(p, 8, ioUnitPort);
        put16(p, 12, handle);
        put8(p, 16, ports);
        switches[handle] = p;
    }
    void expanderLink(std::uint16_t exp, std::uint8_t phy, std::uint16_t attached, std::uint8_t attachedPhy,
                      std::uint8_t rate = 0x0B)
    {
        std::vector<std::uint8_t> p(48);
        put16(p, 18, attached);
        put8(p, 31, rate);
        put8(p, 33, attachedPhy);
        expanderPhys[{exp, phy}] = p;
    }
    void switchLink(std::uint16_t sw, std::uint8_t port, std::uint16_t attached)
    {
        std::vector<std::uint8_t> p(28);
        put16(p, 14, attached);
        switchPorts[{sw, port}] = p;
    }

private:
    std::size_t deviceReads_ = 0;
};

constexpr std::uint16_t kSsp = 0x0001 | 0x0100;           // end device, SSP target
constexpr std::uint16_t kSata = 0x0001 | 0x0080;          // end device, STP/SATA target
constexpr std::uint16_t kSspAndSmpInit = kSsp | 0x0008;   // also an SMP initiator
constexpr std::uint16_t kInitiatorOnly = 0x0001 | 0x0040; // SSP initiator only

// Command 257 with one output buffer of `length` bytes.
struct Topology {
    explicit Topology(std::uint32_t length, std::uint32_t flags = 2) : out(length, 0xA5)
    {
        raw.resize(QX8_LIB_CMD_PARAM_SIZE(1) / 8 + 1);
        packet().numDataBufElements = 1;
        packet().databuf[0].u.address = reinterpret_cast<std::uintptr_t>(out.data());
        packet().databuf[0].length = length;
        packet().databuf[0].flags = flags;
    }
    QX8_LIB_CMD_PARAM &packet() { return *reinterpret_cast<QX8_LIB_CMD_PARAM *>(raw.data()); }
    std::uint32_t run(FakeController &ctrl) { return vh8::answerTopology(packet(), ctrl); }
    std::uint64_t at(std::size_t offset, int width) const { return get(out, offset, width); }
    // An 8-byte phy or port entry.
    std::uint64_t entry(std::size_t list, std::size_t i, std::size_t field, int width = 1) const
    {
        return at(list + 8 + 8 * i + field, width);
    }

    std::vector<std::uint64_t> raw;
    std::vector<std::uint8_t> out;
};

// Controller with 8 phys; phy 2 cabled to a 12-phy expander carrying three SAS drives and a SATA drive.
FakeController singleExpander()
{
    FakeController c;
    c.controllerPhys(8);
    c.expander(0x10, 12, 0x40 + 2, 7);
    c.cableSas(2, 0x10);
    c.expanderLink(0x10, 7, 0x0001, 2); // faces the controller's phy 2 (the controller is not listed)
    for (std::uint16_t d = 0; d < 4; ++d) {
        const std::uint16_t handle = 0x20 + d;
        c.sasDevice(handle, static_cast<std::uint16_t>(d), d == 3 ? kSata : kSsp, 0x5000AAAA00000000ULL + d,
                    static_cast<std::uint8_t>(d));
        c.expanderLink(0x10, static_cast<std::uint8_t>(d), handle, 0);
    }
    return c;
}

TEST(Topology, SingleExpanderLayout)
{
    FakeController ctrl = singleExpander();
    Topology cmd{320};
    ASSERT_EQ(cmd.run(ctrl), 0u);
    // Buffer header: type 1, status 7, the size the answer needs.
    EXPECT_EQ(cmd.at(0, 1), 1u | (7u << 3));
    EXPECT_EQ(cmd.at(4, 4), 320u);
    // Controller record and its phy list.
    EXPECT_EQ(cmd.at(8 + 4, 4), 16u);
    EXPECT_EQ(cmd.at(8 + 8, 1), 1u);
    EXPECT_EQ(cmd.at(8 + 14, 2), 24u);
    EXPECT_EQ(cmd.at(24, 1), 2u | (7u << 3));
    EXPECT_EQ(cmd.at(24 + 2, 2), 8u);
    EXPECT_EQ(cmd.at(24 + 4, 2), 8u);
    EXPECT_EQ(cmd.at(24 + 6, 2), 8u);
    // Phy 2 reaches the expander at 96 through its phy 7.
    EXPECT_EQ(cmd.entry(24, 2, 0), 0x42u);
    EXPECT_EQ(cmd.entry(24, 2, 1), 2u);
    EXPECT_EQ(cmd.entry(24, 2, 2), 7u);
    EXPECT_EQ(cmd.entry(24, 2, 4), 3u);
    EXPECT_EQ(cmd.entry(24, 2, 6, 2), 96u);
    EXPECT_EQ(cmd.entry(24, 0, 4), 0u);
    EXPECT_EQ(cmd.entry(24, 0, 6, 2), 0u);
    // The expander record, its list at 120, the phy facing the controller.
    EXPECT_EQ(cmd.at(96 + 8, 1), 3u);
    EXPECT_EQ(cmd.at(96 + 14, 2), 120u);
    EXPECT_EQ(cmd.at(96 + 16, 8), 0x5000CCCC00000010ULL);
    EXPECT_EQ(cmd.at(120 + 2, 2), 12u);
    EXPECT_EQ(cmd.entry(120, 7, 1), 7u);
    EXPECT_EQ(cmd.entry(120, 7, 2), 2u);
    EXPECT_EQ(cmd.entry(120, 7, 4), 1u);
    EXPECT_EQ(cmd.entry(120, 7, 6, 2), 0u);
    // The four drives at 224, 248, 272 and 296.
    for (std::size_t d = 0; d < 4; ++d) {
        const std::size_t record = 224 + 24 * d;
        EXPECT_EQ(cmd.entry(120, d, 0), 0x42u);
        EXPECT_EQ(cmd.entry(120, d, 4), 2u);
        EXPECT_EQ(cmd.entry(120, d, 6, 2), record);
        EXPECT_EQ(cmd.at(record + 4, 4), 24u);
        EXPECT_EQ(cmd.at(record + 8, 1), 2u);
        EXPECT_EQ(cmd.at(record + 12, 2), d);
        EXPECT_EQ(cmd.at(record + 14, 1), d == 3 ? 0x10u : 0x20u);
        EXPECT_EQ(cmd.at(record + 16, 8), 0x5000AAAA00000000ULL + d);
    }
    EXPECT_EQ(cmd.packet().cmdRsp.dataBufStatus.numberOfElements, 1u);
    EXPECT_EQ(cmd.packet().cmdRsp.dataBufStatus.dataBuffer[0].status, 7u);
    EXPECT_EQ(cmd.packet().cmdRsp.dataBufStatus.dataBuffer[0].length, 320u);
}

TEST(Topology, HeaderOnlyAndShortBuffers)
{
    FakeController ctrl = singleExpander();
    Topology header{8};
    EXPECT_EQ(header.run(ctrl), 0u);
    EXPECT_EQ(header.at(0, 1), 1u | (7u << 3));
    EXPECT_EQ(header.at(4, 4), 320u);

    Topology shortBuffer{319};
    EXPECT_EQ(shortBuffer.run(ctrl), 0x1000000Au);
    EXPECT_EQ(shortBuffer.at(0, 1), 1u | (1u << 3));
    EXPECT_EQ(shortBuffer.at(4, 4), 0u);
    EXPECT_EQ(shortBuffer.at(8, 8), 0u); // zeroed, nothing drawn
}

TEST(Topology, BufferChecks)
{
    struct Case {
        std::uint32_t buffers;
        bool nullAddress;
        std::uint32_t length;
        std::uint32_t flags;
        std::uint32_t status;
    };
    const Case cases[] = {
        {0, false, 64, 2, 0x10000013}, {1, true, 64, 2, 0x10000006},  {1, false, 7, 2, 0x1000000A},
        {1, false, 64, 1, 0x1000002A}, {1, false, 64, 3, 0x1000002A},
    };
    for (const Case &c : cases) {
        FakeController ctrl = singleExpander();
        Topology cmd{c.length, c.flags};
        cmd.packet().numDataBufElements = c.buffers;
        if (c.nullAddress) {
            cmd.packet().databuf[0].u.address = 0;
        }
        EXPECT_EQ(cmd.run(ctrl), c.status) << c.length << " " << c.flags;
        EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, c.status);
        EXPECT_EQ(ctrl.reads, 0);
    }
}

TEST(Topology, ClassificationOfDevicePages)
{
    struct Case {
        std::uint8_t form;
        std::uint16_t info;
        std::uint16_t flags;
        std::uint8_t type;
    };
    const Case cases[] = {
        {0, kSsp, 0, 2},        {0, kSata, 0, 2},  {0, kInitiatorOnly, 0, 0}, {0, 0x0002, 0, 3},
        {0, 0x0002, 0x0004, 6}, {1, 0x0001, 0, 4}, {1, 0x0002, 0, 5},         {1, 0x0003, 0, 6},
        {1, 0x0004, 0, 0},      {2, kSsp, 0, 0},   {0, 0x0003, 0, 0},         {2, 0, 0x0004, 6},
    };
    for (const Case &c : cases) {
        MPI3_DEVICE0_SPECIFIC specific{};
        if (c.form == 1) {
            specific.PcieFormat.DeviceInfo = c.info;
        } else {
            specific.SasSataFormat.DeviceInfo = c.info;
        }
        EXPECT_EQ(getAttachedDeviceType(c.form, specific, c.flags), c.type) << int{c.form} << " " << c.info;
    }
}

TEST(Topology, CollectionCountsByKind)
{
    FakeController ctrl;
    ctrl.expander(0x10, 12, 1, 0);
    ctrl.expander(0x11, 36, 1, 0);
    ctrl.sasDevice(0x20, 1, kSsp, 1, 0);
    ctrl.sasDevice(0x21, 2, kInitiatorOnly, 2, 0);
    ctrl.sasDevice(0x22, 3, 0x0002, 3, 0);
    put16(ctrl.devices[0x22], 28, 0x0004); // virtual attachment beats the expander type
    ctrl.pcieDevice(0x30, 4, 0x0001, 0);
    ctrl.pcieDevice(0x31, 5, 0x0003, 0);
    ctrl.pcieSwitch(0x32, 6, 2, 0);
    ctrl.finalIocStatus = 0x8022; // log-info bit set: still the end of the walk
    QX8_CTRL_TOPOLOGY topology{};
    QX8_CMD_RSP rsp{};
    ASSERT_EQ(vh8::collectTopology(topology, ctrl, rsp), 0u);
    EXPECT_EQ(topology.devicePage0Count, 8u);
    EXPECT_EQ(topology.sasExpanderDeviceCount, 2u);
    EXPECT_EQ(topology.sasExpDevicePage0Count, 2u);
    EXPECT_EQ(topology.totalSASExpPhyCount, 48u);
    EXPECT_EQ(topology.sataSasDeviceCount, 1u);
    EXPECT_EQ(topology.virtualDeviceCount, 2u);
    EXPECT_EQ(topology.nvmeDeviceCount, 1u);
    EXPECT_EQ(topology.pcieSwitchDeviceCount, 1u);
    EXPECT_EQ(topology.totalPCIeSwitchPortCount, 6u);
    // One read per device and a final one, one per expander and switch, two per IO unit page.
    EXPECT_EQ(ctrl.reads, 9 + 3 + 4);
    EXPECT_EQ(getDevicePage0Count(&topology), 8u);
    EXPECT_EQ(getSASExpanderPage0Count(&topology), 2u);
    EXPECT_EQ(getPCIeSwitchPage0Count(&topology), 1u);
    // Without a record there is nothing to count.
    EXPECT_EQ(getDevicePage0Count(nullptr), 0u);
    EXPECT_EQ(getSASExpanderPage0Count(nullptr), 0u);
    EXPECT_EQ(getPCIeSwitchPage0Count(nullptr), 0u);
    topologyCleanup(&topology);
    EXPECT_EQ(topology.pDevicePage0List.count(), 0u);
}

TEST(Topology, DevicePageFailures)
{
    // An IOC failure on the third device: the page detail, 0x40000001.
    FakeController ctrl = singleExpander();
    ctrl.iocFailureAtRead = 3;
    Topology cmd{512};
    EXPECT_EQ(cmd.run(ctrl), 0x40000001u);
    const QX8_CMD_RSP &rsp = cmd.packet().cmdRsp;
    EXPECT_EQ(rsp.QXExtStat, 2u);
    EXPECT_EQ(rsp.status.fwStatus.mpiFunction, 0x10);
    EXPECT_EQ(rsp.status.fwStatus.IOCStatus, 0x0004);
    EXPECT_EQ(rsp.status.fwStatus.IOCLogInfo, 0x2211u);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageType, 0x12);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.Action, 2);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageLength, 16);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageAddress, 0x20u); // the handle read from

    // A controller that names a device twice, or the handle 0xFFFF, is refused rather than walked for ever.
    for (const std::uint16_t repeated : {std::uint16_t{0x20}, std::uint16_t{0xFFFF}}) {
        FakeController looping = singleExpander();
        looping.sasDevice(0xFFFF, 9, kSsp, 9, 0);
        looping.nextOrder = {0x10, 0x20, 0x21, repeated, 0x22};
        Topology again{512};
        EXPECT_EQ(again.run(looping), 0x1000001Au);
        EXPECT_EQ(again.packet().cmdRsp.QXStatus, 0x1000001Au);
    }
}

TEST(Topology, WidePortsAreWrittenOnce)
{
    FakeController ctrl;
    ctrl.controllerPhys(2);
    ctrl.expander(0x10, 8, 0x40, 0);
    ctrl.expander(0x11, 8, 0x41, 4);
    ctrl.cableSas(0, 0x10);
    ctrl.cableSas(1, 0x10); // a wide port to the same expander
    ctrl.expanderLink(0x10, 0, 0x0001, 0);
    ctrl.expanderLink(0x10, 1, 0x0001, 1);
    // Expander phys 2 and 3 both reach the child expander (its phys 4 and 5); phys 4 and 5 both reach one drive.
    ctrl.expanderLink(0x10, 2, 0x11, 4);
    ctrl.expanderLink(0x10, 3, 0x11, 5);
    ctrl.sasDevice(0x20, 7, kSspAndSmpInit, 0xAB, 0);
    ctrl.expanderLink(0x10, 4, 0x20, 0);
    ctrl.expanderLink(0x10, 5, 0x20, 1);
    ctrl.expanderLink(0x11, 4, 0x10, 2);
    ctrl.expanderLink(0x11, 5, 0x10, 3);
    Topology cmd{4096};
    ASSERT_EQ(cmd.run(ctrl), 0u);
    const std::size_t parent = 32 + 16;
    EXPECT_EQ(cmd.entry(24, 0, 6, 2), parent);
    EXPECT_EQ(cmd.entry(24, 1, 6, 2), parent);
    const std::size_t parentList = parent + 24;
    const std::size_t child = parentList + 8 + 8 * 8;
    EXPECT_EQ(cmd.entry(parentList, 2, 4), 3u);
    EXPECT_EQ(cmd.entry(parentList, 2, 6, 2), child);
    EXPECT_EQ(cmd.entry(parentList, 3, 6, 2), child);
    const std::size_t childList = child + 24;
    const std::size_t drive = childList + 8 + 8 * 8;
    EXPECT_EQ(cmd.entry(parentList, 4, 6, 2), drive);
    EXPECT_EQ(cmd.entry(parentList, 5, 6, 2), drive);
    EXPECT_EQ(cmd.at(drive + 14, 1), 0x21u);
    // The child's phys facing the parent point back at the parent's record.
    EXPECT_EQ(cmd.entry(childList, 4, 4), 3u);
    EXPECT_EQ(cmd.entry(childList, 4, 6, 2), parent);
    EXPECT_EQ(cmd.entry(childList, 5, 1), 5u);
    EXPECT_EQ(cmd.entry(childList, 5, 0), 0x41u);
    // Nothing after the drive: the child was drawn once.
    EXPECT_EQ(cmd.at(drive + 24, 8), 0u);
}

TEST(Topology, SwitchesAndWhatTheyCannotCarry)
{
    FakeController ctrl;
    ctrl.controllerPhys(2);
    ctrl.pcieIOUnit = FakeController::ioUnitPage(2, 16);
    ctrl.pcieSwitch(0x40, 4, 0x50, 3);
    put16(ctrl.pcieIOUnit, 16 + 16 * 0 + 4, 0x40); // phy 0 reaches the switch through the PCIe page
    ctrl.pcieDevice(0x41, 11, 0x0001, 1);
    ctrl.switchLink(0x40, 0, 0x41);
    ctrl.expander(0x10, 4, 0x60, 0);
    ctrl.switchLink(0x40, 1, 0x10);
    ctrl.cableSas(1, 0x10);
    ctrl.expanderLink(0x10, 2, 0x40, 0); // a switch behind an expander
    Topology cmd{4096};
    ASSERT_EQ(cmd.run(ctrl), 0u);
    const std::size_t sw = 32 + 16;
    EXPECT_EQ(cmd.entry(24, 0, 2), 3u); // the switch's port facing the controller
    EXPECT_EQ(cmd.entry(24, 0, 4), 5u);
    EXPECT_EQ(cmd.entry(24, 0, 6, 2), sw);
    EXPECT_EQ(cmd.at(sw + 8, 1), 5u);
    EXPECT_EQ(cmd.at(sw + 14, 2), sw + 24);
    const std::size_t ports = sw + 24;
    const std::size_t nvme = ports + 8 + 8 * 4;
    EXPECT_EQ(cmd.entry(ports, 0, 2), 0xFFu);
    EXPECT_EQ(cmd.entry(ports, 0, 3), 4u);
    EXPECT_EQ(cmd.entry(ports, 0, 4, 2), nvme);
    EXPECT_EQ(cmd.at(nvme + 8, 1), 4u);
    EXPECT_EQ(cmd.at(nvme + 9, 1), 1u);
    EXPECT_EQ(cmd.at(nvme + 10, 2), 11u);
    EXPECT_EQ(cmd.entry(ports, 1, 3), 3u); // an expander behind a switch: type only
    EXPECT_EQ(cmd.entry(ports, 1, 4, 2), 0u);
    EXPECT_EQ(cmd.entry(ports, 3, 0), 0x50u);
    EXPECT_EQ(cmd.entry(ports, 3, 3), 1u); // faces the controller
    const std::size_t exp = nvme + 24;
    EXPECT_EQ(cmd.entry(24, 1, 6, 2), exp);
    EXPECT_EQ(cmd.entry(exp + 24, 2, 4), 5u);
    EXPECT_EQ(cmd.entry(exp + 24, 2, 6, 2), 0u);
}

TEST(Topology, ExplorationFaults)
{
    // Phy 1 of the expander names a device the collection never listed; phy 9 cannot be read.
    FakeController ctrl = singleExpander();
    ctrl.expanderLink(0x10, 4, 0x77, 0);
    ctrl.failingExpanderPhy = {0x10, 9};
    Topology cmd{320};
    EXPECT_EQ(cmd.run(ctrl), 0x40000001u);
    EXPECT_EQ(cmd.entry(120, 4, 4), 0u);
    EXPECT_EQ(cmd.entry(120, 4, 6, 2), 0u);
    // The drives written before the failure keep their places.
    EXPECT_EQ(cmd.entry(120, 3, 6, 2), 296u);
    EXPECT_EQ(cmd.at(296 + 8, 1), 2u);

    // Two expanders on two controller phys: the first one's failure is the command's status.
    FakeController two = singleExpander();
    two.expander(0x11, 2, 0x43, 0);
    two.cableSas(3, 0x11);
    two.failingExpanderPhy = {0x10, 9};
    two.expanderLink(0x11, 0, 0x0001, 3);
    two.sasDevice(0x30, 0x30, kSsp, 0x5000AAAA00000030ULL, 0);
    two.expanderLink(0x11, 1, 0x30, 0);
    Topology both{4096};
    EXPECT_EQ(both.run(two), 0x40000001u);
    EXPECT_EQ(both.entry(24, 3, 4), 3u);
    // The failure winds nothing back: the first expander's drives keep their records, and the second
    // expander and its drive are written after them.
    for (std::size_t d = 0; d < 4; ++d) {
        EXPECT_EQ(both.entry(120, d, 6, 2), 224 + 24 * d) << d;
        EXPECT_EQ(both.at(224 + 24 * d + 12, 2), d) << d;
    }
    const auto second = static_cast<std::size_t>(both.entry(24, 3, 6, 2));
    EXPECT_GE(second, 320u);
    const auto drive = static_cast<std::size_t>(both.entry(second + 24, 1, 6, 2));
    EXPECT_GT(drive, second);
    EXPECT_EQ(both.at(drive + 12, 2), 0x30u);
}

// An expander behind an expander whose phy facing its parent cannot be read at first: it is still
// written and explored, with the drive behind it.
TEST(Topology, ChildIsExploredWhenItsFacingPhyIsNotRead)
{
    FakeController ctrl = singleExpander();
    ctrl.expander(0x11, 2, 0x42, 0);
    ctrl.expanderLink(0x10, 5, 0x11, 0);
    ctrl.expanderLink(0x11, 0, 0x10, 5);
    ctrl.sasDevice(0x30, 0x30, kSsp, 0x5000AAAA00000030ULL, 0);
    ctrl.expanderLink(0x11, 1, 0x30, 0);
    ctrl.failingExpanderPhy = {0x11, 0};
    ctrl.failingExpanderPhyReads = 1;
    Topology cmd{4096};
    ASSERT_EQ(cmd.run(ctrl), 0u);
    EXPECT_EQ(cmd.entry(120, 5, 4), 3u);
    const auto child = static_cast<std::size_t>(cmd.entry(120, 5, 6, 2));
    ASSERT_NE(child, 0u);
    EXPECT_EQ(cmd.entry(child + 24, 1, 4), 2u);
    const auto drive = static_cast<std::size_t>(cmd.entry(child + 24, 1, 6, 2));
    ASSERT_NE(drive, 0u);
    EXPECT_EQ(cmd.at(drive + 12, 2), 0x30u);
}

TEST(Topology, IOUnitPhyCountIsWhatThePageHolds)
{
    FakeController ctrl = singleExpander();
    put8(ctrl.sasIOUnit, 12, 200); // claims 200 phys in a page that holds 8
    Topology cmd{320};
    ASSERT_EQ(cmd.run(ctrl), 0u);
    EXPECT_EQ(cmd.at(24 + 2, 2), 8u);
    EXPECT_EQ(cmd.at(4, 4), 320u);
}

// 30 expanders in a chain of wide links, each carrying 34 drives (the last 38): 1,024 drives.
FakeController largeTopology()
{
    FakeController c;
    c.controllerPhys(8);
    std::uint16_t drive = 0x100;
    for (std::uint16_t e = 0; e < 30; ++e) {
        const auto handle = static_cast<std::uint16_t>(0x10 + e);
        c.expander(handle, 40, static_cast<std::uint8_t>(e), 39);
        c.expanderLink(handle, 39, e == 0 ? 0x0001 : handle - 1, 38);
        if (e + 1 < 30) {
            c.expanderLink(handle, 38, handle + 1, 39);
        }
        const int drives = e == 29 ? 38 : 34;
        for (int d = 0; d < drives; ++d, ++drive) {
            c.sasDevice(drive, drive, kSsp, 0x5000000000000000ULL + drive, 0);
            c.expanderLink(handle, static_cast<std::uint8_t>(d), drive, 0);
        }
    }
    c.cableSas(0, 0x10);
    return c;
}

TEST(Topology, LargeTopologyReadsEachPageOnce)
{
    FakeController ctrl = largeTopology();
    Topology header{8};
    ASSERT_EQ(header.run(ctrl), 0u);
    const auto size = static_cast<std::uint32_t>(header.at(4, 4));
    ctrl.reads = 0;
    FakeController fresh = largeTopology();
    Topology cmd{size};
    ASSERT_EQ(cmd.run(fresh), 0u);
    // Device pages (1,054 and a final read), expander pages 0, IO unit pages, one page 1 per expander
    // phy, one per controller-facing phy and one per child's phy facing its parent.
    EXPECT_EQ(fresh.reads, 1055 + 30 + 4 + 30 * 40 + 1 + 29);
    // Every drive has a record.
    std::size_t drives = 0;
    for (std::size_t at = 32 + 64; at + 24 <= 65536; ++at) {
        if (cmd.at(at, 4) == (1u | (7u << 3)) && cmd.at(at + 4, 4) == 24 && cmd.at(at + 8, 1) == 2) {
            ++drives;
        }
    }
    EXPECT_EQ(drives, 1024u);
}

TEST(Topology, RecordsPastByte65535AreRefused)
{
    // 3,000 drives behind one wide chain need more than 16-bit offsets can reach.
    FakeController c;
    c.controllerPhys(1);
    std::uint16_t drive = 0x1000;
    for (std::uint16_t e = 0; e < 100; ++e) {
        const auto handle = static_cast<std::uint16_t>(0x10 + e);
        c.expander(handle, 32, 0, 31);
        c.expanderLink(handle, 31, e == 0 ? 0x0001 : handle - 1, 30);
        if (e + 1 < 100) {
            c.expanderLink(handle, 30, handle + 1, 31);
        }
        for (int d = 0; d < 30; ++d, ++drive) {
            c.sasDevice(drive, drive, kSsp, drive, 0);
            c.expanderLink(handle, static_cast<std::uint8_t>(d), drive, 0);
        }
    }
    c.cableSas(0, 0x10);
    Topology header{8};
    ASSERT_EQ(header.run(c), 0u);
    Topology cmd{static_cast<std::uint32_t>(header.at(4, 4))};
    EXPECT_EQ(cmd.run(c), 0x10000005u);
    EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, 0x10000005u);
}

} // namespace
