// The allocation-unit answer over a scripted firmware and drive: modes, no units, the reduced answer,
// cut copies and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/state/ctrl.h"
#include "core/support/debug.h"
#include "devinfo/au_info.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace
{

using vh8test::bufferOf;
using vh8test::get;
using vh8test::put;

constexpr std::uint16_t kPid = 0x0024;

// Firmware: the drive command answers the records; the allocation-unit command the arrays.
struct FakeFirmware : vh8::Firmware {
    std::uint8_t units = 3;      // auCount, marked in the dynamic bitmap
    std::uint8_t infoStatus = 2; // header status of the information array: 2 HBA, 7 RAID
    std::uint16_t firmwareUnits = 0;
    std::uint8_t interfaceType = 1;
    std::uint16_t fwStatus = 0;
    std::uint32_t fwExt0 = 0;
    std::uint32_t sendStatus = 0;
    bool contractCoversUnits = true;
    std::uint8_t legacyByte30 = 0; // a reserved byte of the information array's element 0
    std::vector<std::string> passes;

    std::uint32_t send(QX8_LIB_CMD_PARAM &p) override
    {
        const std::uint8_t *frame = bufferOf(p, 0);
        const auto opcode = static_cast<std::uint32_t>(get(frame + 8, 4));
        const auto pid = static_cast<std::uint16_t>(get(frame + 16, 2));
        passes.push_back((opcode == 0x02010000 ? "PD " : "AU ") + std::to_string(pid));
        if (sendStatus != 0) {
            return sendStatus;
        }
        if (fwStatus != 0) {
            p.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus = fwStatus;
            p.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwExtStatus[0] = fwExt0;
            return 0;
        }
        if (opcode == 0x02010000) {
            if (pid != 0xFFFF) {
                std::uint8_t *info = bufferOf(p, 2);
                info[24] = interfaceType;
                bufferOf(p, 4)[33] = units;
            } else {
                bufferOf(p, 8)[33] = contractCoversUnits ? 0xFF : 0; // the contract covers the unit count
            }
            return 0;
        }
        std::uint8_t *infos = bufferOf(p, 3);
        std::uint8_t *bitmaps = bufferOf(p, 8);
        if (pid == 0xFFFF) {
            bitmaps[0] = 2 | (7 << 3);
            bitmaps[8 + 24] = 1;    // changeable write cache
            bitmaps[8 + 52] = 0x2F; // type, formatted, default write cache
            std::memset(bitmaps + 8 + 56, 0xFF, 8);
            std::memset(bitmaps + 8 + 44, 0xFF, 3);
            put(bitmaps + 8 + 72, 0xFFFF, 2);
            return 0;
        }
        infos[0] = static_cast<std::uint8_t>(2 | (infoStatus << 3));
        infos[8 + 30] = legacyByte30;
        put(infos + 2, firmwareUnits, 2);
        bitmaps[0] = 2 | (2 << 3); // populated array not provided
        for (std::size_t i = 0; i < firmwareUnits; ++i) {
            put(bufferOf(p, 2) + 8 + 16 * i, kPid, 2);
            infos[8 + 88 * i + 47] = 9; // reduced-information type
        }
        return 0;
    }
};

struct FakeDrive : vh8::Drive {
    std::size_t luns = 3;
    std::vector<std::string> calls;
    std::vector<std::uint16_t> pids;
    std::uint8_t type = 1;
    std::size_t laterLuns = 0;          // when set, what REPORT LUNS answers from its second call on
    std::uint32_t reportLunsStatus = 0; // the outcome of every REPORT LUNS
    std::uint64_t unreadableLun = 0xFF; // the LUN whose READ CAPACITY ends with an internal outcome
    int reports = 0;

    void note(std::uint16_t pid, const std::string &c)
    {
        pids.push_back(pid);
        calls.push_back(c);
    }
    std::uint32_t interfaceType(std::uint16_t pid, std::uint8_t &t, QX8_CMD_RSP &) override
    {
        note(pid, "TYPE");
        t = type;
        return 0;
    }
    std::uint32_t readCapacity(std::uint16_t pid, std::uint64_t lun, vh8::Capacity &c, std::uint8_t *,
                               QX8_CMD_RSP *) override
    {
        note(pid, "RC " + std::to_string(lun >> 8));
        if ((lun >> 8) == unreadableLun) {
            return 0xF0000002;
        }
        c = vh8::Capacity{1000 + (lun >> 8), 4096, 0, 0, 0};
        return 0;
    }
    std::uint32_t modeSense(std::uint16_t pid, std::uint8_t, std::uint8_t, std::uint8_t, vh8::MutableBytes,
                            std::uint64_t) override
    {
        note(pid, "MS");
        return 0;
    }
    std::uint32_t reportLuns(std::uint16_t pid, vh8::MutableBytes b, std::uint16_t &count, QX8_CMD_RSP *) override
    {
        note(pid, "RL " + std::to_string(b.size()));
        const std::size_t n = ++reports > 1 && laterLuns != 0 ? laterLuns : luns;
        b[3] = static_cast<std::uint8_t>(8 * n);
        for (std::size_t k = 0; k < n && 8 * (k + 2) <= b.size(); ++k) {
            b[8 * (k + 1) + 1] = static_cast<std::uint8_t>(k);
        }
        count = reportLunsStatus == 0 ? static_cast<std::uint16_t>(n) : 0;
        return reportLunsStatus;
    }
    std::uint32_t inquiry(std::uint16_t pid, std::uint8_t, std::uint64_t, vh8::MutableBytes b) override
    {
        note(pid, "INQ");
        b[4] = 31;
        return 0;
    }
    std::uint32_t logSense(std::uint16_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t securityDiscovery(std::uint16_t, vh8::MutableBytes, std::uint8_t &) override { return 1; }
    std::uint32_t ataIdentify(std::uint16_t pid, std::uint64_t, vh8::MutableBytes) override
    {
        note(pid, "ATA");
        return 0;
    }
    std::uint32_t nvmeIdentify(std::uint16_t pid, std::uint32_t, vh8::MutableBytes) override
    {
        note(pid, "NVME");
        return 0;
    }
};

struct Command {
    explicit Command(std::uint32_t buffers = 10, std::size_t units = 4) : raw(QX8_LIB_CMD_PARAM_SIZE(10) / 8 + 1)
    {
        refs.resize(8 + 16 * units);
        infos.resize(8 + 88 * units);
        bitmaps.resize(8 + 88 * units);
        packet().numDataBufElements = buffers;
        put(frame + 4, 48, 4);
        frame[0] = 1;
        put(frame + 8, ZR8_DCMD_PD_AU_INFO_GET, 4);
        put(frame + 16, kPid, 2);
        attach(0, frame, sizeof frame, 1);
        attach(2, refs.data(), static_cast<std::uint32_t>(refs.size()), 2);
        attach(3, infos.data(), static_cast<std::uint32_t>(infos.size()), 2);
        attach(8, bitmaps.data(), static_cast<std::uint32_t>(bitmaps.size()), 2);
    }
    QX8_LIB_CMD_PARAM &packet() { return *reinterpret_cast<QX8_LIB_CMD_PARAM *>(raw.data()); }
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags)
    {
        packet().databuf[i].u.address = reinterpret_cast<std::uintptr_t>(data);
        packet().databuf[i].length = length;
        packet().databuf[i].flags = flags;
    }
    std::uint32_t run(FakeFirmware &fw, FakeDrive &d) { return vh8::answerPdAuInfo(packet(), fw, d); }
    const QX8_DATA_BUF_STATUS &state(std::uint32_t i) { return packet().cmdRsp.dataBufStatus.dataBuffer[i]; }
    std::uint64_t info(std::size_t i, std::size_t at, int w) { return get(infos.data() + 8 + 88 * i + at, w); }
    std::uint64_t mark(std::size_t i, std::size_t at, int w) { return get(bitmaps.data() + 8 + 88 * i + at, w); }

    std::vector<std::uint64_t> raw;
    std::uint8_t frame[48] = {};
    std::vector<std::uint8_t> refs, infos, bitmaps;
};

} // namespace

