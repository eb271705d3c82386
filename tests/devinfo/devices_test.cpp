// Every kind of device through the entry: a stand-in whose drives answer LUN by LUN and whose firmware
// runs in RAID or host-bus-adapter mode. Each drive's size differs by drive and LUN, so a command that
// reaches the wrong one shows in the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/devinfo/fixture.h"
#include "tests/support/fault_alloc.h"

namespace
{

using devinfotest::AuCommand;
using devinfotest::BootCommand;
using devinfotest::Bytes;
using devinfotest::get;
using devinfotest::put;
using devinfotest::statusOf;
using sim::topology::Model;

constexpr std::uint32_t kNotFound = 0x1000001D;
constexpr std::uint64_t kNvmeLun = ~std::uint64_t{0};

std::uint64_t lunValue(std::uint8_t k)
{
    return std::uint64_t{k} << 8; // REPORT LUNS entry {0, k, 0, ...} as a little-endian u64
}

class Devices : public devinfotest::ModelledController
{
protected:
    // The LUNs that commands went to, each once, in the order first reached.
    static std::vector<std::uint8_t> lunsOf(const std::vector<Model::Command> &commands)
    {
        std::vector<std::uint8_t> luns;
        for (const auto &c : commands) {
            if (std::find(luns.begin(), luns.end(), c.lun) == luns.end()) {
                luns.push_back(c.lun);
            }
        }
        return luns;
    }
    static std::uint16_t frameMailbox(const AuCommand &au) { return au.frame.mbox.s[0]; }
    bool onlyTo(std::uint16_t pid) const
    {
        const auto all = model->driveCommands();
        return !all.empty() && std::all_of(all.begin(), all.end(), [&](const auto &c) { return c.pid == pid; });
    }
};

TEST_F(Devices, TopologyOfEveryKind)
{
    start(sim::topology::mixedModel());
    Bytes header(8);
    ASSERT_EQ(topology(header), 0u);
    Bytes b(get(header, 4, 4));
    ASSERT_EQ(topology(b), 0u);
    const auto phy = [&](std::size_t i, int field, int width) { return get(b, 32 + 8 * i + field, width); };
    // Controller phy 0: the expander; 1: the switch over PCIe; 2 and 3: the virtual drives.
    EXPECT_EQ(phy(0, 4, 1), 3u);
    EXPECT_EQ(phy(1, 4, 1), 5u);
    for (std::size_t i : {2u, 3u}) {
        ASSERT_EQ(phy(i, 4, 1), 6u);
        const std::size_t vd = phy(i, 6, 2);
        EXPECT_EQ(get(b, vd + 4, 4), 32u);
        EXPECT_EQ(get(b, vd + 9, 1), i);
        EXPECT_EQ(get(b, vd + 10, 2), 0x1Eu + i);
    }
    const std::size_t expander = phy(0, 6, 2);
    const auto expPhy = [&](std::size_t base, std::size_t p, int field, int width) {
        return get(b, base + 32 + 8 * p + field, width);
    };
    // Drives 0, 3, 4 and the enclosure: SAS/SATA records with their persistent ids and protocols.
    struct Drive {
        std::size_t phy;
        std::uint16_t pid;
        std::uint8_t protocols;
    };
    for (const Drive &d : {Drive{0, 0, 0x20}, Drive{1, 3, 0x20}, Drive{2, 4, 0x10}, Drive{3, 9, 0x20}}) {
        ASSERT_EQ(expPhy(expander, d.phy, 4, 1), 2u) << d.pid;
        const std::size_t at = expPhy(expander, d.phy, 6, 2);
        EXPECT_EQ(get(b, at + 12, 2), d.pid);
        EXPECT_EQ(get(b, at + 14, 1), d.protocols) << d.pid;
    }
    EXPECT_EQ(expPhy(expander, 15, 4, 1), 1u);
    ASSERT_EQ(expPhy(expander, 14, 4, 1), 3u);
    const std::size_t child = expPhy(expander, 14, 6, 2);
    EXPECT_EQ(get(b, get(b, child + 32 + 6, 2) + 12, 2), 7u);
    // The switch's ports reach the two NVMe drives.
    const std::size_t sw = phy(1, 6, 2);
    for (std::uint16_t port : {0, 1}) {
        ASSERT_EQ(get(b, sw + 32 + 8 * port + 3, 1), 4u);
        const std::size_t nvme = get(b, sw + 32 + 8 * port + 4, 2);
        EXPECT_EQ(get(b, nvme + 10, 2), port == 0 ? 8u : 10u);
    }
}

// Host bus adapter mode: the library builds every unit of a three-LUN drive from the drive itself.
TEST_F(Devices, HostBusAdapterModeBuildsEveryLun)
{
    start(sim::topology::mixedModel());
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    const Bytes &refs = au.buffers[2];
    const Bytes &infos = au.buffers[3];
    EXPECT_EQ(statusOf(refs), 7u);
    EXPECT_EQ(get(refs, 2, 2), 3u);
    for (std::uint8_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(int{k});
        const std::size_t info = 8 + 88 * k;
        EXPECT_EQ(get(refs, 8 + 16 * k, 2), 3u);
        EXPECT_EQ(get(refs, 8 + 16 * k + 8, 8), lunValue(k));
        EXPECT_EQ(get(infos, info + 56, 8), Model::blocksOf(3, k));
        EXPECT_EQ(get(infos, info + 44, 2), 512u);
        EXPECT_EQ(get(infos, info + 72, 2), 3u);
        EXPECT_EQ(get(infos, info + 81, 1), k);
        // Write cache: on at even LUNs, on by default, changeable.
        EXPECT_EQ(get(infos, info + 52, 1) & 0x30, k % 2 == 0 ? 0x30u : 0x20u);
        EXPECT_EQ(get(infos, info + 24, 1) & 1, 1u);
        EXPECT_EQ(get(au.buffers[8], info + 56, 8), ~std::uint64_t{0});
        // The whole reference is marked.
        EXPECT_EQ(get(au.buffers[8], info + 8, 8), ~std::uint64_t{0});
        EXPECT_EQ(get(au.buffers[8], info + 16, 8), ~std::uint64_t{0});
        // Buffers 5 and 6: the LUN's own INQUIRY; buffer 7: its device identification.
        const std::size_t element = 8 + 72 * k;
        for (int buffer : {5, 6}) {
            const Bytes &g = au.buffers[buffer];
            EXPECT_EQ(get(g, element, 1), devinfotest::kApiFilled) << buffer;
            EXPECT_EQ(get(g, element + 4, 4), 36u + 8);
            const std::string expected = "VORNSIM MODELLED DRIVE  3/" + std::to_string(k);
            const auto text = g.begin() + static_cast<std::ptrdiff_t>(element + 8 + 8);
            EXPECT_EQ(std::string(text, text + static_cast<std::ptrdiff_t>(expected.size())), expected) << buffer;
        }
        EXPECT_EQ(get(au.buffers[7], element + 4, 4), 16u + 8);
        EXPECT_EQ(get(au.buffers[7], element + 8 + 15, 1), 0x21u + k);
    }
    for (int i : {2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(au.state(i), 7u) << i;
    }
    EXPECT_TRUE(onlyTo(3));
    const auto capacities = commandsTo(3, 0x9E);
    ASSERT_EQ(capacities.size(), 3u);
    for (std::uint8_t k = 0; k < 3; ++k) {
        EXPECT_EQ(capacities[k].lun, k);
    }
}

// RAID mode: the firmware knows two of drive 7's four LUNs; the library completes those and builds
// the other two from REPORT LUNS.
TEST_F(Devices, RaidModeBuildsTheUnitsBeyondTheFirmwares)
{
    auto m = sim::topology::mixedModel();
    m->raidMode = true;
    start(m);
    AuCommand au{ctrlId, 7};
    au.arrays(4);
    ASSERT_EQ(au.run(), 0u);
    const Bytes &infos = au.buffers[3];
    EXPECT_EQ(get(infos, 2, 2), 4u);
    for (std::uint8_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(int{k});
        const std::size_t info = 8 + 88 * k;
        EXPECT_EQ(get(au.buffers[2], 8 + 16 * k, 2), 7u);
        EXPECT_EQ(get(au.buffers[2], 8 + 16 * k + 8, 8), lunValue(k));
        EXPECT_EQ(get(infos, info + 8, 2), 7u);
        EXPECT_EQ(get(infos, info + 56, 8), Model::blocksOf(7, k));
        EXPECT_EQ(get(infos, info + 72, 2), k < 2 ? 3u : 1u);
        EXPECT_EQ(get(infos, info + 74, 1), k < 2 ? 0u : 2u);
        EXPECT_EQ(get(au.buffers[8], info + 56, 8), ~std::uint64_t{0});
        if (k >= 2) {
            // A built unit's reference is marked but for the u16 after the persistent id.
            EXPECT_EQ(get(au.buffers[8], info + 8, 2), 0xFFFFu);
            EXPECT_EQ(get(au.buffers[8], info + 10, 2), 0u);
            EXPECT_EQ(get(au.buffers[8], info + 12, 4), 0xFFFFFFFFu);
            EXPECT_EQ(get(au.buffers[8], info + 16, 8), ~std::uint64_t{0});
        }
    }
    // The contract was asked for the drive's reduced-information type, not for a drive.
    const auto dcmds = m->directCommands();
    EXPECT_NE(std::find(dcmds.begin(), dcmds.end(), std::make_pair(ZR8_DCMD_PD_AU_INFO_GET, std::uint16_t{0xFFFF})),
              dcmds.end());
    EXPECT_TRUE(onlyTo(7));
}

// RAID mode, a drive that now lists no more units than the firmware knows: the answer counts the units
// the drive lists, and the unit after the firmware's is still built, from the list's empty entry.
TEST_F(Devices, RaidModeDriveListingFewerUnitsThanCounted)
{
    for (const std::uint8_t listed : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(int{listed});
        auto m = sim::topology::mixedModel();
        m->raidMode = true;
        m->unitCountMark = 0xFF; // the firmware counts drive 7's four units, and knows two
        for (auto &d : m->devices) {
            if (d.persistentId == 7) {
                d.reportedLuns = listed;
            }
        }
        start(m);
        AuCommand au{ctrlId, 7};
        au.arrays(4);
        ASSERT_EQ(au.run(), 0u);
        for (int b : {2, 3, 8}) {
            EXPECT_EQ(statusOf(au.buffers[b]), 7u) << b;
            EXPECT_EQ(get(au.buffers[b], 2, 2), listed) << b;
            EXPECT_EQ(get(au.buffers[b], 4, 2), listed) << b;
        }
        const std::size_t info = 8 + 88 * 2;
        EXPECT_EQ(get(au.buffers[3], info, 1), devinfotest::kApiFilled);
        EXPECT_EQ(get(au.buffers[3], info + 72, 2), 1u);
        EXPECT_EQ(get(au.buffers[3], info + 74, 1), 2u);
        EXPECT_EQ(get(au.buffers[3], info + 81, 1), 2u);
        EXPECT_EQ(get(au.buffers[2], 8 + 16 * 2, 2), 7u);
        EXPECT_EQ(get(au.buffers[2], 8 + 16 * 2 + 8, 8), 0u);
        EXPECT_EQ(get(au.buffers[3], info + 56, 8), Model::blocksOf(7, 0));
        EXPECT_EQ(get(au.buffers[3], 8 + 88 * 3, 1), 0u); // nothing beyond it
        TearDown();
        SetUp();
    }
}

// Units that the firmware describes are asked of the drive its references name, and so are their
// per-LUN data; units the library adds beyond them name, and are asked of, the drive of the request.
TEST_F(Devices, FirmwareReferencesNameTheDriveAsked)
{
    struct Case {
        std::uint16_t pid;
        std::uint16_t named; // by the firmware's references
        std::size_t units;
        std::size_t firmwareUnits;
    };
    for (const Case &c : {Case{3, 7, 3, 3}, Case{7, 3, 3, 2}}) {
        SCOPED_TRACE(c.pid);
        auto m = sim::topology::mixedModel();
        m->raidMode = true;
        for (auto &d : m->devices) {
            if (d.persistentId == c.pid) {
                d.firmwareReferencePid = c.named;
            }
        }
        start(m);
        AuCommand au{ctrlId, c.pid};
        au.arrays(4);
        ASSERT_EQ(au.run(), 0u);
        EXPECT_EQ(get(au.buffers[3], 2, 2), c.units);
        for (std::uint8_t k = 0; k < c.units; ++k) {
            SCOPED_TRACE(int{k});
            const std::uint16_t owner = k < c.firmwareUnits ? c.named : c.pid;
            EXPECT_EQ(get(au.buffers[2], 8 + 16 * k, 2), owner);
            EXPECT_EQ(get(au.buffers[3], 8 + 88 * k + 56, 8), Model::blocksOf(owner, k));
            const std::string expected = "VORNSIM MODELLED DRIVE  " + std::to_string(c.named) + "/" + std::to_string(k);
            const auto text = au.buffers[5].begin() + static_cast<std::ptrdiff_t>(8 + 72 * k + 16);
            EXPECT_EQ(std::string(text, text + static_cast<std::ptrdiff_t>(expected.size())), expected);
        }
        // The units beyond the firmware's come from the drive that its first reference names.
        EXPECT_EQ(commandsTo(c.named, 0xA0).size(), c.firmwareUnits < c.units ? 1u : 0u);
    }
}

// A unit count that the firmware marks as given, with any non-zero byte, is taken as it stands: the
// drive is not asked for its LUNs.
TEST_F(Devices, UnitCountMarkedWithAnyByteIsTheFirmwares)
{
    auto m = sim::topology::mixedModel();
    m->raidMode = true;
    m->unitCountMark = 0x01;
    start(m);
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    EXPECT_EQ(get(au.buffers[3], 2, 2), 3u);
    EXPECT_TRUE(commandsTo(3, 0xA0).empty());
}

// A per-LUN INQUIRY buffer that the firmware answered is left to it, and the identify buffer is then
// filled by the drive's own INQUIRY rather than copied from nothing.
TEST_F(Devices, InquiryBufferAnsweredByTheFirmware)
{
    auto m = sim::topology::mixedModel();
    m->raidMode = true;
    m->firmwareInquiry = true;
    start(m);
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    EXPECT_EQ(statusOf(au.buffers[5]), 7u);
    EXPECT_EQ(get(au.buffers[5], 6, 2), 72u); // the element size, as buffer 4 gives it
    EXPECT_EQ(Bytes(au.buffers[5].begin() + 8, au.buffers[5].end()), Bytes(au.buffers[5].size() - 8, 0));
    for (std::uint8_t k = 0; k < 3; ++k) {
        const std::size_t element = 8 + 72 * k;
        EXPECT_EQ(get(au.buffers[6], element, 1), devinfotest::kApiFilled);
        const std::string expected = "VORNSIM MODELLED DRIVE  3/" + std::to_string(k);
        const auto text = au.buffers[6].begin() + static_cast<std::ptrdiff_t>(element + 16);
        EXPECT_EQ(std::string(text, text + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }
}

// The firmware refusing either pass: as for any direct command, its status words say so and the
// answer's arrays stay empty; the drive is asked nothing about its units.
TEST_F(Devices, FirmwareRefusals)
{
    struct Case {
        const char *what;
        std::uint32_t opcode;
        std::uint16_t pid;
    };
    const Case cases[] = {
        {"drive information refused", ZR8_DCMD_PD_INFO_GET, 3},
        {"allocation units refused", ZR8_DCMD_PD_AU_INFO_GET, 3},
        {"no such drive", 0, 0x55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = sim::topology::mixedModel();
        if (c.opcode != 0) {
            m->failedOpcodes[c.opcode] = 0x0D;
        }
        start(m);
        AuCommand au{ctrlId, c.pid};
        au.arrays(3);
        EXPECT_EQ(au.run(), 0u);
        EXPECT_EQ(au.command->cmdRsp.QXExtStat, 3u);
        EXPECT_EQ(au.command->cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus, c.opcode != 0 ? 0x0Du : 0x0Cu);
        for (std::uint8_t opcode : {0x12, 0x9E, 0x25, 0x1A}) {
            EXPECT_TRUE(commandsTo(c.pid, opcode).empty()) << int{opcode};
        }
        EXPECT_EQ(au.buffers[3], Bytes(au.buffers[3].size(), 0));
        EXPECT_EQ(frameMailbox(au), c.pid); // the application's frame as it was
        TearDown();
        SetUp();
    }
}

// Command 514 with the drive-information opcode: every field the firmware's contract leaves open is
// the library's, in either mode, asked of the drive itself.
TEST_F(Devices, DriveInformationFilledFromTheDrive)
{
    struct Case {
        const char *what;
        bool raid;
        std::uint16_t pid;
        std::uint8_t mediaType;
        std::uint8_t units;
    };
    const Case cases[] = {
        {"SAS drive, host bus adapter mode", false, 3, 1, 3},
        {"SAS drive, RAID mode", true, 3, 1, 3},
        {"drive 0", false, 0, 1, 1},
        {"NVMe drive", false, 8, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = sim::topology::mixedModel();
        m->raidMode = c.raid;
        start(m);
        QX8_DCMD_PASSTHRU_T frame{};
        frame.header.info.type = QX8_HEADER_TYPE_API;
        frame.header.availableSizeInBytes = sizeof frame;
        frame.opcode = ZR8_DCMD_PD_INFO_GET;
        frame.mbox.s[0] = c.pid;
        Bytes info(56), dynamicInfo(64), bitmap(56), dynamicBitmap(64);
        vh8test::Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, 10, ctrlId};
        command.attach(0, frame, QX8_DATA_FLAG_IN);
        for (std::uint32_t i = 1; i < 10; ++i) {
            command.attach(i, nullptr, 0, i == 1 ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT);
        }
        command.attach(2, info.data(), 56, QX8_DATA_FLAG_OUT);
        command.attach(4, dynamicInfo.data(), 64, QX8_DATA_FLAG_OUT);
        command.attach(7, bitmap.data(), 56, QX8_DATA_FLAG_OUT);
        command.attach(8, dynamicBitmap.data(), 64, QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u);
        EXPECT_EQ(get(info, 8, 2), c.pid);
        EXPECT_EQ(get(info, 12, 1) & 1, 0u); // refuses the security protocol: not self-encrypting
        EXPECT_EQ(get(bitmap, 12, 1) & 1, 1u);
        EXPECT_EQ(get(info, 13, 1) & 0x10, 0x10u); // its power-condition timers are changeable
        EXPECT_EQ(get(info, 17, 1), 0u);
        EXPECT_EQ(get(bitmap, 17, 1), 0xFFu);
        EXPECT_EQ(get(info, 18, 1), c.mediaType);
        EXPECT_EQ(get(dynamicInfo, 33, 1), c.units);
        EXPECT_EQ(get(dynamicBitmap, 33, 1), 0xFFu);
        EXPECT_EQ(get(dynamicInfo, 36, 2), 30u + c.pid % 10);
        EXPECT_EQ(get(dynamicBitmap, 36, 2), 0xFFFFu);
        EXPECT_EQ(frame.mbox.s[0], c.pid);
        EXPECT_EQ(frame.mbox.b[2], 0u);
        EXPECT_TRUE(onlyTo(c.pid));
        TearDown();
        SetUp();
    }
}

// What the library asks of a drive depends on its kind.
TEST_F(Devices, EnclosureSataAndNvmeDrives)
{
    start(sim::topology::mixedModel());
    {
        SCOPED_TRACE("enclosure");
        AuCommand au{ctrlId, 9};
        au.arrays(1);
        ASSERT_EQ(au.run(), 0u);
        EXPECT_EQ(get(au.buffers[3], 8 + 72, 2), 3u);
        EXPECT_EQ(au.state(6), 2u);
        for (std::uint8_t opcode : {0x9E, 0x25, 0x1A}) {
            EXPECT_TRUE(commandsTo(9, opcode).empty()) << int{opcode};
        }
    }
    model->forgetCommands();
    {
        SCOPED_TRACE("SATA");
        AuCommand au{ctrlId, 4};
        au.arrays(1, 8 + 600);
        ASSERT_EQ(au.run(), 0u);
        EXPECT_EQ(get(au.buffers[3], 8 + 44, 2), 4096u);
        EXPECT_EQ(get(au.buffers[8], 8 + 52, 1) & 0x20, 0u); // no default write-cache value
        for (const auto &c : commandsTo(4, 0x1A)) {
            EXPECT_NE(c.page & 0xC0, 0x80) << "default values asked of a SATA drive";
        }
        EXPECT_EQ(get(au.buffers[6], 8 + 4, 4), 520u);
        EXPECT_EQ(get(au.buffers[6], 8, 1), devinfotest::kApiFilled);
    }
    model->forgetCommands();
    {
        SCOPED_TRACE("NVMe");
        AuCommand au{ctrlId, 8};
        au.arrays(3, 8 + 64);
        ASSERT_EQ(au.run(), 0u);
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(get(au.buffers[2], 8 + 16 * k + 4, 4), k + 1);
            EXPECT_EQ(get(au.buffers[3], 8 + 88 * k + 56, 8), Model::blocksOf(8, static_cast<std::uint8_t>(k)));
            EXPECT_EQ(get(au.buffers[6], 8 + 72 * k + 4, 4), 4096u + 8);
        }
        EXPECT_TRUE(onlyTo(8));
    }
}

// A drive whose information the firmware declines, for a library started by the management
// controller's own service, gets the reduced answer from the drive.
TEST_F(Devices, DeclinedDriveGetsTheReducedAnswer)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 3;
    }
    start(m, true, 2);
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    EXPECT_EQ(get(au.buffers[2], 2, 2), 3u);
    for (std::uint8_t k = 0; k < 3; ++k) {
        EXPECT_EQ(get(au.buffers[3], 8 + 88 * k + 56, 8), Model::blocksOf(3, k));
        EXPECT_EQ(get(au.buffers[5], 8 + 72 * k, 1), devinfotest::kApiFilled);
    }
    EXPECT_EQ(au.buffers[7], Bytes(au.buffers[7].size(), 0));
}

// The reduced answer marks only the buffers it was given: buffers 5 and 6 without the sizes of buffer 4
// are not used, buffer 4 itself and buffer 7 keep the state of the cleared response block, and so does
// every entry beyond the packet's buffers, which command 260 hands on when its reduced fill fails.
TEST_F(Devices, ReducedAnswerStatesOnlyItsBuffers)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 3;
        d.refusesReportLuns = d.persistentId == 0;
    }
    start(m, true, 2);
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    au.buffers[4].clear();
    ASSERT_EQ(au.run(), 0u);
    EXPECT_EQ(get(au.buffers[2], 2, 2), 3u);
    const std::uint8_t states[] = {7, 2, 7, 7, 0, 2, 2, 0, 7, 0};
    for (std::uint32_t i = 0; i < QX8_MAX_DATA_BUFFERS; ++i) {
        EXPECT_EQ(au.state(i), i < 10 ? states[i] : 0u) << i;
    }

