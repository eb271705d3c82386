// Commands 269 and 270 and the exported helpers around the controller list, on discovered
// controllers of the stand-in.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/ctrl_info.h"
#include "core/state/ctrl.h"
#include "mpi3/ctrl_dcmds.h"
#include "sim/controller.h"
#include "tests/support/harness.h"
#include "vornhold8/controllers.h"

using namespace vh8test;

namespace
{

// Runs controller commands and exported helpers of the library against simulated controllers. The
// library is initialised first, then endpoints are added and published, and only after that do
// records exist for the commands to find. This fixture sets up three controllers; the later tests
// create one and replace its handlers by function code to shape the replies. Controller lists are
// handled as raw bytes, so the checks cover the layout as well as the order.
class ControllerCommands : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
        for (std::uint32_t pciID : {0x100u, 0x200u, 0x300u}) {
            sim::Endpoint e;
            e.pciID = pciID;
            e.vendorID = kVendor;
            e.deviceID = kDevice;
            sim::addEndpoint(e, std::make_shared<sim::Controller>(e));
        }
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }
};

// A list as command 3 gives it, for the ids in this order.
std::vector<std::uint8_t> listOf(const std::vector<std::uint32_t> &ids)
{
    // A list has an 8-byte header and 32 bytes for each entry. The header carries the count twice,
    // at bytes 2 and 4.
    std::vector<std::uint8_t> list(8 + 32 * ids.size(), 0);
    const std::uint16_t count = static_cast<std::uint16_t>(ids.size());
    std::memcpy(list.data() + 2, &count, 2);
    std::memcpy(list.data() + 4, &count, 2);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The id takes three bytes from entry byte 4, so only the low three bytes are copied and
        // the fourth is left 0.
        std::memcpy(list.data() + 8 + 32 * i + 4, &ids[i], 3);
        list[8 + 32 * i + 12] = static_cast<std::uint8_t>(i); // marks the entry
    }
    return list;
}

} // namespace

TEST_F(ControllerCommands, ChangeCountChecksItsBuffer)
{
    std::uint16_t count = 0xAAAA;
    struct Case {
        std::uint32_t buffers;
        void *address;
        std::uint32_t length;
        std::uint32_t flags;
        std::uint32_t expected;
    };
    // In order: no buffer, no address, no length, and a buffer with the wrong direction. A missing
    // address and a missing length share one status.
    const Case cases[] = {
        {0, nullptr, 0, 0, 0x1000002E},
        {1, nullptr, 2, QX8_DATA_FLAG_OUT, 0x10000014},
        {1, &count, 0, QX8_DATA_FLAG_OUT, 0x10000014},
        {1, &count, 2, QX8_DATA_FLAG_IN, 0x1000002A},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, c.buffers, 1};
        // The first case declares no buffers, so there is no slot to attach to.
        if (c.buffers != 0) {
            command.attach(0, c.address, c.length, c.flags);
        }
        EXPECT_EQ(command.run(), c.expected) << c.length << "/" << c.flags;
        // The refusal must show in the response block as well as in the return value.
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
    }
    // Refused commands must not write: the pattern set before the loop is still there.
    EXPECT_EQ(count, 0xAAAAu);
}

TEST_F(ControllerCommands, ChangeCountFillsWhatTheBufferHolds)
{
    // The stand-in's controllers report change count 7.
    std::uint8_t bytes[3] = {0xEE, 0xEE, 0xEE};
    for (std::uint32_t length : {2u, 1u}) {
        // The pattern is renewed each round, so bytes the command leaves alone can be told from
        // bytes it wrote.
        std::memset(bytes, 0xEE, sizeof bytes);
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 2, 0};
        command.attach(0, bytes, length, QX8_DATA_FLAG_OUT);
        // The second buffer is the byte right after a two-byte first one, so it also catches a
        // write that runs too far.
        command.attach(1, bytes + 2, 1, QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u) << length;
        EXPECT_EQ(command.status(0).status, QX8_STATUS_COMPLETE);
        EXPECT_EQ(command.status(0).length, length);
        EXPECT_EQ(command.status(1).status, 0u) << "later buffers' statuses are cleared";
        EXPECT_EQ(bytes[0], 7u);
        // With room for one byte only the low byte 7 arrives, and the next keeps its pattern; with
        // two bytes the high byte 0 arrives as well.
        EXPECT_EQ(bytes[1], length == 2 ? 0u : 0xEEu);
        EXPECT_EQ(bytes[2], 0xEEu);
    }
}

