// At the fullest log level, the allocation-unit answer leaves the lines and dumps that a reader of the
// log relies on, each at its level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/devinfo/fixture.h"
#include "tests/support/fault_alloc.h"

namespace
{

using devinfotest::AuCommand;

class Logs : public devinfotest::ModelledController
{
protected:
    void SetUp() override
    {
        ModelledController::SetUp();
        ASSERT_EQ(vh8test::setLibParams(vh8test::detailLogParams(), dir.path(), "vh8.log"), 0u);
    }
    std::string log() { return vh8test::readFile(dir.file("vh8.log")); }
    bool logged(std::uint32_t flag, const std::string &text) { return vh8test::loggedWithFlag(log(), flag, text); }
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

// The reduced answer logs its per-LUN data under its own name, with neither the full answer's dump of
// the references nor its warnings about each filler, also when memory runs out for the per-LUN copies.
TEST_F(Logs, ReducedAnswerPerUnitData)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 0; // one LUN
    }
    start(m, true, 2);
    const long before = vh8test_allocationCount();
    {
        AuCommand au{ctrlId, 0};
        au.arrays(1);
        ASSERT_EQ(au.run(), 0u);
        ASSERT_EQ(au.state(5), 7u);
    }
    // The per-LUN copies are allocated after the unit's READ CAPACITY and before its INQUIRY: fail the
    // answer's allocations from the last one until a run stops there for want of them.
    const std::string outOfMemory = "fillLimitedPDAUInfoForNSPF: [pScsiDataEntryList] memory allocation failed";
    for (long n = vh8test_allocationCount() - before; n > 0; --n) {
        model->forgetCommands();
        AuCommand au{ctrlId, 0};
        au.arrays(1);
        vh8test_failAllocation(n);
        (void)au.run();
        vh8test_failAllocation(0);
        const bool stoppedBeforeInquiry = !commandsTo(0, 0x9E).empty() && commandsTo(0, 0x12).empty();
        if (stoppedBeforeInquiry && count(outOfMemory) != 0) {
            break;
        }
    }
    EXPECT_EQ(count(outOfMemory), 1);
    EXPECT_EQ(count("[pScsiDataEntryList] memory allocation failed"), 1);
    EXPECT_EQ(count("pTempPDAURefArray : "), 0);
    for (const char *filler : {"fillSCSIInquiry", "fillGenDataByInterfaceType", "fillVPDPage83"}) {
        EXPECT_EQ(count(std::string(": ") + filler + " failed status"), 0) << filler;
    }
}

// The reduced answer's interface-type look-up says how it ended on every way out once the device page
// is asked for: a page read, a page that is not there, a page the controller refuses.
TEST_F(Logs, InterfaceTypeExitOnEveryWay)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 3;
    }
    start(m, true, 2);
    auto iocStatus = std::make_shared<std::uint8_t>(0);
    const sim::Mpi3Handler pages = controller->handler(0x10);
    // Drive 3's device page 0 (handle 0x0021) answered with the IOC status of the case.
    controller->handle(0x10, [pages, iocStatus](sim::Controller &c, const sim::Mpi3Request &request,
                                                sim::Mpi3Response &out) {
        pages(c, request, out);
        constexpr std::size_t kHeader = 4;
        if (*iocStatus == 0 || request.frame.size() < 20 || request.frame[14] != 0x12 || request.frame[16] != 0x21) {
            return;
        }
        for (sim::Mpi3Buffer &slot : out.slots) {
            if (slot.type == sim::kBufReply && slot.data.size() >= kHeader + 16) {
                slot.data[kHeader] = *iocStatus;
                slot.data[kHeader + 15] = 0x30; // a status descriptor
            }
        }
    });
    struct Case {
        const char *what;
        std::uint8_t iocStatus;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"page read", 0, 0},
        {"no such page", 0x22, 0},
        {"page refused", 0x04, 0x40000001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *iocStatus = c.iocStatus;
        char exit[64];
        std::snprintf(exit, sizeof exit, "getDriveInterfaceType: Exit nRetValue 0x%x\n", c.status);
        const int before = count(exit);
        AuCommand au{ctrlId, 3};
        au.arrays(3);
        (void)au.run();
        EXPECT_EQ(count(exit), before + 1);
    }
}

} // namespace
