// Filter settings against a trace core in memory.
#include <gtest/gtest.h>

#include "analyzer/settings.h"
#include "fake_core.h"

namespace
{

using vh8test::FakeCore;
using vh8test::W;

// Checks the translation between a filter settings record and the registers of the trace core, in
// both directions. The get tests preset registers and compare the record and the order of reads.
// The set tests preset registers through SetRun, run one command and compare the logged writes,
// where a preset bit that survives shows that the register was read, changed and written back. The
// failure tests rely on the fake refusing a single access and logging nothing for it.
NURV_FILTER_SETTINGS getSettings(FakeCore &core)
{
    NURV_COMMAND command{};
    command.DID = 3;
    command.PID = 2;
    NURV_COMMAND_STATUS status{};
    NURV_FILTER_SETTINGS out{};
    EXPECT_EQ(vh8::nurv::filterGetSettings(core, command, status, out), 0u);
    return out;
}

TEST(FilterGet, MapsRegistersIntoTheRecord)
{
    FakeCore core;
    // Bit 0 comes back as flag 1, bit 9 as flag 0 and bit 20 as flag 9, which makes 0x203. Bit 10
    // is no field flag and comes back as NormalControl.
    core.regs[0x30] = (1u << 0) | (1u << 9) | (1u << 20) | (1u << 10);
    // In the inverse register, bit 7 comes back as flag 8, so the record holds 0x100.
    core.regs[0x34] = 1u << 7;
    // The low half 0x3A75 packs four groups: 0x15 in bits 0-4, 3 in bits 5-7, 2 in bits 8-10 and 7
    // in bits 11-13. The high half is group 5.
    core.regs[0x50] = 0xABCD3A75; // groups 1-5
    core.regs[0x54] = 0x12340000;
    core.regs[0x58] = 0xBEEFFFFF;
    core.regs[0x5C] = 0x00000155;
    core.regs[0x60] = 0x7A11C2D3;
    core.regs[0x64] = 0x99000000;
    core.regs[0x70] = 0x11111111;
    core.regs[0x74] = 0x22222222;
    core.regs[0x78] = 0x33333333;
    core.regs[0x7C] = 0x44444444;
    const NURV_FILTER_SETTINGS out = getSettings(core);
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&out);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(out.Header.Size, 88u);
    EXPECT_EQ(out.DID, 3u);
    EXPECT_EQ(out.PID, 2u);
    EXPECT_EQ(out.TlpFieldFlags, 0x203u);
    EXPECT_EQ(out.TlpInvFieldFlags, 0x100u);
    EXPECT_EQ(out.FilterControl, 0u);
    EXPECT_EQ(raw[32], 0x11); // group 0: 0x60 bits 16-23
    EXPECT_EQ(raw[34], 0x15); // group 1: 0x50 bits 0-4
    EXPECT_EQ(raw[36], 0x3);  // group 2: bits 5-7
    EXPECT_EQ(raw[38], 0x2);  // group 3: bits 8-10
    EXPECT_EQ(raw[40], 0x7);  // group 4: bits 11-13
    EXPECT_EQ(out.Group5[0], 0xABCDu);
    EXPECT_EQ(out.Group5[1], 0x1234u);
    // Group 6 is ten bits wide, so the low twenty set bits of 0x58 give 0x3FF; the high half of
    // the same register is group 7.
    EXPECT_EQ(out.Group6[0], 0x3FFu);
    EXPECT_EQ(out.Group6[1], 0x155u);
    EXPECT_EQ(out.Group7[0], 0xBEEFu);
    EXPECT_EQ(raw[54], 0xD3); // group 8: 0x60 bits 0-7
    // The 64-bit values interleave over four registers: element 0 takes its low half from 0x70 and
    // its high half from 0x78, element 1 from 0x74 and 0x7C.
    EXPECT_EQ(out.Group9[0], 0x3333333311111111ull);
    EXPECT_EQ(out.Group9[1], 0x4444444422222222ull);
    EXPECT_EQ(out.NormalControl, 1u);
    EXPECT_EQ(out.InverseControl, 0u);
    // The two extra bytes are the top bytes of 0x60 and 0x64.
    EXPECT_EQ(raw[84], 0x7A);
    EXPECT_EQ(raw[85], 0x99);
    // The two flag registers are read a second time at the end, which brings the count to
    // fourteen.
    const std::vector<std::uint32_t> order{0x30, 0x34, 0x50, 0x54, 0x58, 0x5C, 0x60,
                                           0x64, 0x70, 0x74, 0x78, 0x7C, 0x30, 0x34};
    EXPECT_EQ(core.reads(), order);
}

