// Trigger settings against a trace core in memory: register values are literals.
#include <gtest/gtest.h>

#include "analyzer/settings.h"
#include "fake_core.h"

namespace
{

using vh8test::FakeCore;
using vh8test::R;
using vh8test::W;

// Checks that trigger settings translate to and from the trace core's registers, with attention to
// which flag wins when several are set and to the order of accesses. The get tests preset
// registers and compare the decoded record; the set tests start from one common record and compare
// the logged writes. One select field names the trigger source and one more names the event of
// each of the two counters. The failure tests use the access order as an index, so a change in
// that order moves their numbers.
NURV_COMMAND command(std::uint32_t pid = 0)
{
    NURV_COMMAND c{};
    c.DID = 7;
    c.PID = pid;
    return c;
}

NURV_TRIGGER_SETTINGS getSettings(FakeCore &core)
{
    NURV_COMMAND_STATUS status{};
    NURV_TRIGGER_SETTINGS out{};
    // A non-fatal check, because a function that returns a value cannot use the ASSERT macros.
    EXPECT_EQ(vh8::nurv::triggerGetSettings(core, command(1), status, out), 0u);
    return out;
}

TEST(TriggerGet, ReportsSourceCountersAndStatus)
{
    FakeCore core;
    // Only the low six bits count, so the ones above them must be ignored. Selects from 32 on are
    // events: 40 - 32 gives number 8 and flag 0x400.
    core.regs[0x20] = 0xFFFFFF00 | 40; // select 40: an event source with number 8
    // The trigger value is the low 24 bits, so 0xAB has to disappear.
    core.regs[0x24] = 0xAB123456;
    core.regs[0x18] = 0x5555;
    core.regs[0x174] = 0x80000011;
    // A counter register holds its select in the top six bits and the current value in the low 26:
    // select 6 gives flag 0x40, and 0x123 remains.
    core.regs[0x130] = (6u << 26) | 0x123;
    core.regs[0x134] = 0xFFFFFFFF;
    // Select 33 is event 33 - 32 = 1, next to a current value with all 26 bits set.
    core.regs[0x138] = (33u << 26) | 0x3FFFFFF;
    // Bit 26 lies just outside the count field, so the count reads as 1.
    core.regs[0x13C] = 0x4000001;
    const NURV_TRIGGER_SETTINGS out = getSettings(core);

    const auto *raw = reinterpret_cast<const std::uint8_t *>(&out);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 4);
    EXPECT_EQ(raw[2], 0x15);
    EXPECT_EQ(raw[3], 0x1A);
    EXPECT_EQ(out.Header.Size, 72u);
    EXPECT_EQ(out.DID, 7u);
    EXPECT_EQ(out.PID, 1u);
    EXPECT_EQ(out.TriggerSourceFlags, 0x400u);
    EXPECT_EQ(out.TriggerEventNumber, 8u);
    EXPECT_EQ(out.TriggerValue, 0x123456u);
    EXPECT_EQ(out.Source8Parameter, 0u); // only with select 8
    // Register 0x140 is not among the reads, so the control word stays 0.
    EXPECT_EQ(out.ControlWord, 0u);
    EXPECT_EQ(out.TriggerStatus, 0x11u);
    EXPECT_EQ(out.EventCounter[0].EventTypeFlags, 0x40u);
    EXPECT_EQ(out.EventCounter[0].EventNumber, 0u);
    EXPECT_EQ(out.EventCounter[0].CurrentValue, 0x123u);
    EXPECT_EQ(out.EventCounter[0].CountValue, 0x3FFFFFFu);
    EXPECT_EQ(out.EventCounter[1].EventTypeFlags, 0x400u);
    EXPECT_EQ(out.EventCounter[1].EventNumber, 1u);
    EXPECT_EQ(out.EventCounter[1].CurrentValue, 0x3FFFFFFu);
    EXPECT_EQ(out.EventCounter[1].CountValue, 1u);
    // Register 0x24 is read again before each counter's pair and 0x148 after it, which makes
    // twelve reads in all.
    const std::vector<std::uint32_t> order{0x20,  0x24,  0x18, 0x174, 0x24,  0x130,
                                           0x134, 0x148, 0x24, 0x138, 0x13C, 0x148};
    EXPECT_EQ(core.reads(), order);
    EXPECT_TRUE(core.writes().empty());
}

