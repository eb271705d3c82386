// Condition settings against a trace core in memory.
#include <gtest/gtest.h>

#include "analyzer/settings.h"
#include "fake_core.h"

namespace
{

using vh8test::FakeCore;
using vh8test::W;

NURV_COMMAND command(std::uint32_t cid)
{
    NURV_COMMAND c{};
    c.DID = 1;
    c.PID = 0;
    c.CID = cid;
    return c;
}

std::uint32_t set(FakeCore &core, const NURV_CONDITION_SETTINGS &in, std::uint32_t cid = 0)
{
    NURV_COMMAND_STATUS status{};
    return vh8::nurv::conditionSetSettings(core, command(cid), in, status);
}

TEST(ConditionSet, FlagsMapToSelectionBits)
{
    FakeCore core;
    core.regs[0x38] = 0x80000000; // an unmapped bit stays
    NURV_CONDITION_SETTINGS in{};
    in.TlpFlags = 0x80000603; // bits 0, 1, 9, 10
    in.OsFlags = 0x800000E1;  // bits 0, 5, 6, 7; 5 has no register bit
    ASSERT_EQ(set(core, in), 0u);
    EXPECT_EQ(core.written(0x38),
              0x80000000u | (1u << 9) | (1u << 0) | (1u << 20) | (1u << 21) | (1u << 10) | (1u << 14) | (1u << 15));
    EXPECT_EQ(core.written(0x3C), 0u);
}

TEST(ConditionSet, ClearWordClearsTheSelection)
{
    FakeCore core;
    core.regs[0x38] = 0x1;
    NURV_CONDITION_SETTINGS in{};
    in.TlpFlags = 0x80000002;
    in.TlpClearFlags = 0x2;
    ASSERT_EQ(set(core, in), 0u);
    EXPECT_EQ(core.written(0x38), 0u);
}

TEST(ConditionSet, WithoutApplyBitsOnlySelectionsAreWrittenBack)
{
    FakeCore core;
    core.regs[0x38] = 0x1234;
    core.regs[0x3C] = 0x5678;
    NURV_CONDITION_SETTINGS in{};
    in.TlpFlags = 0x7FF;
    in.OsFlags = 0xFFF;
    ASSERT_EQ(set(core, in), 0u);
    EXPECT_EQ(core.writes(), (std::vector<vh8test::Access>{W(0x38, 0x1234), W(0x3C, 0x5678)}));
}

TEST(ConditionSet, InverseApplyChangesOnlyTheInverseSelection)
{
    FakeCore core;
    NURV_CONDITION_SETTINGS in{};
    in.TlpInvFlags = 0x80000001;
    ASSERT_EQ(set(core, in), 0u);
    EXPECT_EQ(core.writes(), (std::vector<vh8test::Access>{W(0x38, 0), W(0x3C, 1u << 9)}));
}

TEST(ConditionSet, SecondConditionRegistersLieHigher)
{
    FakeCore core;
    NURV_CONDITION_SETTINGS in{};
    in.TlpFlags = 0x80000002;
    in.TlpGroup1[0] = 0x1F;
    in.OsFlags = 0x80000010;
    in.OsGroup4[0] = 0x5A;
    in.OsGroup4[1] = 0xA5;
    ASSERT_EQ(set(core, in, 1), 0u);
    const std::vector<vh8test::Access> expected{
        W(0x40, 1u << 0 | 1u << 13),
        W(0x44, 0),
        W(0xE0, 0x1F),
        W(0xE4, 0),
        W(0xE8, 0),
        W(0xEC, 0),
        W(0xF0, 0),
        W(0xF4, 0),
        W(0xF0, 0),
        W(0xF4, 0),
        W(0xF8, 0x5A0000),
        W(0xFC, 0xA50000),
        W(0x100, 0),
        W(0x104, 0),
        W(0x108, 0),
        W(0x10C, 0),
    };
    EXPECT_EQ(core.writes(), expected);
}

TEST(ConditionSet, WideGroupsWrittenBeforeTheSix)
{
    FakeCore core;
    NURV_CONDITION_SETTINGS in{};
    in.TlpFlags = 0x80000600;
    in.TlpClearFlags = 0x400;
    in.TlpGroup9[0] = 0xA1A2A3A4B1B2B3B4ull;
    in.TlpGroup9[1] = 0xC1C2C3C4D1D2D3D4ull;
    in.TlpGroup10[0] = 0xFFFFFFFFFFFFFFFFull;
    ASSERT_EQ(set(core, in), 0u);
    const auto writes = core.writes();
    ASSERT_EQ(writes.size(), 16u);
    const std::vector<vh8test::Access> wide{W(0xC0, 0xB1B2B3B4), W(0xC4, 0xD1D2D3D4), W(0xC8, 0xA1A2A3A4),
                                            W(0xCC, 0xC1C2C3C4), W(0xD0, 0),          W(0xD4, 0),
                                            W(0xD8, 0),          W(0xDC, 0)};
    EXPECT_EQ(std::vector<vh8test::Access>(writes.begin() + 2, writes.begin() + 10), wide);
    EXPECT_EQ(writes[10].offset, 0x90u);
}

TEST(ConditionSet, SharedRegistersKeepTheOtherKindsBits)
{
    FakeCore core;
    core.regs[0xA0] = 0x00FF00FF; // TLP groups 8 and 0
    NURV_CONDITION_SETTINGS in{};
    in.OsFlags = 0x80000003;
    in.OsGroup0[0] = 0x12;
    in.OsGroup1[0] = 0xF7; // 4 bits used
    ASSERT_EQ(set(core, in), 0u);
    EXPECT_EQ(core.written(0xA0), 0x12FF07FFu);
}

TEST(ConditionSet, InvalidCidTouchesNoRegister)
{
    FakeCore core;
    NURV_COMMAND_STATUS status{};
    EXPECT_EQ(vh8::nurv::conditionSetSettings(core, command(2), NURV_CONDITION_SETTINGS{}, status), 0x4000000Bu);
    EXPECT_EQ(status.Status, 4u);
    NURV_CONDITION_SETTINGS out{};
    EXPECT_EQ(vh8::nurv::conditionGetSettings(core, command(2), status, out), 0x4000000Bu);
    EXPECT_EQ(status.Status, 4u);
    EXPECT_TRUE(core.log.empty());
}

TEST(ConditionSet, AFailedAccessEndsTheCommand)
{
    for (const int at : {0, 1, 2, 3, 4, 10}) {
        FakeCore core;
        core.failAt = at;
        NURV_CONDITION_SETTINGS in{};
        in.TlpFlags = 0x80000001;
        EXPECT_EQ(set(core, in), 0x4000000Bu) << at;
        EXPECT_EQ(core.log.size(), static_cast<std::size_t>(at));
    }
}

TEST(ConditionGet, ReadsFieldsThenFlags)
{
    FakeCore core;
    core.regs[0x40] = (1u << 10) | (1u << 11) | (1u << 9) | (1u << 21); // selection, condition 1
    core.regs[0x44] = 1u << 19;
    core.regs[0xE0] = 0xBEEF1234;
    core.regs[0xF0] = 0xA1B2C3D4;
    core.regs[0xF4] = 0x0000F100;
    core.regs[0x120] = 0x11;
    core.regs[0x128] = 0x22;
    NURV_COMMAND_STATUS status{};
    NURV_CONDITION_SETTINGS out{};
    ASSERT_EQ(vh8::nurv::conditionGetSettings(core, command(1), status, out), 0u);
    EXPECT_EQ(out.Header.Size, 124u);
    EXPECT_EQ(out.CID, 1u);
    EXPECT_EQ(out.TlpFlags, 0x401u);
    EXPECT_EQ(out.OsFlags, 0x5u);
    EXPECT_EQ(out.OsInvFlags, 0x800u);
    EXPECT_EQ(out.TlpInvFlags, 0u);
    EXPECT_EQ(out.TlpGroup5[0], 0xBEEFu);
    EXPECT_EQ(out.TlpGroup1[0], 0x14u);
    EXPECT_EQ(out.TlpGroup0[0], 0xB2u);
    EXPECT_EQ(out.TlpGroup8[0], 0xD4u);
    EXPECT_EQ(out.OsGroup0[0], 0xA1u);
    EXPECT_EQ(out.OsGroup1[0], 0x3u);
    EXPECT_EQ(out.OsGroup1[1], 0x1u);
    EXPECT_EQ(out.TlpGroup10[0], 0x2200000011ull);
    const std::vector<std::uint32_t> order{0xE0,  0xE4,  0xE8,  0xEC,  0xF0,  0xF4,  0xF8,  0xFC,
                                           0x100, 0x104, 0x108, 0x10C, 0x110, 0x118, 0x114, 0x11C,
                                           0x120, 0x128, 0x124, 0x12C, 0x40,  0x44,  0x40,  0x44};
    EXPECT_EQ(core.reads(), order);
}

} // namespace
