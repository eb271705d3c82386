// The merge of the log's and the event list's events into the caller's lists, and the event list's
// conversion into log entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/os.h"
#include "events/pel_log.h"
#include "events/print_strings.h"
#include "support.h"

namespace
{

using evtest::Block;
using evtest::get16;
using evtest::get32;
using vh8::events::DecodedSource;

// One source decoded into working lists of the given sizes.
struct Source {
    // Decodes a block into storage and keeps views of it in decoded. The views point into this
    // object's own vectors, so a copied Source would still refer to the original.
    Source(const Block &block, std::size_t size, QX8_CTRL *ctrl = nullptr, bool withDesc = true)
        : storage{std::vector<std::uint8_t>(size), std::vector<std::uint8_t>(withDesc ? size : 0),
                  std::vector<std::uint8_t>(size), std::vector<std::uint8_t>(size)}
    {
        for (std::size_t i = 0; i < 4; ++i) {
            decoded.lists[i] = storage[i];
        }
        const auto raw = block.bytes();
        decoded.events = vh8::events::getData(ctrl, decoded.lists, raw, false).events;
    }
    std::vector<std::uint8_t> storage[4];
    DecodedSource decoded;
};

struct Caller {
    Caller(std::size_t info, std::size_t desc, std::size_t detail, std::size_t format)
        : bytes{std::vector<std::uint8_t>(info), std::vector<std::uint8_t>(desc), std::vector<std::uint8_t>(detail),
                std::vector<std::uint8_t>(format)}
    {
    }
    // Source 0 is the log and source 1 the event list; the order matters, because it settles which
    // comes first on equal sequence numbers. Returns the number of merged events and leaves the
    // used bytes of each list in used.
    std::uint16_t merge(const Source &log, const Source &list, std::optional<std::uint32_t> limit = std::nullopt)
    {
        vh8::events::ListSet set{};
        for (std::size_t i = 0; i < 4; ++i) {
            set[i] = bytes[i];
        }
        // Copies only the views. The entries stay in the storage of log and list, which must live
        // through the call.
        const DecodedSource sources[2] = {log.decoded, list.decoded};
        return vh8::events::assembleLists(set, sources, limit, used);
    }
    std::uint32_t seq(std::size_t n) const { return get32(&bytes[0][8 + 24 * n + 8]); }
    // The first argument byte of the n-th detail entry.
    std::uint8_t detailTag(std::size_t n) const
    {
        // Detail entries differ in size, so the n-th is reached by adding up the sizes of those
        // before it, starting behind the 8-byte list header.
        std::size_t at = 8;
        for (std::size_t i = 0; i < n; ++i) {
            at += get32(&bytes[2][at + 4]);
        }
        return bytes[2][at + 8];
    }
    std::vector<std::uint8_t> bytes[4];
    std::uint32_t used[4] = {};
};

// The tag tells which source and event an entry came from once the merge has mixed them. n must be
// at least 1.
std::vector<std::uint8_t> tagged(std::uint8_t tag, std::size_t n = 4)
{
    std::vector<std::uint8_t> v(n, 0);
    v[0] = tag;
    return v;
}

// Number 12 is in both sources and both events are kept, with B2 of the event list before A2 of
// the log. The tags prove that the detail entries moved along with the infos, which the sequence
// numbers alone would not show.
TEST(EventMerge, AscendingWithTheEventListFirstOnEqualNumbers)
{
    Block logBlock, listBlock;
    logBlock.add({10, 1, tagged(0xA0), {}}).add({12, 1, tagged(0xA2), {}});
    listBlock.add({11, 1, tagged(0xB1), {}}).add({12, 1, tagged(0xB2), {}});
    Source log{logBlock, 512}, list{listBlock, 512};
    Caller caller(8 + 24 * 8, 256, 256, 256);
    ASSERT_EQ(caller.merge(log, list), 4);
    EXPECT_EQ(caller.seq(0), 10u);
    EXPECT_EQ(caller.seq(1), 11u);
    EXPECT_EQ(caller.seq(2), 12u);
    EXPECT_EQ(caller.seq(3), 12u);
    // Every list follows the same order.
    EXPECT_EQ(caller.detailTag(0), 0xA0);
    EXPECT_EQ(caller.detailTag(1), 0xB1);
    EXPECT_EQ(caller.detailTag(2), 0xB2);
    EXPECT_EQ(caller.detailTag(3), 0xA2);
    EXPECT_EQ(caller.used[0], 8u + 4 * 24);
    EXPECT_EQ(caller.used[2], 8u + 4 * 12);
    EXPECT_EQ(caller.used[3], 8u + 4 * 4);
}

// The log holds 1, 3 and 5 and the event list 2, 4 and 6, so each step of the merge changes
// source. In every block a different list is the tight one, and the other lists must stop at its
// count even where they have room.
TEST(EventMerge, AllListsEndAtOneCountOfWholeEntries)
{
    Block logBlock, listBlock;
    for (std::uint32_t seq = 1; seq <= 6; seq += 2) {
        logBlock.add({seq, 1, tagged(static_cast<std::uint8_t>(seq)), {}});
        listBlock.add({seq + 1, 1, tagged(static_cast<std::uint8_t>(seq + 1)), {}});
    }
    Source log{logBlock, 512}, list{listBlock, 512};
    {
        // The detail list holds three entries of 12 bytes and a part of a fourth.
        Caller caller(8 + 24 * 8, 0, 8 + 3 * 12 + 6, 256);
        ASSERT_EQ(caller.merge(log, list), 3);
        EXPECT_EQ(caller.used[2], 8u + 3 * 12);
        EXPECT_EQ(caller.used[3], 8u + 3 * 4);
        EXPECT_EQ(caller.seq(2), 3u);
    }
    {
        // An info list of 32 bytes takes exactly one event.
        Caller caller(32, 0, 256, 256);
        ASSERT_EQ(caller.merge(log, list), 1);
        EXPECT_EQ(caller.used[2], 8u + 12);
    }
    {
        // One source alone is cut the same way.
        Source none{Block{}, 512};
        // The format list has 11 bytes behind its header. Two empty entries of 4 fit and the third
        // finds 3, so the detail list also stops at two entries.
        Caller caller(8 + 24 * 8, 0, 256, 8 + 2 * 4 + 3);
        ASSERT_EQ(caller.merge(log, none), 2);
        EXPECT_EQ(caller.used[2], 8u + 2 * 12);
    }
}

// The limit is inclusive: 10, 11 and 12 pass, while 13 and 14 stay out although the info list has
// room for eight. Beyond the limit a cut source may have events that did not fit its working
// lists, and merging on would skip them.
TEST(EventMerge, NothingAboveTheLimitOfACutSource)
{
    Block logBlock, listBlock;
    logBlock.add({10, 1, {}, {}}).add({13, 1, {}, {}});
    listBlock.add({11, 1, {}, {}}).add({12, 1, {}, {}}).add({14, 1, {}, {}});
    Source log{logBlock, 512}, list{listBlock, 512};
    Caller caller(8 + 24 * 8, 0, 0, 0);
    ASSERT_EQ(caller.merge(log, list, 12u), 3);
    EXPECT_EQ(caller.seq(2), 12u);
}

// The entry needs 8 + 48 = 56 bytes and the list has 12 free, so only an 8-byte header is stored.
// The next event needs 12, finds 4 and ends the merge at one.
TEST(EventMerge, AFirstEventTooLargeForTheCallerGetsAnEmptyEntry)
{
    Block listBlock;
    listBlock.add({5, 1, tagged(1, 48), {}}).add({6, 1, tagged(2, 4), {}});
    Source log{Block{}, 512}, list{listBlock, 512};
    Caller caller(8 + 24 * 8, 0, 20, 0);
    ASSERT_EQ(caller.merge(log, list), 1);
    EXPECT_EQ(caller.used[2], 16u);
    EXPECT_EQ(get32(&caller.bytes[2][8 + 4]), 8u);
}

TEST(EventMerge, DescriptionsStayInStepWhenOnlyOneSourceHasThem)
{
    evtest::Page page;
    page.add(1, "described");
    QX8_CTRL ctrl{};
    initMutex(&ctrl.pelTableMutex);
    bool done = false;
    std::uint16_t next = 0;
    ASSERT_EQ(vh8::events::appendPrintStringPage(page.bytes, ctrl.printStringListNode, next, done), 0u);
    ctrl.pPrintStringTreeRoot = vh8::events::convertSortedListtoBTree(ctrl.printStringListNode);
    vh8::events::freePrintStringList(ctrl.printStringListNode);

    Block logBlock, listBlock;
    logBlock.add({1, 1, {}, {}}).add({3, 1, {}, {}});
    listBlock.add({2, 1, {}, {}});
    // Only the log is decoded with the print strings; the event list has no controller to take
    // them from.
    Source log{logBlock, 512, &ctrl}, list{listBlock, 512, nullptr};
    Caller caller(8 + 24 * 8, 256, 0, 0);
    ASSERT_EQ(caller.merge(log, list), 3);
    EXPECT_EQ(get16(&caller.bytes[1][8]), 10);          // "described"
    EXPECT_EQ(get16(&caller.bytes[1][8 + 14]), 0);      // the event list's event: an empty entry
    EXPECT_EQ(get16(&caller.bytes[1][8 + 14 + 4]), 10); // back in step
    // The header, two entries of 4 + 10 bytes and the empty entry of 4 make 40.
    EXPECT_EQ(caller.used[1], 8u + 14 + 4 + 14);

    // Without any description the list limits nothing.
    Source plainLog{logBlock, 512}, plainList{listBlock, 512};
    // Three empty entries would need 12 bytes and only 8 are free. All three events pass because
    // no description entry is written at all.
    Caller tiny(8 + 24 * 8, 16, 0, 0);
    EXPECT_EQ(tiny.merge(plainLog, plainList), 3);
    EXPECT_EQ(tiny.used[1], 8u);
    // Comes after the last decoding that uses the tree; the merges work on text already copied
    // into the sources' lists.
    vh8::events::pelTableCleanUp(ctrl.pPrintStringTreeRoot);
    destroyMutex(&ctrl.pelTableMutex);
}

// An event-list answer: count at 0, base sequence number at 8, base time at 12, entries from 20.
struct Answer {
    // Writes the low 32 bits of the base time at 12 and leaves the four bytes after it 0.
    // entrySize is the length of each entry that add() appends.
    Answer(std::uint32_t baseSeq, std::uint64_t baseTime, std::size_t entrySize) : size{entrySize}, bytes(20, 0)
    {
        evtest::put32(bytes, 8, baseSeq);
        evtest::put32(bytes, 12, static_cast<std::uint32_t>(baseTime));
    }
    // Fills a whole 32-byte entry and copies as much of it as the entry size allows, so a size of
    // 16 cuts off the later fields. A size above 32 would leave the rest 0.
    Answer &add(std::uint32_t increment, std::uint16_t offset, std::uint16_t argType = 0, std::uint8_t eventClass = 2)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + size, 0);
        std::vector<std::uint8_t> e(32, 0);
        evtest::put32(e, 4, increment);
        evtest::put16(e, 8, offset);
        evtest::put16(e, 10, 0x77);
        evtest::put16(e, 12, argType);
        e[14] = eventClass;
        // At the odd offset 15, directly behind the class byte, so the converter cannot read it as
        // an aligned 16-bit value.
        evtest::put16(e, 15, 0x0001);
        evtest::put16(e, 18, 0x1111);
        evtest::put16(e, 20, 0x2222);
        evtest::put16(e, 22, 0x3333);
        for (int i = 0; i < 8; ++i) {
            e[24 + i] = static_cast<std::uint8_t>(0x40 + i);
        }
        std::copy_n(e.begin(), std::min<std::size_t>(size, 32), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        // Keeps the stored count equal to the entries added; a test that wants a false count
        // overwrites it afterwards.
        evtest::put16(bytes, 0, static_cast<std::uint16_t>(get16(bytes.data()) + 1));
        return *this;
    }
    std::size_t size;
    std::vector<std::uint8_t> bytes;
};

