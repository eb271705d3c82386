// The physical-drive answer over a scripted firmware and drive: passes, contract, fillers, faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devinfo/pd_info.h"
#include "tests/support/bytes.h"

namespace
{

using vh8test::bufferOf;
using vh8test::get;
using vh8test::put;

constexpr std::uint16_t kPid = 0x0031;

// Firmware whose answers are byte images of the four records and bitmaps, by pass.
struct FakeFirmware : vh8::Firmware {
    std::uint8_t staticInfo[56] = {};
    std::uint8_t dynamicInfo[64] = {};
    std::uint8_t staticPopulated[56] = {};
    std::uint8_t dynamicPopulated[64] = {};
    std::uint8_t staticLegacy[56] = {};
    std::uint8_t dynamicLegacy[64] = {};
    std::uint8_t staticContract[56] = {};
    std::uint8_t dynamicContract[64] = {};
    std::uint16_t failFwStatusAtPass = 0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> mailboxes; // s[0], b[2] of each pass
    std::vector<QX8_DATA_BUF> firstPass;                           // the work packet's descriptors

    std::uint32_t send(QX8_LIB_CMD_PARAM &p) override
    {
        if (firstPass.empty()) {
            firstPass.assign(p.databuf, p.databuf + p.numDataBufElements);
        }
        const std::uint8_t *frame = bufferOf(p, 0);
        const auto pid = static_cast<std::uint16_t>(get(frame + 16, 2));
        const std::uint8_t selector = frame[18];
        mailboxes.emplace_back(pid, selector);
        if (failFwStatusAtPass == mailboxes.size()) {
            p.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus = 0x0C;
            return 0;
        }
        const bool contract = pid == 0xFFFF || selector != 0;
        std::memcpy(bufferOf(p, 2), contract ? staticLegacy : staticInfo, 56);
        std::memcpy(bufferOf(p, 4), contract ? dynamicLegacy : dynamicInfo, 64);
        std::memcpy(bufferOf(p, 7), contract ? staticContract : staticPopulated, 56);
        std::memcpy(bufferOf(p, 8), contract ? dynamicContract : dynamicPopulated, 64);
        return 0;
    }
};

struct FakeDrive : vh8::Drive {
    std::vector<std::string> calls;
    std::vector<std::uint16_t> pids;
    std::uint32_t status = 0; // every command's status
    std::vector<std::uint8_t> discovery = std::vector<std::uint8_t>(512);
    std::uint8_t notSed = 0;
    std::uint8_t temperature = 38;
    std::uint8_t powerPageOffset = 0; // block descriptor length before the power page