TEST_F(ControllerCommands, RefreshClearsTheResponseBlock)
{
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, 2};
    // Leftover values are put in first, since a block that was already zero would not show that
    // the command clears it.
    command->cmdRsp.comStatus = 0x55;
    command->cmdRsp.QXExtStat = 3;
    command->cmdRsp.status.fwStatus.IOCStatus = 0x1234;
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(command->cmdRsp.comStatus, 0u);
    EXPECT_EQ(command->cmdRsp.QXExtStat, 0u);
    EXPECT_EQ(command->cmdRsp.status.fwStatus.IOCStatus, 0u);

    // The fixture's controllers have ids 0 to 2, so 9 names none of them.
    Command unknown{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, 9};
    EXPECT_EQ(unknown.run(), 0x10000003u);
}

namespace
{

// The id picks the record, and the other four fields are its new location, listed from the most to
// the least significant in the sort.
struct Location {
    std::uint32_t id;
    std::uint8_t segment;
    std::uint8_t bus;
    std::uint8_t device;
    std::uint8_t function;
};

// Gives one discovered controller a location by changing the library's own record, which the sort
// reads later. Records are found by walking the positions and comparing ids, so a test need not
// know the order of discovery.
void place(const Location &where)
{
    for (std::uint32_t position = 0;; ++position) {
        QX8_CTRL *ctrl = nullptr;
        // The loop has no bound of its own. It ends at the matching id, or here, where a failed
        // lookup makes the assertion leave the function.
        ASSERT_EQ(getSystemCtrlByPositionWithoutMutex(position, &ctrl), 0u) << "no record has id " << where.id;
        if (ctrl->m_id == where.id) {
            ctrl->segment = where.segment;
            ctrl->bus = where.bus;
            ctrl->device = where.device;
            ctrl->function = where.function;
            return;
        }
    }
}

// Reads a list back in its present order, trusting the count at byte 4. Each id starts as 0
// because only three of its four bytes are copied.
std::vector<std::uint32_t> idsOf(const std::vector<std::uint8_t> &list)
{
    std::uint16_t count = 0;
    std::memcpy(&count, list.data() + 4, 2);
    std::vector<std::uint32_t> ids;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::memcpy(&id, list.data() + 8 + 32 * i + 4, 3);
        ids.push_back(id);
    }
    return ids;
}

// Builds a list, sorts it in place and returns the ids, so a test can state the input and the
// expected order on one line.
std::vector<std::uint32_t> sorted(const std::vector<std::uint32_t> &ids)
{
    std::vector<std::uint8_t> list = listOf(ids);
    EXPECT_EQ(SortCtrlListBasedOnBDF(static_cast<QX8_CTRL_LIST *>(static_cast<void *>(list.data()))), 0u);
    return idsOf(list);
}

} // namespace

