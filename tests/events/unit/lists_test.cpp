// Event-log blocks walked into the four event lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/support/os.h"
#include "events/event_lists.h"
#include "events/print_strings.h"
#include "support.h"
#include "vornhold8/status.h"

namespace
{

using evtest::Block;
using evtest::Event;
using evtest::get16;
using evtest::get32;

// A controller record holding only a print-string tree.
class Controller
{
public:
    // Builds the tree the way a page is loaded: page to sorted list, list to tree, then the list
    // is freed. With a null page the root stays null, which is the case of a controller without
    // print strings.
    explicit Controller(const evtest::Page *page)
    {
        initMutex(&ctrl.pelTableMutex);
        if (page != nullptr) {
            bool done = false;
            std::uint16_t next = 0;
            // EXPECT, because the fatal ASSERT macros return from the function and cannot be used
            // in a constructor.
            EXPECT_EQ(vh8::events::appendPrintStringPage(page->bytes, ctrl.printStringListNode, next, done), 0u);
            ctrl.pPrintStringTreeRoot = vh8::events::convertSortedListtoBTree(ctrl.printStringListNode);
            vh8::events::freePrintStringList(ctrl.printStringListNode);
        }
    }
    // Releases the tree before the mutex that belongs to its table.
    ~Controller()
    {
        vh8::events::pelTableCleanUp(ctrl.pPrintStringTreeRoot);
        destroyMutex(&ctrl.pelTableMutex);
    }
    QX8_CTRL ctrl{};
};

// Four lists of chosen sizes (0: not supplied) and what the walk left in them.
struct Lists {
    Lists(std::size_t info, std::size_t desc, std::size_t detail, std::size_t format)
        : bytes{std::vector<std::uint8_t>(info), std::vector<std::uint8_t>(desc), std::vector<std::uint8_t>(detail),
                std::vector<std::uint8_t>(format)}
    {
    }
    // Hands the walk views of the vectors, so the results can be read from bytes afterwards. A
    // vector of size 0 becomes an empty view, which stands for a list that is not supplied.
    vh8::events::DecodeResult walk(QX8_CTRL *ctrl, const Block &block, bool nonPersistent = false)
    {
        vh8::events::ListSet set{};
        for (std::size_t i = 0; i < 4; ++i) {
            set[i] = bytes[i];
        }
        const auto raw = block.bytes();
        return vh8::events::getData(ctrl, set, raw, nonPersistent);
    }
    std::uint16_t infoCount() const { return get16(&bytes[0][4]); }
    std::uint32_t seq(std::size_t n) const { return get32(&bytes[0][8 + 24 * n + 8]); }
    // Bytes in use including the 8-byte header, so an empty list reads 8. Not for list 0, whose
    // word at 4 starts with the event count.
    std::uint32_t used(std::size_t list) const { return get32(&bytes[list][4]); }
    // The entries of an optional list, as [offset, size] pairs read with the list's own rules.
    std::vector<std::pair<std::size_t, std::size_t>> entries(std::size_t list) const
    {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        const std::uint8_t *b = bytes[list].data();
        for (std::size_t at = 8; at < used(list);) {
            // Description and format entries store a 16-bit length without their 4-byte header;
            // detail entries store a 32-bit size that includes their 8-byte header. Four data
            // bytes thus make 8 in list 3 and 12 in list 2.
            const std::size_t size = list == 1 ? 4 + get16(b + at) : list == 2 ? get32(b + at + 4) : 4 + get16(b + at);
            out.emplace_back(at, size);
            at += size;
        }
        return out;
    }
    // An entry of 4 bytes is a header with no text. Reading a string there would run into the next
    // entry. A missing entry throws from at().
    std::string description(std::size_t n) const
    {
        const auto e = entries(1).at(n);
        return e.second == 4 ? std::string{} : std::string{reinterpret_cast<const char *>(&bytes[1][e.first + 4])};
    }
    std::vector<std::uint8_t> bytes[4];
};

// Counting bytes, so that a piece that is lost, repeated or out of order shows up in a comparison.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first = 1)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(first + i);
    }
    return v;
}

TEST(EventLists, EventsSpanExtensionEntriesAndStrayExtensionsAreSkipped)
{
    std::vector<std::uint8_t> stray(128, 0);
    stray[20] = 1; // an extension entry with no event before it
    Block block;
    // Event 7 takes three log entries and event 8 one. Together with the stray entry the walk
    // passes five entries but counts two events.
    block.addRaw(stray).add({7, 0x10, filled(200), {}}).add({8, 0x11, filled(4), {}});
    Lists lists(200, 0, 400, 0);
    const auto result = lists.walk(nullptr, block);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.events, 2u);
    EXPECT_EQ(result.lastSeqNum, 8u);
    ASSERT_EQ(lists.infoCount(), 2);
    EXPECT_EQ(lists.seq(0), 7u);
    EXPECT_EQ(get32(&lists.bytes[0][8]), 70u); // time stamp
    const auto details = lists.entries(2);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].second, 208u);
    // The 200 bytes arrive whole: 96 from the first entry, 96 and 8 from its extensions.
    EXPECT_EQ(std::vector<std::uint8_t>(lists.bytes[2].begin() + 16, lists.bytes[2].begin() + 216), filled(200));
}

