// At the fullest log level, the direct and configuration-page commands leave the lines and dumps that
// a reader of the log relies on.
#include <string>

#include "tests/mpi3/fixture.h"
#include "tests/support/fault_alloc.h"

namespace
{

using namespace mpi3test;
using vh8test::Command;

// Runs passthrough commands with detailed logging and searches the log file for the lines they
// leave. The fixture sets the log parameters before the base fixture initialises the library, so
// start-up and discovery are logged under them as well. Helpers look for text with a given level
// flag, which lets a test tell detail lines (2) from ordinary ones (1). One test makes allocations
// fail in turn, and another shuts the library down itself to see the lines written on exit.
class Logs : public ControllerTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vh8test::setLibParams(vh8test::detailLogParams(), dir.path(), "vh8.log"), 0u);
        ControllerTest::SetUp();
    }
    // Reads the file anew on each call, so lines written since the last call are included.
    std::string log() { return vh8test::readFile(dir.file("vh8.log")); }
    bool logged(std::uint32_t flag, const std::string &text) { return vh8test::loggedWithFlag(log(), flag, text); }

    vh8test::TempDir dir;
};

TEST_F(Logs, DirectCommandShowsBuffersStatusWordsAndHeaderCases)
{
    // Data buffer 2 of this opcode carries no header, data buffer 1 does.
    constexpr std::uint32_t kOpcode = 0x00010000;
    // Built by hand because DcmdCommand puts an API header into each data buffer, and here the
    // second one must stay without.
    QX8_DCMD_PASSTHRU_T record{};
    record.header = apiHeader(sizeof record);
    record.opcode = kOpcode;
    Packet first(32, 0);
    const QX8_API_HEADER header = apiHeader(32);
    std::memcpy(first.data(), &header, sizeof header);
    Packet second(32, 0);
    sim::mpi3::Script failed;
    failed.fwStatus = 3;
    failed.fwExtStatus0 = 0x35;
    sim::mpi3::script(0x0A, failed);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, 3, ctrlId};
    command.attach(0, record, QX8_DATA_FLAG_IN);
    command.attach(1, first.data(), 32, QX8_DATA_FLAG_OUT);
    command.attach(2, second.data(), 32, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command->cmdRsp.QXExtStat, 3u);
    // The buffer numbers in these messages count data buffers from 0: "Buffer 0" is the command's
    // buffer 1, and "Buffer 1" its buffer 2.
    for (const char *text : {
             "status.fwStatus.extStatus.dcmdStat.fwExtStatus[0]=0x35",
             "status.fwStatus.extStatus.dcmdStat.fwExtStatus[1]=0x0",
             "issueRAIDMgmtPassthruCmd: check if pMpiCommandParam has all the data from driver",
             "issueRAIDMgmtPassthruCmd: Buffer 0 has headers",
             "issueRAIDMgmtPassthruCmd: for header case",
             "issueRAIDMgmtPassthruCmd: Buffer 1 has NO headers",
             "issueRAIDMgmtPassthruCmd: for NO header case",
         }) {
        EXPECT_TRUE(logged(2, text)) << text;
    }
    // Titles of the dumps are searched in the whole log, without regard to a level flag.
    for (const char *title : {"pMpiCommandParam->databuf[i].address", "plcp->databuf"}) {
        EXPECT_NE(log().find(title), std::string::npos) << title;
    }
}

TEST_F(Logs, PageCommandShowsBufferStatesAndExit)
{
    QX8_CONFIG_PAGE_INFO info{};
    info.header = apiHeader(sizeof info);
    info.PageType = 0x12;
    info.Action = 2;
    info.PageAddress = 0x20000011;
    info.PageLength = 6;
    Packet page(64, 0);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_CONFIG_PAGE_PASSTHRU, 2, ctrlId};
    command.attach(0, info, QX8_DATA_FLAG_IN);
    command.attach(1, page.data(), 64, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_TRUE(logged(2, "mpiCofigPagePassthru: QX8 dataBufStatus numberOfElements=2"));
    // 0x18 is 24 bytes, the 6 words of the page, although the buffer offers 64.
    EXPECT_TRUE(logged(2, "mpiCofigPagePassthru: QX8 dataBufStatus  dataBuffer[1] status:length = 0x7:0x18"));
    EXPECT_TRUE(logged(1, "mpiCofigPagePassthru: Exit, retVal=0x0"));
}

TEST_F(Logs, MessageCommandShowsBufferStates)
{
    Packet frame(64, 0);
    frame[3] = 0x08; // IO unit control, answered with a reply frame
    Packet reply(64, 0);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_MESSAGE_PASSTHRU, 2, ctrlId};
    command.attach(0, frame.data(), 64, QX8_DATA_FLAG_IN);
    command.attach(1, reply.data(), 64, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_TRUE(logged(2, "mpiMessagePassthru: QX8 dataBufStatus numberOfElements=2"));
    EXPECT_TRUE(logged(2, "mpiMessagePassthru: QX8 dataBufStatus  dataBuffer[0] status:length = 0x7:0x40"));
    EXPECT_TRUE(logged(2, "mpiMessagePassthru: QX8 dataBufStatus  dataBuffer[1] status:length = 0x7:0x40"));
}

// Each allocation of a direct command fails in turn: the buffer-entry list's failure is told once.
TEST_F(Logs, DirectCommandListFailureIsLoggedOnce)
{
    // Builds a new command for each run, so no state of a refused command is carried into the
    // next.
    const auto run = [&] {
        DcmdCommand dcmd{ctrlId, 0x03020000};
        return dcmd.command.run();
    };
    const long before = vh8test_allocationCount();
    ASSERT_EQ(run(), 0u);
    // A successful run tells how many allocations there are, which bounds the loop that refuses
    // them one by one.
    const long allocations = vh8test_allocationCount() - before;
    int refused = 0;
    for (long n = 1; n <= allocations; ++n) {
        vh8test_failAllocation(n);
        // Counts only runs that end with this status; another result is accepted without comment.
        refused += run() == 0x1000000Cu ? 1 : 0;
        // Disarms the failure, so that nothing after this run is refused.
        vh8test_failAllocation(0);
    }
    // Without at least one refused run, the count below would say little about failure handling.
    EXPECT_GT(refused, 0);
    const std::string text = "issueRAIDMgmtPassthruCmd: [pBufEntryList] Memory allocation failed";
    const std::string all = log();
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++count;
    }
    // Other allocations fail in the loop too, but only the one for the entry list may write this
    // text.
    EXPECT_EQ(count, 1u);
}

TEST_F(Logs, ExceptionTreeIsFreedAtDetailLevel)
{
    // These lines are written during shutdown, so the library is closed here and the log is read
    // afterwards.
    vh8test::exitLib();
    EXPECT_TRUE(logged(2, "exceptionHdrTableCleanUp: deleting opcode 0x"));
    EXPECT_FALSE(logged(1, "exceptionHdrTableCleanUp: deleting opcode 0x"));
}

} // namespace