struct Converted {
    std::uint32_t count;
    std::vector<std::uint8_t> block;
    const std::uint8_t *entry(std::size_t n) const { return block.data() + 8 + 128 * n; }
};

// Runs the conversion with a filter that lets everything through by default: sequence number 0,
// all locale bits set, class 0. The output block has room for its 8-byte header and 200 entries of
// 128 bytes.
Converted convert(const Answer &answer, bool sas, std::uint32_t fromSeq = 0, std::uint8_t minClass = 0)
{
    eventIn filter{};
    filter.seqNum = fromSeq;
    filter.locale = 0xFFFF;
    filter.eventClass = minClass;
    Converted out{0, std::vector<std::uint8_t>(8 + 128 * 200)};
    // A size of 32 is passed as 0, which covers the case where the entry size is not reported and
    // 32 must be assumed.
    out.count = vh8::events::convertEventList(
        answer.bytes, static_cast<std::uint16_t>(answer.size == 32 ? 0 : answer.size), sas, filter, out.block);
    EXPECT_EQ(get32(out.block.data()), out.count);
    return out;
}

// Each increment adds to the time reached so far: 100 + 5 = 105, + 0 = 105, + 7 = 112. The
// sequence number is the base plus the entry's own offset, so the third event is 1000 + 2 = 1002.
TEST(EventListConversion, TimesSequenceNumbersAndFilter)
{
    Answer answer{1000, 100, 32};
    answer.add(5, 0).add(0, 1, 0, 1).add(7, 2);
    const Converted all = convert(answer, false);
    ASSERT_EQ(all.count, 3u);
    EXPECT_EQ(get32(all.entry(0)), 105u);
    EXPECT_EQ(get32(all.entry(1)), 105u);
    EXPECT_EQ(get32(all.entry(2)), 112u);
    EXPECT_EQ(get32(all.entry(2) + 8), 1002u);
    EXPECT_EQ(get16(all.entry(0) + 12), 0x77);
    EXPECT_EQ(get16(all.entry(0) + 16), 1); // the unaligned locale
    EXPECT_EQ(all.entry(0)[21], 1);         // one entry per event
    // A dropped event still moves the running time on.
    const Converted classTwo = convert(answer, false, 0, 2);
    ASSERT_EQ(classTwo.count, 2u);
    EXPECT_EQ(get32(classTwo.entry(1)), 112u);
    // The starting sequence number is inclusive, so event 1002 itself is returned.
    EXPECT_EQ(convert(answer, false, 1002).count, 1u);
}

