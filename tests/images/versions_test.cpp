// Command 265 as far as it needs no controller: its buffers, the library version and the driver
// version. The running firmware is read from a controller; without one, its buffer fails alone.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/harness.h"
#include "vornhold8/images.h"

using namespace vh8test;

namespace
{

// Runs the component information command against an initialised library that has no controller,
// and checks what lands in each output buffer. Buffer 0 takes the firmware record, buffer 1 the
// driver version and buffer 2 the library version. The result of run() and the status of a single
// buffer are separate answers, so a command can return 0 while one buffer reports a failure. The
// second fixture sets up a detailed log before it initialises the library, and its test reads that
// log after shutdown.
class ComponentInfo : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // A fatal assertion in SetUp keeps the test body from running, so no test goes on with a
        // library that failed to start.
        ASSERT_EQ(initLib(), 0u);
    }
};

} // namespace

TEST_F(ComponentInfo, LibraryVersionIsCutToItsBuffer)
{
    // Five 4-byte groups padded with zero bytes. The zeros lie inside the text, so the comparison
    // must be memcmp; a string compare would stop after "08.".
    const char expected[20] = {'0', '8', '.', 0, '1', '8', 0, 0, '1', '2', '.', 0, '0', '0', 0, 0, '0', '0', 0, 0};
    // An exact fit, a short buffer and a long one: they receive 20, 8 and 20 bytes.
    for (const std::uint32_t length : {20u, 8u, 64u}) {
        std::vector<char> out(64, 'x');
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 3};
        // Buffers without address or length are reported as status 2, yet still count towards the
        // three elements of the response.
        command.attach(0, nullptr, 0, QX8_DATA_FLAG_OUT);
        command.attach(1, nullptr, 0, QX8_DATA_FLAG_OUT);
        command.attach(2, out.data(), length, QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u) << length;
        const std::uint32_t copied = length < 20 ? length : 20;
        EXPECT_EQ(std::memcmp(out.data(), expected, copied), 0) << length;
        // The byte behind the copy keeps its fill: with length 64, out[20] is still 'x', so the
        // rest of the buffer is not cleared.
        EXPECT_EQ(out[copied], 'x') << length;
        EXPECT_EQ(command.status(2).status, 7);
        EXPECT_EQ(command.status(2).length, copied);
        EXPECT_EQ(command.status(0).status, 2);
        EXPECT_EQ(command.status(1).status, 2);
        EXPECT_EQ(command->cmdRsp.dataBufStatus.numberOfElements, 3u);
    }
}

TEST_F(ComponentInfo, DriverVersionIsNeverFilledAndFirmwareFailsAlone)
{
    // The fill of 0xEE makes untouched bytes visible. The 396 bytes end with the array checked
    // below: 140 + 8 for its header + 248 for one element.
    std::vector<std::uint8_t> firmware(396, 0xEE), driver(72, 0xEE);
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 2, 5};
    command.attach(0, firmware.data(), 396, QX8_DATA_FLAG_OUT);
    command.attach(1, driver.data(), 72, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(1).status, 2);
    EXPECT_EQ(command.status(1).length, 0u);
    EXPECT_EQ(driver[0], 0xEE);
    // No controller answers: the buffer reports a failure, while the record written stays.
    EXPECT_EQ(command.status(0).status, 1);
    EXPECT_EQ(command.status(0).length, 0u);
    QX8_ARRAY_HEADER header;
    std::memcpy(&header, firmware.data() + 140, sizeof header);
    EXPECT_EQ(header.info.type, 2);
    EXPECT_EQ(header.availableNumberOfElements, 0);
    EXPECT_EQ(header.numberOfArrayElements, 1);
    EXPECT_EQ(header.sizeOfEachElementInBytes, 248);
}

TEST_F(ComponentInfo, BufferChecks)
{
    std::vector<std::uint8_t> out(512);
    struct Case {
        const char *name;
        std::uint32_t buffers;
        // Only the first `buffers` entries of flags and address are used; the others are padding.
        std::uint32_t flags[3];
        bool address[3];
        std::uint32_t expected;
        std::uint8_t status0;
    };
    const Case cases[] = {
        {"no buffers", 0, {2, 2, 2}, {true, true, true}, 0x1000000A, 0},
        {"firmware buffer as input", 1, {1, 2, 2}, {true, true, true}, 0x1000002A, 0},
        // Flags are checked on listed buffers, present or not.
        {"driver buffer absent with flags 1", 3, {2, 1, 2}, {true, false, true}, 0x1000002A, 0},
        {"short firmware buffer", 1, {2, 2, 2}, {true, true, true}, 0, 1},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, c.buffers};
        for (std::uint32_t i = 0; i < c.buffers; ++i) {
            // Buffer 0 is one byte short of the 396 used above. That alone does not fail the
            // command: the last case returns 0 and shows the failure in status 1.
            command.attach(i, c.address[i] ? out.data() : nullptr, i == 0 ? 395 : 20, c.flags[i]);
        }
        EXPECT_EQ(command.run(), c.expected) << c.name;
        EXPECT_EQ(command.status(0).status, c.status0) << c.name;
    }
}

namespace
{

class ComponentInfoLogged : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(setLibParams(detailLogParams(), dir.path(), "vh8.log"), 0u);
        ASSERT_EQ(initLib(), 0u);
    }
    // Belongs to the fixture, so the directory still exists when the log is read after exitLib().
    TempDir dir;
};

} // namespace

TEST_F(ComponentInfoLogged, TheExitLineCarriesTheLastBuffersStatus)
{
    // The driver version is filled after the library version and is never supported.
    std::vector<char> driver(72), library(20);
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 3};
    command.attach(0, nullptr, 0, QX8_DATA_FLAG_OUT);
    command.attach(1, driver.data(), 72, QX8_DATA_FLAG_OUT);
    command.attach(2, library.data(), 20, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    exitLib();
    // The logged value is not the command's result: run() returned 0 above.
    EXPECT_NE(readFile(dir.file("vh8.log")).find("getComponentInfo: Exit retVal=0x10000005"), std::string::npos);
}
