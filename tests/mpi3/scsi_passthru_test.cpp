// Command 512: the application's SCSI command reaches the drive, and the drive's answer comes back.
#include <algorithm>
#include <string>

#include "tests/mpi3/fixture.h"
#include "tests/support/packets.h"

namespace
{

using namespace mpi3test;
using vh8test::Command;

QX8_SCSI_PASSTHRU_T inquiryRecord(std::uint8_t allocation = 36)
{
    QX8_SCSI_PASSTHRU_T record{};
    record.header = apiHeader(sizeof record);
    record.persistentId = sim::mpi3::kDrivePersistentId;
    record.changeCount = 3;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.cdbLength = 6;
    record.lun[1] = 2;
    const std::uint8_t cdb[] = {0x12, 0, 0, 0, allocation, 0};
    std::memcpy(record.cdb, cdb, sizeof cdb);
    return record;
}

class ScsiPassthru : public ControllerTest
{
protected:
    std::uint32_t run(QX8_SCSI_PASSTHRU_T &record, Packet &data, std::uint32_t buffers = 2)
    {
        command_ = std::make_unique<Command>(QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, buffers, ctrlId);
        command_->attach(0, record, QX8_DATA_FLAG_IN);
        if (buffers > 1) {
            command_->attach(1, data.data(), static_cast<std::uint32_t>(data.size()),
                             record.direction == QX8_PASSTHRU_DIRECTION_WRITE ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT);
        }
        return command_->run();
    }
    Command &command() { return *command_; }
    QX8_CMD_RSP &rsp() { return command_->packet()->cmdRsp; }
    std::unique_ptr<Command> command_;
};

TEST_F(ScsiPassthru, InquiryTravelsAsScsiIoAndComesBack)
{
    QX8_SCSI_PASSTHRU_T record = inquiryRecord();
    Packet data(64, 0xEE);
    ASSERT_EQ(run(record, data), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data.data()) + 8, 7), "VORNSIM");
    EXPECT_EQ(command().status(0).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(command().status(0).length, sizeof record);
    EXPECT_EQ(command().status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(command().status(1).length, 36u); // the short transfer came with its count
    EXPECT_EQ(rsp().dataBufStatus.numberOfElements, 2u);

    // First the persistent id is turned into the device handle, then the command goes out.
    const auto lookups = sim::mpi3::requests(0x08);
    ASSERT_EQ(lookups.size(), 1u);
    const Packet &lookup = lookups[0].frame;
    ASSERT_EQ(lookup.size(), 64u);
    EXPECT_EQ(lookup[11], 2);
    EXPECT_EQ(lookup[56], 4);
    EXPECT_EQ(u16(lookup, 50), sim::mpi3::kDrivePersistentId);

    const auto ios = sim::mpi3::requests(0x20);
    ASSERT_EQ(ios.size(), 1u);
    const Packet &frame = ios[0].frame;
    ASSERT_EQ(frame.size(), 64u); // the scatter-gather area stays home
    EXPECT_EQ(u16(frame, 8), 3);
    EXPECT_EQ(u16(frame, 10), sim::mpi3::kDriveHandle);
    EXPECT_EQ(u32(frame, 12), 0x00080000u);
    EXPECT_EQ(u32(frame, 20), 64u);
    EXPECT_EQ(frame[25], 2);
    EXPECT_EQ(frame[32], 0x12);
    EXPECT_EQ(frame[36], 36);
    // Reply (56 + 4), sense (256), data in.
    const auto &slots = ios[0].slots;
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[1].type, 5);
    EXPECT_EQ(slots[1].length, 60u);
    EXPECT_EQ(slots[2].type, 6);
    EXPECT_EQ(slots[2].length, 256u);
    EXPECT_EQ(slots[3].type, 3);
    EXPECT_EQ(slots[3].length, 64u);
}

