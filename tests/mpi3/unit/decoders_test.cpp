// Reply, sense and page-address decoding and the exception list, without a controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/state/ctrl.h"
#include "mpi3/config_pages.h"
#include "mpi3/dcmd_exceptions.h"
#include "mpi3/reply.h"
#include "mpi3/sense.h"

namespace
{

using namespace vh8::mpi3;

std::vector<std::uint8_t> replyBuffer(std::uint8_t type, std::vector<std::uint8_t> body)
{
    std::vector<std::uint8_t> buffer(4 + body.size(), 0);
    buffer[0] = type;
    std::copy(body.begin(), body.end(), buffer.begin() + 4);
    return buffer;
}

// A 16-byte descriptor: IOC status at 0, log info at 4, ReplyFlags at 14.
std::vector<std::uint8_t> descriptor(std::uint16_t status, std::uint32_t logInfo, std::uint16_t flags)
{
    std::vector<std::uint8_t> d(16, 0);
    d[0] = status & 0xFF;
    d[1] = status >> 8;
    for (int i = 0; i < 4; ++i) {
        d[4 + i] = (logInfo >> (8 * i)) & 0xFF;
    }
    d[14] = flags & 0xFF;
    d[15] = flags >> 8;
    return d;
}

// A reply frame: Function at 3, IOC status at 10, log info at 12.
std::vector<std::uint8_t> frame(std::uint16_t status, std::uint32_t logInfo, std::size_t size = 20)
{
    std::vector<std::uint8_t> f(size, 0);
    f[3] = 0x22;
    f[10] = status & 0xFF;
    f[11] = status >> 8;
    for (int i = 0; i < 4; ++i) {
        f[12 + i] = (logInfo >> (8 * i)) & 0xFF;
    }
    return f;
}

TEST(Reply, StatusIsReadWhereTheTypePutsIt)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> buffer;
        bool known;
        std::uint16_t status;
        std::uint32_t logInfo;
    };
    const Case cases[] = {
        {"status descriptor", replyBuffer(1, descriptor(0x8022, 7, 0x3000)), true, 0x8022, 7},
        // The bytes of a success descriptor are no status.
        {"success descriptor", replyBuffer(1, descriptor(0x1234, 9, 0x1000)), true, 0, 0},
        {"frame", replyBuffer(2, frame(0x0004, 0x55)), true, 0x0004, 0x55},
        {"unknown type", replyBuffer(3, frame(0x0004, 0x55)), false, 0, 0},
        // A reply cut short reads as zeroes beyond its end, never past it.
        {"short frame", replyBuffer(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22}), true, 0x0022, 0},
        {"header only", {2, 0, 0, 0}, true, 0, 0},
    };
    for (const Case &c : cases) {
        const ReplyOutcome outcome = decodeReply(c.buffer);
        EXPECT_EQ(outcome.known(), c.known) << c.name;
        EXPECT_EQ(outcome.iocStatus, c.status) << c.name;
        EXPECT_EQ(outcome.logInfo, c.logInfo) << c.name;
    }
    EXPECT_EQ(decodeReply(replyBuffer(1, descriptor(0x8022, 0, 0x3000))).maskedStatus(), 0x22);
}

TEST(Reply, CallerGetsTheFormItReads)
{
    const ReplyOutcome fromDescriptor = decodeReply(replyBuffer(1, descriptor(0x0022, 0xABCD, 0x3000)));
    std::vector<std::uint8_t> asFrame(64, 0xEE);
    writeAsFrame(fromDescriptor, asFrame);
    std::vector<std::uint8_t> expected(64, 0);
    expected[10] = 0x22;
    expected[12] = 0xCD;
    expected[13] = 0xAB;
    EXPECT_EQ(asFrame, expected);

    const ReplyOutcome fromFrame = decodeReply(replyBuffer(2, frame(0x0004, 0x11223344)));
    std::vector<std::uint8_t> asDescriptor(20, 0xEE);
    writeAsDescriptor(fromFrame, asDescriptor);
    expected.assign(20, 0);
    expected[0] = 0x04;
    expected[4] = 0x44;
    expected[5] = 0x33;
    expected[6] = 0x22;
    expected[7] = 0x11;
    EXPECT_EQ(asDescriptor, expected);

    // A buffer smaller than the form gets what fits.
    std::vector<std::uint8_t> tiny(11, 0xEE);
    writeAsFrame(fromDescriptor, tiny);
    EXPECT_EQ(tiny[10], 0x22);
}

