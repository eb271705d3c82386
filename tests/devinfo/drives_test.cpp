// The library's own commands to drives, as the stand-in's drives receive them and as their answers
// reach the application: the exported drive commands' CDBs, the READ CAPACITY fallback, and the
// response block of the reduced answer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/devinfo/fixture.h"
#include "tests/support/fault_alloc.h"

namespace
{

using devinfotest::AuCommand;
using devinfotest::get;
using sim::topology::Model;

using Cdb = std::array<std::uint8_t, 16>;

using Drives = devinfotest::ModelledController;

// Each exported command reaches the drive and LUN it names, with the CDB of its kind and no more data
// than its kind moves.
TEST_F(Drives, ExportedCommandsOnTheWire)
{
    start(sim::topology::mixedModel());
    struct Case {
        const char *what;
        std::uint32_t (*send)(std::uint32_t ctrlId, QX8_CMD_RSP &rsp, std::uint8_t *data);
        std::uint16_t pid;
        std::uint8_t lun;
        Cdb cdb;
        std::uint32_t dataLength;
    };
    const Case cases[] = {
        {"TEST UNIT READY to LUN 2",
         [](std::uint32_t id, QX8_CMD_RSP &rsp, std::uint8_t *) { return fireTURCmd(id, 3, 2u << 8, &rsp); },
         3,
         2,
         {0x00},
         0},
        {"standard INQUIRY",
         [](std::uint32_t id, QX8_CMD_RSP &rsp, std::uint8_t *data) {
             return issueFireSCSIInquiry(id, 7, 36, data, &rsp);
         },
         7,
         0,
         {0x12, 0, 0, 0, 36, 0},
         36},
        {"START STOP UNIT",
         [](std::uint32_t id, QX8_CMD_RSP &rsp, std::uint8_t *) { return issueDriveSpinUpCmd(id, 4, 30, &rsp); },
         4,
         0,
         {0x1B, 0, 0, 0, 0x01, 0},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model->forgetCommands();
        QX8_CMD_RSP rsp{};
        std::uint8_t data[64] = {};
        ASSERT_EQ(c.send(ctrlId, rsp, data), 0u);
        const auto all = model->driveCommands();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].pid, c.pid);
        EXPECT_EQ(all[0].lun, c.lun);
        EXPECT_EQ(all[0].cdb, c.cdb);
        EXPECT_EQ(all[0].dataLength, c.dataLength);
        // An answered command: status 0 and nothing to report.
        EXPECT_EQ(rsp.QXStatus, 0u);
        EXPECT_EQ(rsp.status.scsi.SenseDataLength, 0u);
        if (c.dataLength != 0) {
            const std::string expected = "VORNSIM MODELLED DRIVE  7/0";
            EXPECT_EQ(std::string(data + 8, data + 8 + expected.size()), expected);
        }
        // A controller that is not registered is refused before anything is sent.
        model->forgetCommands();
        EXPECT_EQ(c.send(ctrlId + 0x99, rsp, data), 0x10000003u);
        EXPECT_TRUE(model->driveCommands().empty());
    }
}

// START STOP UNIT out of memory: the status says so either way, and the response block is told only
// when the passthru record, not the request descriptor, could not be had.
TEST_F(Drives, SpinUpOutOfMemoryTellsTheResponseBlockOnlyForTheRecord)
{
    start(sim::topology::mixedModel());
    for (const long failing : {1L, 2L}) {
        SCOPED_TRACE(failing == 1 ? "descriptor" : "record");
        QX8_CMD_RSP rsp{};
        rsp.QXStatus = 0x5A5A5A5A;
        vh8test_failAllocation(failing);
        const std::uint32_t status = issueDriveSpinUpCmd(ctrlId, 4, 30, &rsp);
        vh8test_failAllocation(0);
        EXPECT_EQ(status, 0x1000000Cu);
        EXPECT_EQ(rsp.QXStatus, failing == 1 ? 0x5A5A5A5Au : 0x1000000Cu);
        EXPECT_TRUE(model->driveCommands().empty());
    }
}

