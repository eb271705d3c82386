// Command 514: a direct controller command carried in a management passthrough.
#include "tests/mpi3/fixture.h"

namespace
{

using namespace mpi3test;
using vh8test::Command;

// Sends direct commands through the library to a simulated controller and checks both ends: the
// management request that arrives there, and the response and buffer states that the caller gets
// back. Most tests build a DcmdCommand, change one thing, run it and then read the requests
// recorded for function 0x0A. Scripts set with sim::mpi3::script() shape the next answer, while
// tellTimeouts() replaces the handler itself. Refused commands must leave the record of requests
// empty, which relies on the fixture clearing it after discovery.
constexpr std::uint32_t kLdInfo = 0x03020000;

class DirectCommand : public ControllerTest
{
};

TEST_F(DirectCommand, TravelsAsManagementPassthrough)
{
    DcmdCommand dcmd{ctrlId, kLdInfo, 2};
    dcmd.record.timeout = 5;
    ASSERT_EQ(dcmd.command.run(), 0u);
    // Index 0 is the record and 1 to 2 are the data buffers, hence the inclusive bound.
    for (std::uint32_t i = 0; i <= 2; ++i) {
        EXPECT_EQ(dcmd.command.status(i).status, QX8_STATUS_COMPLETE) << i;
    }
    EXPECT_EQ(dcmd.command.status(1).length, 32u);
    EXPECT_EQ(dcmd.command->cmdRsp.dataBufStatus.numberOfElements, 3u);
    const auto sent = sim::mpi3::requests(0x0A);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.size(), 32u);
    // The 32-byte frame does not hold the command itself: the management request travels as the
    // first data buffer.
    const Packet &request = sent[0].data.at(0);
    ASSERT_EQ(request.size(), 80u);
    EXPECT_EQ(request[0], 1);
    EXPECT_EQ(request[1], 0x50);
    EXPECT_EQ(u16(request, 6), 5);
    EXPECT_EQ(request[8], 5);
    EXPECT_EQ(u32(request, 32), kLdInfo);
    // The 32-byte mailbox starts at byte 36, so its marks b[0] and b[31] arrive at 36 and 36 + 31
    // = 67.
    EXPECT_EQ(request[36], 0xA5);
    EXPECT_EQ(request[67], 0x5A);
    // Request, response ((n + 6) x 4), reply (20), then the data buffers.
    const auto &slots = sent[0].slots;
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(slots[1].type, 1);
    EXPECT_EQ(slots[2].type, 2);
    // With n = 3 this is (3 + 6) x 4 = 36 bytes.
    EXPECT_EQ(slots[2].length, 36u);
    EXPECT_EQ(slots[3].type, 5);
    EXPECT_EQ(slots[3].length, 20u);
    EXPECT_EQ(slots[4].type, 3);
    EXPECT_EQ(slots[5].type, 3);

    // Without a time-out of its own, the controller's management time-out applies.
    DcmdCommand plain{ctrlId, kLdInfo};
    ASSERT_EQ(plain.command.run(), 0u);
    // The fixture leaves the record's time-out at 0, and the request then carries 520.
    EXPECT_EQ(u16(sim::mpi3::requests(0x0A).back().data.at(0), 6), 520);
}