TEST(AuInfo, HostBusAdapterModeAnswersFromTheDrive)
{
    FakeFirmware fw;
    FakeDrive drive;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(fw.passes, (std::vector<std::string>{"PD 36", "PD 65535", "AU 36"}));
    EXPECT_EQ(get(cmd.frame + 16, 2), kPid);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(get(cmd.refs.data() + 8 + 16 * i, 2), kPid);
        EXPECT_EQ(get(cmd.refs.data() + 8 + 16 * i + 8, 8), std::uint64_t{i} << 8);
        EXPECT_EQ(cmd.info(i, 56, 8), 1000 + i);
        EXPECT_EQ(cmd.info(i, 72, 2), 3u);
        EXPECT_EQ(cmd.mark(i, 56, 8), 0xFFFFFFFFFFFFFFFFULL);
    }
    EXPECT_EQ(get(cmd.infos.data() + 4, 2), 3u);
    for (const std::uint16_t pid : drive.pids) {
        EXPECT_EQ(pid, kPid);
    }
    EXPECT_EQ(cmd.state(0).status, 7u);
    EXPECT_EQ(cmd.state(1).status, 2u);
    EXPECT_EQ(cmd.state(2).status, 7u);
    EXPECT_EQ(cmd.state(2).length, 8u + 16 * 3); // the arrays are sized for the drive's units
    EXPECT_EQ(cmd.state(5).status, 2u);          // no buffer 4: the per-unit data are not used
    EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, 0u);
}

