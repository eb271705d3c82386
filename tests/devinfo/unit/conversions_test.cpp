// The conversion tables and the report of a drive command's internal outcome.
#include <gtest/gtest.h>

#include <cstdint>

#include "devinfo/conversions.h"

TEST(Conversions, ReasonCodes)
{
    // Only 0xF0000001 to 0xF0000004 have a reason, 8 to 11. Their neighbours on both sides and
    // codes with another top digit give 0.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {
        {0xF0000001, 8}, {0xF0000002, 9}, {0xF0000003, 10}, {0xF0000004, 11}, {0xF0000005, 0},
        {0xF0000000, 0}, {0, 0},          {0x40000002, 0},  {0x40000004, 0},
    };
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(convertReasonCode(in), out) << std::hex << in;
    }
}

TEST(Conversions, LinkSpeeds)
{
    // 0x08 to 0x0C map to the code minus 7; the values just outside give 0.
    const std::pair<std::uint8_t, std::uint8_t> sas[] = {{0x07, 0}, {0x08, 1}, {0x09, 2}, {0x0A, 3},
                                                         {0x0B, 4}, {0x0C, 5}, {0x0D, 0}, {0x00, 0}};
    for (const auto &[in, out] : sas) {
        EXPECT_EQ(convertSASSpeedToZRSpeed(in), out) << int{in};
    }
    // The highest set bit decides, as 128 plus its position: 3 has bit 1 on top and gives 129.
    // From bit 4 upwards the result stays 132.
    const std::pair<std::uint8_t, std::uint8_t> nvme[] = {{0, 0},    {1, 128},    {2, 129},    {3, 129},
                                                          {4, 130},  {7, 130},    {8, 131},    {15, 131},
                                                          {16, 132}, {0x1F, 132}, {0x80, 132}, {0xFF, 132}};
    for (const auto &[in, out] : nvme) {
        EXPECT_EQ(convertNVMeSupportedSpeedToZRSpeed(in), out) << int{in};
    }
}

TEST(Conversions, InternalOutcomeReachesTheResponseBlock)
{
    QX8_SCSI_CMD_STAT stat{};
    QX8_CMD_RSP rsp{};
    rsp.QXStatus = 0x1234;
    vh8::reportScsiCmdStat(stat, rsp); // nothing set: nothing reported
    EXPECT_EQ(rsp.QXExtStat, 0u);

    setSCSICmdStat(0xF0000002, &stat);
    setSCSICmdStat(0xF0000003, &stat); // the last one wins
    vh8::reportScsiCmdStat(stat, rsp);
    EXPECT_EQ(rsp.QXStatus, 0x1234u);
    EXPECT_EQ(rsp.QXExtStat, 3u);
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&rsp);
    // Read as raw bytes to pin the layout of the block. The 10 in the upper half is what
    // convertReasonCode gives for 0xF0000003, while QXExtStat keeps that code's low digit, 3.
    EXPECT_EQ(raw[32] | (raw[33] << 8), 1);                          // dcmdStat.fwStatus
    EXPECT_EQ(raw[24] | (raw[25] << 8) | (raw[26] << 16), 0x0A0035); // 0x35 + (10 << 16)
    EXPECT_EQ(raw[28] | raw[29] | raw[30] | raw[31], 0);
}