TEST(FilterGet, AnyFailedReadFails)
{
    // Fourteen is the number of reads in the order checked above, so each read in turn is the one
    // that fails.
    for (int at = 0; at < 14; ++at) {
        FakeCore core;
        core.failAt = at;
        NURV_COMMAND command{};
        NURV_COMMAND_STATUS status{};
        NURV_FILTER_SETTINGS out{};
        EXPECT_EQ(vh8::nurv::filterGetSettings(core, command, status, out), 0x4000000Bu) << at;
        EXPECT_EQ(status.Status, 0x10000000u);
    }
}

// Holds the core next to the result, so a test can preset registers before the run and inspect the
// log after it.
struct SetRun {
    FakeCore core;
    std::uint32_t result = 0;
};

void runSet(SetRun &run, const NURV_FILTER_SETTINGS &in)
{
    NURV_COMMAND_STATUS status{};
    run.result = vh8::nurv::filterSetSettings(run.core, in, status);
}

// Bit 31 of the flags is the apply bit and is not added here; a caller that wants the flags to
// take effect passes it. The bytes of group 9 all differ, so a swapped half would show.
NURV_FILTER_SETTINGS record(std::uint32_t flags, std::uint32_t clear = 0)
{
    NURV_FILTER_SETTINGS s{};
    s.TlpFieldFlags = flags;
    s.ClearFlags = clear;
    s.Group1[0] = 0x1F;
    s.Group1[1] = 0x0A;
    s.Group9[0] = 0x0102030405060708ull;
    s.Group9[1] = 0x1112131415161718ull;
    return s;
}

TEST(FilterSet, AppliesFieldFlagsAndGroups)
{
    SetRun run;
    run.core.regs[0x30] = 0x00100000;
    // Group 1 is zero and all other bits are one: putting 0x1F in gives 0xFFFFFFFF only if the
    // neighbouring groups are kept.
    run.core.regs[0x50] = 0xFFFFFFE0;
    run.core.regs[0x54] = 0x00000000;
    runSet(run, record(0x80000002));
    ASSERT_EQ(run.result, 0u);
    EXPECT_EQ(run.core.written(0x30), 0x00000001u); // bit 0 set; bit 20 takes flag 9, which is clear
    EXPECT_EQ(run.core.written(0x50), 0xFFFFFFFFu);
    EXPECT_EQ(run.core.written(0x54), 0x0000000Au);
    // The wide registers 0x70 to 0x7C are absent because flag 9 is not set.
    const std::vector<vh8test::Access> order{W(0x08, 0x2), W(0x30, 0x1), W(0x34, 0), W(0x50, 0xFFFFFFFF), W(0x54, 0xA),
                                             W(0x58, 0),   W(0x5C, 0),   W(0x60, 0), W(0x64, 0)};
    EXPECT_EQ(run.core.writes(), order);
}

TEST(FilterSet, ClearFlagsClearTheFieldAndItsSelection)
{
    SetRun run;
    run.core.regs[0x30] = 0x1;
    run.core.regs[0x50] = 0xFFFFFFFF;
    run.core.regs[0x54] = 0xFFFFFFFF;
    // Flag 1 is both set and cleared, and clearing wins. Group 1 becomes zero in both registers
    // although the record carries values for it, so 0xFFFFFFFF turns into 0xFFFFFFE0.
    runSet(run, record(0x80000002, 0x2));
    EXPECT_EQ(run.core.written(0x30), 0u);
    EXPECT_EQ(run.core.written(0x50), 0xFFFFFFE0u);
    EXPECT_EQ(run.core.written(0x54), 0xFFFFFFE0u);
}

TEST(FilterSet, WithoutApplyBitGroupsAndSelectionStayAsRead)
{
    SetRun run;
    run.core.regs[0x30] = 0x12345678;
    run.core.regs[0x50] = 0x87654321;
    NURV_FILTER_SETTINGS in = record(0x00000002);
    // Every inverse flag is set, flag 9 included, and without bit 31 this must still leave the
    // wide registers alone.
    in.TlpInvFieldFlags = 0x3FF;
    runSet(run, in);
    EXPECT_EQ(run.core.written(0x30), 0x12345678u);
    EXPECT_EQ(run.core.written(0x50), 0x87654321u);
    EXPECT_FALSE(run.core.wasWritten(0x70));
}