TEST(AuInfo, RaidModeRepeatsTheContractForEveryUnit)
{
    FakeFirmware fw;
    fw.infoStatus = 7;
    fw.firmwareUnits = 3;
    FakeDrive drive;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    ASSERT_EQ(fw.passes.size(), 4u);
    EXPECT_EQ(fw.passes[3], "AU 65535");
    // Only the current write cache was left open, for each unit.
    EXPECT_EQ(std::count(drive.calls.begin(), drive.calls.end(), "MS"), 3);
    EXPECT_EQ(std::count(drive.calls.begin(), drive.calls.end(), "RC 0"), 0);
    // The populated array came without data: the contract took its place, for all three units.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cmd.mark(i, 56, 8), 0xFFFFFFFFFFFFFFFFULL) << i;
    }
}

TEST(AuInfo, NoUnitsAndCutCopies)
{
    FakeFirmware fw;
    fw.units = 0;
    FakeDrive drive;
    drive.luns = 0;
    Command none;
    EXPECT_EQ(none.run(fw, drive), 0u);
    EXPECT_EQ(none.refs[0], 2 | (7 << 3));
    EXPECT_EQ(get(none.refs.data() + 6, 2), 16u);
    EXPECT_EQ(get(none.infos.data() + 6, 2), 88u);
    EXPECT_EQ(get(none.bitmaps.data() + 4, 2), 0u);
    EXPECT_EQ(none.state(3).status, 7u);
    EXPECT_EQ(none.state(3).length, 0u);
    EXPECT_EQ(none.state(9).status, 2u);

    FakeFirmware three;
    FakeDrive drive3;
    Command cut;
    cut.packet().databuf[3].length = 8 + 88 + 50; // one whole element and part of another
    cut.packet().databuf[8].length = 5;           // not even a header
    EXPECT_EQ(cut.run(three, drive3), 0u);
    EXPECT_EQ(get(cut.infos.data() + 2, 2), 3u);
    EXPECT_EQ(get(cut.infos.data() + 4, 2), 1u);
    EXPECT_EQ(cut.state(3).length, 8u + 88 + 50);
    EXPECT_EQ(cut.state(8).status, 1u);
    EXPECT_EQ(cut.state(8).length, 0u);
    EXPECT_EQ(cut.bitmaps[0], 0);
}