    AuCommand four{ctrlId, 3, 4};
    four.arrays(3);
    ASSERT_EQ(four.run(), 0u);
    EXPECT_EQ(get(four.buffers[2], 2, 2), 3u);
    for (std::uint32_t i = 4; i < QX8_MAX_DATA_BUFFERS; ++i) {
        EXPECT_EQ(four.state(i), 0u) << i;
    }

    BootCommand boot{ctrlId, 0, false};
    ASSERT_EQ(boot.run(), kNotFound);
    ASSERT_NE(boot.command->cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 0u);
    for (std::uint32_t i = 4; i < QX8_MAX_DATA_BUFFERS; ++i) {
        EXPECT_EQ(boot.command.status(i).status, 0u) << i;
    }
}

// Command 260 for each kind of device, one LUN or all of them.
TEST_F(Devices, BootIndicatorOfEveryKind)
{
    start(sim::topology::mixedModel());
    struct Element {
        std::uint8_t indicator;
        std::uint32_t nsId;
        std::uint64_t lun;
    };
    struct Case {
        const char *what;
        std::uint16_t pid;
        bool multi;
        std::uint64_t lun;
        std::uint32_t nsId;
        std::uint32_t status;
        std::vector<Element> elements;
    };
    const Case cases[] = {
        {"three LUNs", 3, true, 0, 0, 0, {{1, 0, lunValue(0)}, {0, 0, lunValue(1)}, {1, 0, lunValue(2)}}},
        {"LUN 2 of three", 3, false, lunValue(2), 0, 0, {{1, 0, lunValue(2)}}},
        {"LUN 1 of three", 3, false, lunValue(1), 0, 0, {{0, 0, lunValue(1)}}},
        {"drive 0", 0, false, 0, 0, 0, {{1, 0, 0}}},
        {"three namespaces", 8, true, 0, 0, 0, {{0, 1, kNvmeLun}, {1, 2, kNvmeLun}, {0, 3, kNvmeLun}}},
        {"namespace 2", 8, false, 0, 2, 0, {{1, 2, kNvmeLun}}},
        {"virtual drive", 0x20, false, 0, 0, 0, {{1, 0, 0}}},
        {"virtual drive being initialised", 0x21, false, 0, 0, 0, {{0x0F, 0, 0}}},
        {"no such device", 0x55, false, 0, 0, kNotFound, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model->forgetCommands();
        BootCommand boot{ctrlId, c.pid, c.multi};
        boot.request.lun = c.lun;
        boot.request.nsId = c.nsId;
        ASSERT_EQ(boot.run(), c.status);
        if (c.status != 0) {
            continue;
        }
        EXPECT_EQ(get(boot.answer, 2, 2), c.elements.size());
        for (std::size_t i = 0; i < c.elements.size(); ++i) {
            EXPECT_EQ(get(boot.answer, 8 + 16 * i, 2), c.pid);
            EXPECT_EQ(boot.indicator(i), c.elements[i].indicator) << i;
            EXPECT_EQ(boot.nsId(i), c.elements[i].nsId) << i;
            EXPECT_EQ(boot.lun(i), c.elements[i].lun) << i;
        }
        const auto all = model->driveCommands();
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [&](const auto &d) { return d.pid == c.pid; }));
    }
    // An NVMe unit is read at its reference's LUN, never at its namespace id.
    model->forgetCommands();
    BootCommand boot{ctrlId, 8, true};
    ASSERT_EQ(boot.run(), 0u);
    EXPECT_EQ(lunsOf(commandsTo(8, 0x28)), (std::vector<std::uint8_t>{0, 1, 2}));
}