// Writes the low byte first, the order in which u16() reads. Access through at() throws on an
// offset outside the packet instead of writing past it.
void put16(Packet &p, std::size_t at, std::uint16_t value)
{
    p.at(at) = static_cast<std::uint8_t>(value);
    p.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// A firmware that tells its time-outs, once the library asks: management 30 s (the only value it
// marks valid), and a table of its own for some opcodes.
struct OpcodeTimeout {
    std::uint32_t opcode;
    std::uint16_t seconds;
};

// Wraps the controller's handler for function 0x0A: the previous handler still answers each
// request, and the wrapper then edits the answers to two opcodes. The library learns the new
// values only when it asks again, so a test must refresh the controller cache after this call.
void tellTimeouts(sim::Controller &controller, std::vector<OpcodeTimeout> table)
{
    // Taken as a copy before handle() installs the replacement, so that the wrapper calls the
    // former handler and not itself.
    const sim::Mpi3Handler firmware = controller.handler(0x0A);
    // Handler and table are captured by value because the lambda outlives this function.
    controller.handle(0x0A,
                      [firmware, table](sim::Controller &c, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
                          // Runs first, so that the edits below are made to a finished answer.
                          firmware(c, request, out);
                          const sim::Mpi3Buffer *mgmt = request.find(sim::kBufRaidRequest);
                          // A request without a management buffer gives opcode 0, which matches
                          // neither opcode handled below.
                          const std::uint32_t opcode = mgmt != nullptr ? u32(mgmt->data, 32) : 0;
                          // Collects the data-in buffers in slot order, so in[0] is the first one.
                          // The pointers stay valid because no slot is added or removed
                          // afterwards.
                          std::vector<Packet *> in;
                          for (sim::Mpi3Buffer &slot : out.slots) {
                              if (slot.type == sim::kBufDataIn) {
                                  in.push_back(&slot.data);
                              }
                          }
                          constexpr std::uint8_t kCompleteArray = 2 | (7 << 3);
                          const auto count = static_cast<std::uint16_t>(table.size());
                          // Number and size of the buffers are checked before fixed offsets are
                          // written; a request of another shape keeps the former handler's answer.
                          if (opcode == ZR8_DCMD_CTRL_INFO_GET && in.size() == 1 && in[0]->size() == 336) {
                              (*in[0])[133] |= 1u << 2; // time-out information offered
                          } else if (opcode == ZR8_DCMD_CMD_TIMEOUT_INFO_GET && in.size() == 3 && in[2]->size() == 24) {
                              put16(*in[0], 16, 30); // values: management
                              put16(*in[1], 16, 1);  // validity
                              (*in[2])[0] = kCompleteArray;
                              // 24 bytes are an 8-byte header and one 16-byte entry. This size is
                              // told the count alone; a third buffer of another size gets the
                              // entries in the next branch.
                              put16(*in[2], 2, count);
                          } else if (opcode == ZR8_DCMD_CMD_TIMEOUT_INFO_GET && in.size() == 3) {
                              Packet &array = *in[2];
                              array[0] = kCompleteArray;
                              put16(array, 2, count);
                              put16(array, 4, count);
                              // Size of one entry, the stride used in the loop below.
                              put16(array, 6, 16);
                              // Entry i ends at 8 + 16 x (i + 1), so only entries that fit whole
                              // are written. Three entries need 56 bytes; a 40-byte array would
                              // get two.
                              for (std::size_t i = 0; i < table.size() && 8 + 16 * (i + 1) <= array.size(); ++i) {
                                  for (int b = 0; b < 4; ++b) {
                                      // Within an entry the opcode lies at byte 8, low byte first,
                                      // and the seconds at byte 12. For entry 0 that is bytes 16
                                      // to 19 and 20 to 21 of the array.
                                      array[8 + 16 * i + 8 + b] = static_cast<std::uint8_t>(table[i].opcode >> (8 * b));
                                  }
                                  put16(array, 8 + 16 * i + 12, table[i].seconds);
                              }
                          }
                      });
}

// Byte 6 of the management request carries each opcode's own time-out, as the firmware told it.
TEST_F(DirectCommand, TimeOutOnTheWireIsTheOpcodes)
{
    tellTimeouts(*controller, {{kLdInfo, 40}, {ZR8_DCMD_CTRL_FUNC_LIST_GET, 25}, {ZR8_DCMD_LD_PROGRESS_GET, 0}});
    // Discovery ran in SetUp, before the handler was replaced. The refresh makes the library fetch
    // the time-outs again.
    Command refresh{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, ctrlId};
    ASSERT_EQ(refresh.run(), 0u);
    struct Case {
        std::uint32_t opcode;
        std::uint16_t recordTimeout;
        std::uint16_t sent;
    };
    // The order of precedence shows in the numbers: a record time-out of 5 wins over the table's
    // 40, a table entry wins over the general 30 even when it is 0, and an opcode missing from the
    // table gets 30.
    const Case cases[] = {
        {kLdInfo, 0, 40},
        {ZR8_DCMD_CTRL_FUNC_LIST_GET, 0, 25},
        {ZR8_DCMD_LD_PROGRESS_GET, 0, 0}, // the transport's default applies
        {ZR8_DCMD_CTRL_PROPERTIES_GET, 0, 30},
        {kLdInfo, 5, 5},
    };
    for (const Case &c : cases) {
        DcmdCommand dcmd{ctrlId, c.opcode};
        dcmd.record.timeout = c.recordTimeout;
        ASSERT_EQ(dcmd.command.run(), 0u) << std::hex << c.opcode;
        const auto sent = sim::mpi3::requests(0x0A);
        ASSERT_FALSE(sent.empty());
        // Requests pile up over the loop, so the newest one belongs to this case.
        const Packet &request = sent.back().data.at(0);
        EXPECT_EQ(u32(request, 32), c.opcode);
        EXPECT_EQ(u16(request, 6), c.sent) << std::hex << c.opcode << " " << c.recordTimeout;
    }
}

TEST_F(DirectCommand, RefusesFaultyRecords)
{
    struct Case {
        const char *name;
        // Applied to a command that would otherwise succeed, so each case differs from a good one
        // only by its change. A plain function pointer suffices because the lambdas capture
        // nothing.
        void (*change)(DcmdCommand &);
        std::uint32_t status;
    };
    const Case cases[] = {
        {"47-byte record",
         [](DcmdCommand &d) {
             d.record.header.availableSizeInBytes = 47;
             // Header and buffer shrink together. If only the buffer did, the header would exceed
             // it and the answer would be 0x1000000A instead, as in the 49-byte case.
             d.command.buffer(0).length = 47;
         },
         0x1000000B},
        {"header only",
         [](DcmdCommand &d) {
             d.command.buffer(0).length = 8;
             d.record.header.availableSizeInBytes = 8;
         },
         0x1000000B},
        {"short buffer", [](DcmdCommand &d) { d.command.buffer(0).length = 7; }, 0x1000000B},
        {"header larger than the buffer", [](DcmdCommand &d) { d.record.header.availableSizeInBytes = 49; },
         0x1000000A},
        {"record flags", [](DcmdCommand &d) { d.command.buffer(0).flags = 2; }, 0x1000002A},
        {"no buffers", [](DcmdCommand &d) { d.command->numDataBufElements = 0; }, 0x10000013},
        {"diverted opcode, short record",
         [](DcmdCommand &d) {
             // Even an opcode that the library answers itself has its record length checked first.
             d.record.opcode = ZR8_DCMD_PD_INFO_GET;
             d.record.header.availableSizeInBytes = 40;
         },
         0x1000000B},
        {"outgoing data without address",
         [](DcmdCommand &d) {
             d.command.buffer(1).flags = QX8_DATA_FLAG_IN;
             d.command.buffer(1).u.address = 0;
         },
         0x10000014},
        {"outgoing array larger than its buffer",
         [](DcmdCommand &d) {
             QX8_ARRAY_HEADER array{};
             array.info.type = QX8_HEADER_TYPE_ARRAY;
             array.availableNumberOfElements = 4;
             array.numberOfArrayElements = 4;
             array.sizeOfEachElementInBytes = 16;
             // The header announces 8 + 4 x 16 = 72 bytes, more than the 60 given here. Resizing
             // may move the data, so the buffer is attached again below.
             d.data[0].resize(60);
             std::memcpy(d.data[0].data(), &array, sizeof array);
             d.command.attach(1, d.data[0].data(), 60, QX8_DATA_FLAG_IN);
         },
         0x1000000A},
        {"outgoing header larger than its buffer",
         [](DcmdCommand &d) {
             // Byte 4 is the low byte of the size in the API header: 33 announced in a buffer of
             // 32.
             d.data[0][4] = 33;
             d.command.buffer(1).flags = QX8_DATA_FLAG_IN;
         },
         0x1000000A},
        {"outgoing buffer too small for a header",
         [](DcmdCommand &d) { d.command.attach(1, d.data[0].data(), 4, QX8_DATA_FLAG_IN); }, 0x1000000A},
    };
    for (const Case &c : cases) {
        DcmdCommand dcmd{ctrlId, kLdInfo};
        c.change(dcmd);
        EXPECT_EQ(dcmd.command.run(), c.status) << c.name;
    }
    // Not even the commands that the library answers itself asked the controller anything.
    EXPECT_TRUE(sim::mpi3::requests().empty());
}

TEST_F(DirectCommand, FaultyBuffersAreRefusedBeforeTheLibraryAnswers)
{
    // A command that the library answers itself would mark the record complete.
    for (const std::uint32_t opcode : {ZR8_DCMD_CTRL_INFO_GET, ZR8_DCMD_PD_INFO_GET, ZR8_DCMD_PD_AU_INFO_GET}) {
        DcmdCommand dcmd{ctrlId, opcode};
        dcmd.command.buffer(1).flags = QX8_DATA_FLAG_IN;
        dcmd.command.buffer(1).u.address = 0;
        EXPECT_EQ(dcmd.command.run(), 0x10000014u) << std::hex << opcode;
        // The record's own state shows the order: it would be complete if the answer had been made
        // before the buffers were checked.
        EXPECT_EQ(dcmd.command.status(0).status, QX8_STATUS_NOT_FILLED) << std::hex << opcode;
    }
    EXPECT_TRUE(sim::mpi3::requests().empty());
}

TEST_F(DirectCommand, IncomingBufferWithoutAddressIsEmpty)
{
    DcmdCommand dcmd{ctrlId, kLdInfo, 2};
    // The descriptor keeps its length of 32; the missing address alone makes the library offer 0
    // bytes.
    dcmd.command.buffer(1).u.address = 0;
    ASSERT_EQ(dcmd.command.run(), 0u);
    const auto sent = sim::mpi3::requests(0x0A);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].slots.size(), 6u);
    EXPECT_EQ(sent[0].slots[4].length, 0u); // offered as a buffer of no bytes
    EXPECT_EQ(sent[0].slots[5].length, 32u);
}