TEST(AuInfo, ReducedAnswerForADriveTheFirmwareDeclines)
{
    gQX8System.whoInit = 2;
    FakeFirmware fw;
    fw.fwStatus = 11;
    fw.fwExt0 = 0x34;
    FakeDrive drive;
    drive.type = 3;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(fw.passes.size(), 1u);
    EXPECT_EQ(drive.calls, (std::vector<std::string>{"TYPE", "RL 16", "RL 32", "RC 0", "RC 1", "RC 2"}));
    EXPECT_EQ(get(cmd.refs.data() + 4, 2), 3u);
    EXPECT_EQ(get(cmd.refs.data() + 8 + 16 + 4, 4), 2u); // namespace of LUN 1
    EXPECT_EQ(cmd.info(2, 56, 8), 1002u);
    EXPECT_EQ(cmd.info(2, 44, 2), 4096u);
    EXPECT_EQ(cmd.info(2, 75, 1), 3u);
    EXPECT_EQ(cmd.mark(2, 44, 2), 0xFFFFu);
    EXPECT_EQ(cmd.mark(2, 75, 1), 0xFFu);
    EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, 0u);

    // A drive whose page gives no interface type leaves the field unmarked.
    FakeDrive untyped;
    untyped.type = 0;
    Command none;
    EXPECT_EQ(none.run(fw, untyped), 0u);
    EXPECT_EQ(none.info(0, 56, 8), 1000u);
    EXPECT_EQ(none.mark(0, 75, 1), 0u);

    // The same firmware status from a library initialised otherwise is only a failure, told by the
    // response block that the failed pass handed over.
    gQX8System.whoInit = 1;
    FakeDrive other;
    Command plain;
    EXPECT_EQ(plain.run(fw, other), 0u);
    EXPECT_EQ(plain.packet().cmdRsp.QXExtStat, 0u);
    EXPECT_EQ(plain.packet().cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 11u);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(plain.refs[0], 0);
}

TEST(AuInfo, FailuresAndPacketChecks)
{
    FakeFirmware fw;
    fw.sendStatus = 0x10040008; // a transport failure is the answer's status
    FakeDrive drive;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0x10040008u);
    EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, 0x10040008u);
    EXPECT_TRUE(drive.calls.empty());
    for (const auto &[buffers, status] : {std::pair{0u, 0x1000000Au}, std::pair{3u, 0x1000002Eu}}) {
        FakeFirmware f;
        Command c{buffers};
        EXPECT_EQ(c.run(f, drive), status);
        EXPECT_TRUE(f.passes.empty());
    }
    Command noFrame;
    noFrame.packet().databuf[0].u.address = 0;
    FakeFirmware f;
    EXPECT_EQ(noFrame.run(f, drive), 0x10000014u);
    EXPECT_EQ(getPdAUInfo(nullptr), 0x1000000Au);
}

// A null packet is refused after the entry line, so a reader of the log sees which call refused it.
TEST(AuInfo, NullPacketLogsItsEntryFirst)
{
    bool created = false;
    ASSERT_EQ(vh8::createDebugMutex(created), 0u);
    std::string log;
    {
        const vh8test::LogCapture capture;
        EXPECT_EQ(getPdAUInfo(nullptr), 0x1000000Au);
        log = capture.text();
    }
    const std::size_t entry = log.find("getPdAUInfo: Entry");
    const std::size_t refused = log.find("getPdAUInfo: plcp is NULL");
    ASSERT_NE(entry, std::string::npos) << log;
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_LT(entry, refused);
}

