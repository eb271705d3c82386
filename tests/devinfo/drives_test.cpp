// The library's own commands to drives, as the stand-in's drives receive them and as their answers
// reach the application.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/devinfo/fixture.h"

namespace
{

using devinfotest::AuCommand;
using devinfotest::Bytes;
using devinfotest::get;
using sim::topology::Model;

class Drives : public devinfotest::ModelledController
{
protected:
    std::vector<Model::Command> commandsTo(std::uint16_t pid, std::uint8_t opcode) const
    {
        std::vector<Model::Command> chosen;
        for (const auto &c : model->driveCommands()) {
            if (c.pid == pid && c.opcode == opcode) {
                chosen.push_back(c);
            }
        }
        return chosen;
    }
};

// The reduced answer sends its drive commands with the command's own response block: a drive that
// refuses both READ CAPACITY commands leaves its SCSI status and sense data there, beside the
// internal outcome that the answer reports.
TEST_F(Drives, ReducedAnswerReportsTheLastDriveCommand)
{
    auto m = sim::topology::mixedModel();
    for (auto &d : m->devices) {
        d.declined = d.persistentId == 3;
    }
    m->refuseReadCapacity16 = true;
    m->refuseReadCapacity10 = true;
    start(m, true, 2);
    AuCommand au{ctrlId, 3};
    au.arrays(3);
    const std::uint32_t status = au.run();
    EXPECT_EQ(commandsTo(3, 0x25).size(), 3u);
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
    EXPECT_EQ(get(au.buffers[2], 2, 2), 3u);
    EXPECT_EQ(get(au.buffers[8], 8 + 56, 8), 0u);
}

} // namespace
