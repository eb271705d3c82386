// Commands 513, 515, 516 and 517: SMP, NVMe, configuration pages and raw MPI3 messages.
#include <string>

#include "sim/sim.h"
#include "tests/mpi3/fixture.h"

namespace
{

using namespace mpi3test;
using vh8test::Command;

// Exercises four passthrough commands end to end: SMP, NVMe, configuration pages and raw messages.
// Each has a small struct that builds a valid command over its own buffers; a test changes one
// part, runs it and compares the caller's response with the requests the simulated controller
// recorded. Scripts queued for a function shape its answers. The commands differ in how they
// report a failed IOC status: a raw message returns 0 and leaves it to the response, while the
// others return an error code.
class Passthru : public ControllerTest
{
};

// --- 513

struct Smp {
    QX8_SMP_PASSTHRU_T record{};
    Packet request = Packet(8, 0);
    Packet response = Packet(64, 0xEE);
    Command command;
    // The command points at this object's record and buffers, so the object must stay in place
    // until it has run. Changes to the members after construction still reach the library. With
    // fewer than three buffers only the record is attached.
    Smp(std::uint32_t ctrlId, std::uint32_t buffers = 3)
        : command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SMP_PASSTHRU, buffers, ctrlId}
    {
        record.header = apiHeader(sizeof record);
        record.SASAddress = 0x5000ABCD00001111ull;
        record.physicalPort = 2;
        record.changeCount = 9;
        request[0] = 0x40;
        request[1] = 0x10;
        command.attach(0, record, QX8_DATA_FLAG_IN);
        if (buffers > 2) {
            command.attach(1, request.data(), 8, QX8_DATA_FLAG_IN);
            command.attach(2, response.data(), 64, QX8_DATA_FLAG_OUT);
        }
    }
};

