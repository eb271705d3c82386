// The CDBs of the library's drive commands and the decoding of their answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devinfo/drive_commands.h"

namespace
{

std::vector<std::uint8_t> cdbOf(const vh8::DriveCommand &c)
{
    const QX8_SCSI_PASSTHRU_T record = vh8::scsiRecordOf(c);
    return {record.cdb, record.cdb + record.cdbLength};
}

} // namespace

TEST(DriveCommands, CdbBytes)
{
    struct Case {
        const char *what;
        vh8::DriveCommand command;
        std::vector<std::uint8_t> cdb;
        std::uint8_t direction;
    };
    const Case cases[] = {
        {"standard inquiry", vh8::inquiryCommand(1, 64, 0, 0), {0x12, 0, 0, 0, 64, 0}, 2},
        {"vpd 0x83", vh8::inquiryCommand(1, 0x1234, 0x83, 0), {0x12, 1, 0x83, 0x12, 0x34, 0}, 2},
        {"ata identify",
         vh8::ataIdentifyCommand(1, 512, 0xEC, 0),
         {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
         2},
        {"read capacity 16",
         vh8::readCapacity16Command(1, 0),
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
         2},
        {"read capacity 10", vh8::readCapacity10Command(1), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"security protocol in",
         vh8::securityProtocolInCommand(1),
         {0xA2, 0x01, 0x00, 0x01, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         2},
        {"test unit ready", vh8::testUnitReadyCommand(1, 0), {0, 0, 0, 0, 0, 0}, 0},
        {"mode sense changeable 0x1A",
         vh8::modeSenseCommand(1, 0x40, 0x1A, 0, 255, 0),
         {0x1A, 0x08, 0x5A, 0, 255, 0},
         2},
        {"log sense", vh8::logSenseCommand(1, 12, 0), {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 12, 0}, 2},
        {"start unit", vh8::startUnitCommand(1, 30), {0x1B, 0, 0, 0, 1, 0}, 0},
        {"report luns 264", vh8::reportLunsCommand(1, 264), {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x08, 0, 0}, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cdbOf(c.command), c.cdb) << c.what;
        EXPECT_EQ(vh8::scsiRecordOf(c.command).direction, c.direction) << c.what;
    }
}

TEST(DriveCommands, RecordCarriesDriveLunAndTimeout)
{
    const QX8_SCSI_PASSTHRU_T record = vh8::scsiRecordOf(vh8::inquiryCommand(0x0102, 10, 0, 0x0000000000000300ULL));
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&record);
    EXPECT_EQ(raw[8], 0x00);
    EXPECT_EQ(raw[9], 0x03); // LUN byte 1, as REPORT LUNS gives it
    EXPECT_EQ(raw[16], 10);  // record time-out
    EXPECT_EQ(raw[20], 0x02);
    EXPECT_EQ(raw[21], 0x01);
    EXPECT_EQ(raw[23], 6);
    EXPECT_EQ(raw[0], 0); // the header stays zero
    EXPECT_EQ(vh8::scsiRecordOf(vh8::startUnitCommand(1, 45)).timeout, 45);
}

TEST(DriveCommands, ReadCapacity16)
{
    struct Case {
        std::uint64_t lastLba;
        std::uint32_t blockLength;
        std::uint8_t protection;
        std::uint8_t exponentByte;
        vh8::Capacity expected;
    };
    const Case cases[] = {
        {0x1FFF, 512, 0x00, 0x03, {0x2000, 512, 3, 0, 0}},
        {0x1FFF, 520, 0x00, 0x00, {0x2000, 512, 0, 0, 0}},
        {0x1FFF, 4096, 0x05, 0xF1, {0x2000, 4096, 1, 3, 1}}, // P_TYPE 2 reported as 3
        {0x1FFF, 1024, 0x04, 0x00, {0x2000, 1024, 0, 0, 0}}, // P_TYPE without PROT_EN
        {0, 512, 0x00, 0x00, {0, 512, 0, 0, 0}},
        {0xFFFFFFFFFFULL, 1023, 0x01, 0x00, {0x10000000000ULL, 512, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        std::uint8_t data[32] = {};
        for (int i = 0; i < 8; ++i) {
            data[7 - i] = static_cast<std::uint8_t>(c.lastLba >> (8 * i));
        }
        for (int i = 0; i < 4; ++i) {
            data[11 - i] = static_cast<std::uint8_t>(c.blockLength >> (8 * i));
        }
        data[12] = c.protection;
        data[13] = c.exponentByte;
        const vh8::Capacity got = vh8::decodeReadCapacity16(data);
        EXPECT_EQ(got.blocks, c.expected.blocks);
        EXPECT_EQ(got.blockLength, c.expected.blockLength) << c.blockLength;
        EXPECT_EQ(got.exponent, c.expected.exponent);
        EXPECT_EQ(got.protectionType, c.expected.protectionType);
        EXPECT_EQ(got.protectionEnabled, c.expected.protectionEnabled);
    }
}

TEST(DriveCommands, ReadCapacity10)
{
    const std::uint8_t allOnes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};
    EXPECT_FALSE(vh8::decodeReadCapacity10(allOnes).has_value());
    const std::uint8_t small[8] = {0, 0, 0x0F, 0xFF, 0, 0, 2, 0x08};
    const auto got = vh8::decodeReadCapacity10(small);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->blocks, 0x1000u);
    EXPECT_EQ(got->blockLength, 512u); // 520
    const std::uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0x10, 0};
    EXPECT_EQ(vh8::decodeReadCapacity10(zero)->blocks, 0u);
    EXPECT_EQ(vh8::decodeReadCapacity10(zero)->blockLength, 4096u);
}

TEST(DriveCommands, SenseFormats)
{
    std::uint8_t fixed[18] = {0xF0, 0, 0x05};
    fixed[12] = 0x24;
    fixed[13] = 0x01;
    const vh8::SenseKey f = vh8::decodeSenseKey(fixed);
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.key, 5);
    EXPECT_EQ(f.asc, 0x24);
    EXPECT_EQ(f.ascq, 1);
    const std::uint8_t descriptor[8] = {0x72, 0x02, 0x04, 0x01};
    const vh8::SenseKey d = vh8::decodeSenseKey(descriptor);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.key, 2);
    EXPECT_EQ(d.asc, 4);
    const std::uint8_t bad[8] = {0x7F, 0x05};
    EXPECT_FALSE(vh8::decodeSenseKey(bad).valid);
}

TEST(DriveCommands, LunCountAndSwap)
{
    // A list length of 16 counts two LUNs even when only one entry was transferred.
    const std::uint8_t answer[16] = {0, 0, 0, 16};
    EXPECT_EQ(vh8::lunCountOf(answer), 2u);
    const std::uint8_t large[8] = {0x00, 0x01, 0x00, 0x08};
    EXPECT_EQ(vh8::lunCountOf(large), 1u); // only the low 16 bits of the length
    const std::uint8_t empty[8] = {};
    EXPECT_EQ(vh8::lunCountOf(empty), 0u);

    const std::uint8_t three[3] = {1, 2, 3};
    std::uint8_t out[3] = {9, 9, 9};
    SwapBytes(three, out, 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(issueTURAndSpinUpCommand(7, 9), 0u);
}
