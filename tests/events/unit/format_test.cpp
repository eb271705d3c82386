// Event descriptions: the walk of a controller's print string over typed arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "events/event_format.h"
#include "vornhold8/status.h"

namespace
{

using vh8::events::EventArg;

EventArg num(std::uint64_t value, std::uint8_t length = 4)
{
    EventArg arg;
    arg.value = value;
    arg.length = length;
    return arg;
}

EventArg text(const char *s)
{
    EventArg arg;
    arg.isText = true;
    arg.text = s;
    return arg;
}

std::string describe(const char *format, const std::vector<EventArg> &args)
{
    std::vector<char> out(vh8::events::kDescriptionSize, 'X');
    vh8::events::fillDescriptionBuffer(out.data(), format, static_cast<std::uint8_t>(args.size()), args.data());
    return out.data();
}

struct Case {
    const char *format;
    std::vector<EventArg> args;
    const char *expected;
};

TEST(EventFormat, ConversionsReadOneTypedArgumentEach)
{
    const Case cases[] = {
        {"%s disk %u", {text("ab"), num(7)}, "ab disk 7"},
        {"%d", {num(0xFFFFFFFF)}, "-1"},
        {"%i", {num(0xFFFFFFFE, 8)}, "4294967294"},
        {"%lld", {num(0xFFFFFFFFFFFFFFFEull, 8)}, "-2"},
        {"%hhx %hx", {num(0x1234), num(0x12345678)}, "34 5678"},
        {"%hhd", {num(0xFF)}, "-1"},
        {"%x %x", {num(0x100000001ull, 8), num(0x100000001ull, 4)}, "100000001 1"},
        {"%jx %Lx", {num(0x100000000ull), num(0x200000000ull)}, "100000000 200000000"},
        // A 64-bit slot does not put later slots out of step.
        {"%llu %u", {num(1ull << 40, 8), num(7)}, "1099511627776 7"},
        {"%5d|%-5d|%05d", {num(42), num(42), num(0xFFFFFFD6)}, "   42|42   |-0042"},
        {"%#x %#X %#o %o", {num(255), num(255), num(8), num(8)}, "0xff 0XFF 010 10"},
        {"%+d % d %.0d|", {num(5), num(5), num(0)}, "+5  5 |"},
        {"%08.3d", {num(7)}, "     007"},
        {"%c%c", {num('A'), num(0x142)}, "AB"},
        {"%.3s|%-6s|%6s", {text("abcdef"), text("ab"), text("ab")}, "abc|ab    |    ab"},
        {"100%% %d", {num(3)}, "100% 3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(c.format, c.args), c.expected) << c.format;
    }
}

TEST(EventFormat, MismatchedOrMissingArgumentsNeverReadBeyondTheirSlots)
{
    const Case cases[] = {
        // A text conversion on a number, a number on a text, a conversion with no argument left.
        {"%s", {num(0x1234)}, "(null)"},
        {"%d", {text("12")}, "0"},
        {"%d %d %s", {num(5)}, "5 0 (null)"},
        {"%s", {text(nullptr)}, "(null)"},
        // Conversions the walk does not know are copied and still use their argument.
        {"%*d %d", {num(1), num(2)}, "%*d 2"},
        {"%.*s %u", {num(1), num(9)}, "%.*s 9"},
        {"%qn %u", {num(1), num(9)}, "%qn 9"},
        {"%f %u", {num(1), num(9)}, "%f 9"},
        {"end %", {num(1)}, "end %"},
        {"end %-08", {num(1)}, "end %-08"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(c.format, c.args), c.expected) << c.format;
    }
}

TEST(EventFormat, UnsafeFormatsAndArgumentCounts)
{
    EXPECT_EQ(vh8::events::isEventFormatSafe("%d %s %x %%n"), 0);
    EXPECT_EQ(vh8::events::isEventFormatSafe("%qn"), 0); // refused later by the walk instead
    EXPECT_EQ(vh8::events::isEventFormatSafe("a %n"), -1);
    EXPECT_EQ(vh8::events::isEventFormatSafe("%-08lln"), -1);
    EXPECT_EQ(vh8::events::isEventFormatSafe("%p"), -1);

    EXPECT_EQ(describe("at %n here", {num(1)}), "Invalid event format: at %n here");
    EXPECT_EQ(describe("%08p", {}), "Invalid event format: %08p");
    // Without arguments the print string is the text itself.
    EXPECT_EQ(describe("plain %d", {}), "plain %d");
    const std::vector<EventArg> thirteen(13, num(1));
    EXPECT_EQ(describe("%d", thirteen), "Cannot format event, Upgrade Application.");
    const std::vector<EventArg> twelve(12, num(1));
    EXPECT_EQ(describe("%d%d%d%d%d%d%d%d%d%d%d%d", twelve), "111111111111");
}

TEST(EventFormat, TextIsCutAt1023Characters)
{
    EXPECT_EQ(describe("%1500d", {num(1)}).size(), 1023u);
    EXPECT_EQ(describe("%99999999999999d", {num(1)}).size(), 1023u);
    const std::string longFormat(2000, 'a');
    EXPECT_EQ(describe(longFormat.c_str(), {num(1)}).size(), 1023u);
    EXPECT_EQ(describe(("Invalid %n" + longFormat).c_str(), {}).size(), 1023u);
}

std::string extract(const std::vector<QX8_ARG_MAP> &maps, const std::vector<std::uint8_t> &argData,
                    const std::vector<std::uint8_t> &fixed, const char *printString)
{
    std::vector<char> out(vh8::events::kDescriptionSize, 0);
    EXPECT_EQ(vh8::events::extractArgs(maps, argData, fixed, out.data(), printString), 0u);
    return out.data();
}

TEST(EventFormat, ArgumentsComeFromTheirMaps)
{
    // Data: "disk" at 0 (8-byte field), 0x2A at 8 (4 bytes), 0x0102 at 12 (2 bytes).
    const std::vector<std::uint8_t> data = {'d', 'i', 's', 'k', 0, 'z', 'z', 'z', 0x2A, 0, 0, 0, 0x02, 0x01, 0, 0};
    EXPECT_EQ(extract({{2, 8, 0}, {1, 4, 8}}, data, {}, "%s %u"), "disk 42");
    EXPECT_EQ(extract({{1, 2, 12}, {1, 3, 8}}, data, {}, "%x %u"), "102 0");
    // A string argument stops at its length even without a NUL.
    EXPECT_EQ(extract({{2, 3, 0}}, data, {}, "[%s]"), "[dis]");
    // Maps that reach beyond the data leave their argument 0.
    EXPECT_EQ(extract({{1, 4, 14}, {2, 8, 10}, {1, 4, 0xFFFF}}, data, {}, "%u %s %u"), "0 (null) 0");
    // Bit fields and unknown types are 0.
    EXPECT_EQ(extract({{3, 4, 8}, {9, 4, 8}}, data, {}, "%u %u"), "0 0");
}

TEST(EventFormat, FixedFormatStringsAreSplitInsideTheirArea)
{
    // "ab\0" padded to 4, then "cdefg\0" padded to 8, then "xyz" with no NUL at the end of the area.
    const std::vector<std::uint8_t> fixed = {'a', 'b', 0, 0, 'c', 'd', 'e', 'f', 'g', 0, 0, 0, 'x', 'y', 'z', '!'};
    const std::vector<QX8_ARG_MAP> maps = {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(extract(maps, {}, fixed, "%s|%s|%s"), "xyz!|ab|cdefg");
    // Only as many strings as there are fixed-format maps; a missing one prints as no text.
    EXPECT_EQ(extract({{0, 0, 1}}, {}, fixed, "%s"), "(null)");
    EXPECT_EQ(extract({{0, 0, 0}, {0, 0, 5}}, {}, fixed, "%s %s"), "ab (null)");
}

} // namespace
