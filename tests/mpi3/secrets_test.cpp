// At the fullest log level: commands that carry drive passwords or security payloads leave no dump
// of their command or data anywhere on the way, and dumps stay inside the buffers they show.
#include <string>

#include "tests/mpi3/fixture.h"

namespace
{

using namespace mpi3test;
using vh8test::Command;

class Secrets : public ControllerTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vh8test::setLibParams(vh8test::detailLogParams(), dir.path(), "vh8.log"), 0u);
        ControllerTest::SetUp();
    }
    std::string log() { return vh8test::readFile(dir.file("vh8.log")); }

    // A write of 64 bytes of a pattern that a dump would show as "C3 C3 C3 ...".
    void scsiWrite(std::initializer_list<std::uint8_t> cdb)
    {
        QX8_SCSI_PASSTHRU_T record{};
        record.header = apiHeader(sizeof record);
        record.persistentId = sim::mpi3::kDrivePersistentId;
        record.direction = QX8_PASSTHRU_DIRECTION_WRITE;
        record.cdbLength = static_cast<std::uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), record.cdb);
        Packet secret(64, 0xC3);
        Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2, ctrlId};
        command.attach(0, record, QX8_DATA_FLAG_IN);
        command.attach(1, secret.data(), 64, QX8_DATA_FLAG_IN);
        (void)command.run();
    }
    void nvmeSend(std::uint8_t opcode)
    {
        QX8_NVME_ENCAP_PASSTHRU_T record{};
        record.header = apiHeader(sizeof record);
        record.persistentId = sim::mpi3::kNvmePersistentId;
        record.direction = QX8_PASSTHRU_DIRECTION_WRITE;
        record.encapsulatedCmdLength = 64;
        record.encapsulatedNVMeCmd[0] = opcode;
        Packet secret(64, 0xC3);
        Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NVME_ENCAP_PASSTHRU, 2, ctrlId};
        command.attach(0, record, QX8_DATA_FLAG_IN);
        command.attach(1, secret.data(), 64, QX8_DATA_FLAG_IN);
        (void)command.run();
    }
    static bool dumped(const std::string &text) { return text.find("C3 C3 C3 C3 C3 C3 C3 C3") != std::string::npos; }
    // The record dumps of commands 512 and 515, which show the CDB or the NVMe command.
    static bool recordDumped(const std::string &text)
    {
        return text.find("sendSCSIPassthru: plcp->databuf[0]") != std::string::npos ||
               text.find("sendNVMEEncapPassthru: plcp->databuf[0]") != std::string::npos;
    }

    vh8test::TempDir dir;
};

TEST_F(Secrets, SecurityCommandsAreNeverDumped)
{
    const std::size_t start = log().size();
    scsiWrite({0xB5, 0xEF, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0});                     // security protocol out
    scsiWrite({0x85, 0x0B, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xF2, 0}); // ATA unlock
    scsiWrite({0xA1, 0x0B, 0x06, 0, 1, 0, 0, 0, 0x40, 0x5E, 0, 0});             // ATA trusted send
    nvmeSend(0x81);                                                             // security send
    const std::string quiet = log().substr(start);
    EXPECT_FALSE(quiet.empty());
    EXPECT_FALSE(dumped(quiet));
    EXPECT_FALSE(recordDumped(quiet));
    EXPECT_EQ(quiet.find("B5 EF"), std::string::npos);

    // The same data in an ordinary command is dumped, and dumps are on again after a secret one.
    scsiWrite({0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0});
    nvmeSend(0x01);
    const std::string loud = log().substr(start + quiet.size());
    EXPECT_TRUE(dumped(loud));
    EXPECT_TRUE(recordDumped(loud));
}

// A status descriptor that arrives in a reply buffer shorter than a descriptor is dumped only as far
// as the buffer goes.
TEST_F(Secrets, RawMessageDescriptorInShortReplyBuffer)
{
    sim::mpi3::Script descriptor;
    descriptor.replyType = 1;
    sim::mpi3::script(0x21, descriptor);
    Packet frame(64, 0);
    frame[3] = 0x21;
    Packet reply(4, 0xEE);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_MESSAGE_PASSTHRU, 2, ctrlId};
    command.attach(0, frame.data(), 64, QX8_DATA_FLAG_IN);
    command.attach(1, reply.data(), 4, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(command.run(), 0u);
    EXPECT_NE(log().find("pStatusReplyDesc"), std::string::npos);
}

} // namespace
