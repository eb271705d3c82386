// The self-encrypting-drive probe against one controller of the stand-in, whose drive answers the
// security protocol with the sense data each case scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "devinfo/drive_commands.h"
#include "sim/mpi3.h"
#include "tests/mpi3/fixture.h"
#include "tests/support/packets.h"

namespace
{

using Packet = std::vector<std::uint8_t>;

// One plain stand-in controller, whose drive answers as each case scripts.
class SedProbe : public mpi3test::ControllerTest
{
};

// A drive that does not know the security protocol is no self-encrypting drive, and its refusal is
// wiped from the response block; any other refusal stays there as the drive gave it.
TEST_F(SedProbe, RefusalsOfTheSecurityProtocol)
{
    struct Case {
        const char *what;
        Packet sense;
        bool notSed;
    };
    const Case cases[] = {
        {"invalid field in CDB", vh8test::fixedSense(0x05, 0x24), true},
        {"invalid command operation code", vh8test::fixedSense(0x05, 0x20), true},
        {"logical unit not supported", vh8test::fixedSense(0x05, 0x25), false},
        {"not ready", vh8test::fixedSense(0x02, 0x04, 0x01), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::mpi3::Script refusal;
        refusal.replyType = 2;
        refusal.iocStatus = 0;
        refusal.scsiStatus = 2; // CHECK CONDITION
        refusal.sense = c.sense;
        sim::mpi3::script(0x20, refusal);
        std::uint8_t discovery[512] = {};
        QX8_CMD_RSP rsp{};
        std::uint8_t notSed = 0;
        const std::uint32_t status =
            isSedDrive(ctrlId, sim::mpi3::kDrivePersistentId, discovery, sizeof discovery, 0, &rsp, &notSed);
        EXPECT_NE(status, 0u);
        EXPECT_EQ(notSed, c.notSed ? 1u : 0u);
        const auto *part = reinterpret_cast<const std::uint8_t *>(&rsp.status);
        const bool statusPartClear = std::all_of(part, part + sizeof rsp.status, [](std::uint8_t b) { return b == 0; });
        if (c.notSed) {
            EXPECT_EQ(rsp.QXStatus, 0u);
            EXPECT_EQ(rsp.QXExtStat, 0u);
            EXPECT_TRUE(statusPartClear);
        } else {
            EXPECT_EQ(rsp.QXStatus, status);
            EXPECT_EQ(rsp.status.scsi.SenseDataLength, 18u);
            EXPECT_EQ(rsp.status.scsi.senseData[12], c.sense[12]);
        }
    }
}

} // namespace