TEST_F(Passthru, SmpFrameAndResponse)
{
    Smp smp{ctrlId};
    ASSERT_EQ(smp.command.run(), 0u);
    EXPECT_EQ(smp.response[0], 0x41);
    EXPECT_EQ(smp.response[1], 0x10);
    EXPECT_EQ(smp.command.status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(smp.command.status(1).length, 8u);
    EXPECT_EQ(smp.command.status(2).status, QX8_STATUS_COMPLETE);
    // Shorter than the 64 bytes offered: the length is that of the response, not of the buffer.
    EXPECT_EQ(smp.command.status(2).length, 28u);
    const auto sent = sim::mpi3::requests(0x22);
    ASSERT_EQ(sent.size(), 1u);
    const Packet &frame = sent[0].frame;
    ASSERT_EQ(frame.size(), 32u);
    EXPECT_EQ(u16(frame, 8), 9);
    EXPECT_EQ(frame[11], 2);
    // The 64-bit address goes out low word first: 0x00001111 at byte 24 and 0x5000ABCD at byte 28.
    EXPECT_EQ(u32(frame, 24), 0x00001111u);
    EXPECT_EQ(u32(frame, 28), 0x5000ABCDu);
    // The request bytes are the last data buffer the controller received, unchanged.
    EXPECT_EQ(sent[0].data.back(), smp.request);
    EXPECT_EQ(sent[0].room(5).at(0), 24u);
}

TEST_F(Passthru, SmpAnswersAndPasses)
{
    struct Case {
        const char *name;
        // Used one per pass; once they run out, the simulator answers normally. Two failures
        // therefore lead to success on the third pass.
        std::vector<sim::mpi3::Script> scripts;
        std::uint32_t status;
        std::uint32_t extStat;
        std::uint16_t iocStatus;
        // Number of exchanges the controller must have seen: a failed one is repeated until there
        // have been three.
        std::size_t passes;
        std::uint32_t responseLength;
    };
    // A reply frame with log information but no error: the command succeeds in one pass, yet the
    // extended status is 1 and no response length is reported.
    sim::mpi3::Script logOnly;
    logOnly.replyType = 2;
    logOnly.logInfo = 5;
    sim::mpi3::Script failed;
    failed.replyType = 2;
    failed.iocStatus = 0x8004;
    sim::mpi3::Script descriptor;
    descriptor.replyType = 1;
    sim::mpi3::Script overlong;
    // Claims 1000 bytes for a 64-byte buffer; the reported length is cut to 64.
    overlong.smpResponseLength = 1000;
    const Case cases[] = {
        {"log info only", {logOnly}, 0, 1, 0, 1, 0},
        {"IOC error", {failed, failed, failed}, 0x40000009, 1, 0x8004, 3, 0},
        {"two failures then success", {failed, failed}, 0, 0, 0, 3, 28},
        {"a descriptor is refused", {descriptor, descriptor, descriptor}, 0x10000010, 0, 0, 3, 0},
        {"length beyond the buffer", {overlong}, 0, 0, 0, 1, 64},
    };
    for (const Case &c : cases) {
        // Clears the recorded requests, since the number of passes is counted for each case on its
        // own.
        sim::mpi3::reset();
        for (const auto &s : c.scripts) {
            sim::mpi3::script(0x22, s);
        }
        Smp smp{ctrlId};
        EXPECT_EQ(smp.command.run(), c.status) << c.name;
        const QX8_CMD_RSP &rsp = smp.command->cmdRsp;
        EXPECT_EQ(rsp.QXExtStat, c.extStat) << c.name;
        // The IOC status is kept whole here, including the top bit of 0x8004.
        EXPECT_EQ(rsp.status.fwStatus.IOCStatus, c.iocStatus) << c.name;
        EXPECT_EQ(sim::mpi3::requests(0x22).size(), c.passes) << c.name;
        EXPECT_EQ(smp.command.status(2).length, c.responseLength) << c.name;
    }
}

TEST_F(Passthru, SmpPassAfterADriverFailureReportsOnlyItself)
{
    // Every attempt of the first exchange fails in the driver.
    for (int i = 1; i <= 3; ++i) {
        // Sends 1 to 3 fail, which uses up the attempts of the first exchange. The next exchange
        // then goes through.
        sim::failSend(i, 4);
    }
    Smp smp{ctrlId};
    EXPECT_EQ(smp.command.run(), 0u);
    EXPECT_EQ(smp.command->cmdRsp.QXStatus, 0u);
    // The driver's failure must not linger in the response once a later pass has succeeded.
    EXPECT_EQ(smp.command->cmdRsp.comStatus, 0u);
    EXPECT_EQ(smp.response[0], 0x41);
}

TEST_F(Passthru, SmpRefusals)
{
    Smp two{ctrlId, 2};
    // Record, request and response are all required, so two buffers are refused before anything is
    // sent.
    EXPECT_EQ(two.command.run(), 0x1000002Eu);
    Smp noAddress{ctrlId};
    noAddress.command.buffer(2).u.address = 0;
    EXPECT_EQ(noAddress.command.run(), 0x10000014u);
    EXPECT_TRUE(sim::mpi3::requests(0x22).empty());
}

// --- 515

struct Nvme {
    QX8_NVME_ENCAP_PASSTHRU_T record{};
    Packet data = Packet(4096, 0);
    Command command;
    // The direction decides the layout: 0 attaches the record alone, 1 adds an outgoing data
    // buffer, and another value adds an incoming one. As with Smp, the command points into this
    // object.
    Nvme(std::uint32_t ctrlId, std::uint8_t direction = QX8_PASSTHRU_DIRECTION_READ)
        : command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NVME_ENCAP_PASSTHRU, direction != 0 ? 2u : 1u, ctrlId}
    {
        record.header = apiHeader(sizeof record);
        record.persistentId = sim::mpi3::kNvmePersistentId;
        record.direction = direction;
        record.flags = 0x0002;
        record.encapsulatedCmdLength = 64;
        record.encapsulatedNVMeCmd[0] = 0x06; // identify
        record.encapsulatedNVMeCmd[40] = 0x01;
        command.attach(0, record, QX8_DATA_FLAG_IN);
        if (direction != 0) {
            command.attach(1, data.data(), 4096, direction == 1 ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT);
        }
    }
};

