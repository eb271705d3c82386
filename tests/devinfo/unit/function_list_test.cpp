// The current controller function's PCI location, from a scripted function list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devinfo/function_list.h"

namespace
{

std::uint8_t *bufferOf(QX8_LIB_CMD_PARAM &p, std::uint32_t i)
{
    return reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(p.databuf[i].u.address));
}

// A function list of entries of 96 bytes: bus at 14, device and function at 15, current flag at 24.
struct FakeFirmware : vh8::Firmware {
    struct Entry {
        std::uint8_t bus, deviceFunction, current;
        std::uint16_t value;
    };
    std::vector<Entry> entries;
    std::uint8_t populatedBus = 0xFF;
    std::uint32_t secondStatus = 0;
    std::vector<std::uint32_t> lengths;

    std::uint32_t send(QX8_LIB_CMD_PARAM &) override { return 1; }
    std::uint32_t passthru(QX8_LIB_CMD_PARAM &p) override
    {
        lengths.push_back(p.databuf[2].length);
        if (lengths.size() == 2 && secondStatus != 0) {
            return secondStatus;
        }
        for (const std::uint32_t index : {2u, 3u}) {
            std::uint8_t *array = bufferOf(p, index);
            const std::uint32_t room = (p.databuf[index].length - 8) / 96;
            array[2] = static_cast<std::uint8_t>(entries.size());
            array[4] = static_cast<std::uint8_t>(std::min<std::size_t>(entries.size() + 5, room + 5)); // overstated
            array[6] = 96;
            for (std::size_t i = 0; i < entries.size() && i < room; ++i) {
                std::uint8_t *e = array + 8 + 96 * i;
                if (index == 2) {
                    e[12] = static_cast<std::uint8_t>(entries[i].value);
                    e[13] = static_cast<std::uint8_t>(entries[i].value >> 8);
                    e[14] = entries[i].bus;
                    e[15] = entries[i].deviceFunction;
                    e[24] = entries[i].current;
                } else {
                    e[12] = 0xFF;
                    e[14] = populatedBus;
                    e[15] = 0xFF;
                    e[24] = 1;
                }
            }
        }
        return 0;
    }
};

} // namespace

TEST(FunctionList, CurrentFunctionOfSeveral)
{
    FakeFirmware fw;
    fw.entries = {{0x11, 0x22, 0, 1}, {0x40, 0x6B, 1, 0x1234}, {0x50, 0x01, 1, 7}};
    std::uint8_t record[32] = {};
    EXPECT_EQ(vh8::currentFunctionLocation(1, fw, record), 0u);
    EXPECT_EQ(fw.lengths, (std::vector<std::uint32_t>{104, 8 + 96 * 3}));
    EXPECT_EQ(record[25], 0x40);
    EXPECT_EQ(record[24] & 0x1F, 0x0B);
    EXPECT_EQ(record[24] >> 5, 3);
    EXPECT_EQ(record[28] | (record[29] << 8), 0x1234);
}

TEST(FunctionList, UnmarkedFieldsAndFailures)
{
    // One function whose bus the firmware does not mark: the caller's bus stays.
    FakeFirmware one;
    one.entries = {{0x40, 0x6B, 1, 9}};
    one.populatedBus = 0;
    std::uint8_t record[32] = {};
    record[25] = 0x77;
    EXPECT_EQ(vh8::currentFunctionLocation(1, one, record), 0u);
    EXPECT_EQ(record[25], 0x77);
    EXPECT_EQ(record[24], 0x6B);
    EXPECT_EQ(one.lengths.size(), 1u);

    // A failed second request is the answer.
    FakeFirmware two;
    two.entries = {{1, 1, 0, 0}, {2, 2, 1, 0}};
    two.secondStatus = 0x10040008;
    std::uint8_t untouched[32] = {};
    EXPECT_EQ(vh8::currentFunctionLocation(1, two, untouched), 0x10040008u);
    EXPECT_EQ(untouched[25], 0);

    // No function: nothing asked again.
    FakeFirmware none;
    EXPECT_EQ(vh8::currentFunctionLocation(1, none, untouched), 0u);
    EXPECT_EQ(none.lengths.size(), 1u);
}

// The second answer claims five entries more than the arrays hold; none of the held ones is current,
// so the walk must stop at the arrays' end rather than look for one beyond it.
TEST(FunctionList, SecondCountStopsAtTheArrays)
{
    FakeFirmware fw;
    fw.entries = {{1, 1, 0, 0}, {2, 2, 0, 0}};
    std::uint8_t record[32] = {};
    record[25] = 0x77;
    EXPECT_EQ(vh8::currentFunctionLocation(1, fw, record), 0u);
    EXPECT_EQ(fw.lengths, (std::vector<std::uint32_t>{104, 8 + 96 * 2}));
    EXPECT_EQ(record[25], 0x77);
    EXPECT_EQ(record[24], 0);
}