// LUNs that cannot be sized or read, in every place of the list.
TEST_F(Devices, BootIndicatorsAroundFailedLuns)
{
    struct Case {
        const char *what;
        std::uint32_t unsized;
        std::uint32_t unreadable;
        bool refuse16;
        bool failed; // the command's status is a failure
        std::uint8_t indicators[3];
        std::vector<std::uint8_t> reads; // LUNs whose sector 0 was read
    };
    const Case cases[] = {
        {"last LUN unsized", 0b100, 0, false, true, {1, 0, 0x0F}, {0, 1}},
        {"first LUN unsized", 0b001, 0, false, true, {0x0F, 0, 1}, {1, 2}},
        {"first LUN unreadable", 0, 0b001, false, true, {0x0F, 0x0F, 0x0F}, {0}},
        {"middle LUN unreadable", 0, 0b010, false, true, {1, 0x0F, 0x0F}, {0, 1}},
        {"READ CAPACITY(16) refused", 0, 0, true, false, {1, 0, 1}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = sim::topology::mixedModel();
        for (auto &d : m->devices) {
            if (d.persistentId == 3) {
                d.unsizedLuns = c.unsized;
                d.unreadableLuns = c.unreadable;
            }
        }
        m->refuseReadCapacity16 = c.refuse16;
        start(m);
        BootCommand boot{ctrlId, 3, true};
        const std::uint32_t status = boot.run();
        EXPECT_EQ(status != 0, c.failed) << std::hex << status;
        if (c.unsized != 0) {
            EXPECT_EQ(status, kNotFound);
        }
        EXPECT_EQ(get(boot.answer, 2, 2), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(boot.indicator(i), c.indicators[i]) << i;
        }
        EXPECT_EQ(lunsOf(commandsTo(3, 0x28)), c.reads);
        if (c.refuse16) {
            // The READ CAPACITY(10) fallback goes to the LUN being sized.
            EXPECT_EQ(lunsOf(commandsTo(3, 0x25)), (std::vector<std::uint8_t>{0, 1, 2}));
        }
        TearDown();
        SetUp();
    }
}

// Sizes the caller gives that cannot be trusted.
TEST_F(Devices, BufferSizesFromTheCaller)
{
    start(sim::topology::mixedModel());
    struct Case {
        const char *what;
        void (*shape)(AuCommand &);
        std::vector<std::pair<int, std::uint8_t>> states; // buffer and its state
        std::vector<int> untouched;                       // buffers left as they came
    };
    const Case cases[] = {
        {"buffer 4 ends before buffer 7's size",
         [](AuCommand &au) { au.buffers[4].resize(16); },
         {{5, 7}, {6, 7}, {7, 2}},
         {7}},
        {"element size below 8", [](AuCommand &au) { put(au.buffers[4], 8, 7, 4); }, {{5, 1}, {6, 7}}, {5}},
        {"element size above 65535", [](AuCommand &au) { put(au.buffers[4], 8, 65536, 4); }, {{5, 1}, {6, 7}}, {5}},
        {"reference array of 5 bytes", [](AuCommand &au) { au.buffers[2].assign(5, 0); }, {{2, 1}, {3, 7}}, {2}},
        {"information array of 7 bytes", [](AuCommand &au) { au.buffers[3].assign(7, 0); }, {{3, 1}, {2, 7}}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model->forgetCommands();
        AuCommand au{ctrlId, 3};
        au.arrays(3);
        c.shape(au);
        ASSERT_EQ(au.run(), 0u);
        for (const auto &[buffer, state] : c.states) {
            EXPECT_EQ(au.state(buffer), state) << buffer;
        }
        // Nothing filled: at most the header is as the firmware or the size check left it.
        for (int buffer : c.untouched) {
            const Bytes &b = au.buffers[buffer];
            EXPECT_EQ(Bytes(b.begin() + std::min<std::size_t>(8, b.size()), b.end()),
                      Bytes(b.size() - std::min<std::size_t>(8, b.size()), 0))
                << buffer;
            EXPECT_EQ(au.command.status(buffer).length, 0u) << buffer;
        }
    }
    // A drive without units answers empty arrays, except where buffer 4 gives an element size that no
    // header can hold.
    for (auto &d : model->devices) {
        if (d.persistentId == 0) {
            d.luns = 0;
        }
    }
    AuCommand none{ctrlId, 0};
    none.arrays(1);
    put(none.buffers[4], 8, 65536 + 72, 4);
    put(none.buffers[4], 12, 4, 4);
    ASSERT_EQ(none.run(), 0u);
    EXPECT_EQ(none.state(3), 7u);
    EXPECT_EQ(get(none.buffers[3], 2, 4), 0u);
    for (int buffer : {5, 6}) {
        EXPECT_EQ(none.state(buffer), 1u) << buffer;
        EXPECT_EQ(none.command.status(buffer).length, 0u) << buffer;
        EXPECT_EQ(none.buffers[buffer], Bytes(none.buffers[buffer].size(), 0)) << buffer;
    }
    EXPECT_EQ(none.state(7), 7u);
    EXPECT_EQ(get(none.buffers[7], 6, 2), 72u);

    // Descriptors beyond the packet's count are never read.
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    au.command.attach(0, au.frame, QX8_DATA_FLAG_IN);
    au.command.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
    for (std::uint32_t i = 2; i < 10; ++i) {
        au.command.attach(i, au.buffers[i].data(), static_cast<std::uint32_t>(au.buffers[i].size()),
                          i == 4 ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT);
    }
    au.command->numDataBufElements = 4;
    ASSERT_EQ(au.command.run(), 0u);
    EXPECT_EQ(get(au.buffers[2], 2, 2), 3u);
    for (int i : {5, 6, 7, 8}) {
        EXPECT_EQ(au.buffers[i], Bytes(au.buffers[i].size(), 0)) << i;
    }
    // Command 260 with an answer buffer too small for its header.
    for (std::size_t bytes : {1u, 7u}) {
        BootCommand boot{ctrlId, 3, true, bytes};
        EXPECT_EQ(boot.run(), 0x1000000Bu) << bytes;
        EXPECT_EQ(boot.answer, Bytes(bytes, 0));
    }
}

// Allocations of commands 260 and 514 failing in turn (every seventh of the hundreds a command makes,
// most of them in the exchanges): each answer is whole, and some say so.
TEST_F(Devices, EveryAllocationFailingInTurn)
{
    start(sim::topology::mixedModel());
    struct Case {
        const char *what;
        std::uint32_t (*run)(std::uint32_t ctrlId);
    };
    const Case cases[] = {
        {"command 260",
         [](std::uint32_t id) {
             BootCommand boot{id, 3, true};
             const std::uint32_t status = boot.run();
             EXPECT_EQ(boot.command->cmdRsp.QXStatus, status);
             return status;
         }},
        {"command 514",
         [](std::uint32_t id) {
             AuCommand au{id, 3};
             au.arrays(3);
             const std::uint32_t status = au.run();
             EXPECT_EQ(au.command->cmdRsp.QXStatus, status);
             return status;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long before = vh8test_allocationCount();
        ASSERT_EQ(c.run(ctrlId), 0u);
        const long allocations = vh8test_allocationCount() - before;
        int outOfMemory = 0;
        for (long n = 1; n <= allocations; n += 7) {
            vh8test_failAllocation(n);
            outOfMemory += c.run(ctrlId) == 0x1000000Cu ? 1 : 0;
        }
        vh8test_failAllocation(0);
        EXPECT_GT(outOfMemory, 0);
        EXPECT_EQ(c.run(ctrlId), 0u);
    }
}

// The exported device-list and allocation-unit calls, answered and refused by the firmware.
TEST_F(Devices, ExportedCallsAgainstTheFirmware)
{
    auto m = sim::topology::mixedModel();
    start(m);
    const std::vector<std::uint16_t> present{0, 3, 4, 7, 8, 9, 10, 0x20, 0x21};
    std::uint16_t list[64] = {};
    std::uint16_t count = 0xBEEF;
    ASSERT_EQ(getDevicesPersistentIdList(ctrlId, 0, 0, list, &count), 0u);
    EXPECT_EQ(std::vector<std::uint16_t>(list, list + count), present);
    count = 0xBEEF;
    ASSERT_EQ(getQx8DeviceList(ctrlId, 0, 0, &count, list, 3), 0u);
    EXPECT_EQ(std::vector<std::uint16_t>(list, list + count), (std::vector<std::uint16_t>{0, 3, 4}));
    count = 0xBEEF;
    list[0] = 0xBEEF;
    EXPECT_EQ(getQx8DeviceList(ctrlId, 0, 0, &count, list, 0), 0u);
    EXPECT_EQ(count, 0xBEEF);
    EXPECT_EQ(list[0], 0xBEEF);
    // The allocation-unit command is answered by the library itself, from the drive.
    std::uint8_t unit[96] = {};
    ASSERT_EQ(getQx8PdAUInfo(ctrlId, 3, unit, 0), 0u);
    EXPECT_EQ(unit[0], 2 | (7 << 3));
    EXPECT_EQ(get(Bytes(unit, unit + 96), 8 + 56, 8), Model::blocksOf(3, 0));
    EXPECT_EQ(getQx8PdAUInfo(ctrlId, 3, nullptr, 0), 0u);
    EXPECT_EQ(getQx8PdAUInfo(ctrlId, 0x55, nullptr, 0), 0x0Cu);

    struct Case {
        const char *call;
        std::uint32_t (*run)(std::uint32_t ctrlId, std::uint16_t *list, std::uint16_t *count);
    };
    const Case refused[] = {
        {"getDevicesPersistentIdList", [](std::uint32_t id, std::uint16_t *l,
                                          std::uint16_t *n) { return getDevicesPersistentIdList(id, 0, 0, l, n); }},
        {"getQx8DeviceList",
         [](std::uint32_t id, std::uint16_t *l, std::uint16_t *n) { return getQx8DeviceList(id, 0, 0, n, l, 64); }},
    };
    m->failedOpcodes[ZR8_DCMD_DEVICE_LIST_GET] = 0x0C;
    for (const Case &c : refused) {
        count = 0xBEEF;
        EXPECT_EQ(c.run(ctrlId, list, &count), 0x0Cu) << c.call;
        EXPECT_EQ(count, 0xBEEF) << c.call;
    }

    // Without an output, the allocation-unit call still tells a send that failed.
    EXPECT_EQ(getQx8PdAUInfo(ctrlId + 0x99, 3, nullptr, 0), 0x10000003u);
    // The controller-information call refuses each missing pointer.
    ZR8_CTRL_STATIC_INFO info{};
    ZR8_CTRL_STATIC_INFO bitmap{};
    QX8_CMD_RSP rsp{};
    EXPECT_EQ(getCtrlInfo(ctrlId, nullptr, &bitmap, &rsp), 0x10000006u);
    EXPECT_EQ(getCtrlInfo(ctrlId, &info, nullptr, &rsp), 0x10000006u);
    EXPECT_EQ(getCtrlInfo(ctrlId, &info, &bitmap, nullptr), 0x10000006u);

    vh8test::Command packet{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_BOOT_DEVICE_INFO, 0, ctrlId};
    EXPECT_EQ(getOsDevicesName(packet.packet()), 0x10000005u);
    EXPECT_EQ(packet->cmdRsp.QXStatus, 0x10000005u);
    EXPECT_EQ(getOsDevicesName(nullptr), 0x10000005u);
}

// Both device-list calls answer an empty list. The list's first element is cleared only for an
// answer whose bit count is 0; one that counts bits but sets none leaves the list alone.
TEST_F(Devices, DeviceListsOfNoDrives)
{
    struct Case {
        const char *what;
        bool drives;
        std::uint16_t first; // the list's first element afterwards
    };
    for (const Case &c : {Case{"no bits", false, 0}, Case{"bits, none set", true, 0xBEEF}}) {
        SCOPED_TRACE(c.what);
        auto m = c.drives ? sim::topology::mixedModel() : std::make_shared<Model>();
        if (!c.drives) {
            m->sasPhys = {{0, 0}};
        }
        m->emptyDeviceList = c.drives;
        start(m);
        std::uint16_t list[64] = {0xBEEF, 0xBEEF};
        std::uint16_t count = 0xBEEF;
        EXPECT_EQ(getDevicesPersistentIdList(ctrlId, 0, 0, list, &count), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(list[0], c.first);
        list[0] = 0xBEEF;
        count = 0xBEEF;
        EXPECT_EQ(getQx8DeviceList(ctrlId, 0, 0, &count, list, 4), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(list[0], c.first);
        TearDown();
        SetUp();
    }
}

// The reduced answer for an NVMe drive whose persistent id is 0, with each allocation failing in turn:
// when the device page is not read, the interface type stays unknown rather than read from a page of
// zeros, which would name drive 0 a SCSI drive.
TEST_F(Devices, InterfaceTypeIsNotReadFromAFailedPage)
{
    auto m = std::make_shared<Model>();
    m->pciePhys = {0x0030};
    m->nvmeDrive(0x0030, 0, 0).declined = true;
    start(m, true, 2);
    AuCommand whole{ctrlId, 0};
    whole.arrays(1);
    const long before = vh8test_allocationCount();
    ASSERT_EQ(whole.run(), 0u);
    ASSERT_EQ(get(whole.buffers[3], 8 + 75, 1), 3u);
    const long allocations = vh8test_allocationCount() - before;
    int unknown = 0;
    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        AuCommand au{ctrlId, 0};
        au.arrays(1);
        vh8test_failAllocation(n);
        (void)au.run();
        vh8test_failAllocation(0);
        const auto type = get(au.buffers[3], 8 + 75, 1);
        EXPECT_TRUE(type == 3 || type == 0) << type;
        if (type == 0 && get(au.buffers[2], 2, 2) != 0) {
            ++unknown;
            EXPECT_EQ(get(au.buffers[8], 8 + 75, 1), 0u);
        }
    }
    EXPECT_GT(unknown, 0); // some runs answered without the page
}

} // namespace