    std::uint32_t ataIdentify(std::uint16_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t nvmeIdentify(std::uint16_t, std::uint32_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t interfaceType(std::uint16_t, std::uint8_t &, QX8_CMD_RSP &) override { return 1; }
    std::uint32_t readCapacity(std::uint16_t, std::uint64_t, vh8::Capacity &, std::uint8_t *, QX8_CMD_RSP *) override
    {
        return 1;
    }
    std::uint32_t modeSense(std::uint16_t pid, std::uint8_t, std::uint8_t page, std::uint8_t, vh8::MutableBytes buffer,
                            std::uint64_t) override
    {
        note(pid, "MS " + std::to_string(page));
        buffer[3] = powerPageOffset;
        if (4u + powerPageOffset + 3 < buffer.size()) {
            buffer[4 + powerPageOffset + 3] = 0x04; // IDLE_B changeable
        }
        return status;
    }
    std::uint32_t reportLuns(std::uint16_t pid, vh8::MutableBytes buffer, std::uint16_t &count, QX8_CMD_RSP *) override
    {
        note(pid, "RL");
        buffer[3] = 8 * 3;
        count = 3;
        return status;
    }
    std::uint32_t inquiry(std::uint16_t pid, std::uint8_t page, std::uint64_t, vh8::MutableBytes buffer) override
    {
        note(pid, "INQ " + std::to_string(page));
        if (page == 0) {
            buffer[0] = 0x00; // direct access block device
        } else {
            buffer[5] = 0x01; // non-rotating
        }
        return status;
    }
    std::uint32_t logSense(std::uint16_t pid, std::uint64_t, vh8::MutableBytes buffer) override
    {
        note(pid, "LS");
        buffer[9] = temperature;
        return status;
    }
    std::uint32_t securityDiscovery(std::uint16_t pid, vh8::MutableBytes buffer, std::uint8_t &flag) override
    {
        note(pid, "SPIN");
        std::memcpy(buffer.data(), discovery.data(), std::min(buffer.size(), discovery.size()));
        flag = notSed;
        return notSed != 0 ? 0xF0000001 : status;
    }
    void note(std::uint16_t pid, const std::string &call)
    {
        pids.push_back(pid);
        calls.push_back(call);
    }
};

// Level 0 discovery: the TPer descriptor at 48, Locking at 64 (supported), then the SSC descriptors.
std::vector<std::uint8_t> discoveryWith(std::vector<std::uint16_t> sscs, bool lockingSupported = true)
{
    std::vector<std::uint8_t> d(512);
    std::size_t at = 48;
    const auto descriptor = [&](std::uint16_t code) {
        d[at] = static_cast<std::uint8_t>(code >> 8);
        d[at + 1] = static_cast<std::uint8_t>(code);
        d[at + 3] = 12;
        at += 16;
    };
    descriptor(0x0001);
    descriptor(0x0002);
    d[68] = lockingSupported ? 1 : 0;
    for (const std::uint16_t code : sscs) {
        descriptor(code);
    }
    const std::size_t length = at - 4;
    d[2] = static_cast<std::uint8_t>(length >> 8);
    d[3] = static_cast<std::uint8_t>(length);
    return d;
}

struct Command {
    Command(std::uint32_t buffers = 10) : raw(QX8_LIB_CMD_PARAM_SIZE(10) / 8 + 1)
    {
        packet().numDataBufElements = buffers;
        put(frame + 0, 1, 1);
        put(frame + 4, 48, 4);
        put(frame + 8, ZR8_DCMD_PD_INFO_GET, 4);
        put(frame + 16, kPid, 2);
        attach(0, frame, sizeof frame, 1);
        attach(2, staticInfo, sizeof staticInfo, 2);
        attach(4, dynamicInfo, sizeof dynamicInfo, 2);
        attach(7, staticBitmap, sizeof staticBitmap, 2);
        attach(8, dynamicBitmap, sizeof dynamicBitmap, 2);
    }
    QX8_LIB_CMD_PARAM &packet() { return *reinterpret_cast<QX8_LIB_CMD_PARAM *>(raw.data()); }
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags)
    {
        packet().databuf[i].u.address = reinterpret_cast<std::uintptr_t>(data);
        packet().databuf[i].length = length;
        packet().databuf[i].flags = flags;
    }
    std::uint32_t run(FakeFirmware &fw, FakeDrive &drive) { return vh8::answerPdInfo(packet(), fw, drive); }
    const QX8_DATA_BUF_STATUS &state(std::uint32_t i) { return packet().cmdRsp.dataBufStatus.dataBuffer[i]; }

    std::vector<std::uint64_t> raw;
    std::uint8_t frame[48] = {};
    std::uint8_t staticInfo[56] = {};
    std::uint8_t dynamicInfo[64] = {};
    std::uint8_t staticBitmap[56] = {};
    std::uint8_t dynamicBitmap[64] = {};
};

// A SCSI drive whose firmware contract leaves every library-fillable field open.
FakeFirmware openContract()
{
    FakeFirmware fw;
    fw.staticInfo[0] = 1 | (7 << 3);
    put(fw.staticInfo + 8, kPid, 2);
    fw.staticInfo[24] = 1;
    fw.dynamicInfo[32] = 5; // reduced-information type
    fw.staticPopulated[8] = 0xFF;
    fw.staticContract[0] = 1 | (7 << 3);
    fw.dynamicContract[0] = 1 | (7 << 3);
    return fw;
}

} // namespace

TEST(PdInfo, DriveRequestFillsWhatTheContractLeaves)
{
    FakeFirmware fw = openContract();
    FakeDrive drive;
    drive.discovery = discoveryWith({0x0203, 0x0100});
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    // Two passes: the drive, then the contract of its type; the mailbox is back as it came.
    ASSERT_EQ(fw.mailboxes.size(), 2u);
    EXPECT_EQ(fw.mailboxes[0], std::make_pair(kPid, std::uint8_t{0}));
    EXPECT_EQ(fw.mailboxes[1], std::make_pair(std::uint16_t{0xFFFF}, std::uint8_t{5}));
    EXPECT_EQ(get(cmd.frame + 16, 2), kPid);
    EXPECT_EQ(cmd.frame[18], 0);
    EXPECT_EQ(drive.calls, (std::vector<std::string>{"SPIN", "MS 26", "INQ 0", "INQ 177", "RL", "LS"}));
    for (const std::uint16_t pid : drive.pids) {
        EXPECT_EQ(pid, kPid);
    }
    EXPECT_EQ(cmd.staticInfo[12] & 1, 1); // sed
    EXPECT_EQ(cmd.staticInfo[19], 2);     // Opal 2 wins over Enterprise
    EXPECT_EQ(cmd.staticInfo[13] & 0x10, 0x10);
    EXPECT_EQ(cmd.staticInfo[18], 2);  // solid state
    EXPECT_EQ(cmd.dynamicInfo[33], 3); // units
    EXPECT_EQ(get(cmd.dynamicInfo + 36, 2), 38u);
    EXPECT_EQ(cmd.staticBitmap[8], 0xFF); // the firmware's own mark stays
    EXPECT_EQ(cmd.staticBitmap[12] & 1, 1);
    EXPECT_EQ(cmd.staticBitmap[13] & 0x10, 0x10);
    EXPECT_EQ(cmd.staticBitmap[17], 0xFF);
    EXPECT_EQ(cmd.staticBitmap[18], 0xFF);
    EXPECT_EQ(cmd.staticBitmap[19], 0xFF);
    EXPECT_EQ(cmd.dynamicBitmap[33], 0xFF);
    EXPECT_EQ(get(cmd.dynamicBitmap + 36, 2), 0xFFFFu);
    EXPECT_EQ(cmd.state(0).status, 7u);
    EXPECT_EQ(cmd.state(2).status, 7u);
    EXPECT_EQ(cmd.state(2).length, 56u);
    EXPECT_EQ(cmd.state(8).length, 64u);
    EXPECT_EQ(cmd.packet().cmdRsp.dataBufStatus.numberOfElements, 10u);
    EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, 0u);
}