TEST_F(DirectCommand, ShortRecordIsReadNoFurtherThanItsBuffer)
{
    // A header alone, in a buffer of its own size: the opcode behind it is never read.
    for (const std::uint32_t length : {8u, 11u}) {
        // Length 8 ends just before the opcode, and length 11 holds only three of its four bytes.
        // Both are refused in the same way.
        DcmdCommand dcmd{ctrlId, ZR8_DCMD_PD_INFO_GET};
        // Sized exactly, so a read past the record would leave the allocation and show up under a
        // memory checker.
        std::vector<std::uint8_t> shortRecord(length, 0);
        QX8_API_HEADER header = apiHeader(length);
        std::memcpy(shortRecord.data(), &header, sizeof header);
        dcmd.command.attach(0, shortRecord.data(), length, QX8_DATA_FLAG_IN);
        EXPECT_EQ(dcmd.command.run(), 0x1000000Bu) << length;
    }
    EXPECT_TRUE(sim::mpi3::requests(0x0A).empty());
}

TEST_F(DirectCommand, FirmwareAndControllerFailures)
{
    sim::mpi3::Script firmware;
    firmware.fwStatus = 3;
    firmware.fwExtStatus0 = 0x77;
    sim::mpi3::script(0x0A, firmware);
    DcmdCommand failed{ctrlId, kLdInfo};
    // A failure told by the firmware is not a failure of the command: run() returns 0, and the
    // caller has to look at the extended status.
    EXPECT_EQ(failed.command.run(), 0u);
    const QX8_CMD_RSP &rsp = failed.command->cmdRsp;
    EXPECT_EQ(rsp.QXExtStat, 3u);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.dcmdStat.fwStatus, 3);
    EXPECT_EQ(rsp.status.fwStatus.extStatus.dcmdStat.fwExtStatus[0], 0x77u);

    struct Case {
        const char *name;
        sim::mpi3::Script script;
        std::uint32_t status;
    };
    sim::mpi3::Script descriptor;
    descriptor.replyType = 1;
    descriptor.iocStatus = 0x0004;
    sim::mpi3::Script frame;
    frame.replyType = 2;
    frame.iocStatus = 0x8004;
    sim::mpi3::Script strange;
    // Neither a descriptor (1) nor a reply frame (2) as used above; such an answer is refused with
    // 0x10000010.
    strange.replyType = 0;
    sim::mpi3::Script success;
    success.replyType = 1;
    success.descriptorKind = 1;
    const Case cases[] = {
        {"success descriptor", success, 0},
        {"status descriptor", descriptor, 0x40000004},
        {"reply frame", frame, 0x40000004},
        {"reply type 0", strange, 0x10000010},
    };
    for (const Case &c : cases) {
        sim::mpi3::script(0x0A, c.script);
        DcmdCommand dcmd{ctrlId, kLdInfo};
        EXPECT_EQ(dcmd.command.run(), c.status) << c.name;
        if (c.status == 0x40000004u) {
            EXPECT_EQ(dcmd.command->cmdRsp.QXExtStat, 1u) << c.name;
            // The mask drops the top bit, so 0x8004 from the reply frame and 0x0004 from the
            // descriptor compare alike.
            EXPECT_EQ(dcmd.command->cmdRsp.status.fwStatus.IOCStatus & 0x7FFF, 4) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(dcmd.command->cmdRsp.QXExtStat, 0u) << c.name;
            EXPECT_EQ(dcmd.command.status(0).status, QX8_STATUS_COMPLETE) << c.name;
        } else {
            EXPECT_EQ(dcmd.command.status(1).status, 0) << c.name; // cleared before sending, never filled
        }
    }
}