TEST_F(Passthru, NvmeIdentify)
{
    Nvme nvme{ctrlId};
    ASSERT_EQ(nvme.command.run(), 0u);
    // Checks 12 characters at byte 24 of the returned data, which shows that the controller's data
    // reached the caller's buffer.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(nvme.data.data()) + 24, 12), "VORNSIM NVME");
    EXPECT_EQ(nvme.command.status(0).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(nvme.command.status(0).length, 160u);
    EXPECT_EQ(nvme.command.status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(nvme.command.status(1).length, 4096u);
    const auto sent = sim::mpi3::requests(0x24);
    ASSERT_EQ(sent.size(), 1u);
    const Packet &frame = sent[0].frame;
    ASSERT_EQ(frame.size(), 96u); // 32 bytes and the 64-byte command
    // The caller names the drive by its persistent id; the frame must carry the device handle that
    // the library looked up for it.
    EXPECT_EQ(u16(frame, 10), sim::mpi3::kNvmeHandle);
    EXPECT_EQ(u16(frame, 12), 64);
    EXPECT_EQ(u16(frame, 14), 2);
    EXPECT_EQ(u32(frame, 16), 4096u); // a data length of 0 asks for 4096
    EXPECT_EQ(frame[32], 0x06);
    // The command starts at byte 32 of the frame, so its byte 40 arrives at 32 + 40 = 72.
    EXPECT_EQ(frame[72], 0x01);
    EXPECT_EQ(sent[0].room(5).at(0), 36u);
}

TEST_F(Passthru, NvmeAnswers)
{
    struct Case {
        const char *name;
        sim::mpi3::Script script;
        std::uint32_t status;
        std::uint32_t extStat;
        std::uint8_t dataState;
    };
    Packet failedCompletion(16, 0);
    // Bit 0 of this byte is the phase tag and the status code starts at bit 1, so 0x02 means code
    // 1.
    failedCompletion[14] = 0x02; // status code 1
    sim::mpi3::Script error;
    error.replyType = 2;
    error.iocStatus = 0;
    error.nvmeErrorResponse = failedCompletion;
    // Copies the script with its error response, so only the IOC status differs. The same holds
    // for iocError below.
    sim::mpi3::Script underrun = error;
    underrun.iocStatus = 0x45;
    sim::mpi3::Script iocError = error;
    iocError.iocStatus = 0x0004;
    sim::mpi3::Script statusDescriptor;
    statusDescriptor.replyType = 1;
    statusDescriptor.iocStatus = 0x0004;
    sim::mpi3::Script underrunDescriptor;
    underrunDescriptor.replyType = 1;
    underrunDescriptor.iocStatus = 0x45;
    sim::mpi3::Script strange;
    strange.replyType = 7;
    // An underrun (0x45) counts as success, whether told by descriptor or by reply frame. An error
    // from the drive also returns 0 and shows only as extended status 5. Other IOC errors fail the
    // command and leave the data buffer unfilled.
    const Case cases[] = {
        {"underrun descriptor", underrunDescriptor, 0, 0, QX8_STATUS_COMPLETE},
        {"drive failed it", error, 0, 5, QX8_STATUS_COMPLETE},
        {"underrun", underrun, 0, 5, QX8_STATUS_COMPLETE},
        {"IOC error", iocError, 0x40000003, 1, QX8_STATUS_NOT_FILLED},
        {"status descriptor", statusDescriptor, 0x40000003, 1, QX8_STATUS_NOT_FILLED},
        {"reply type 7", strange, 0x10000010, 0, QX8_STATUS_NOT_FILLED},
    };
    for (const Case &c : cases) {
        sim::mpi3::script(0x24, c.script);
        Nvme nvme{ctrlId};
        EXPECT_EQ(nvme.command.run(), c.status) << c.name;
        const QX8_CMD_RSP &rsp = nvme.command->cmdRsp;
        EXPECT_EQ(rsp.QXExtStat, c.extStat) << c.name;
        EXPECT_EQ(nvme.command.status(1).status, c.dataState) << c.name;
        // Error data is expected only with a reply frame. That includes the IOC error case: the
        // command fails, but the drive's response is still passed on.
        if (c.script.nvmeErrorResponse && c.script.replyType == 2) {
            EXPECT_EQ(rsp.status.nvme.errorResponseCount, 16) << c.name;
            EXPECT_EQ(rsp.status.nvme.errorResponseData[14], 0x02) << c.name;
            EXPECT_EQ(rsp.status.nvme.nvmeCommand[0], 0x06) << c.name;
        }
    }
}

TEST_F(Passthru, NvmeRefusals)
{
    Nvme tooLong{ctrlId};
    tooLong.record.encapsulatedCmdLength = 129;
    EXPECT_EQ(tooLong.command.run(), 0x1000000Au);
    // The fixture cleared the requests after discovery, so this one is the lookup made by the
    // refused command.
    EXPECT_EQ(sim::mpi3::requests(0x08).size(), 1u); // after the handle was looked up
    Nvme noBuffers{ctrlId};
    noBuffers.command->numDataBufElements = 0;
    EXPECT_EQ(noBuffers.command.run(), 0x10000013u);
    Nvme oneBuffer{ctrlId};
    oneBuffer.command->numDataBufElements = 1;
    // A read needs its data buffer as well as the record.
    EXPECT_EQ(oneBuffer.command.run(), 0x1000002Eu);
    // Must come before the command below, which does send a request of this function.
    EXPECT_TRUE(sim::mpi3::requests(0x24).empty());

    Nvme none{ctrlId, QX8_PASSTHRU_DIRECTION_NONE};
    ASSERT_EQ(none.command.run(), 0u);
    EXPECT_EQ(none.command->cmdRsp.dataBufStatus.numberOfElements, 1u);
    EXPECT_EQ(sim::mpi3::requests(0x24).back().slots.size(), 2u); // frame and reply
}

// --- 516

struct Page {
    QX8_CONFIG_PAGE_INFO info{};
    Packet page = Packet(64, 0xEE);
    Command command;
    // The flags of the page buffer make the command a read or a write; the page description stays
    // the same for both. The command points into this object, so keep it in place.
    Page(std::uint32_t ctrlId, std::uint32_t pageFlags = QX8_DATA_FLAG_OUT)
        : command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_CONFIG_PAGE_PASSTHRU, 2, ctrlId}
    {
        info.header = apiHeader(sizeof info);
        info.PageType = 0x12;
        info.PageNumber = 0;
        info.Action = 2;
        info.PageAddress = 0x20000011;
        info.PageLength = 6;
        command.attach(0, info, QX8_DATA_FLAG_IN);
        command.attach(1, page.data(), 64, pageFlags);
    }
};

TEST_F(Passthru, ConfigPageRead)
{
    Page read{ctrlId};
    ASSERT_EQ(read.command.run(), 0u);
    // The page's own header says 6 words.
    EXPECT_EQ(read.command.status(1).status, QX8_STATUS_COMPLETE);
    // 6 words of 4 bytes are 24, although the caller offered 64.
    EXPECT_EQ(read.command.status(1).length, 24u);
    EXPECT_EQ(read.page[6], 0x12);
    // The low half of the page address 0x20000011 comes back in the page, which ties the answer to
    // the address asked for.
    EXPECT_EQ(u16(read.page, 8), 0x0011);
    const auto sent = sim::mpi3::requests(0x10);
    ASSERT_EQ(sent.size(), 1u);
    const Packet &frame = sent[0].frame;
    ASSERT_EQ(frame.size(), 32u);
    EXPECT_EQ(frame[14], 0x12);
    EXPECT_EQ(frame[15], 2);
    EXPECT_EQ(u32(frame, 16), 0x20000011u);
    EXPECT_EQ(u16(frame, 20), 6);
}

TEST_F(Passthru, ConfigPageFailures)
{
    sim::mpi3::Script invalid;
    // A status descriptor instead of a reply frame; its IOC status and log information must both
    // reach the caller.
    invalid.replyType = 1;
    invalid.iocStatus = 0x0022;
    invalid.logInfo = 3;
    sim::mpi3::script(0x10, invalid);
    Page read{ctrlId};
    EXPECT_EQ(read.command.run(), 0x40000001u);
    const QX8_CMD_RSP &rsp = read.command->cmdRsp;
    EXPECT_EQ(rsp.QXExtStat, 2u);
    EXPECT_EQ(rsp.status.fwStatus.IOCStatus, 0x0022);
    EXPECT_EQ(rsp.status.fwStatus.IOCLogInfo, 3u);
    EXPECT_EQ(rsp.status.fwStatus.mpiFunction, 0x10);
    // The response repeats type, address and length of the page, so the caller can tell which
    // request failed.
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageType, 0x12);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageAddress, 0x20000011u);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.configPage.PageLength, 6);
    EXPECT_EQ(read.command.status(1).status, QX8_STATUS_NOT_FILLED);
    EXPECT_EQ(read.page[0], 0xEE); // nothing copied

    // A write that never reached the controller is not complete.
    sim::mpi3::Script strange;
    // The page command does not accept this reply type, although it is an ordinary one for SMP and
    // NVMe.
    strange.replyType = 2;
    sim::mpi3::script(0x10, strange);
    Page write{ctrlId, QX8_DATA_FLAG_IN};
    EXPECT_EQ(write.command.run(), 0x10000010u);
    EXPECT_EQ(write.command.status(1).status, QX8_STATUS_NOT_FILLED);
    Page good{ctrlId, QX8_DATA_FLAG_IN};
    EXPECT_EQ(good.command.run(), 0u);
    EXPECT_EQ(good.command.status(1).status, QX8_STATUS_COMPLETE);
    // A write reports the full buffer of 64 bytes, unlike the read above, which reports the page's
    // 24.
    EXPECT_EQ(good.command.status(1).length, 64u);
    EXPECT_EQ(sim::mpi3::requests(0x10).back().data.back(), good.page);
}