TEST(PdInfo, DrivesTheLibraryLeavesAlone)
{
    struct Case {
        const char *what;
        std::function<void(FakeFirmware &)> script;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unusable, init failed",
         [](FakeFirmware &f) {
             f.dynamicInfo[24] = 6;
             f.dynamicInfo[34] = 1;
         },
         {}},
        {"unusable but unsupported fills as usual",
         [](FakeFirmware &f) {
             f.dynamicInfo[24] = 6;
             f.dynamicInfo[34] = 3;
         },
         {"SPIN", "MS 26", "INQ 0", "INQ 177", "RL", "LS"}},
        {"enclosure services device", [](FakeFirmware &f) { put(f.staticInfo + 20, 0xFFFF, 2); }, {}},
        {"not self-encrypting by state",
         [](FakeFirmware &f) { put(f.dynamicInfo + 24, 0x2000, 2); },
         {"MS 26", "INQ 0", "INQ 177", "RL", "LS"}},
        {"contract covers everything",
         [](FakeFirmware &f) {
             f.staticContract[12] = 1;
             f.staticContract[13] = 0x10;
             f.staticContract[17] = f.staticContract[18] = f.staticContract[19] = 0xFF;
             f.dynamicContract[33] = 0xFF;
             put(f.dynamicContract + 36, 0xFFFF, 2);
         },
         {}},
    };
    for (const Case &c : cases) {
        FakeFirmware fw = openContract();
        c.script(fw);
        FakeDrive drive;
        Command cmd;
        EXPECT_EQ(cmd.run(fw, drive), 0u) << c.what;
        EXPECT_EQ(drive.calls, c.calls) << c.what;
    }
    // The state bit alone marks the drive as not self-encrypting.
    FakeFirmware fw = openContract();
    put(fw.dynamicInfo + 24, 0x2000, 2);
    FakeDrive drive;
    Command cmd;
    (void)cmd.run(fw, drive);
    EXPECT_EQ(cmd.staticBitmap[12] & 1, 1);
    EXPECT_EQ(cmd.staticBitmap[19], 0xFF);
    EXPECT_EQ(cmd.staticInfo[19], 0);
}

