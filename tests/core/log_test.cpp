// The debug log as a file: levels, masks, hex dumps, rotation and the configuration file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/harness.h"

using namespace vh8test;

namespace
{

// Drives the debug log through the library's command interface and checks the files that it leaves
// on disk. One helper builds a parameter record and another runs a failing and a succeeding
// command, so that known lines are produced for the tests to search for. One fixture names its own
// temporary directory by command; the other makes a temporary directory the current one and writes
// a configuration file there. Either way the settings have to be in place before initLib, and the
// log is read after the commands have run.
QX8_LIB_PARAMS params(std::uint8_t level, std::uint32_t mask = 0)
{
    QX8_LIB_PARAMS p{};
    p.debugLevel = level;
    p.level2Mask = mask;
    p.logFileCount = 3;
    p.rotateLogSizeKB = 512;
    return p;
}

// A command that logs a detail line on entry and an error line (bad controller id) after
// initialisation, and one that succeeds with a buffer (hex dump of 300 bytes).
void logSomething()
{
    // Controller id 99 is 0x63, the number that the tests look for in the error line.
    Command bad{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 0, 99};
    (void)bad.run();
    // 300 bytes are more than a dump shows, so the cut at 128 (0x80) can be seen.
    std::uint8_t buffer[300] = {};
    Command get{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_LIB_PARAMETERS, 1};
    get.attach(0, buffer, sizeof buffer, QX8_DATA_FLAG_OUT);
    (void)get.run();
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The name is relative, so the file lands wherever ConfigFile::SetUp has changed to. The temporary
// stream closes at the end of the statement, which puts the text on disk before initLib reads it.
void writeConfig(const std::string &text)
{
    std::ofstream{"vornhold8conf.ini"} << text;
}

class LogFile : public LibraryTest
{
protected:
    TempDir dir;
    std::string log() const { return readFile(dir.file("vh8.log")); }
};

class ConfigFile : public LibraryTest
{
protected:
    // The current directory belongs to the whole process, so from here on relative names in the
    // test and in the library resolve inside dir.
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    // Attaches only the parameter record, not the directory and the file name. A failure is
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
    QX8_LIB_PARAMS current()
    {
        QX8_LIB_PARAMS p{};
        Command get{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_LIB_PARAMETERS, 1};
        get.attach(0, p, QX8_DATA_FLAG_OUT);
        EXPECT_EQ(get.run(), 0u);
        return p;
    }
    TempDir dir;
};

} // namespace

TEST_F(LogFile, LevelOneWritesAllButDetails)
{
    ASSERT_EQ(setLibParams(params(1), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "validateInput: Error: Invalid ctrlId 0x63"));
    EXPECT_FALSE(contains(text, "ProcessLibCommand8: Entry cmdType=0x1, cmd=0x101"));
    EXPECT_FALSE(contains(text, "Length: 0x"));
}

TEST_F(LogFile, LineFormat)
{
    ASSERT_EQ(setLibParams(params(1), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    const std::string text = log();
    const std::size_t at = text.find("validateInput: Error: Invalid ctrlId 0x63");
    ASSERT_NE(at, std::string::npos);
    // If the message is on the first line, rfind gives npos, and adding 1 wraps it to 0, the start
    // of the text.
    const std::size_t start = text.rfind('\n', at) + 1;
    // Stops where the message begins, so the checks below see only the prefix.
    const std::string line = text.substr(start, at - start);
    // "MM/DD/YYYY hh:mm:ss:ns" padded to 30, thread id, flag in 8 hex digits.
    EXPECT_EQ(line[2], '/');
    EXPECT_EQ(line[5], '/');
    // The padded time fills columns 0 to 29, so the separator starts at 30.
    EXPECT_EQ(line.substr(30, 2), ": ");
    EXPECT_TRUE(contains(line, " : 00000008 : "));
}

TEST_F(LogFile, LevelTwoWritesEverythingButTheMaskedFlags)
{
    // Mask 1 drops the entry line of validateInput but not that of ProcessLibCommand8, so the two
    // carry different flags.
    ASSERT_EQ(setLibParams(params(2, 1), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    std::string text = log();
    EXPECT_TRUE(contains(text, "ProcessLibCommand8: Entry cmdType=0x1, cmd=0x101"));
    EXPECT_FALSE(contains(text, "validateInput: Entry"));
    // At most 128 bytes are dumped: 8 rows, the last numbered 0070.
    EXPECT_TRUE(contains(text, "plcp->databuf[i].u.address : Length: 0x80"));
    EXPECT_TRUE(contains(text, "\n0070 : "));
    // Row 0080 would start with byte 128, the first one past the limit.
    EXPECT_FALSE(contains(text, "\n0080 : "));
}

TEST_F(LogFile, MaskSixteenDropsHexDumps)
{
    ASSERT_EQ(setLibParams(params(2, 16), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "validateInput: Entry"));
    EXPECT_FALSE(contains(text, "Length: 0x"));
}

// The exported mask setter may be called from any thread of the application while the
// library's own calls are logging; the thread sanitizer build sees a race here if it is not safe.
TEST_F(LogFile, TheMaskMayBeSetWhileAnotherThreadLogs)
{
    ASSERT_EQ(setLibParams(params(2), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    std::atomic<bool> done{false};
    std::thread setter{[&done] {
        for (std::uint32_t i = 0; !done.load(); ++i) {
            // Alternates between dropping the hex dumps and dropping nothing. The entry lines of
            // validateInput belong to neither setting, so they must be in the log whichever mask
            // was in force.
            setDebugLevelMask((i & 1u) != 0 ? 16u : 0u);
        }
    }};
    for (int i = 0; i < 20; ++i) {
        logSomething();
    }
    done.store(true);
    // The join has to come before the mask is reset, or the setter could still overwrite the 0
    // that is checked next.
    setter.join();
    setDebugLevelMask(0);
    EXPECT_EQ(getDebugLevelMask(), 0u);
    EXPECT_TRUE(contains(log(), "validateInput: Entry"));
}

TEST_F(LogFile, TheReservedCommandWritesNoLine)
{
    ASSERT_EQ(setLibParams(params(2), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    const std::string before = log();
    // Shows that logging is on, so that an unchanged file at the end means something.
    ASSERT_TRUE(contains(before, "ProcessLibCommand8: Entry cmdType=0x1, cmd=0x101"));
    // 0x63 is the id that makes another command log an error line; here it must stay silent too.
    for (const std::uint32_t ctrlId : {0u, 0x63u}) {
        Command reserved{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_268, 0, ctrlId};
        EXPECT_EQ(reserved.run(), 0x10000003u);
    }
    EXPECT_EQ(log(), before);
}

TEST_F(LogFile, RotationKeepsTheNumberedCopies)
{
    QX8_LIB_PARAMS p = params(2);
    p.rotateLogSizeKB = 1;
    // The count includes the current file: 3 allows vh8.log, vh8.log.1 and vh8.log.2, and no
    // vh8.log.3.
    p.logFileCount = 3;
    ASSERT_EQ(setLibParams(p, dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    for (int i = 0; i < 40; ++i) {
        logSomething();
    }
    EXPECT_TRUE(fileExists(dir.file("vh8.log")));
    EXPECT_TRUE(fileExists(dir.file("vh8.log.1")));
    EXPECT_TRUE(fileExists(dir.file("vh8.log.2")));
    EXPECT_FALSE(fileExists(dir.file("vh8.log.3")));
    // A rotated copy holds a little more than the limit: the line that found it too long started
    // the next file.
    EXPECT_LT(readFile(dir.file("vh8.log.1")).size(), 1024u + 2048u);
}

TEST_F(LogFile, OverwriteDeletesTheOldLog)
{
    std::ofstream{dir.file("vh8.log")} << "old line\n";
    QX8_LIB_PARAMS p = params(1);
    p.overwrite = 1;
    ASSERT_EQ(setLibParams(p, dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    EXPECT_FALSE(contains(log(), "old line"));
}

// Overwrite takes effect where logging starts; a later command 5 changes only the level and the mask.
TEST_F(LogFile, ALaterSettingKeepsTheLogThatOverwriteStarted)
{
    QX8_LIB_PARAMS p = params(1);
    p.overwrite = 1;
    ASSERT_EQ(setLibParams(p, dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    ASSERT_TRUE(contains(log(), "Invalid ctrlId 0x63"));
    // This record has overwrite at 0, but the held value is still 1, so starting the log afresh
    // here would delete the line just found.
    ASSERT_EQ(setLibParams(params(2), dir.path(), "vh8.log"), 0u);
    EXPECT_TRUE(contains(log(), "Invalid ctrlId 0x63"));
}

TEST_F(LogFile, WithoutOverwriteLinesAreAppended)
{
    std::ofstream{dir.file("vh8.log")} << "old line\n";
    ASSERT_EQ(setLibParams(params(1), dir.path(), "vh8.log"), 0u);
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the old line is still first.
    EXPECT_EQ(log().rfind("old line\n", 0), 0u);
}

TEST_F(ConfigFile, ValuesAreReadAndHeld)
{
    writeConfig("# comment\nDEBUGLEVEL=3\nDEBUGLOGFILECOUNT=150\nROTATELOGSIZE=0x100\nDEBUGLEVEL2MASK=0x1FF\n"
                "OVERWRITE =1\n");
    ASSERT_EQ(initLib(), 0u);
    const QX8_LIB_PARAMS p = current();
    EXPECT_EQ(p.debugLevel, 0);
    // A count above 99 is held at 99, while level 3 above, beyond the highest level 2, falls back
    // to 0.
    EXPECT_EQ(p.logFileCount, 99);
    EXPECT_EQ(p.rotateLogSizeKB, 256u);
    // Only the low 8 bits of the mask are kept: 0x1FF becomes 0xFF.
    EXPECT_EQ(p.level2Mask, 0xFFu);
    // "OVERWRITE =1" has a blank before '=': not the key.
    EXPECT_EQ(p.overwrite, 0);
}

TEST_F(ConfigFile, SmallCountAndNegativeValues)
{
    writeConfig("DEBUGLOGFILECOUNT=1\nROTATELOGSIZE=-4\nDEBUGLEVEL=-1\n");
    ASSERT_EQ(initLib(), 0u);
    const QX8_LIB_PARAMS p = current();
    // 2 is the least count, so 1 is raised to it; the negative size and level are not taken over.
    EXPECT_EQ(p.logFileCount, 2);
    EXPECT_EQ(p.rotateLogSizeKB, 512u);
    EXPECT_EQ(p.debugLevel, 0);
}

TEST_F(ConfigFile, LoggingGoesToTheNamedFileInTheCurrentDirectory)
{
    writeConfig("DEBUGLEVEL=1\nDEBUGLOGFILENAME=from-ini.log\n");
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    EXPECT_TRUE(contains(readFile(dir.file("from-ini.log")), "Invalid ctrlId"));
}

TEST_F(ConfigFile, ALaterSettingKeepsTheLogThatOverwriteStarted)
{
    writeConfig("DEBUGLEVEL=1\nOVERWRITE=1\nDEBUGLOGFILENAME=from-ini.log\n");
    ASSERT_EQ(initLib(), 0u);
    logSomething();
    ASSERT_TRUE(contains(readFile(dir.file("from-ini.log")), "Invalid ctrlId 0x63"));
    // The first command 5 in this test, yet logging already runs from the configuration file, so
    // the level changes and the old log stays.
    ASSERT_EQ(setLibParams(params(2), dir.path(), "other.log"), 0u);
    EXPECT_EQ(current().debugLevel, 2);
    EXPECT_TRUE(contains(readFile(dir.file("from-ini.log")), "Invalid ctrlId 0x63"));
}

TEST_F(ConfigFile, UsedWithoutDirectoryTakesTheCurrentOneAtAnyLevel)
{
    writeConfig("DEBUGLEVEL=0\nDEBUGLOGFILECOUNT=5\n");
    ASSERT_EQ(initLib(), 0u);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Compared with getcwd and not with dir.path(), as the two can differ where the temporary path
    // contains a symbolic link.
    EXPECT_STREQ(getDebugDirPath(), cwd);
}

TEST_F(ConfigFile, AMissingDirectoryTurnsLoggingOff)
{
    writeConfig("DEBUGLEVEL=2\nDEBUGDIR=" + dir.file("nowhere") + "\n");
    ASSERT_EQ(initLib(), 0u);
    EXPECT_EQ(current().debugLevel, 0);
}

TEST_F(ConfigFile, LongValuesAreReadWhole)
{
    // A directory of 200 characters: longer than any fixed read piece.
    std::string deep = dir.path() + "/";
    // Pads to exactly 200: a prefix of 21 characters gets 179 more. The subtraction is unsigned,
    // so the prefix must not be longer than 200.
    deep += std::string(200 - deep.size(), 'd');
    // The directory has to exist, or logging would be turned off and the level read back as 0.
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    writeConfig("DEBUGLEVEL=1\nDEBUGDIR=" + deep + "\n");
    ASSERT_EQ(initLib(), 0u);
    EXPECT_STREQ(getDebugDirPath(), deep.c_str());
    EXPECT_EQ(current().debugLevel, 1);
}

TEST_F(ConfigFile, AnEqualsOnlyLineEndsTheFile)
{
    writeConfig("DEBUGLOGFILECOUNT=7\n===\nDEBUGLOGFILECOUNT=9\n");
    ASSERT_EQ(initLib(), 0u);
    // The 7 before the line of equals signs is kept and the 9 after it is not read.
    EXPECT_EQ(current().logFileCount, 7);
}