TEST_F(Passthru, ConfigPageRefusals)
{
    // The flags 3 name neither a read (QX8_DATA_FLAG_OUT) nor a write (QX8_DATA_FLAG_IN).
    Page flags{ctrlId, 3};
    EXPECT_EQ(flags.command.run(), 0x10000021u);
    Page small{ctrlId};
    // Too small even for the 8-byte header that each of these records begins with.
    small.command.buffer(1).length = 4;
    EXPECT_EQ(small.command.run(), 0x1000000Bu);
    Page one{ctrlId};
    one.command->numDataBufElements = 1;
    EXPECT_EQ(one.command.run(), 0x1000002Eu);
    Page none{ctrlId};
    none.command->numDataBufElements = 0;
    EXPECT_EQ(none.command.run(), 0x10000013u);
    EXPECT_TRUE(sim::mpi3::requests(0x10).empty());
}

// --- 517

struct Message {
    Packet frame = Packet(64, 0);
    Packet reply = Packet(64, 0xEE);
    Packet data = Packet(100, 0);
    Command command;
    // Byte 3 of the frame selects the function. The reply is attached from two buffers on and the
    // data from three, so a count of 2 gives a message without data. The command points at these
    // vectors; do not resize one without attaching it again.
    Message(std::uint32_t ctrlId, std::uint8_t function, std::uint32_t buffers = 3)
        : command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_MESSAGE_PASSTHRU, buffers, ctrlId}
    {
        frame[3] = function;
        command.attach(0, frame.data(), 64, QX8_DATA_FLAG_IN);
        if (buffers > 1) {
            command.attach(1, reply.data(), 64, QX8_DATA_FLAG_OUT);
        }
        if (buffers > 2) {
            command.attach(2, data.data(), 100, QX8_DATA_FLAG_OUT);
        }
    }
};

