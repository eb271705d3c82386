// Command 257 through the entry, against a stand-in controller that answers its topology's pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "tests/devinfo/fixture.h"
#include "tests/support/harness.h"
#include "vornhold8/devinfo.h"

namespace
{

using devinfotest::get;

class TopologyCommand : public devinfotest::ModelledController
{
protected:
    void start(std::shared_ptr<sim::topology::Model> m, bool drives = false) { ModelledController::start(m, drives); }

    // The MPI3 requests that reached the controller since the last call.
    int exchanges()
    {
        constexpr std::uint8_t kMpi3Command = 6;
        const auto arrived = controller->commands();
        controller->forget();
        return static_cast<int>(std::count_if(arrived.begin(), arrived.end(),
                                              [](const sim::ReceivedCommand &c) { return c.command == kMpi3Command; }));
    }

    // What command 514 answered for the allocation units of drive `pid`.
    struct AllocationUnits {
        std::uint32_t status;
        std::uint32_t extStatus;
        std::vector<std::uint8_t> refs;
        std::vector<std::uint8_t> infos;
    };
    AllocationUnits allocationUnits(std::uint16_t pid)
    {
        QX8_DCMD_PASSTHRU_T frame{};
        frame.header.info.type = QX8_HEADER_TYPE_API;
        frame.header.availableSizeInBytes = sizeof frame;
        frame.opcode = ZR8_DCMD_PD_AU_INFO_GET;
        frame.mbox.s[0] = pid;
        AllocationUnits units{0, 0, std::vector<std::uint8_t>(8 + 16), std::vector<std::uint8_t>(8 + 88)};
        vh8test::Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, 4, ctrlId};
        command.attach(0, frame, QX8_DATA_FLAG_IN);
        command.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
        command.attach(2, units.refs.data(), static_cast<std::uint32_t>(units.refs.size()), QX8_DATA_FLAG_OUT);
        command.attach(3, units.infos.data(), static_cast<std::uint32_t>(units.infos.size()), QX8_DATA_FLAG_OUT);
        units.status = command.run();
        units.extStatus = command->cmdRsp.QXExtStat;
        return units;
    }
};

TEST_F(TopologyCommand, LargeTopologyOneExchangePerPage)
{
    auto m = sim::topology::largeModel();
    start(m);
    std::vector<std::uint8_t> header(8);
    ASSERT_EQ(topology(header), 0u);
    const auto size = static_cast<std::uint32_t>(get(header, 4, 4));
    const int before = model->totalReads();
    std::vector<std::uint8_t> buffer(size);
    (void)exchanges();
    ASSERT_EQ(topology(buffer), 0u);
    const auto reads = model->reads();
    // Every device page 0 once and the final answer, every expander page 0 once, both IO unit pages
    // (header and page), one page 1 per expander phy, the controller's facing phy and each child's;
    // each in one exchange with the controller.
    constexpr int kPages = (1054 + 1) + 30 + 4 + 30 * 40 + 1 + 29;
    EXPECT_EQ(reads.at(0x1200) - 0, 2 * (1054 + 1));
    EXPECT_EQ(model->totalReads() - before, kPages);
    EXPECT_EQ(exchanges(), kPages);
    EXPECT_EQ(get(buffer, 0, 1), 1u | (7u << 3));
    EXPECT_EQ(get(buffer, 24 + 2, 2), 8u);
    // The drive with persistent id 0 is a real drive, listed like any other.
    std::size_t drives = 0;
    bool zeroSeen = false;
    for (std::size_t at = 96; at + 24 <= std::min<std::size_t>(buffer.size(), 65536); ++at) {
        if (get(buffer, at, 1) == (1u | (7u << 3)) && get(buffer, at + 4, 4) == 24 && get(buffer, at + 8, 1) == 2) {
            ++drives;
            zeroSeen = zeroSeen || get(buffer, at + 12, 2) == 0;
        }
    }
    EXPECT_EQ(drives, 1024u);
    EXPECT_TRUE(zeroSeen);
}

TEST_F(TopologyCommand, DemoTopologyThroughTheEntry)
{
    auto m = sim::topology::demoModel();
    start(m);
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_EQ(topology(buffer), 0u);
    // Controller phy 0: the first expander, right after the controller's four-phy list.
    const std::size_t expander = 32 + 8 * 4;
    EXPECT_EQ(get(buffer, 24 + 8 + 4, 1), 3u);
    EXPECT_EQ(get(buffer, 24 + 8 + 6, 2), expander);
    // Controller phy 3 reaches the NVMe drive through the PCIe IO unit page.
    EXPECT_EQ(get(buffer, 24 + 8 + 24 + 4, 1), 4u);
    const std::size_t nvme = get(buffer, 24 + 8 + 24 + 6, 2);
    EXPECT_EQ(get(buffer, nvme + 10, 2), 8u);
    EXPECT_EQ(get(buffer, expander + 16, 8), 0x5000CC0000000010ULL);
}