TEST(AuInfo, ContractRequest)
{
    FakeFirmware fw;
    fw.legacyByte30 = 0x5A;
    FakeDrive drive;
    Command cmd;
    cmd.frame[18] = 4;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(fw.passes, (std::vector<std::string>{"AU 36"}));
    EXPECT_TRUE(drive.calls.empty());
    // No contract given (legacy array not provided): every field is covered for the one unit.
    EXPECT_EQ(get(cmd.bitmaps.data() + 4, 2), 1u);
    EXPECT_EQ(cmd.mark(0, 56, 8), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(cmd.mark(0, 74, 1), 0xFFu);
    EXPECT_EQ(cmd.mark(0, 30, 1), 0x5Au);         // marks are added to the element the firmware gave
    EXPECT_EQ(cmd.info(0, 0, 1), 1u | (7u << 3)); // the legacy element gets its header too
    EXPECT_EQ(cmd.info(0, 4, 4), 88u);
    EXPECT_EQ(cmd.frame[18], 4);
}

TEST(AuInfo, ElementSizesFromBufferFour)
{
    // Buffer 4 holds the INQUIRY element size but is too short for the identify one.
    FakeFirmware fw;
    FakeDrive drive;
    Command cmd;
    std::uint8_t sizes[12] = {};
    put(sizes + 8, 48, 4);
    std::vector<std::uint8_t> inquiry(8 + 3 * 48);
    std::vector<std::uint8_t> identify(8 + 3 * 48);
    inquiry[0] = identify[0] = 2 | (2 << 3); // left to the library
    cmd.attach(4, sizes, sizeof sizes, 2);
    cmd.attach(5, inquiry.data(), static_cast<std::uint32_t>(inquiry.size()), 2);
    cmd.attach(6, identify.data(), static_cast<std::uint32_t>(identify.size()), 2);
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(cmd.state(5).status, 7u);
    EXPECT_EQ(get(inquiry.data() + 4, 2), 3u);
    EXPECT_EQ(get(inquiry.data() + 8 + 4, 4), 36u + 8u);
    EXPECT_EQ(cmd.state(6).status, 2u);
    EXPECT_EQ(cmd.state(6).length, 0u);
    EXPECT_EQ(identify[0], 2 | (2 << 3)); // not written
}

TEST(AuInfo, UnitCountWhenReportLunsFails)
{
    struct Case {
        std::uint32_t status;
        std::uint32_t result;
        std::uint32_t extStat;
    };
    for (const Case &c : {Case{0x10040008, 0x10040008, 0}, Case{0xF0000004, 0, 3}}) {
        struct Failing : FakeDrive {
            std::uint32_t status = 0;
            std::uint32_t reportLuns(std::uint16_t pid, vh8::MutableBytes b, std::uint16_t &count,
                                     QX8_CMD_RSP *) override
            {
                FakeDrive::reportLuns(pid, b, count, nullptr);
                return status;
            }
        } drive;
        drive.status = c.status;
        FakeFirmware fw;
        fw.contractCoversUnits = false; // the count is the library's to learn
        Command cmd;
        EXPECT_EQ(cmd.run(fw, drive), c.result) << std::hex << c.status;
        EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, c.extStat) << std::hex << c.status;
    }
}

TEST(AuInfo, UnitCountsStopAt255)
{
    // A drive reporting 1,000 LUNs: lists, work arrays and commands are bounded by 255 units, on both
    // the full and the reduced road.
    struct Case {
        const char *road;
        std::uint16_t fwStatus;
    };
    for (const Case &c : {Case{"host bus adapter", 0}, Case{"reduced", 11}}) {
        gQX8System.whoInit = 2;
        FakeFirmware fw;
        fw.contractCoversUnits = false;
        fw.fwStatus = c.fwStatus;
        fw.fwExt0 = 0x34;
        FakeDrive drive;
        drive.luns = 1000;
        Command cmd;
        EXPECT_EQ(cmd.run(fw, drive), 0u) << c.road;
        std::size_t reads = 0;
        for (const std::string &call : drive.calls) {
            reads += call.rfind("RC ", 0) == 0 ? 1 : 0;
            if (call.rfind("RL ", 0) == 0) {
                EXPECT_LE(std::stoul(call.substr(3)), 8u * 256) << c.road;
            }
        }
        EXPECT_EQ(reads, 255u) << c.road;
        EXPECT_EQ(get(cmd.refs.data() + 2, 2), 255u) << c.road;
    }
}