TEST(TriggerGet, SourceFlagsBySelectValue)
{
    struct Case {
        std::uint32_t select;
        std::uint32_t flags;
        std::uint32_t source8;
    };
    // Selects 0, 7, 8 and 9 set the flag bit of the same number, 12 and 31 fall back to bit 1, and
    // 32 sets bit 10. Register 0x18 is preset in every case but is reported for select 8 alone.
    for (const Case c : {Case{0, 0x1, 0}, Case{7, 0x80, 0}, Case{8, 0x100, 0x5555}, Case{9, 0x200, 0}, Case{12, 0x2, 0},
                         Case{31, 0x2, 0}, Case{32, 0x400, 0}}) {
        FakeCore core;
        core.regs[0x20] = c.select;
        core.regs[0x18] = 0x5555;
        const NURV_TRIGGER_SETTINGS out = getSettings(core);
        EXPECT_EQ(out.TriggerSourceFlags, c.flags) << c.select;
        EXPECT_EQ(out.Source8Parameter, c.source8) << c.select;
    }
}

TEST(TriggerGet, EventFlagsBySelectValue)
{
    struct Case {
        std::uint32_t select;
        std::uint32_t flags;
    };
    // Unlike the trigger source, a select without a meaning here, such as 5, 7 or 31, reports no
    // flag at all.
    for (const Case c : {Case{0, 0}, Case{1, 0x2}, Case{4, 0x10}, Case{5, 0}, Case{6, 0x40}, Case{7, 0}, Case{31, 0}}) {
        FakeCore core;
        core.regs[0x130] = c.select << 26;
        EXPECT_EQ(getSettings(core).EventCounter[0].EventTypeFlags, c.flags) << c.select;
    }
}

TEST(TriggerGet, AnyFailedReadFailsWithoutARecord)
{
    // One round for each of the twelve reads that a complete command makes.
    for (int at = 0; at < 12; ++at) {
        FakeCore core;
        core.failAt = at;
        NURV_COMMAND_STATUS status{};
        NURV_TRIGGER_SETTINGS out{};
        EXPECT_EQ(vh8::nurv::triggerGetSettings(core, command(), status, out), 0x4000000Bu) << at;
        EXPECT_EQ(status.Status, 0x10000000u) << at;
    }
}

// Several values are wider than their fields, so the masking shows: the trigger value has a top
// byte and the first count has all 32 bits set. The second counter uses event number 3, which
// becomes select 35.
NURV_TRIGGER_SETTINGS settings(std::uint32_t sourceFlags)
{
    NURV_TRIGGER_SETTINGS s{};
    s.TriggerSourceFlags = sourceFlags;
    s.TriggerValue = 0xFF654321;
    s.Source8Parameter = 0x88;
    s.ControlWord = 0xC0C0;
    s.EventCounter[0].EventTypeFlags = 0x44; // bits 2 and 6: select 6
    s.EventCounter[0].CountValue = 0xFFFFFFFF;
    s.EventCounter[1].EventTypeFlags = 0x400;
    s.EventCounter[1].EventNumber = 3;
    s.EventCounter[1].CountValue = 5;
    return s;
}

TEST(TriggerSet, WritesRegistersInOrder)
{
    FakeCore core;
    core.regs[0x20] = 0xABCDEF00;
    NURV_COMMAND_STATUS status{};
    ASSERT_EQ(vh8::nurv::triggerSetSettings(core, settings(0x80000008), status), 0u);
    // Select 3 comes from bit 3 of the flags and replaces the low six bits of 0x20 only. Register
    // 0x24 first gets the whole trigger value, then the low 24 bits before each counter's select
    // and count. The first count is cut to 26 bits.
    const std::vector<vh8test::Access> expected{
        W(0x20, 0xABCDEF03), W(0x24, 0xFF654321), W(0x140, 0xC0C0),    W(0x24, 0x654321), W(0x130, 6u << 26),
        W(0x134, 0x3FFFFFF), W(0x24, 0x654321),   W(0x138, 35u << 26), W(0x13C, 5),
    };
    EXPECT_EQ(core.writes(), expected);
    // Register 0x20 is read so its upper bits can be kept, and 0x04 for the armed state, even
    // though arming was not asked for.
    EXPECT_EQ(core.reads(), (std::vector<std::uint32_t>{0x20, 0x04}));
}

