// The self-encrypting-drive probe against one controller of the stand-in, whose drive answers the
// security protocol with the sense data each case scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/state/ctrl.h"
#include "devinfo/drive_commands.h"
#include "sim/controller.h"
#include "sim/mpi3.h"
#include "sim/sim.h"
#include "tests/support/packets.h"
#include "vornhold8/vornhold8.h"

namespace
{

using Packet = std::vector<std::uint8_t>;
using vh8test::libraryCommand;

class SedProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        sim::mpi3::reset();
        std::vector<std::uint8_t> list = vh8test::deviceIdList(0x1F0A, 0x00D1);
        ASSERT_EQ(libraryCommand(QX8_CMD_SET_OOB_PARAMETERS, list.data(), static_cast<std::uint32_t>(list.size())), 0u);
        ASSERT_EQ(libraryCommand(QX8_CMD_INIT_LIB), 0u);
        sim::Endpoint e;
        e.pciID = 0x0100;
        e.vendorID = 0x1F0A;
        e.deviceID = 0x00D1;
        sim::addEndpoint(e, std::make_shared<sim::Controller>(e));
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        ASSERT_NE(gQX8System.m_firstCtrlNode, nullptr);
        ctrlId = gQX8System.m_firstCtrlNode->ctrl.m_id;
        sim::mpi3::reset();
    }
    void TearDown() override
    {
        (void)libraryCommand(QX8_CMD_EXIT_LIB);
        sim::reset();
    }

    std::uint32_t ctrlId = 0;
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