TEST_F(DirectCommand, BufferStatesFollowTheFirmwareLengths)
{
    // The firmware accounts for two of four buffers: the others keep state 0.
    sim::mpi3::Script two;
    two.fwBufferCount = 2;
    sim::mpi3::script(0x0A, two);
    DcmdCommand partial{ctrlId, kLdInfo, 4};
    ASSERT_EQ(partial.command.run(), 0u);
    EXPECT_EQ(partial.command.status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(partial.command.status(2).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(partial.command.status(3).status, 0);
    EXPECT_EQ(partial.command.status(4).status, 0);

    // The device list's second buffer has no header: its length is the firmware's, cut to the
    // buffer, and nothing transferred means "not used".
    struct Case {
        std::uint32_t transferred;
        std::uint8_t state;
        std::uint32_t length;
    };
    // Nothing transferred gives "not used", 12 is taken as it is, and 4000 is cut to the 32 bytes
    // of the buffer.
    for (const Case c :
         {Case{0, QX8_STATUS_NOT_USED, 0}, Case{12, QX8_STATUS_COMPLETE, 12}, Case{4000, QX8_STATUS_COMPLETE, 32}}) {
        sim::mpi3::Script lengths;
        // The first length belongs to data buffer 1 and stays at 32; only that of the second one
        // varies.
        lengths.transferLengths = std::vector<std::uint32_t>{32, c.transferred};
        sim::mpi3::script(0x0A, lengths);
        DcmdCommand list{ctrlId, ZR8_DCMD_DEVICE_LIST_GET, 2};
        ASSERT_EQ(list.command.run(), 0u);
        EXPECT_EQ(list.command.status(2).status, c.state) << c.transferred;
        EXPECT_EQ(list.command.status(2).length, c.length) << c.transferred;
    }

    // An outgoing buffer is complete with what the firmware took.
    DcmdCommand out{ctrlId, kLdInfo};
    out.command.buffer(1).flags = QX8_DATA_FLAG_IN;
    ASSERT_EQ(out.command.run(), 0u);
    EXPECT_EQ(out.command.status(1).status, QX8_STATUS_COMPLETE);
    EXPECT_EQ(out.command.status(1).length, 32u);
    // Data 0 is the management request, so the caller's outgoing buffer is data 1 and must arrive
    // unchanged.
    EXPECT_EQ(sim::mpi3::requests(0x0A).back().data.at(1), out.data[0]);
}

} // namespace