TEST(EventLists, FullListsTakeWholeEventsOnlyAndStayInStep)
{
    Block block;
    for (std::uint32_t seq = 1; seq <= 5; ++seq) {
        block.add({seq, 2, filled(8), filled(4)});
    }
    // Room for four infos, but for two details only.
    Lists lists(8 + 4 * 24, 0, 8 + 2 * 16 + 8, 8 + 5 * 8);
    // Each detail entry takes 8 + 8 = 16 bytes. Two fill 40 of the 48, and the third does not fit
    // in the remaining 8. The third event must then be missing from the info and format lists too,
    // although both have room for it.
    const auto result = lists.walk(nullptr, block);
    EXPECT_EQ(result.status, QX8_ERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(result.events, 2u);
    EXPECT_EQ(result.lastSeqNum, 2u);
    EXPECT_EQ(lists.infoCount(), 2);
    EXPECT_EQ(lists.entries(2).size(), 2u);
    EXPECT_EQ(lists.entries(3).size(), 2u);
    EXPECT_EQ(lists.used(3), 8u + 2 * 8);
}

// The detail list has 12 bytes free and the event needs 24, so it stores a bare 8-byte header. The
// format list has 8 free, needs 304 and stores 4. Without such entries a caller with small lists
// could never get past this event. The second event needs another 8 detail bytes, finds 4 and ends
// the walk.
TEST(EventLists, FirstEventTooLargeForAnEmptyListGetsAnEmptyEntry)
{
    Block block;
    block.add({1, 2, filled(16), filled(300)}).add({2, 2, {}, {}});
    Lists lists(100, 0, 20, 16);
    const auto result = lists.walk(nullptr, block);
    EXPECT_EQ(lists.infoCount(), 1);
    EXPECT_EQ(result.status, QX8_ERR_BUFFER_TOO_SHORT);
    const auto details = lists.entries(2);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].second, 8u);
    EXPECT_EQ(lists.used(3), 12u);
    EXPECT_EQ(get16(&lists.bytes[3][8]), 0);
}

// A length of 260 does not fit in one byte: cut to 8 bits it would read 4, and the second entry
// would be looked for at 16 instead of 272.
TEST(EventLists, FormatEntriesCarryWideSizes)
{
    Block block;
    block.add({1, 2, {}, filled(260)}).add({2, 2, {}, filled(4)});
    Lists lists(100, 0, 0, 400);
    EXPECT_EQ(lists.walk(nullptr, block).events, 2u);
    const auto formats = lists.entries(3);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].second, 264u);
    EXPECT_EQ(formats[1].first, 8u + 264);
}

TEST(EventLists, DescriptionsFromThePrintStrings)
{
    evtest::Page page;
    page.add(2, "plain %d").add(3, "disk %s is %u", {{2, 8, 0}, {1, 4, 8}}).add(4, "%n", {{1, 4, 0}});
    Controller controller{&page};
    std::vector<std::uint8_t> data = {'s', 'd', 'a', 0, 0, 0, 0, 0, 9, 0, 0, 0};
    Block block;
    // Code 99 has no print string, but its event still takes an entry, so that the n-th
    // description belongs to the n-th info.
    block.add({1, 2, {}, {}}).add({2, 3, data, {}}).add({3, 99, {}, {}}).add({4, 4, filled(4), {}});
    Lists lists(200, 200, 0, 0);
    EXPECT_EQ(lists.walk(&controller.ctrl, block).events, 4u);
    ASSERT_EQ(lists.entries(1).size(), 4u);
    EXPECT_EQ(lists.description(0), "plain %d");
    EXPECT_EQ(lists.description(1), "disk sda is 9");
    EXPECT_EQ(lists.description(2), ""); // a code with no print string
    EXPECT_EQ(lists.description(3), "Invalid event format: %n");
    EXPECT_EQ(get16(&lists.bytes[1][8]), 9); // "plain %d" and its NUL
}

// "abcde" with its NUL and the entry header takes 10 bytes. A list of 27 bytes is one short of two
// entries, and one of 28 is filled to its last byte.
TEST(EventLists, DescriptionListTakesAnEntryThatFitsExactly)
{
    evtest::Page page;
    page.add(2, "abcde");
    Controller controller{&page};
    Block block;
    block.add({1, 2, {}, {}}).add({2, 2, {}, {}});
    Lists lists(200, 8 + 10 + 9, 0, 0);
    const auto result = lists.walk(&controller.ctrl, block);
    EXPECT_EQ(result.events, 1u);
    EXPECT_EQ(result.status, QX8_ERR_BUFFER_TOO_SHORT);
    Lists exact(200, 8 + 10 + 10, 0, 0);
    EXPECT_EQ(exact.walk(&controller.ctrl, block).events, 2u);
    EXPECT_EQ(exact.used(1), 28u);
}

TEST(EventLists, WithoutATreeTheDescriptionListStaysEmptyAndLimitsNothing)
{
    Controller controller{nullptr};
    Block block;
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        block.add({seq, 2, filled(4), {}});
    }
    // The 8 bytes behind the header would hold only two empty entries of 4, so three events get
    // through only if the walk leaves this list alone.
    Lists lists(200, 16, 200, 0);
    const auto result = lists.walk(&controller.ctrl, block, true);
    EXPECT_EQ(result.events, 3u);
    EXPECT_EQ(lists.used(1), 8u);
    EXPECT_EQ(lists.entries(2).size(), 3u);
    EXPECT_EQ(lists.bytes[0][8 + 20] & 3, 1); // isNonPersistent, not library-made
}

} // namespace