TEST(PdInfo, BitmapsTheFirmwareDoesNotProvide)
{
    FakeFirmware fw = openContract();
    fw.staticPopulated[0] = 1 | (2 << 3); // not provided: the legacy contract takes its place
    fw.staticLegacy[0] = 1 | (7 << 3);
    fw.staticLegacy[40] = 0xAB;
    fw.staticContract[0] = 1 | (2 << 3); // likewise for the contract
    fw.staticLegacy[17] = 0xFF;          // the legacy contract covers the device type
    FakeDrive drive;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(cmd.staticBitmap[40], 0xAB);
    EXPECT_EQ(std::count(drive.calls.begin(), drive.calls.end(), "INQ 0"), 0);
}

TEST(PdInfo, ContractRequest)
{
    FakeFirmware fw = openContract();
    fw.staticLegacy[17] = 0xFF;
    fw.dynamicLegacy[33] = 0xFF;
    FakeDrive drive;
    Command cmd;
    cmd.frame[18] = 4;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    ASSERT_EQ(fw.mailboxes.size(), 1u);
    EXPECT_EQ(fw.mailboxes[0], std::make_pair(kPid, std::uint8_t{4}));
    EXPECT_EQ(cmd.frame[18], 4);
    EXPECT_TRUE(drive.calls.empty());
    EXPECT_EQ(cmd.staticInfo[17], 0xFF); // buffer 2: the legacy contract
    EXPECT_EQ(cmd.staticBitmap[17], 0);  // covered by the legacy contract: not added
    EXPECT_EQ(cmd.staticBitmap[12] & 1, 1);
    EXPECT_EQ(cmd.staticBitmap[19], 0xFF);
    EXPECT_EQ(cmd.staticBitmap[18], 0xFF);
    EXPECT_EQ(cmd.dynamicBitmap[33], 0);
    EXPECT_EQ(get(cmd.dynamicBitmap + 36, 2), 0xFFFFu);
}

// The firmware fills the application's buffers 3, 5, 6 and 9 directly, but only those the packet
// carries: a descriptor without an address or without a length reaches it empty.
TEST(PdInfo, FirmwareGetsOnlyTheBuffersThePacketCarries)
{
    FakeFirmware fw = openContract();
    FakeDrive drive;
    Command cmd;
    std::uint8_t carried[32] = {};
    std::uint8_t unsized[32] = {};
    cmd.attach(3, carried, sizeof carried, 2);
    cmd.attach(5, nullptr, 32, 2);
    cmd.attach(6, unsized, 0, 2);
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    ASSERT_EQ(fw.firstPass.size(), 10u);
    EXPECT_EQ(fw.firstPass[3].u.address, reinterpret_cast<std::uintptr_t>(carried));
    EXPECT_EQ(fw.firstPass[3].length, sizeof carried);
    for (const std::uint32_t index : {5u, 6u, 9u}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(fw.firstPass[index].u.address, 0u);
        EXPECT_EQ(fw.firstPass[index].length, 0u);
        EXPECT_EQ(fw.firstPass[index].flags, 2u);
    }
}

