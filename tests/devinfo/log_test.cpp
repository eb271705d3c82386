// At the fullest log level, the allocation-unit answer leaves the lines and dumps that a reader of the
// log relies on, each at its level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/devinfo/fixture.h"

namespace
{

using devinfotest::AuCommand;

class Logs : public devinfotest::ModelledController
{
protected:
    void SetUp() override
    {
        ModelledController::SetUp();
        QX8_LIB_PARAMS params{};
        params.debugLevel = 2;
        params.logFileCount = 2;
        params.rotateLogSizeKB = 4096;
        ASSERT_EQ(vh8test::setLibParams(params, dir.path(), "vh8.log"), 0u);
    }
    std::string log() { return vh8test::readFile(dir.file("vh8.log")); }
    // A line with its flag, as the log writes it: "... : 0000000f : text".
    bool logged(std::uint32_t flag, const std::string &text)
    {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08x : ", flag);
        return log().find(prefix + text) != std::string::npos;
    }
    int count(const std::string &text)
    {
        const std::string all = log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    vh8test::TempDir dir;
};

// Host bus adapter mode: each unit's size as READ CAPACITY gave it, and every buffer dumped at the end;
// the write-cache readers' results are no errors.
TEST_F(Logs, HostBusAdapterUnits)
{
    start(sim::topology::mixedModel());
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    ASSERT_EQ(au.run(), 0u);
    for (std::uint8_t k = 0; k < 3; ++k) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "fillAllPDAUInfo: persistentId 0x3, statRawSize 0x%llx, statUserDataBlockSize 0x200, "
                      "statEmulatedBlockSize 0x0, pLocalPDAUInfo->ref.lun 0x%x",
                      static_cast<unsigned long long>(sim::topology::Model::blocksOf(3, k)), k << 8);
        EXPECT_TRUE(logged(2, line)) << line;
    }
    EXPECT_EQ(count("getPDAUInfo: plcp->databuf.address : Length: "), 10);
    EXPECT_EQ(count("getPDAUInfo: plcp->databuf.address : Length: 0x38\n"), 1); // buffer 2: three references
    for (const char *reader : {"fillWCE", "fillWCEUnchanged", "fillWCEChangeable"}) {
        EXPECT_EQ(count(std::string("fillAllPDAUInfo: ") + reader), 0) << reader;
    }
}

// RAID mode: the results of the write-cache readers are warnings for the firmware's units and errors,
// whatever they are, for the units beyond them.
TEST_F(Logs, RaidModeWriteCacheResults)
{
    auto m = sim::topology::mixedModel();
    m->raidMode = true;
    start(m);
    AuCommand au{ctrlId, 7};
    au.arrays(4);
    ASSERT_EQ(au.run(), 0u);
    for (const char *reader : {"fillWCE", "fillWCEUnchanged", "fillWCEChangeable"}) {
        EXPECT_TRUE(logged(4, std::string("fillPDAUInfoUptoFWSupportedLuns: ") + reader + " returned 0x0")) << reader;
        EXPECT_EQ(count(std::string("fillPDAUInfoForUnusableLuns: ") + reader + " failed retVal 0x0"), 2) << reader;
        EXPECT_TRUE(logged(8, std::string("fillPDAUInfoForUnusableLuns: ") + reader + " failed retVal 0x0")) << reader;
    }
}

} // namespace