TEST(FilterSet, WideGroupWrittenOrCleared)
{
    for (const bool clear : {false, true}) {
        SetRun run;
        // The first case clears flag 1, a different field, so the wide value is still written; the
        // second both sets and clears flag 9 and must write zeros.
        runSet(run, record(0x80000200, clear ? 0x200 : 0x2));
        // The low half 0x05060708 of element 0 goes to 0x70 and its high half to 0x78; element 1
        // fills 0x74 and 0x7C the same way.
        const std::vector<vh8test::Access> wide{W(0x70, clear ? 0 : 0x05060708), W(0x74, clear ? 0 : 0x15161718),
                                                W(0x78, clear ? 0 : 0x01020304), W(0x7C, clear ? 0 : 0x11121314)};
        const auto writes = run.core.writes();
        // After 0x08, 0x30, 0x34 and before the six group registers.
        ASSERT_EQ(writes.size(), 13u);
        // Thirteen writes are three leading ones, these four and the six groups, so the wide
        // registers are at index 3 to 6. The size assertion above keeps the iterators within the
        // vector.
        EXPECT_EQ(std::vector<vh8test::Access>(writes.begin() + 3, writes.begin() + 7), wide);
    }
}

TEST(FilterSet, ResetClearsFourteenRegistersFirst)
{
    SetRun run;
    run.core.regs[0x08] = 0x4;
    NURV_FILTER_SETTINGS in{};
    in.FilterControl = 0x4;
    runSet(run, in);
    const auto writes = run.core.writes();
    // One write of 0x08, fourteen clears, then the usual two flag registers and six group
    // registers: 1 + 14 + 8.
    ASSERT_EQ(writes.size(), 23u);
    // The preset bit 2 stays and the enable bit 1 is added, so 0x4 becomes 0x6.
    EXPECT_EQ(writes[0], W(0x08, 0x6));
    const std::uint32_t cleared[] = {0x30, 0x34, 0x50, 0x54, 0x58, 0x5C, 0x60,
                                     0x64, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C};
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(writes[1 + i], W(cleared[i], 0));
    }
}

TEST(FilterSet, OverallEnableFollowsModifyAndEnable)
{
    struct Case {
        std::uint32_t control;
        std::uint32_t written;
    };
    // Without bit 31 the filter is enabled whatever bit 0 says; with it, bit 0 decides. Only
    // 0x80000000 therefore switches bit 1 off.
    for (const Case c : {Case{0, 0xF2}, Case{0x1, 0xF2}, Case{0x80000000, 0xF0}, Case{0x80000001, 0xF2}}) {
        SetRun run;
        run.core.regs[0x08] = 0xF0;
        NURV_FILTER_SETTINGS in{};
        in.FilterControl = c.control;
        // The disabling case starts with bit 1 set, so that the expected value needs a real
        // change.
        if (c.written == 0xF0) {
            run.core.regs[0x08] = 0xF2;
        }
        runSet(run, in);
        EXPECT_EQ(run.core.written(0x08), c.written) << std::hex << c.control;
    }
}

TEST(FilterSet, ControlBitAndExtraBytes)
{
    SetRun run;
    run.core.regs[0x60] = 0x00FFFFFF;
    NURV_FILTER_SETTINGS in{};
    // Bit 31 applies the control and bit 0 is its value, which ends up in bit 10 of register 0x30.
    in.NormalControl = 0x80000001;
    in.Extra[0] = 0xAB;
    in.Extra[1] = 0xCD;
    runSet(run, in);
    EXPECT_EQ(run.core.written(0x30), 1u << 10);
    EXPECT_EQ(run.core.written(0x34), 0u);
    EXPECT_EQ(run.core.written(0x60), 0xABFFFFFFu);
    EXPECT_EQ(run.core.written(0x64), 0xCD000000u);

    SetRun cleared;
    cleared.core.regs[0x30] = 1u << 10;
    cleared.core.regs[0x60] = 0xFFFFFFFF;
    // Clearing wins over the values still in the record: bit 10 goes, and the top byte of 0x60
    // becomes 0 although the extra byte holds 0xAB.
    in.ControlClear = 1;
    runSet(cleared, in);
    EXPECT_EQ(cleared.core.written(0x30), 0u);
    EXPECT_EQ(cleared.core.written(0x60), 0x00FFFFFFu);
}

TEST(FilterSet, AFailedAccessEndsTheCommand)
{
    for (const int at : {0, 1, 2, 5, 8, 12}) {
        SetRun run;
        run.core.failAt = at;
        runSet(run, record(0x80000002));
        EXPECT_EQ(run.result, 0x4000000Bu) << at;
        // The refused access is not logged, so a log of exactly this many entries shows that no
        // access followed it.
        EXPECT_EQ(run.core.log.size(), static_cast<std::size_t>(at));
    }
}

} // namespace