// A drive that refuses READ CAPACITY(16) as a command it does not know is asked READ CAPACITY(10)
// instead; one that is not ready is not, and its units go without a size.
TEST_F(Drives, ReadCapacityFallsBackOnlyForAnUnknownCommand)
{
    struct Case {
        const char *what;
        std::uint8_t senseKey;
        bool fallback;
    };
    for (const Case &c : {Case{"ILLEGAL REQUEST", 0x05, true}, Case{"NOT READY", 0x02, false}}) {
        SCOPED_TRACE(c.what);
        auto m = sim::topology::mixedModel();
        m->refuseReadCapacity16 = true;
        m->refusalSenseKey = c.senseKey;
        start(m);
        AuCommand au{ctrlId, 3};
        au.arrays(3);
        ASSERT_EQ(au.run(), 0u);
        EXPECT_EQ(commandsTo(3, 0x9E).size(), 3u);
        EXPECT_EQ(commandsTo(3, 0x25).size(), c.fallback ? 3u : 0u);
        for (std::uint8_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(int{k});
            const std::size_t info = 8 + 88 * k;
            EXPECT_EQ(get(au.buffers[3], info + 56, 8), c.fallback ? Model::blocksOf(3, k) : 0u);
            EXPECT_EQ(get(au.buffers[8], info + 56, 8), c.fallback ? ~std::uint64_t{0} : 0u);
            // READ CAPACITY(16) refused with sense data: a unit without capacity.
            EXPECT_EQ(get(au.buffers[3], info + 72, 2), 4u);
        }
        TearDown();
        SetUp();
    }
}

// The reduced answer sends its drive commands with the command's own response block: a drive that
// refuses both READ CAPACITY commands, or REPORT LUNS (and so is answered as a drive without units),
// leaves its SCSI status and sense data there, beside the internal outcome that the answer reports.
TEST_F(Drives, ReducedAnswerReportsTheLastDriveCommand)
{
    struct Case {
        const char *what;
        bool refuseReportLuns;
        std::uint16_t units;
    };
    for (const Case &c : {Case{"READ CAPACITY refused", false, 3}, Case{"REPORT LUNS refused", true, 0}}) {
        SCOPED_TRACE(c.what);
        auto m = sim::topology::mixedModel();
        for (auto &d : m->devices) {
            d.declined = d.persistentId == 3;
            d.refusesReportLuns = d.persistentId == 3 && c.refuseReportLuns;
        }
        m->refuseReadCapacity16 = !c.refuseReportLuns;
        m->refuseReadCapacity10 = !c.refuseReportLuns;
        start(m, true, 2);
        AuCommand au{ctrlId, 3};
        au.arrays(3);
        const std::uint32_t status = au.run();
        EXPECT_EQ(commandsTo(3, 0x25).size(), c.units);
        const QX8_CMD_RSP &rsp = au.command->cmdRsp;
        EXPECT_EQ(rsp.QXStatus, status);
        const QX8_SCSI_STATUS &scsi = rsp.status.scsi;
        EXPECT_EQ(scsi.scsiStatus, 0x02u); // CHECK CONDITION
        ASSERT_EQ(scsi.SenseDataLength, 18u);
        EXPECT_EQ(scsi.senseData[0], 0x70u);
        EXPECT_EQ(scsi.senseData[2] & 0x0F, 0x05u); // ILLEGAL REQUEST
        EXPECT_EQ(scsi.senseData[12], 0x20u);       // INVALID COMMAND OPERATION CODE
        EXPECT_EQ(rsp.QXExtStat, 3u);
        const QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
        EXPECT_EQ(dcmd.fwStatus, 1u);
        EXPECT_EQ(dcmd.fwExtStatus[0], 0x35u + (11u << 16));
        // The units are listed; their sizes are not.
        EXPECT_EQ(get(au.buffers[2], 2, 2), c.units);
        EXPECT_EQ(get(au.buffers[8], 8 + 56, 8), 0u);
        TearDown();
        SetUp();
    }
}

} // namespace