TEST(PdInfo, FirmwareFailureAndPacketChecks)
{
    for (const std::uint16_t pass : {1, 2}) {
        FakeFirmware fw = openContract();
        fw.failFwStatusAtPass = pass;
        FakeDrive drive;
        Command cmd;
        std::memset(cmd.staticInfo, 0x5A, sizeof cmd.staticInfo);
        EXPECT_EQ(cmd.run(fw, drive), 0u);
        EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, 3u);
        EXPECT_EQ(cmd.packet().cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 0x0C);
        EXPECT_EQ(cmd.staticInfo[0], 0x5A); // nothing copied out
        EXPECT_EQ(get(cmd.frame + 16, 2), kPid);
        EXPECT_EQ(cmd.frame[18], 0);
        EXPECT_TRUE(drive.calls.empty());
    }
    struct Case {
        std::uint32_t buffers;
        bool frame;
        std::uint32_t status;
    };
    for (const Case &c : {Case{0, true, 0x1000000A}, Case{1, false, 0x10000014}, Case{1, true, 0x1000002E}}) {
        FakeFirmware fw;
        FakeDrive drive;
        Command cmd{c.buffers};
        if (!c.frame) {
            cmd.packet().databuf[0].length = 0;
        }
        EXPECT_EQ(cmd.run(fw, drive), c.status);
        EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, c.status);
        EXPECT_TRUE(fw.mailboxes.empty());
    }
}

TEST(PdInfo, ShortBitmapBufferAndInternalOutcome)
{
    FakeFirmware fw = openContract();
    FakeDrive drive;
    drive.status = 0xF0000003;
    Command cmd;
    cmd.packet().databuf[7].length = 20;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(cmd.state(7).length, 20u);
    EXPECT_EQ(cmd.staticBitmap[20], 0); // not written past the buffer's length
    const QX8_CMD_RSP &rsp = cmd.packet().cmdRsp;
    EXPECT_EQ(rsp.QXStatus, 0u);
    EXPECT_EQ(rsp.QXExtStat, 3u);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 1);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.dcmdStat.fwExtStatus[0], 0x35u + (10u << 16));
    // A failed INQUIRY marks the device type as unknown; the units stay unmarked.
    EXPECT_EQ(cmd.staticInfo[17], 0x1F);
    EXPECT_EQ(cmd.dynamicBitmap[33], 0);
}

TEST(PdInfo, SelfEncryptionAndReadingsThatSayNothing)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> discovery;
        std::uint8_t notSed;
        std::uint8_t sed, sedType, sedMark, typeMark;
        std::uint32_t extStat;
    };
    const Case cases[] = {
        {"enterprise then opal", discoveryWith({0x0100, 0x0203}), 0, 1, 2, 1, 0xFF, 0},
        {"ruby anywhere", discoveryWith({0x0304, 0x0203, 0x0100}), 0, 1, 3, 1, 0xFF, 0},
        {"locking not supported", discoveryWith({0x0203}, false), 0, 0, 0, 0, 0, 0},
        {"not self-encrypting", discoveryWith({}), 1, 0, 0, 1, 0xFF, 0},
    };
    for (const Case &c : cases) {
        FakeFirmware fw = openContract();
        FakeDrive drive;
        drive.discovery = c.discovery;
        drive.notSed = c.notSed;
        drive.temperature = 0xFF;
        drive.powerPageOffset = 252; // the power page starts past the answer
        Command cmd;
        EXPECT_EQ(cmd.run(fw, drive), 0u) << c.what;
        EXPECT_EQ(cmd.staticInfo[12] & 1, c.sed) << c.what;
        EXPECT_EQ(cmd.staticInfo[19], c.sedType) << c.what;
        EXPECT_EQ(cmd.staticBitmap[12] & 1, c.sedMark) << c.what;
        EXPECT_EQ(cmd.staticBitmap[19], c.typeMark) << c.what;
        EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, c.extStat) << c.what;
        EXPECT_EQ(cmd.staticBitmap[13] & 0x10, 0) << c.what;
        EXPECT_EQ(get(cmd.dynamicBitmap + 36, 2), 0u) << c.what;
    }
}