TEST_F(ControllerCommands, SortOrdersBySegmentBusDeviceFunctionAndKeepsTies)
{
    // The registry holds ids 0, 1, 2 in that order; the lists name them otherwise, so that each
    // entry's record must be found by its id. An entry with no record keeps its place.
    place({0, 1, 0, 0, 0});
    place({1, 0, 4, 1, 0});
    place({2, 0, 4, 0, 7});
    // Id 2 at 0/4/0/7 comes before id 1 at 0/4/1/0, because the device outweighs the function, and
    // id 0 is last with segment 1. The unknown id 77 stays at index 2 while the others are sorted
    // around it.
    EXPECT_EQ(sorted({1, 0, 77, 2}), (std::vector<std::uint32_t>{2, 1, 77, 0}));
    EXPECT_EQ(sorted({0, 2}), (std::vector<std::uint32_t>{2, 0}));

    // Entries at one location keep their order, whichever it is.
    place({0, 0, 4, 1, 0});
    // Ids 0 and 1 now share a location, so whichever came first in the input stays first, behind
    // id 2.
    EXPECT_EQ(sorted({1, 0, 2}), (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(sorted({0, 1, 2}), (std::vector<std::uint32_t>{2, 0, 1}));

    // Every entry moves whole: its marker byte goes with its id.
    std::vector<std::uint8_t> list = listOf({1, 2});
    EXPECT_EQ(SortCtrlListBasedOnBDF(static_cast<QX8_CTRL_LIST *>(static_cast<void *>(list.data()))), 0u);
    // Id 2 was the second entry and carries marker 1; after the sort it is first, with its marker.
    EXPECT_EQ(list[8 + 12], 1u);
    EXPECT_EQ(list[8 + 32 + 12], 0u);

    // A list with one entry has nothing to compare and must come back unchanged.
    EXPECT_EQ(sorted({1}), (std::vector<std::uint32_t>{1}));
}

TEST(ControllerHelpers, NvmeAdapterInfoWritesThreeWordsOnly)
{
    // The fill pattern makes every byte that the helper leaves alone visible; the words at 0, 8
    // and 36 are the only ones expected to change.
    std::vector<std::uint8_t> info(48, 0xCC);
    EXPECT_EQ(getQX8NVMeAdapterInfo(5, info.data()), 0u);
    std::vector<std::uint8_t> expected(48, 0xCC);
    const std::uint32_t one = 1;
    const std::uint32_t size = 182;
    std::memcpy(expected.data(), &one, 4);
    std::memcpy(expected.data() + 8, &size, 4);
    std::memcpy(expected.data() + 36, &one, 4);
    EXPECT_EQ(info, expected);
}

namespace
{

// Stores the low byte first whatever the byte order of the host.
void put16(sim::Packet &p, std::size_t at, std::uint16_t v)
{
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes the low half first, so 0x0C010000 is stored as 00 00 01 0C.
void put32(sim::Packet &p, std::size_t at, std::uint32_t v)
{
    put16(p, at, static_cast<std::uint16_t>(v));
    put16(p, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A record that starts with a complete header (API or array).
sim::Packet complete(std::size_t size, std::uint8_t type = QX8_HEADER_TYPE_API)
{
    sim::Packet p(size, 0);
    // The first header byte holds the type in its low three bits and the completion status above
    // them.
    p[0] = static_cast<std::uint8_t>(type | (QX8_STATUS_COMPLETE << 3));
    return p;
}

// Answers a direct controller command with the given data-in records, in slot order, and a
// management response that reports every data buffer.
void answerDcmd(const sim::Mpi3Request &request, sim::Mpi3Response &out, const std::vector<sim::Packet> &dataIn,
                std::uint16_t fwStatus = 0)
{
    // The reply is four leading bytes followed by a 16-byte descriptor, whose word at byte 14
    // carries the success bit.
    sim::Packet reply{1, 0, 0, 0};
    sim::Packet descriptor(16, 0);
    put16(descriptor, 14, 1u << 12); // success
    reply.insert(reply.end(), descriptor.begin(), descriptor.end());
    out.add(sim::kBufReply, reply);
    // Used when the request has no response buffer; 28 bytes are the fixed part in front of the
    // list of lengths.
    std::uint32_t responseRoom = 28;
    std::vector<std::uint32_t> lengths;
    // Only the buffers behind the reply slot belong to the command's data, so earlier data slots
    // are passed over.
    bool afterReply = false;
    std::size_t next = 0;
    std::vector<sim::Packet> in;
    for (const sim::Mpi3Buffer &slot : request.buffers) {
        if (slot.type == sim::kBufRaidResponse) {
            responseRoom = slot.length;
        } else if (slot.type == sim::kBufReply) {
            afterReply = true;
        } else if (afterReply && slot.type == sim::kBufDataIn) {
            // A request may have more data slots than records were given; the rest are answered
            // with zeros. The resize makes each record fit its slot exactly, by padding or by
            // cutting.
            sim::Packet data = next < dataIn.size() ? dataIn[next++] : sim::Packet{};
            data.resize(slot.length, 0);
            lengths.push_back(slot.length);
            in.push_back(std::move(data));
        } else if (afterReply && slot.type == sim::kBufDataOut) {
            // A data-out buffer is reported with length 0, so that the lengths keep the order of
            // the slots.
            lengths.push_back(0);
        }
    }
    sim::Packet response(responseRoom, 0);
    put16(response, 8, fwStatus);
    // Byte 27 is the number of lengths that follow from byte 28, one 32-bit word for each data
    // buffer.
    response[27] = static_cast<std::uint8_t>(lengths.size());
    // Lengths that do not fit are left out. A response of 36 bytes has room for (36 - 28) / 4 = 2
    // of them.
    for (std::size_t j = 0; j < lengths.size() && 28 + 4 * j + 4 <= response.size(); ++j) {
        put32(response, 28 + 4 * j, lengths[j]);
    }
    out.add(sim::kBufRaidResponse, response);
    // The data goes out last, after the reply and the response, in slot order.
    for (sim::Packet &data : in) {
        out.add(sim::kBufDataIn, std::move(data));
    }
}

// Counts data-in slots of one exact size. The handlers use it to tell requests apart by the shape
// of their buffers instead of decoding the command.
std::size_t dataInSlots(const sim::Mpi3Request &request, std::uint32_t length)
{
    std::size_t n = 0;
    for (const sim::Mpi3Buffer &slot : request.buffers) {
        n += slot.type == sim::kBufDataIn && slot.length == length ? 1 : 0;
    }
    return n;
}

// An initialised library with one controller found.
std::shared_ptr<sim::Controller> oneController()
{
    // Checks are non-fatal here because the function returns a value; callers look at HasFailure
    // before they go on.
    EXPECT_EQ(initLib(), 0u);
    sim::Endpoint e;
    e.pciID = 0x100;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    auto controller = std::make_shared<sim::Controller>(e);
    sim::addEndpoint(e, controller);
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    return controller;
}

} // namespace

using ControllerTimeouts = LibraryTest;

TEST_F(ControllerTimeouts, FirmwareValuesReplaceTheDefaultsWhereMarkedValid)
{
    auto controller = oneController();
    ASSERT_FALSE(HasFailure());

    // Static information that offers time-out information; the firmware's values with only the
    // SCSI IO one marked valid; two per-command entries.
    sim::Packet info = complete(336);
    // Bit 2 of this byte offers time-out information. Without it the refresh leaves the stored
    // time-outs alone, as the end of this test shows.
    info[133] = 1u << 2;
    sim::Packet values = complete(24);
    put16(values, 8, 90);  // function, not valid
    put16(values, 12, 60); // SCSI IO
    put16(values, 16, 30); // management, not valid
    sim::Packet valid = complete(24);
    // Each validity word sits at the same offset as the value it vouches for, so byte 12 marks the
    // 60 above.
    put16(valid, 12, 1);
    // The first request has room only for the array's header, which announces two entries.
    sim::Packet arrayHeader = complete(24, QX8_HEADER_TYPE_ARRAY);
    put16(arrayHeader, 2, 2);
    // The full array is 8 bytes of header and two entries of 16, which is the 40 expected below.
    sim::Packet array = complete(8 + 16 * 2, QX8_HEADER_TYPE_ARRAY);
    put16(array, 2, 2);
    put16(array, 4, 2);
    put32(array, 8 + 8, 0x01010000);
    put16(array, 8 + 12, 45);
    // The second entry starts at byte 8 + 16 = 24, with its key word at entry byte 8 and its
    // time-out at entry byte 12.
    put32(array, 24 + 8, 0x0C010000);
    put16(array, 24 + 12, 50);
    // The handler holds the packets by reference, so changing info later in the test changes the
    // next reply. It is installed after discovery, so the refresh below is what brings these
    // values in.
    controller->handle(0x0A, [&](sim::Controller &, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
        if (dataInSlots(request, 336) == 1) {
            answerDcmd(request, out, {info});
        } else if (dataInSlots(request, 24) == 3) {
            answerDcmd(request, out, {values, valid, arrayHeader});
        } else {
            answerDcmd(request, out, {{}, {}, array}); // the first two buffers are empty now
        }
    });

    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(getSystemCtrlByPositionWithoutMutex(0, &ctrl), 0u);
    ASSERT_NE(ctrl, nullptr);
    Command refresh{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, ctrl->m_id};
    ASSERT_EQ(refresh.run(), 0u);
    const QX8_CMD_TIMEOUT &t = ctrl->cmdTimeout;
    // The firmware offered 90 for this one, but without a validity mark the default of 180 stays.
    EXPECT_EQ(t.mpi3FunctionTimeout, 180u);
    EXPECT_EQ(t.mpi3SCSIIOTimeout, 60u);
    EXPECT_EQ(t.mpi3TaskMgmtTimeout, 180u);
    EXPECT_EQ(t.mpi3SMPTimeout, 180u);
    EXPECT_EQ(t.mpi3MgmtTimeout, 180u) << "an invalid value falls back to the function time-out";
    EXPECT_EQ(t.mpi3NVMeTimeout, 180u);
    ASSERT_NE(ctrl->pDcmdCmdTimeoutArry, nullptr);
    EXPECT_EQ(ctrl->dcmdTimeoutArrySize, 40u);
    // The value 50 belongs to the second entry, so the whole array was kept and not just its first
    // entry.
    EXPECT_EQ(ctrl->pDcmdCmdTimeoutArry->timeoutInfo[1].timeout, 50u);

    // Static information without the support bit leaves the time-outs as they are.
    info[133] = 0;
    // 77 is neither the firmware's 60 nor the default 180, so the refresh can be seen to leave it
    // alone.
    ctrl->cmdTimeout.mpi3SCSIIOTimeout = 77;
    ASSERT_EQ(refresh.run(), 0u);
    EXPECT_EQ(ctrl->cmdTimeout.mpi3SCSIIOTimeout, 77u);
}

TEST_F(ControllerTimeouts, ResetIsAllowedUnlessThePropertiesForbidIt)
{
    auto controller = oneController();
    ASSERT_FALSE(HasFailure());
    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(getSystemCtrlByPositionWithoutMutex(0, &ctrl), 0u);
    ASSERT_NE(ctrl, nullptr);

    struct Case {
        std::uint8_t byte13;
        std::uint16_t fwStatus;
        std::uint32_t allowed;
    };
    // Bits 0x10 and 0x20 of the byte each forbid a reset. 0xCF sets all the other bits and still
    // allows it. The last case has no forbidding bit, but its firmware status of 3 means no.
    const Case cases[] = {
        {0x00, 0, 1}, {0xCF, 0, 1}, {0x20, 0, 0}, {0x10, 0, 0}, {0x00, 3, 0},
    };
    for (const Case &c : cases) {
        // The case is captured by value, so the installed handler has its own copy and does not
        // depend on the loop variable.
        controller->handle(0x0A, [c](sim::Controller &, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
            sim::Packet properties = complete(152);
            properties[13] = c.byte13;
            answerDcmd(request, out, {properties}, c.fwStatus);
        });
        EXPECT_EQ(isCtrlResetAllowed(ctrl), c.allowed) << int(c.byte13) << "/" << c.fwStatus;
    }
}

TEST(ExportedHelpers, NullArgumentsAreRefusedWithoutTouchingMemory)
{
    // Valid arguments for those cases where just one of two pointers is null, so each refusal has
    // a single cause.
    QX8_BDF_CTRL_ENTRY working[2] = {};
    std::vector<std::uint8_t> list = std::vector<std::uint8_t>(8 + 2 * 32);
    auto *ctrlList = static_cast<QX8_CTRL_LIST *>(static_cast<void *>(list.data()));
    struct Case {
        const char *what;
        // The lambdas capture nothing and therefore convert to a plain function pointer; each
        // picks the arguments it needs.
        std::uint32_t (*call)(QX8_BDF_CTRL_ENTRY *working, QX8_CTRL_LIST *list);
        std::uint32_t result;
    };
    const Case cases[] = {
        {"BDF sort without a list",
         [](QX8_BDF_CTRL_ENTRY *, QX8_CTRL_LIST *) { return SortCtrlListBasedOnBDF(nullptr); }, 0x10000006},
        {"segment sort without a working list",
         [](QX8_BDF_CTRL_ENTRY *, QX8_CTRL_LIST *l) { return SortCtrlListBasedOnSegmentNo(2, nullptr, l); },
         0x10000006},
        {"segment sort without a controller list",
         [](QX8_BDF_CTRL_ENTRY *w, QX8_CTRL_LIST *) { return SortCtrlListBasedOnSegmentNo(2, w, nullptr); },
         0x10000006},
        {"adapter information without a record",
         [](QX8_BDF_CTRL_ENTRY *, QX8_CTRL_LIST *) { return getQX8NVMeAdapterInfo(0, nullptr); }, 0x10000006},
        {"reset question without a controller: not allowed",
         [](QX8_BDF_CTRL_ENTRY *, QX8_CTRL_LIST *) { return isCtrlResetAllowed(nullptr); }, 0},
    };
    for (const Case &c : cases) {
        // The last case expects 0, which is the answer no and not a success status.
        EXPECT_EQ(c.call(working, ctrlList), c.result) << c.what;
    }
}

namespace
{

// The condition command 3 lists for the first controller.
std::uint16_t listedCondition()
{
    // Room for four entries, more than the single controller of these tests needs.
    std::vector<std::uint8_t> bytes(8 + 32 * 4, 0);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), QX8_DATA_FLAG_OUT);
    EXPECT_EQ(command.run(), 0u);
    std::uint16_t condition = 0;
    // The condition is at entry byte 10, and the first entry starts behind the 8-byte header.
    std::memcpy(&condition, bytes.data() + 8 + 10, 2);
    return condition;
}

using ControllerFacts = LibraryTest;

} // namespace

TEST_F(ControllerFacts, TheListedConditionFollowsTheIocExceptions)
{
    const auto controller = oneController();
    std::uint16_t exceptions = 0;
    // The original handler is kept and called first, so the reply stays complete and only the
    // exceptions word changes.
    const sim::Mpi3Handler facts = controller->handler(0x01);
    // The exceptions variable is captured by reference, so each assignment in the loop below
    // changes the next reply without a new handler.
    controller->handle(0x01, [&](sim::Controller &c, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
        facts(c, request, out);
        for (sim::Mpi3Buffer &slot : out.slots) {
            // The word occupies bytes 0x20 and 0x21, so a slot must have at least 0x22 bytes
            // before it is written.
            if (slot.type == sim::kBufDataIn && slot.data.size() >= 0x22) {
                put16(slot.data, 0x20, exceptions);
            }
        }
    });
    struct Case {
        std::uint16_t exceptions;
        std::uint16_t condition;
    };
    // Bits 8 to 10 choose the condition, and bit 13 is carried over beside it: 0x2200 has code 2,
    // which gives 5, and with bit 13 becomes 0x2005. The order matters, since 0x0700 repeats the
    // 10 left by the case before it.
    const Case cases[] = {
        {0x0000, 4},      {0x0100, 1}, {0x2200, 0x2005}, {0x0300, 6},
        {0x0400, 8},      {0x0500, 9}, {0x0600, 10},     {0x0700, 10}, // 7 keeps the previous condition
        {0x2000, 0x2004},
    };
    for (const Case &c : cases) {
        exceptions = c.exceptions;
        EXPECT_EQ(listedCondition(), c.condition) << std::hex << c.exceptions;
    }
}

TEST_F(ControllerFacts, RefreshRunsEveryStepAndAnswersTheFirstFailure)
{
    const auto controller = oneController();
    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(getSystemCtrlByPositionWithoutMutex(0, &ctrl), 0u);
    ASSERT_NE(ctrl, nullptr);
    const auto fail = [](sim::Controller &, const sim::Mpi3Request &, sim::Mpi3Response &out) {
        // Four raw bytes replace the whole response, so the request itself fails instead of
        // returning a firmware status.
        out.raw = sim::Packet(4, 0); // not a response image
    };
    std::vector<sim::Mpi3Handler> handlers;
    // The index is an int because an 8-bit counter would wrap to 0 before it reached 256. All
    // handlers are saved before the first one is replaced, so every case can put them back.
    for (int function = 0; function < 256; ++function) {
        handlers.push_back(controller->handler(static_cast<std::uint8_t>(function)));
    }
    struct Case {
        bool factsFail;
        bool othersFail; // every other request: the time-outs' and the print strings'
        std::uint32_t status;
    };
    // Function 0x01 supplies the facts, and its failure has its own status. When everything fails,
    // that status is still the answer, so a later failure does not replace the first.
    const Case cases[] = {
        {false, false, 0},
        {true, false, 0x10000034},
        {false, true, 0x10000033},
        {true, true, 0x10000034},
    };
    for (const Case &c : cases) {
        for (int function = 0; function < 256; ++function) {
            const bool failing = function == 0x01 ? c.factsFail : c.othersFail;
            // Each case installs all 256 handlers again, so no failing handler is left over from
            // the case before.
            controller->handle(static_cast<std::uint8_t>(function),
                               failing ? sim::Mpi3Handler{fail} : handlers[function]);
        }
        Command refresh{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, ctrl->m_id};
        EXPECT_EQ(refresh.run(), c.status) << c.factsFail << c.othersFail;
    }
}
