// Capture settings and trace capture against a trace core in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "analyzer/settings.h"
#include "core/state/nurv_block.h"
#include "fake_core.h"

namespace
{

using vh8test::FakeCore;
using vh8test::W;

NURV_COMMAND command(std::uint32_t pid = 0)
{
    NURV_COMMAND c{};
    c.DID = 4;
    c.PID = pid;
    return c;
}

// Page 2 with two cores; entry bytes 2 and 3 of core i are 0x20 + i and 0x30 + i.
std::vector<std::uint8_t> page2(std::uint16_t cores = 2)
{
    std::vector<std::uint8_t> page(8 + 32 * cores);
    page[0] = 2;
    page[2] = static_cast<std::uint8_t>(page.size());
    page[4] = static_cast<std::uint8_t>(cores);
    for (std::uint16_t i = 0; i < cores; ++i) {
        page[8 + 32 * i + 2] = static_cast<std::uint8_t>(0x20 + i);
        page[8 + 32 * i + 3] = static_cast<std::uint8_t>(0x30 + i);
    }
    return page;
}

TEST(CaptureGet, FillsTheRecordFromRegistersAndPage2)
{
    FakeCore core;
    core.page2 = page2();
    core.regs[0x08] = (1u << 12) | (1u << 9) | (1u << 0);
    core.regs[0x04] = (1u << 2) | (1u << 4);
    core.regs[0x0C] = 0xC5554321; // both limits on
    core.regs[0x204] = 0x204204;
    core.regs[0x170] = 0x3FFFFFFF; // exponent 3
    core.regs[0x160] = 0x160;
    core.regs[0x164] = 0x164;
    core.regs[0x150] = 0x150;
    core.regs[0x154] = 0x154;
    core.regs[0x158] = 0xFFFF;
    core.regs[0x18] = 0x18181818;
    core.regs[0x00] = 1;
    NURV_COMMAND_STATUS status{};
    NURV_CAPTURE_SETTINGS out{};
    ASSERT_EQ(vh8::nurv::captureGetSettings(core, command(1), status, out), 0u);
    std::uint8_t raw[116];
    std::memcpy(raw, &out, sizeof raw);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(out.Header.Size, 116u);
    EXPECT_EQ(out.PID, 1u);
    EXPECT_EQ(out.CurrentCaptureMode, 0x2u); // mode field 1 on an odd core
    EXPECT_EQ(out.LimitEnables, 3u);
    EXPECT_EQ(out.LimitA, 0x555u);
    EXPECT_EQ(out.LimitB, 0x4321u);
    EXPECT_EQ(out.Word44, 0x204204u);
    EXPECT_EQ(out.Word48, 0x18181818u);
    EXPECT_EQ(out.Value52, 0x0000016400000160ull);
    EXPECT_EQ(out.Value60, 0x0000015400000150ull);
    EXPECT_EQ(out.Word68, 0x7FFu);
    EXPECT_EQ(out.Word72, 1u);
    EXPECT_EQ(out.Word76, 0x7FFFFFu);
    EXPECT_EQ(out.Word80, 8u);
    EXPECT_EQ(raw[92], 16);
    EXPECT_EQ(raw[93], 0x21);
    EXPECT_EQ(raw[94], 0x31);
    EXPECT_EQ(raw[100], 3);
    EXPECT_EQ(raw[102], 3);
    const std::vector<std::uint32_t> order{0x08,  0x04,  0x0C,  0x204, 0x170, 0x160, 0x164,
                                           0x150, 0x154, 0x158, 0x18,  0x00,  0x08};
    EXPECT_EQ(core.reads(), order);
}

TEST(CaptureGet, ModeFromRegisters)
{
    struct Case {
        std::uint32_t control;
        std::uint32_t mode;
        std::uint32_t pid;
        std::uint32_t expected;
    };
    for (const Case c :
         {Case{1, 2u << 12, 0, 0x1}, Case{1, 1u << 12, 0, 0x4}, Case{1, 1u << 12, 1, 0x2}, Case{1, 1u << 5, 0, 0x8},
          Case{1, 0, 0, 0x10}, Case{0, 0, 0, 0x40}, Case{0, 2u << 12, 0, 0x41}}) {
        FakeCore core;
        core.page2 = page2();
        core.regs[0x00] = c.control;
        core.regs[0x08] = c.mode;
        NURV_COMMAND_STATUS status{};
        NURV_CAPTURE_SETTINGS out{};
        ASSERT_EQ(vh8::nurv::captureGetSettings(core, command(c.pid), status, out), 0u);
        EXPECT_EQ(out.CurrentCaptureMode, c.expected) << std::hex << c.mode;
    }
}

TEST(CaptureGet, RefusesWhatTheRecordCannotHold)
{
    struct Case {
        const char *what;
        std::uint32_t pid;
        std::uint32_t page2Status;
        std::uint32_t mode;
        std::uint32_t status;
    };
    for (const Case c : {Case{"mode field 3", 0, 0, 3u << 12, 0x10000000},
                         Case{"failed page", 0, 0x4000000B, 0, 0x10000000}, Case{"core beyond page 2", 2, 0, 0, 2}}) {
        FakeCore core;
        core.page2 = page2();
        core.page2Status = c.page2Status;
        core.regs[0x08] = c.mode;
        NURV_COMMAND_STATUS status{};
        NURV_CAPTURE_SETTINGS out{};
        EXPECT_EQ(vh8::nurv::captureGetSettings(core, command(c.pid), status, out), 0x4000000Bu) << c.what;
        EXPECT_EQ(status.Status, c.status) << c.what;
    }
}

struct SetResult {
    FakeCore core;
    std::uint32_t result = 0;
    NURV_COMMAND_STATUS status{};
    bool controlWritten = false;
};

void runSet(SetResult &run, const NURV_CAPTURE_SETTINGS &in, std::uint32_t pid = 0)
{
    run.result = vh8::nurv::captureSetSettings(run.core, command(pid), in, run.status, run.controlWritten);
}

TEST(CaptureSet, AppliesModeAndSwitchesTheCoreOn)
{
    SetResult run;
    run.core.regs[0x08] = 0xFFFFFFFF;
    run.core.regs[0x00] = 0x2;
    run.core.regs[0x04] = 0x80000000;
    NURV_CAPTURE_SETTINGS in{};
    in.PID = 0;
    in.CurrentCaptureMode = 0x80000004; // mode bit 2 on an even core: field 1
    in.LimitEnables = 0x80000003;
    in.LimitA = 0xFFFF;
    in.LimitB = 0x12345;
    in.Word48 = 0x48;
    in.Word72 = 0x100;
    in.Word76 = 0x81234567;
    in.Word80 = 0x20; // exponent 5
    in.Word98 = 0x9898;
    in.Byte102 = 0x4; // bit 0 of 0x08 cleared, bits 2 and 4 cleared
    in.Byte103 = 0x80;
    runSet(run, in);
    ASSERT_EQ(run.result, 0u);
    EXPECT_TRUE(run.controlWritten);
    const std::vector<vh8test::Access> expected{
        W(0x00, 0x10003),    W(0x08, 0xFFF0D5CA), // exponent 5 in bits 8-11, bits 16-19 and 5 clear, mode field 1
        W(0x0C, 0xC7FF2345), W(0x2C, 0x100),      W(0x18, 0x48), W(0x170, 0x51234567), W(0x80, 0x9898),
    };
    EXPECT_EQ(run.core.writes(), expected);
    EXPECT_EQ(run.core.reads(), (std::vector<std::uint32_t>{0x08, 0x00, 0x04}));
}

TEST(CaptureSet, RefusedModesWriteNothing)
{
    for (const std::uint32_t mode : {0x80000005u, 0x80000000u, 0x80000020u, 0x80000002u}) {
        SetResult run;
        NURV_CAPTURE_SETTINGS in{};
        in.CurrentCaptureMode = mode; // two modes, none, the removed one, mode 1 on an even core
        runSet(run, in);
        EXPECT_EQ(run.result, 0x4000000Bu) << std::hex << mode;
        EXPECT_EQ(run.status.Status, 2u);
        EXPECT_EQ(run.status.ExtStatus, 0u);
        EXPECT_TRUE(run.core.writes().empty());
    }
}

TEST(CaptureSet, InactiveSwitchesOffWithoutPolling)
{
    SetResult run;
    run.core.regs[0x00] = 0x10003;
    NURV_CAPTURE_SETTINGS in{};
    in.CurrentCaptureMode = 0x80000040;
    runSet(run, in);
    ASSERT_EQ(run.result, 0u);
    EXPECT_EQ(run.core.written(0x00), 0x10002u);
    EXPECT_EQ(run.core.reads(), (std::vector<std::uint32_t>{0x08, 0x00}));
}

TEST(CaptureSet, WithoutApplyModeBitsStayAndTheCoreIsUntouched)
{
    SetResult run;
    run.core.regs[0x08] = 0x000F3F20; // bits 5, 12-13 and 16-19 set
    NURV_CAPTURE_SETTINGS in{};
    in.CurrentCaptureMode = 0x00000001;
    in.Word80 = 0x80000000; // no bit among 0-30: exponent 31, 15 in four bits
    in.LimitA = 0x7FF;
    runSet(run, in);
    ASSERT_EQ(run.result, 0u);
    EXPECT_FALSE(run.controlWritten);
    EXPECT_FALSE(run.core.wasWritten(0x00));
    EXPECT_EQ(run.core.written(0x08), 0x00003F20u);
    EXPECT_EQ(run.core.written(0x0C), 0u);
    EXPECT_EQ(run.core.written(0x2C), 0xFFFFFu);
    EXPECT_FALSE(run.core.wasWritten(0x170));
}

TEST(CaptureSet, RamInitialisationPollRunsOut)
{
    SetResult run;
    NURV_CAPTURE_SETTINGS in{};
    in.CurrentCaptureMode = 0x80000001;
    runSet(run, in);
    EXPECT_EQ(run.result, 0x4000000Bu);
    EXPECT_EQ(run.status.Status, 0x10000000u);
    EXPECT_TRUE(run.controlWritten);
    EXPECT_EQ(run.core.reads().size(), 2u + 1000u);
    EXPECT_EQ(run.core.writes().size(), 1u);
}

TEST(CaptureSet, AFailedAccessEndsTheCommand)
{
    for (const int at : {0, 1, 2, 3, 4, 6}) {
        SetResult run;
        run.core.regs[0x04] = 0x80000000;
        run.core.failAt = at;
        NURV_CAPTURE_SETTINGS in{};
        in.CurrentCaptureMode = 0x80000001;
        runSet(run, in);
        EXPECT_EQ(run.result, 0x4000000Bu) << at;
        EXPECT_EQ(run.core.log.size(), static_cast<std::size_t>(at));
    }
}

class Capture : public ::testing::Test
{
protected:
    void TearDown() override { releaseNurvCaptureStore(target); }
    NURV_TARGET target{};
    FakeCore core;
};

TEST_F(Capture, RecordCountFromTheTraceCount)
{
    struct Case {
        std::uint32_t count;
        std::uint32_t records;
        std::uint32_t requests;
    };
    for (const Case c : {Case{0x80000000, 2048, 31}, Case{0x80000123, 2048, 31}, Case{5, 4, 1}, Case{1, 16, 1},
                         Case{0, 16, 1}, Case{0x7FF, 2046, 31}, Case{70, 69, 2}}) {
        core = FakeCore{};
        core.regs[0x28] = c.count;
        NURV_COMMAND_STATUS status{};
        ASSERT_EQ(vh8::nurv::performTraceCapture(core, target, command(1), status), 0u);
        EXPECT_EQ(target.TotalCounts, c.records) << std::hex << c.count;
        EXPECT_EQ(target.TotalReadCounts, c.records);
        EXPECT_EQ(core.traceRequests, c.requests);
        EXPECT_EQ(target.CapturedPID, 1u);
        // The last request asks for the records that remain.
        const std::uint32_t last = c.records - 68 * (c.requests - 1);
        EXPECT_EQ(core.lastTraceFirst, 68 * (c.requests - 1));
        EXPECT_EQ(core.lastTraceLength, 72 * last);
        std::uint32_t lastIndex = 0;
        std::memcpy(&lastIndex, target.TraceBuffer.PtrTrace0Data + 72 * (c.records - 1), 4);
        EXPECT_EQ(lastIndex, c.records - 1);
        EXPECT_EQ(target.captureHeader[199], 0xEE);
        EXPECT_EQ(target.captureHeader[200], 0);
    }
}

TEST_F(Capture, AShortResponseFailsAndReleasesTheStore)
{
    core.regs[0x28] = 5;
    core.recordsShort = 1;
    NURV_COMMAND_STATUS status{};
    EXPECT_EQ(vh8::nurv::performTraceCapture(core, target, command(), status), 0x4000000Bu);
    EXPECT_EQ(status.Status, 0x10000000u);
    EXPECT_EQ(target.TraceBuffer.PtrTrace0Data, nullptr);
}

// Retrieves into `out` with the given slice; ReceiveBuffLen starts at out's size.
std::uint32_t retrieve(FakeCore &core, NURV_TARGET &target, std::vector<std::uint8_t> &out, std::uint32_t p0,
                       std::uint32_t p1, NURV_COMMAND_STATUS &status, std::uint32_t pid = 0,
                       std::uint32_t *receiveLength = nullptr)
{
    NURV_COMMAND c = command(pid);
    c.ReceiveBuffAddr = reinterpret_cast<std::uintptr_t>(out.data());
    c.ReceiveBuffLen = static_cast<std::uint32_t>(out.size());
    c.Parameter[0] = p0;
    c.Parameter[1] = p1;
    const std::uint32_t result = vh8::nurv::retrieveCapture(core, target, c, status);
    if (receiveLength != nullptr) {
        *receiveLength = c.ReceiveBuffLen;
    }
    return result;
}

TEST_F(Capture, WholeBufferAndSlices)
{
    core.regs[0x00] = 1;
    core.regs[0x28] = 5; // 4 records: a buffer of 216 + 288 bytes
    std::vector<std::uint8_t> out(1000, 0xAA);
    NURV_COMMAND_STATUS status{};
    std::uint32_t length = 0;
    ASSERT_EQ(retrieve(core, target, out, 0, 0, status, 0, &length), 0u);
    EXPECT_EQ(length, 504u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[4], 0xF8); // size 504
    EXPECT_EQ(out[5], 0x01);
    EXPECT_EQ(out[8], 4); // DID
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(out[216], 0); // record 0
    EXPECT_EQ(out[216 + 72], 1);
    EXPECT_EQ(out[504], 0xAA);

    // The first record alone, from the store.
    std::vector<std::uint8_t> slice(72);
    ASSERT_EQ(retrieve(core, target, slice, 216, 72, status, 0, &length), 0u);
    EXPECT_EQ(slice[0], 0);
    EXPECT_EQ(slice[4], 1);
    EXPECT_EQ(length, 72u);
    EXPECT_EQ(core.traceRequests, 1u);

    // The last slice of the capture is served from the store, not from a new capture.
    core.traceRun = 2;
    std::vector<std::uint8_t> tail(72);
    ASSERT_EQ(retrieve(core, target, tail, 432, 72, status), 0u);
    EXPECT_EQ(tail[0], 3);
    EXPECT_EQ(tail[4], 1);
    EXPECT_EQ(core.traceRequests, 1u);
}

TEST_F(Capture, BadSlicesAreInvalid)
{
    core.regs[0x00] = 1;
    core.regs[0x28] = 5;
    std::vector<std::uint8_t> first(504);
    NURV_COMMAND_STATUS status{};
    ASSERT_EQ(retrieve(core, target, first, 0, 0, status), 0u);
    struct Case {
        const char *what;
        std::uint32_t p0;
        std::uint32_t p1;
        std::size_t room;
    };
    for (const Case c :
         {Case{"longer than the receive buffer", 0, 100, 99}, Case{"rest longer than the receive buffer", 8, 0, 100},
          Case{"offset beyond the buffer", 600, 0, 1000}, Case{"end beyond the buffer", 500, 8, 100},
          Case{"wrapping sum", 0xFFFFFFF0, 0x20, 0x20}}) {
        std::vector<std::uint8_t> out(c.room, 0xAA);
        EXPECT_EQ(retrieve(core, target, out, c.p0, c.p1, status), 0x4000000Bu) << c.what;
        EXPECT_EQ(status.Status, 2u) << c.what;
        EXPECT_EQ(out[0], 0xAA) << c.what;
    }
}

TEST_F(Capture, AnotherCoreOrAPoweredOffCore)
{
    core.regs[0x00] = 1;
    core.regs[0x28] = 5;
    std::vector<std::uint8_t> out(504);
    NURV_COMMAND_STATUS status{};
    ASSERT_EQ(retrieve(core, target, out, 0, 0, status, 0), 0u);
    ASSERT_EQ(retrieve(core, target, out, 0, 0, status, 1), 0u);
    EXPECT_EQ(core.traceRequests, 2u);
    EXPECT_EQ(target.CapturedPID, 1u);
    ASSERT_EQ(retrieve(core, target, out, 0, 0, status, 1), 0u);
    EXPECT_EQ(core.traceRequests, 2u);

    core.regs[0x00] = 0;
    EXPECT_EQ(retrieve(core, target, out, 0, 0, status, 1), 0x4000000Bu);
    EXPECT_EQ(status.Status, 0x10000000u);
    EXPECT_EQ(status.ExtStatus, 0x10000000u);
}

} // namespace