TEST(EventListConversion, DriveEventsCarryTheirArguments)
{
    Answer answer{1, 0, 32};
    answer.add(0, 0, 29);
    const Converted without = convert(answer, false);
    ASSERT_EQ(without.count, 1u);
    // Counted in 4-byte words: 12 words are the 48 bytes of argument data that start at 32 in the
    // entry.
    EXPECT_EQ(without.entry(0)[22], 12); // argument words
    const std::uint8_t *data = without.entry(0) + 32;
    EXPECT_EQ(get16(data), 0x1111);
    EXPECT_EQ(get16(data + 12), 0x2222);
    EXPECT_EQ(get16(data + 36), 0x3333);
    EXPECT_EQ(get32(data + 40), 0u);
    const Converted with = convert(answer, true);
    // The first four of the bytes 0x40 to 0x47, read in little-endian order. They are carried over
    // only when the sas argument is true; without it the same place reads 0.
    EXPECT_EQ(get32(with.entry(0) + 32 + 40), 0x43424140u);
}

TEST(EventListConversion, HostileSizesAndCounts)
{
    // Entries shorter than the fields: what lies beyond the entry reads as 0.
    Answer shortEntries{1, 0, 16};
    shortEntries.add(3, 4, 29);
    const Converted cut = convert(shortEntries, true);
    ASSERT_EQ(cut.count, 1u);
    // Base 1 plus offset 4. The offset field lies within the 16 bytes received, so it survives the
    // cut.
    EXPECT_EQ(get32(cut.entry(0) + 8), 5u);
    EXPECT_EQ(get16(cut.entry(0) + 32), 0); // the drive arguments lie beyond 16 bytes
    EXPECT_EQ(get32(cut.entry(0) + 32 + 40), 0u);
    // A count above the entries received, and above 200.
    Answer few{1, 0, 32};
    few.add(0, 0).add(0, 1);
    // Claims 65535 entries where two follow; the conversion must stop at the end of the bytes it
    // was given.
    evtest::put16(few.bytes, 0, 0xFFFF);
    EXPECT_EQ(convert(few, false).count, 2u);
    Answer many{1, 0, 32};
    for (int i = 0; i < 210; ++i) {
        many.add(0, static_cast<std::uint16_t>(i));
    }
    // The output block is sized for exactly 200 entries, so the remaining ten of the 210 must not
    // be written.
    EXPECT_EQ(convert(many, false).count, 200u);
}

} // namespace