TEST_F(TopologyCommand, RefusedBuffers)
{
    start(sim::topology::demoModel());
    std::vector<std::uint8_t> tooShort(9);
    EXPECT_EQ(topology(tooShort), 0x1000000Au);
    EXPECT_EQ(get(tooShort, 0, 1), 1u | (1u << 3));
    vh8test::Command input{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
    std::vector<std::uint8_t> buffer(64);
    input.attach(0, buffer.data(), 64, QX8_DATA_FLAG_IN);
    EXPECT_EQ(input.run(), 0x1000002Au);
}

// A drive's allocation units through command 514, answered by the library from the drive itself.
TEST_F(TopologyCommand, AllocationUnitsOfADrive)
{
    auto m = sim::topology::demoModel();
    m->refuseReadCapacity16 = true; // the answer comes from READ CAPACITY(10), asked at the unit's LUN
    start(m, true);
    const AllocationUnits units = allocationUnits(6);
    ASSERT_EQ(units.status, 0u);
    EXPECT_EQ(get(units.refs, 8, 2), 6u);
    EXPECT_EQ(get(units.infos, 8 + 56, 8), sim::topology::Model::blocksOf(6, 0));
    EXPECT_EQ(get(units.infos, 8 + 44, 2), 512u);
    const auto scsi = model->driveCommands();
    ASSERT_FALSE(scsi.empty());
    for (const auto &c : scsi) {
        EXPECT_EQ(c.lun, 0) << int{c.opcode};
        EXPECT_EQ(c.pid, 6u) << int{c.opcode};
    }
    EXPECT_TRUE(std::any_of(scsi.begin(), scsi.end(), [](const auto &c) { return c.opcode == 0x25; }));
    EXPECT_EQ(units.extStatus, 0u); // READ CAPACITY(10) answered for the refused READ CAPACITY(16)
}

// Sense data of an unknown response code counts as an unknown command: READ CAPACITY(10) follows.
TEST_F(TopologyCommand, UnreadableSenseFallsBackToReadCapacity10)
{
    auto m = sim::topology::demoModel();
    m->refuseReadCapacity16 = true;
    m->refusalResponseCode = 0x7F;
    start(m, true);
    const AllocationUnits units = allocationUnits(6);
    ASSERT_EQ(units.status, 0u);
    const auto scsi = model->driveCommands();
    EXPECT_TRUE(std::any_of(scsi.begin(), scsi.end(), [](const auto &c) { return c.opcode == 0x25; }));
    EXPECT_EQ(get(units.infos, 8 + 44, 2), 512u);
}

// Command 260 for a physical drive: its one LUN read through the reduced answer.
TEST_F(TopologyCommand, BootDeviceOfADrive)
{
    auto m = sim::topology::demoModel();
    start(m, true);
    QX8_BOOT_DEVICE_REQUEST request{};
    request.header.info.type = QX8_HEADER_TYPE_API;
    request.header.availableSizeInBytes = sizeof request;
    request.persistentId = 5;
    std::vector<std::uint8_t> answer(8 + 16);
    // The firmware knows no virtual drive of that id: the logical-drive information is refused.
    const auto noVirtualDrive = [] {
        sim::mpi3::script(0x0A, sim::mpi3::Script{});
        sim::mpi3::Script refused;
        refused.fwStatus = 0x0C;
        sim::mpi3::script(0x0A, refused);
    };
    noVirtualDrive();
    vh8test::Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_BOOT_DEVICE_INFO, 2, ctrlId};
    command.attach(0, request, QX8_DATA_FLAG_IN);
    command.attach(1, answer.data(), static_cast<std::uint32_t>(answer.size()), QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(get(answer, 2, 2), 1u);
    EXPECT_EQ(get(answer, 8, 2), 5u);
    EXPECT_EQ(get(answer, 8 + 2, 1), 1u);

    m->bootRecord = false;
    noVirtualDrive();
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(get(answer, 8 + 2, 1), 0u);
}

// Device pages 0 answered with success descriptors whose first bytes are not zero. A success
// descriptor carries no IOC status: those bytes stand where a status descriptor keeps its status
// (0x0004) and log info.
void fillSuccessDescriptors(sim::Controller &controller)
{
    const sim::Mpi3Handler pages = controller.handler(0x10);
    controller.handle(0x10, [pages](sim::Controller &c, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
        pages(c, request, out);
        constexpr std::size_t kHeader = 4;
        if (request.frame.size() <= 14 || request.frame[14] != 0x12) {
            return;
        }
        for (sim::Mpi3Buffer &slot : out.slots) {
            if (slot.type == sim::kBufReply && slot.data.size() >= kHeader + 16 && slot.data[0] == 1 &&
                (slot.data[kHeader + 15] >> 4) == 1) {
                slot.data[kHeader] = 0x04;
                slot.data[kHeader + 4] = 0x77;
            }
        }
    });
}

TEST_F(TopologyCommand, DevicePagesInSuccessDescriptorsAreRead)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 8;
    }
    ModelledController::start(m, true, 2);
    std::vector<std::uint8_t> plain(4096);
    ASSERT_EQ(topology(plain), 0u);
    fillSuccessDescriptors(*controller);

    // The walk reads every page as before.
    std::vector<std::uint8_t> walked(4096);
    ASSERT_EQ(topology(walked), 0u);
    EXPECT_EQ(walked, plain);

    // The reduced answer of a declined drive takes its interface from its device page 0: NVMe.
    devinfotest::AuCommand au{ctrlId, 8};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    ASSERT_EQ(get(au.buffers[2], 2, 2), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(get(au.buffers[3], 8 + 88 * k + 75, 1), 3u) << k;
    }
}

} // namespace

TEST_F(TopologyCommand, ExportedCallsRefuseNullPointers)
{
    start(sim::topology::demoModel(), true);
    std::uint16_t list[4] = {};
    std::uint16_t count = 0;
    struct Case {
        const char *call;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"getOsDevicesName", getOsDevicesName(nullptr)},
        {"getDevicesPersistentIdList list", getDevicesPersistentIdList(ctrlId, 0, 0, nullptr, &count)},
        {"getDevicesPersistentIdList count", getDevicesPersistentIdList(ctrlId, 0, 0, list, nullptr)},
        {"getNVMeBDFForNSPF", getNVMeBDFForNSPF(ctrlId, nullptr)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, c.call == std::string{"getOsDevicesName"} ? 0x10000005u : 0x10000006u) << c.call;
    }
}