TEST(TriggerSet, SourceSelectChosenFromFlags)
{
    struct Case {
        std::uint32_t flags;
        std::uint32_t eventNumber;
        std::uint32_t written; // register 0x20, read as 0x7F40 | 0x15
    };
    for (const Case c : {
             Case{0x00000002, 0, 0x7F55},          // no apply bit: written back unchanged
             Case{0x80000000, 0, 0x7F40},          // nothing chosen: select 0
             Case{0x8000000A, 0, 0x7F43},          // bits 1 and 3: 3 wins
             Case{0x80000006, 0, 0x7F41},          // bits 1 and 2: 1 wins
             Case{0x80000480, 8, 0x7F40 | 40},     // bits 7 and 10: 10 wins, 8 + 32
             Case{0x80000400, 0x1F8, 0x7F40 | 24}, // the low byte of the number, wrapped to 6 bits
             Case{0x80000180, 0, 0x7F48},          // bits 7 and 8: 8 wins
         }) {
        FakeCore core;
        core.regs[0x20] = 0x7F55;
        NURV_TRIGGER_SETTINGS s = settings(c.flags);
        s.TriggerEventNumber = c.eventNumber;
        NURV_COMMAND_STATUS status{};
        ASSERT_EQ(vh8::nurv::triggerSetSettings(core, s, status), 0u);
        EXPECT_EQ(core.written(0x20), c.written) << std::hex << c.flags;
        // Register 0x18 belongs to select 8. Event number 8 becomes select 40 and must not write
        // it.
        EXPECT_EQ(core.wasWritten(0x18), (c.written & 0x3F) == 8) << std::hex << c.flags;
    }
}

TEST(TriggerSet, EventSelectChosenFromFlags)
{
    struct Case {
        std::uint32_t flags;
        std::uint32_t select;
    };
    // The highest usable bit wins: 0x41E has bits 1 to 4 and 10, and bit 10 gives 32 + 3 = 35.
    // Here bit 2 beats bit 1, the reverse of the trigger source. Bits 0 and 5 select nothing.
    for (const Case c : {Case{0x44, 6}, Case{0x41E, 35}, Case{0x0A, 3}, Case{0x12, 4}, Case{0x06, 2}, Case{0x01, 0},
                         Case{0x20, 0}, Case{0, 0}}) {
        FakeCore core;
        // No apply bit is given, yet the counters are written; that bit governs the source select
        // only.
        NURV_TRIGGER_SETTINGS s = settings(0);
        s.EventCounter[0].EventTypeFlags = c.flags;
        s.EventCounter[0].EventNumber = 3;
        NURV_COMMAND_STATUS status{};
        ASSERT_EQ(vh8::nurv::triggerSetSettings(core, s, status), 0u);
        EXPECT_EQ(core.written(0x130), c.select << 26) << std::hex << c.flags;
    }
}

TEST(TriggerSet, ArmsOnlyWhenNotArmed)
{
    for (const bool armed : {false, true}) {
        FakeCore core;
        // Bit 8 means armed. The other value has the fifteen other low bits set, so the test fails
        // if anything but bit 8 is looked at.
        core.regs[0x04] = armed ? 0x100 : 0xFEFF;
        core.regs[0x14] = 0x30;
        NURV_COMMAND_STATUS status{};
        ASSERT_EQ(vh8::nurv::triggerSetSettings(core, settings(0x800), status), 0u);
        EXPECT_EQ(core.wasWritten(0x14), !armed);
        if (!armed) {
            // Arming sets bit 0 and keeps the rest, so 0x30 becomes 0x31.
            EXPECT_EQ(core.written(0x14), 0x31u);
        }
    }
}

TEST(TriggerSet, AFailedWriteEndsTheCommand)
{
    // Access 3 is the write of 0x140, access 4 the status read, access 6 counter 0's select.
    for (const int at : {0, 1, 3, 4, 7, 10}) {
        FakeCore core;
        core.failAt = at;
        NURV_COMMAND_STATUS status{};
        EXPECT_EQ(vh8::nurv::triggerSetSettings(core, settings(0x80000001), status), 0x4000000Bu) << at;
        EXPECT_EQ(status.Status, 0x10000000u);
        EXPECT_EQ(core.log.size(), static_cast<std::size_t>(at)) << "nothing after the failure";
    }
}

TEST(TriggerSet, AFailedFirstCounterWriteLeavesTheWholeTriggerWord)
{
    // Accesses: read 0x20, write 0x20, 0x24, 0x140, read 0x04, then counter 0's write of 0x24.
    FakeCore core;
    core.failAt = 5;
    NURV_COMMAND_STATUS status{};
    EXPECT_EQ(vh8::nurv::triggerSetSettings(core, settings(0x80000001), status), 0x4000000Bu);
    EXPECT_EQ(status.Status, 0x10000000u);
    // The first write of 0x24 went through and the masked one was refused before the map changed,
    // so the top byte 0xFF is still there.
    EXPECT_EQ(core.regs[0x24], 0xFF654321u);
    EXPECT_FALSE(core.wasWritten(0x130));
}

} // namespace