TEST_F(ScsiPassthru, WriteAndNoDataShapeTheRequest)
{
    QX8_SCSI_PASSTHRU_T record = inquiryRecord();
    record.direction = QX8_PASSTHRU_DIRECTION_WRITE;
    record.cdbLength = 10;
    const std::uint8_t write10[] = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    std::memcpy(record.cdb, write10, sizeof write10);
    Packet block(512, 0x5A);
    ASSERT_EQ(run(record, block), 0u);
    EXPECT_EQ(sim::mpi3::diskBlock(9), block);
    EXPECT_EQ(command().status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(command().status(1).length, 512u);

    QX8_SCSI_PASSTHRU_T tur = inquiryRecord();
    tur.direction = QX8_PASSTHRU_DIRECTION_NONE;
    std::memset(tur.cdb, 0, sizeof tur.cdb);
    tur.cdbLength = 17; // a long CDB sets its flag
    Packet none;
    ASSERT_EQ(run(tur, none, 1), 0u);
    const auto ios = sim::mpi3::requests(0x20);
    ASSERT_EQ(ios.size(), 2u);
    EXPECT_EQ(u32(ios[0].frame, 12), 0x00040000u);
    EXPECT_EQ(ios[0].data.back(), block);
    EXPECT_EQ(u32(ios[1].frame, 12), 0x20000000u);
    EXPECT_EQ(u32(ios[1].frame, 20), 0u);
    EXPECT_EQ(ios[1].slots.size(), 3u); // frame, reply, sense
}

TEST_F(ScsiPassthru, RefusesFaultyPacketsBeforeSending)
{
    struct Case {
        const char *name;
        void (*change)(QX8_SCSI_PASSTHRU_T &, Command &);
        std::uint32_t status;
    };
    const Case cases[] = {
        {"record too short", [](QX8_SCSI_PASSTHRU_T &, Command &c) { c.buffer(0).length = 40; }, 0x1000000B},
        {"record flags", [](QX8_SCSI_PASSTHRU_T &, Command &c) { c.buffer(0).flags = 2; }, 0x1000002A},
        {"header size", [](QX8_SCSI_PASSTHRU_T &r, Command &) { r.header.availableSizeInBytes = 57; }, 0x1000000A},
        {"header type", [](QX8_SCSI_PASSTHRU_T &r, Command &) { r.header.info.type = 2; }, 0x1000000A},
        {"read without a buffer", [](QX8_SCSI_PASSTHRU_T &, Command &c) { c->numDataBufElements = 1; }, 0x1000002E},
        {"direction 3", [](QX8_SCSI_PASSTHRU_T &r, Command &) { r.direction = 3; }, 0x1000000A},
        {"data with no address", [](QX8_SCSI_PASSTHRU_T &, Command &c) { c.buffer(1).u.address = 0; }, 0x10000014},
    };
    for (const Case &c : cases) {
        sim::mpi3::reset();
        QX8_SCSI_PASSTHRU_T record = inquiryRecord();
        Packet data(64, 0);
        Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2, ctrlId};
        command.attach(0, record, QX8_DATA_FLAG_IN);
        command.attach(1, data.data(), 64, QX8_DATA_FLAG_OUT);
        c.change(record, command);
        EXPECT_EQ(command.run(), c.status) << c.name;
        EXPECT_TRUE(sim::mpi3::requests().empty()) << c.name;
    }
    // A CDB that is too long is found once the handle is known; nothing else is sent.
    QX8_SCSI_PASSTHRU_T record = inquiryRecord();
    record.cdbLength = 33;
    Packet data(64, 0);
    EXPECT_EQ(run(record, data), 0x1000000Au);
    EXPECT_EQ(sim::mpi3::requests(0x08).size(), 1u);
    EXPECT_TRUE(sim::mpi3::requests(0x20).empty());
}