TEST(AuInfo, ReducedAnswerLeavesDeviceIdsAlone)
{
    // With buffer 4 the INQUIRY and identify buffers are filled, buffer 7 is not; without it, buffers 5
    // to 7 keep their headers and 5 and 6 read as not used.
    for (const bool sizesGiven : {true, false}) {
        gQX8System.whoInit = 2;
        FakeFirmware fw;
        fw.fwStatus = 11;
        fw.fwExt0 = 0x34;
        FakeDrive drive;
        Command cmd;
        std::uint8_t sizes[20] = {};
        put(sizes + 8, 48, 4);
        put(sizes + 12, 48, 4);
        put(sizes + 16, 48, 4);
        std::vector<std::uint8_t> inquiry(8 + 3 * 48), identify(8 + 3 * 48), deviceIds(8 + 3 * 48);
        inquiry[0] = identify[0] = deviceIds[0] = 2 | (5 << 3);
        if (sizesGiven) {
            cmd.attach(4, sizes, sizeof sizes, 2);
        }
        cmd.attach(5, inquiry.data(), static_cast<std::uint32_t>(inquiry.size()), 2);
        cmd.attach(6, identify.data(), static_cast<std::uint32_t>(identify.size()), 2);
        cmd.attach(7, deviceIds.data(), static_cast<std::uint32_t>(deviceIds.size()), 2);
        const std::vector<std::uint8_t> untouched = deviceIds;
        EXPECT_EQ(cmd.run(fw, drive), 0u);
        EXPECT_EQ(deviceIds, untouched) << sizesGiven;
        EXPECT_EQ(cmd.state(7).status, 0u) << sizesGiven;
        if (sizesGiven) {
            EXPECT_EQ(cmd.state(5).status, 7u);
            EXPECT_EQ(get(inquiry.data() + 4, 2), 3u);
        } else {
            for (const std::uint32_t i : {5u, 6u}) {
                EXPECT_EQ(cmd.state(i).status, 2u) << i;
                EXPECT_EQ(cmd.state(i).length, 0u) << i;
            }
            EXPECT_EQ(inquiry[0], 2 | (5 << 3));
            EXPECT_EQ(identify[0], 2 | (5 << 3));
        }
    }
}

TEST(AuInfo, OtherModeStillFillsFromTheFirmwareUnits)
{
    // An information array of neither host-bus-adapter nor RAID status is completed like a RAID one,
    // only without the contract pass.
    FakeFirmware fw;
    fw.infoStatus = 5;
    fw.firmwareUnits = 3;
    FakeDrive drive;
    Command cmd;
    EXPECT_EQ(cmd.run(fw, drive), 0u);
    EXPECT_EQ(fw.passes, (std::vector<std::string>{"PD 36", "PD 65535", "AU 36"}));
    EXPECT_EQ(cmd.infos[0], 2 | (7 << 3));
    EXPECT_EQ(get(cmd.infos.data() + 4, 2), 3u);
}

// The reduced answer: a second REPORT LUNS that lists more LUNs than the first sized its list for is
// taken only as far as that list; a drive command that ends with an internal outcome is reported in
// the status record, with or without units.
TEST(AuInfo, ReducedAnswerBoundsAndOutcomes)
{
    gQX8System.whoInit = 2;
    FakeFirmware fw;
    fw.fwStatus = 11;
    fw.fwExt0 = 0x34;
    {
        FakeDrive drive;
        drive.luns = 2;
        drive.laterLuns = 5;
        Command cmd;
        EXPECT_EQ(cmd.run(fw, drive), 0u);
        EXPECT_EQ(drive.calls, (std::vector<std::string>{"TYPE", "RL 16", "RL 24", "RC 0", "RC 1"}));
        EXPECT_EQ(get(cmd.refs.data() + 2, 2), 2u);
        EXPECT_EQ(get(cmd.refs.data() + 4, 2), 2u);
        EXPECT_EQ(cmd.packet().cmdRsp.QXExtStat, 0u);
    }
    struct Case {
        const char *what;
        std::uint64_t unreadableLun;
        std::uint32_t reportLunsStatus;
    };
    for (const Case &c : {Case{"a LUN without capacity", 1, 0}, Case{"no LUN listed", 0xFF, 0xF0000003}}) {
        FakeDrive drive;
        drive.unreadableLun = c.unreadableLun;
        drive.reportLunsStatus = c.reportLunsStatus;
        Command cmd;
        (void)cmd.run(fw, drive);
        const QX8_CMD_RSP &rsp = cmd.packet().cmdRsp;
        EXPECT_EQ(rsp.QXExtStat, 3u) << c.what;
        EXPECT_EQ(rsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 1u) << c.what;
    }
}
