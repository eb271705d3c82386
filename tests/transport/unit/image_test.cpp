// Request and response images, without a controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/link/image.h"
#include "vornhold8/status.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

struct Slot {
    std::uint8_t type;
    std::uint32_t length;
};

// A response image: the slot table, then `data` (the slots' data, as the controller lays it out).
Bytes image(const std::vector<Slot> &slots, const Bytes &data)
{
    Bytes bytes(8 * (slots.size() + 1), 0);
    bytes[0] = static_cast<std::uint8_t>(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        bytes[8 * (i + 1)] = slots[i].type;
        std::memcpy(&bytes[8 * (i + 1) + 4], &slots[i].length, 4);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes counting(std::size_t n, std::uint8_t first = 1)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

struct Entries {
    std::vector<std::uint64_t> storage = std::vector<std::uint64_t>(64, 0);
    std::vector<Bytes> buffers;
    QX8_BUF_ENTRY_LIST &list() { return *reinterpret_cast<QX8_BUF_ENTRY_LIST *>(storage.data()); }
    void add(std::uint8_t type, std::uint32_t length)
    {
        buffers.reserve(16);
        buffers.emplace_back(length, 0xEE);
        list().bufEntry[list().numOfEntries++] = {type, length, length != 0 ? buffers.back().data() : nullptr};
    }
    QX8_BUF_ENTRY &entry(int i) { return list().bufEntry[i]; }
};

TEST(Image, SizesOfAScsiRead)
{
    Entries e;
    e.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 56);
    e.add(QX8_BUF_TYPE_DATA_IN, 512);
    e.add(QX8_BUF_TYPE_ERROR_RESPONSE, 256);
    Bytes frame(128);
    QX8_MPI_COMMAND command{};
    command.msgSizeInDwords = 32;
    command.pMpiMsg = frame.data();
    command.pBufEntryList = &e.list();
    const auto sizes = vh8::link::imageSizes(command);
    EXPECT_EQ(sizes.request, 168u);
    EXPECT_EQ(sizes.response, 856u);
    // A WAIT request expects no answer.
    frame[3] = 0x09;
    frame[10] = 0x05;
    EXPECT_EQ(vh8::link::imageSizes(command).response, 0u);
}

TEST(Image, SizesAreSummedWithoutWrapping)
{
    Entries e;
    e.add(QX8_BUF_TYPE_DATA_OUT, 0);
    e.add(QX8_BUF_TYPE_DATA_OUT, 0);
    e.entry(0).bufLength = 0xFFFFFFF0u;
    e.entry(1).bufLength = 0x20u;
    QX8_MPI_COMMAND command{};
    command.pBufEntryList = &e.list();
    EXPECT_GT(vh8::link::imageSizes(command).request, 0xFFFFFFFFull);
    // An outgoing buffer with a length but no data.
    EXPECT_EQ(vh8::link::checkOutgoing(command), QX8_ERR_INVALID_DATA_BUFFER);
}

TEST(Image, HostileLengthsAreRefusedWithBuffersUntouched)
{
    struct Case {
        const char *what;
        Bytes answer;
    };
    const Case cases[] = {
        {"no byte at all", {}},
        {"slot table longer than the answer", Bytes{3, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0}},
        {"reply range beyond the answer", image({{QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 40}}, counting(39))},
        {"data range beyond the answer", image({{QX8_BUF_TYPE_DATA_IN, 0x7FFFFFFF}}, counting(16))},
        {"wrapping length before a copy",
         image({{QX8_BUF_TYPE_ERROR_RESPONSE, 0xFFFFFFF8u}, {QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 16}}, counting(16))},
    };
    for (const Case &c : cases) {
        Entries e;
        e.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 60);
        e.add(QX8_BUF_TYPE_DATA_IN, 64);
        e.add(QX8_BUF_TYPE_ERROR_RESPONSE, 8);
        EXPECT_EQ(vh8::link::unpackResponse(c.answer, e.list()), QX8_ERR_INSUFFICIENT_LENGTH) << c.what;
        EXPECT_EQ(e.entry(0).bufLength, 60u) << c.what;
        EXPECT_EQ(e.entry(1).bufLength, 64u) << c.what;
        EXPECT_EQ(e.buffers[0][0], 0xEE) << c.what;
        EXPECT_EQ(e.buffers[1][0], 0xEE) << c.what;
    }
}

TEST(Image, CopiesAreBoundedByTheEntryAndReportTheSlot)
{
    Entries e;
    e.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 60);
    ASSERT_EQ(vh8::link::unpackResponse(image({{QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 80}}, counting(80)), e.list()), 0u);
    EXPECT_EQ(e.entry(0).bufLength, 80u);
    EXPECT_EQ(e.buffers[0], counting(60));
}

TEST(Image, DataInSlotsPairWithTheRightEntries)
{
    struct Case {
        const char *what;
        std::vector<std::uint32_t> entries;
        std::vector<std::uint32_t> slots;
        std::vector<std::uint32_t> expectedLengths; // per entry after unpacking
        std::vector<std::uint8_t> expectedFirstByte;
    };
    // Data of slot k starts with the byte 0x10 * (k + 1).
    const Case cases[] = {
        {"two entries, slots of 100 and 0", {100, 100}, {100, 0}, {100, 100}, {0x10, 0xEE}},
        {"empty slot in the middle, as many slots as entries",
         {16, 16, 16},
         {16, 0, 16},
         {16, 16, 16},
         {0x10, 0xEE, 0x30}},
        {"empty entry in the middle, slots for the others", {16, 0, 16}, {16, 16}, {16, 0, 16}, {0x10, 0, 0x20}},
        {"slots for all entries, none for the empty one", {16, 0, 16}, {16, 0, 16}, {16, 0, 16}, {0x10, 0, 0x30}},
    };
    for (const Case &c : cases) {
        Entries e;
        for (const std::uint32_t length : c.entries) {
            e.add(QX8_BUF_TYPE_DATA_IN, length);
        }
        std::vector<Slot> slots;
        Bytes data;
        for (std::size_t k = 0; k < c.slots.size(); ++k) {
            slots.push_back({QX8_BUF_TYPE_DATA_IN, c.slots[k]});
            const Bytes chunk = counting(c.slots[k], static_cast<std::uint8_t>(0x10 * (k + 1)));
            data.insert(data.end(), chunk.begin(), chunk.end());
        }
        ASSERT_EQ(vh8::link::unpackResponse(image(slots, data), e.list()), 0u) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(e.entry(static_cast<int>(i)).bufLength, c.expectedLengths[i]) << c.what << " entry " << i;
            const std::uint8_t first = e.buffers[i].empty() ? 0 : e.buffers[i][0];
            EXPECT_EQ(first, c.expectedFirstByte[i]) << c.what << " entry " << i;
        }
    }
}

TEST(Image, UnmatchedSlotStillAdvancesTheData)
{
    // A RAID-management response nobody asked for comes before the reply.
    Entries e;
    e.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 8);
    Bytes data = counting(12, 0x40);
    const Bytes reply = counting(8, 0x80);
    data.insert(data.end(), reply.begin(), reply.end());
    ASSERT_EQ(
        vh8::link::unpackResponse(
            image({{QX8_BUF_TYPE_RAID_MGMT_RESPONSE, 12}, {QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, 8}}, data), e.list()),
        0u);
    EXPECT_EQ(e.buffers[0], reply);
}

} // namespace