TEST_F(ScsiPassthru, ControllerAnswersAreJudged)
{
    struct Case {
        const char *name;
        sim::mpi3::Script script;
        std::uint32_t status;
        std::uint32_t extStat;
        std::uint8_t bufferState;
        std::uint32_t bufferLength;
    };
    sim::mpi3::Script statusDescriptor;
    statusDescriptor.replyType = 1;
    statusDescriptor.iocStatus = 0x0022;
    statusDescriptor.logInfo = 0x1234;
    sim::mpi3::Script successDescriptor;
    successDescriptor.replyType = 1;
    successDescriptor.descriptorKind = 1;
    sim::mpi3::Script underrunDescriptor = statusDescriptor;
    underrunDescriptor.iocStatus = 0x45;
    sim::mpi3::Script underrun;
    underrun.replyType = 2;
    underrun.iocStatus = 0x45;
    underrun.transferCount = 16;
    sim::mpi3::Script underrunNoCount = underrun;
    underrunNoCount.transferCount = 0;
    sim::mpi3::Script midReadError = underrun;
    midReadError.scsiStatus = 2;
    midReadError.sense = vh8test::fixedSense(0x03, 0x11);
    sim::mpi3::Script checkCondition;
    checkCondition.replyType = 2;
    checkCondition.iocStatus = 0;
    checkCondition.scsiStatus = 2;
    checkCondition.sense = vh8test::fixedSense(0x03, 0x11);
    sim::mpi3::Script overstated;
    overstated.replyType = 2;
    overstated.iocStatus = 0;
    overstated.transferCount = 4096;
    sim::mpi3::Script strangeType;
    strangeType.replyType = 3;
    sim::mpi3::Script iocError;
    iocError.replyType = 2;
    iocError.iocStatus = 0x8047;
    const Case cases[] = {
        {"status descriptor", statusDescriptor, 0x40000002, 1, QX8_STATUS_NOT_FILLED, 0},
        {"success descriptor", successDescriptor, 0, 0, QX8_STATUS_COMPLETE, 64},
        {"underrun descriptor", underrunDescriptor, 0, 0, QX8_STATUS_COMPLETE, 64},
        {"underrun with count", underrun, 0, 0, QX8_STATUS_COMPLETE, 16},
        {"underrun without count", underrunNoCount, 0x40000002, 0, QX8_STATUS_NOT_FILLED, 0},
        {"medium error mid-read", midReadError, 0, 4, QX8_STATUS_COMPLETE, 16},
        {"check condition", checkCondition, 0, 4, QX8_STATUS_NOT_FILLED, 0},
        {"count beyond the buffer", overstated, 0, 0, QX8_STATUS_COMPLETE, 64},
        {"reply type 3", strangeType, 0x10000010, 0, QX8_STATUS_NOT_FILLED, 0},
        {"IOC error", iocError, 0x40000002, 1, QX8_STATUS_NOT_FILLED, 0},
    };
    for (const Case &c : cases) {
        sim::mpi3::script(0x20, c.script);
        QX8_SCSI_PASSTHRU_T record = inquiryRecord(64);
        Packet data(64, 0);
        EXPECT_EQ(run(record, data), c.status) << c.name;
        EXPECT_EQ(rsp().QXExtStat, c.extStat) << c.name;
        EXPECT_EQ(command().status(1).status, c.bufferState) << c.name;
        EXPECT_EQ(command().status(1).length, c.bufferLength) << c.name;
    }
}

TEST_F(ScsiPassthru, FailuresCarryTheirDetail)
{
    sim::mpi3::Script descriptor;
    descriptor.replyType = 1;
    descriptor.iocStatus = 0x8022;
    descriptor.logInfo = 0xABCD;
    sim::mpi3::script(0x20, descriptor);
    QX8_SCSI_PASSTHRU_T record = inquiryRecord();
    Packet data(64, 0);
    ASSERT_EQ(run(record, data), 0x40000002u);
    EXPECT_EQ(rsp().status.fwStatus.IOCStatus, 0x8022);
    EXPECT_EQ(rsp().status.fwStatus.IOCLogInfo, 0xABCDu);

    sim::mpi3::Script check;
    check.replyType = 2;
    check.iocStatus = 0;
    check.scsiStatus = 2;
    check.scsiState = 0;
    check.sense = vh8test::fixedSense(0x03, 0x11);
    check.senseCount = 300; // more than the room: the count is cut to the sense buffer
    check.logInfo = 7;
    sim::mpi3::script(0x20, check);
    ASSERT_EQ(run(record, data), 0u);
    const QX8_SCSI_STATUS &scsi = rsp().status.scsi;
    EXPECT_EQ(rsp().QXExtStat, 4u);
    EXPECT_EQ(scsi.scsiStatus, 2);
    EXPECT_EQ(scsi.SenseDataLength, 256u);
    EXPECT_EQ(scsi.IOCLogInfo, 7u);
    EXPECT_EQ(scsi.senseData[2], 0x03);
    EXPECT_EQ(scsi.senseData[12], 0x11);
    EXPECT_EQ(scsi.cdb[0], 0x12);
    EXPECT_EQ(scsi.cdb[4], 36);
}

TEST_F(ScsiPassthru, UnknownDriveIsRefusedWithoutSending)
{
    QX8_SCSI_PASSTHRU_T record = inquiryRecord();
    record.persistentId = 0x77;
    Packet data(64, 0);
    EXPECT_EQ(run(record, data), 0x1000001Au);
    EXPECT_TRUE(sim::mpi3::requests(0x20).empty());
}

} // namespace