TEST(Sense, FormatsAndVerdicts)
{
    std::vector<std::uint8_t> fixed(18, 0);
    fixed[0] = 0xF0; // valid bit with response code 0x70
    fixed[2] = 0x36;
    fixed[12] = 0x29;
    fixed[13] = 0x02;
    Sense sense = decodeSense(fixed);
    EXPECT_TRUE(sense.valid);
    EXPECT_EQ(sense.key, 0x6);
    EXPECT_EQ(sense.asc, 0x29);
    EXPECT_EQ(sense.ascq, 0x02);

    const std::vector<std::uint8_t> descriptorFormat{0x72, 0x02, 0x04, 0x01};
    sense = decodeSense(descriptorFormat);
    EXPECT_EQ(sense.key, 0x2);
    EXPECT_EQ(sense.asc, 0x04);
    EXPECT_EQ(sense.ascq, 0x01);

    sense = decodeSense(std::vector<std::uint8_t>(18, 0));
    EXPECT_FALSE(sense.valid);
    EXPECT_EQ(sense.key, 0x5);
    EXPECT_EQ(sense.asc, 0x20);
    EXPECT_EQ(sense.ascq, 0x00);

    struct Case {
        std::uint8_t key, asc, ascq;
        std::uint32_t status;
        bool retry;
    };
    const Case cases[] = {
        {0x0, 0, 0, 0, false},
        {0x1, 0x5D, 0, 0, false},
        {0x2, 0x04, 0x11, QX8_SCSI_CMD_ERR_NOT_READY, false},
        {0x2, 0x29, 0x04, QX8_SCSI_CMD_ERR_NOT_READY, false},
        {0x2, 0x29, 0x05, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0x2, 0x04, 0x03, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0x3, 0x11, 0, QX8_SCSI_CMD_ERR_MEDIUM, false},
        {0x4, 0x00, 0, QX8_SCSI_CMD_ERR_MEDIUM, true},
        {0x4, 0x32, 0, QX8_SCSI_CMD_ERR_MEDIUM, false},
        {0x5, 0x24, 0, QX8_SCSI_CMD_ERR_MEDIUM, false},
        {0x6, 0x29, 0, QX8_SCSI_CMD_ERR_GENERAL, true},
        {0x7, 0x20, 0, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0x7, 0x27, 0, QX8_SCSI_CMD_ERR_MEDIUM, false},
        {0x8, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, true},
        {0x9, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0xA, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, true},
        {0xB, 0x47, 0, QX8_SCSI_CMD_ERR_TERMINATED, true},
        {0xB, 0x10, 0x02, QX8_SCSI_CMD_ERR_MEDIUM, true},
        {0xB, 0x10, 0x04, QX8_SCSI_CMD_ERR_GENERAL, true},
        {0xC, 0x47, 0, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0xD, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0xE, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, false},
        {0xF, 0, 0, QX8_SCSI_CMD_ERR_GENERAL, true},
    };
    for (const Case &c : cases) {
        const Verdict verdict = senseVerdict({0x70, c.key, c.asc, c.ascq, true});
        EXPECT_EQ(verdict.status, c.status) << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
        EXPECT_EQ(verdict.retry, c.retry) << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
    }
}

TEST(Sense, IocClasses)
{
    for (const std::uint16_t s : {0x0002, 0x001F, 0x0046, 0x0047, 0x0049, 0x0090}) {
        EXPECT_EQ(iocClass(s), IocClass::retry) << std::hex << s;
    }
    for (const std::uint16_t s : {0x0048, 0x004B, 0x004C}) {
        EXPECT_EQ(iocClass(s), IocClass::terminated) << std::hex << s;
    }
    for (const std::uint16_t s : {0x0000, 0x0043, 0x0045, 0x0004}) {
        EXPECT_EQ(iocClass(s), IocClass::none) << std::hex << s;
    }
}

TEST(Sense, CommandsThatCarrySecrets)
{
    std::vector<std::uint8_t> ata16(16, 0);
    ata16[0] = 0x85;
    ata16[14] = 0xF2; // unlock
    std::vector<std::uint8_t> ata12(12, 0);
    ata12[0] = 0xA1;
    ata12[9] = 0x5E;
    std::vector<std::uint8_t> identify = ata16;
    identify[14] = 0xEC;
    std::vector<std::uint8_t> misplaced = ata12;
    misplaced[9] = 0;
    misplaced[14 % 12] = 0xF1;
    EXPECT_TRUE(scsiCommandCarriesSecrets(std::vector<std::uint8_t>{0xB5, 0, 0}));
    EXPECT_TRUE(scsiCommandCarriesSecrets(ata16));
    EXPECT_TRUE(scsiCommandCarriesSecrets(ata12));
    EXPECT_FALSE(scsiCommandCarriesSecrets(identify));
    EXPECT_FALSE(scsiCommandCarriesSecrets(misplaced));
    EXPECT_FALSE(scsiCommandCarriesSecrets(std::vector<std::uint8_t>{0x12, 0, 0, 0, 36, 0}));
    // Only the bytes of the command count: a short CDB is no ATA command.
    EXPECT_FALSE(scsiCommandCarriesSecrets(std::vector<std::uint8_t>{0x85}));
    EXPECT_TRUE(nvmeCommandCarriesSecrets(std::vector<std::uint8_t>{0x81, 0}));
    EXPECT_FALSE(nvmeCommandCarriesSecrets(std::vector<std::uint8_t>{0x82, 0}));
}