TEST_F(Passthru, RawMessagesSendTheirWords)
{
    Message facts{ctrlId, 0x01};
    ASSERT_EQ(facts.command.run(), 0u);
    Message ioUnit{ctrlId, 0x08, 2};
    ioUnit.frame[11] = 6;
    ASSERT_EQ(ioUnit.command.run(), 0u);
    EXPECT_EQ(ioUnit.reply[3], 0x08); // the reply frame is the caller's
    EXPECT_EQ(ioUnit.command.status(1).status, QX8_STATUS_COMPLETE);
    // The caller's frame has 64 bytes here too, so 64 - 16 = 48 are sent.
    EXPECT_EQ(sim::mpi3::requests(0x01).at(0).frame.size(), 48u); // without its last 16 bytes
    EXPECT_EQ(sim::mpi3::requests(0x08).at(0).frame.size(), 64u); // whole
    EXPECT_EQ(facts.command.status(2).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(facts.command.status(2).length, 100u);
}

TEST_F(Passthru, RawMessageAnswers)
{
    sim::mpi3::Script failed;
    failed.replyType = 2;
    failed.iocStatus = 0x0004;
    failed.logInfo = 9;
    sim::mpi3::script(0x21, failed);
    Message tm{ctrlId, 0x21};
    // The failed IOC status does not fail the command; extended status and reply frame carry it to
    // the caller.
    EXPECT_EQ(tm.command.run(), 0u);
    const QX8_CMD_RSP &rsp = tm.command->cmdRsp;
    EXPECT_EQ(rsp.QXExtStat, 1u);
    EXPECT_EQ(rsp.status.fwStatus.mpiFunction, 0x21);
    EXPECT_EQ(rsp.status.fwStatus.IOCStatus, 0x0004);
    EXPECT_EQ(u16(tm.reply, 10), 0x0004); // the reply is the caller's
    // The reply was delivered and is complete, while the data buffer stays unfilled because the
    // operation failed.
    EXPECT_EQ(tm.command.status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(tm.command.status(2).status, QX8_STATUS_NOT_FILLED);

    sim::mpi3::Script strange;
    strange.replyType = 4;
    sim::mpi3::script(0x21, strange);
    Message odd{ctrlId, 0x21};
    EXPECT_EQ(odd.command.run(), 0x10000010u);

    // A reply buffer that cannot hold the IOC status of a reply frame.
    Message tiny{ctrlId, 0x21};
    // The IOC status takes bytes 10 and 11 of the reply, so a buffer of 8 bytes ends before it.
    tiny.command.buffer(1).length = 8;
    EXPECT_EQ(tiny.command.run(), 0x10000009u);
}

TEST_F(Passthru, RawMessageRefusals)
{
    struct Case {
        const char *name;
        std::uint8_t function;
        // Changes one thing in a valid three-buffer message, after it was built and before it
        // runs.
        void (*change)(Message &);
        std::uint32_t status;
    };
    const Case cases[] = {
        {"SCSI IO", 0x20, [](Message &) {}, 0x10000019},
        {"reply too long", 0x01, [](Message &m) { m.command.buffer(1).length = 65532; }, 0x10000009},
        {"no reply", 0x01,
         [](Message &m) {
             m.command.buffer(1).length = 0;
             m.command.buffer(1).u.address = 0;
         },
         0x10000009},
        {"frame without address", 0x01, [](Message &m) { m.command.buffer(0).u.address = 0; }, 0x10000014},
        {"frame flags", 0x01, [](Message &m) { m.command.buffer(0).flags = 2; }, 0x1000002A},
        {"one buffer", 0x01, [](Message &m) { m.command->numDataBufElements = 1; }, 0x1000000A},
        {"no word to send", 0x01, [](Message &m) { m.command.buffer(0).length = 16; }, 0x1000000B},
        {"data flags", 0x01, [](Message &m) { m.command.buffer(2).flags = 3; }, 0x1000002A},
        {"data without address", 0x01, [](Message &m) { m.command.buffer(2).u.address = 0; }, 0x10000014},
    };
    for (const Case &c : cases) {
        Message m{ctrlId, c.function};
        c.change(m);
        EXPECT_EQ(m.command.run(), c.status) << c.name;
    }
    // Called without a function, this covers requests of every kind, so no refused message caused
    // any traffic.
    EXPECT_TRUE(sim::mpi3::requests().empty());
}

TEST_F(Passthru, RawMessageBeyondSixteenBitsOfWords)
{
    Message m{ctrlId, 0x08, 2};
    // 262148 bytes are 65537 words of 4 bytes. Cut to 16 bits that count would become 1, so the
    // length has to be refused, not shortened.
    Packet huge(4 * 65536 + 4, 0);
    huge[3] = 0x08;
    // Replaces the frame attached by the constructor; `huge` has to stay alive until run()
    // returns.
    m.command.attach(0, huge.data(), static_cast<std::uint32_t>(huge.size()), QX8_DATA_FLAG_IN);
    EXPECT_EQ(m.command.run(), 0x1000000Au);
    EXPECT_TRUE(sim::mpi3::requests().empty());
}

} // namespace