TEST(ConfigPages, PageAddressForms)
{
    // Form 0 names the handle after which the next object answers; the exact form adds its bits.
    EXPECT_EQ(pageAddress(0x0011, 0, 1, 0x20000000), 0x00000011u);
    EXPECT_EQ(pageAddress(0x0011, 1, 1, 0x20000000), 0x20000011u);
    EXPECT_EQ(pageAddress(0x0011, 1, 2, 0x20000000), 0u); // device page 0 knows forms 0 and 2 only
    EXPECT_EQ(pageAddress(0x0011, 2, 2, 0x20000000), 0x20000011u);
    EXPECT_EQ(pageAddress(0x0033, 1, 1, 0x10000000), 0x10000033u);
}

class ExceptionTree : public ::testing::Test
{
protected:
    void SetUp() override { gQX8System.pExceptionTreeRoot = vh8::buildExceptionTree(); }
    void TearDown() override
    {
        vh8::freeExceptionTree(gQX8System.pExceptionTreeRoot);
        gQX8System.pExceptionTreeRoot = nullptr;
    }
    static QX8_EXCEPTION_NODE *find(std::uint32_t opcode)
    {
        QX8_EXCEPTION_NODE *node = nullptr;
        EXPECT_EQ(checkForHeader(opcode, &node), 0u);
        return node;
    }
};

TEST_F(ExceptionTree, BalancedOverTheSortedList)
{
    ASSERT_NE(gQX8System.pExceptionTreeRoot, nullptr);
    EXPECT_EQ(gQX8System.pExceptionTreeRoot->entry.opcode, 0x010B0100u);
    for (const QX8_EXCEPTION_ENTRY &entry : QX8ExceptionList) {
        const QX8_EXCEPTION_NODE *node = find(entry.opcode);
        ASSERT_NE(node, nullptr) << std::hex << entry.opcode;
        EXPECT_EQ(node->entry.opcode, entry.opcode);
    }
    EXPECT_EQ(find(0x01010000), nullptr);
    EXPECT_EQ(find(0x00000000), nullptr);
    EXPECT_EQ(find(0xFFFFFFFF), nullptr);
    // Depth: 23 entries need at most five comparisons.
    int depth = 0;
    const auto measure = [&](auto &&self, const QX8_EXCEPTION_NODE *node, int level) -> void {
        if (node == nullptr) {
            return;
        }
        depth = std::max(depth, level);
        self(self, node->left, level + 1);
        self(self, node->right, level + 1);
    };
    measure(measure, gQX8System.pExceptionTreeRoot, 1);
    EXPECT_LE(depth, 5);
}

TEST_F(ExceptionTree, BuffersWithoutHeaders)
{
    const QX8_EXCEPTION_NODE *deviceList = find(0x00010000);
    EXPECT_FALSE(vh8::bufferHasNoHeader(deviceList, 1));
    EXPECT_TRUE(vh8::bufferHasNoHeader(deviceList, 2));
    const QX8_EXCEPTION_NODE *last = find(0x0B010000);
    for (std::uint32_t i = 1; i <= 7; ++i) {
        EXPECT_EQ(vh8::bufferHasNoHeader(last, i), i >= 3 && i <= 6) << i;
    }
    // Beyond the twelve flags every buffer has its header, whatever lies behind the entry.
    EXPECT_FALSE(vh8::bufferHasNoHeader(last, 13));
    EXPECT_FALSE(vh8::bufferHasNoHeader(last, 34));
    EXPECT_FALSE(vh8::bufferHasNoHeader(nullptr, 2));
    EXPECT_FALSE(vh8::bufferHasNoHeader(last, 0));
}

TEST(Bitmap, ClearBitReturnsItsMask)
{
    std::uint32_t words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(bitmapWordArrayClearBit(words, 33), 0xFFFFFFFDu);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[1], 0xFFFFFFFDu);
}

} // namespace
