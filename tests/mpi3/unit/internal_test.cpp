// The request layer as the library's own callers use it: internal drive commands, IOC facts, IO
// unit control, the generic issuer and the page readers, against one controller of the stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/state/ctrl.h"
#include "mpi3/config_pages.h"
#include "mpi3/dcmd.h"
#include "mpi3/ioc_facts.h"
#include "mpi3/request.h"
#include "mpi3/requests.h"
#include "mpi3/scsi_io.h"
#include "mpi3/smp_nvme.h"
#include "sim/controller.h"
#include "sim/mpi3.h"
#include "sim/sim.h"
#include "tests/support/packets.h"
#include "transport/link/carriage.h"
#include "vornhold8/passthru.h"
#include "vornhold8/vornhold8.h"

namespace
{

using Packet = std::vector<std::uint8_t>;

// Reads a little-endian 16-bit field: bytes 0x34, 0x12 give 0x1234. The at() calls throw on a
// packet that is too short, so a wrong offset fails the test instead of reading past the end.
std::uint16_t u16(const Packet &p, std::size_t at)
{
    return static_cast<std::uint16_t>(p.at(at) | (p.at(at + 1) << 8));
}

// Low half first, as in u16. The upper half is widened to 32 unsigned bits before the shift,
// because a 16-bit value promotes to int and 0x8000 << 16 does not fit there.
std::uint32_t u32(const Packet &p, std::size_t at)
{
    return static_cast<std::uint32_t>(u16(p, at) | (static_cast<std::uint32_t>(u16(p, at + 2)) << 16));
}

// The databuf entries hold addresses as 64-bit integers. Going through uintptr_t makes this a
// plain unsigned widening, whatever the pointer size.
std::uint64_t address(const void *p)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

using vh8test::libraryCommand;

// A descriptor with room for `n` buffers.
struct Param {
    // 64-bit words rather than bytes, so the packet laid over them by get() is aligned for its
    // 8-byte fields. They start as zero, so a field the test leaves alone reads as 0. The packet
    // lives only as long as this vector.
    std::vector<std::uint64_t> storage;
    // Adding 7 before dividing by 8 rounds up to whole words: 50 bytes need (50 + 7) / 8 = 7
    // words, or 56 bytes. The element count is written into the packet here, so it agrees with the
    // room reserved.
    explicit Param(std::uint32_t n) : storage((sizeof(QX8_MPI_COMMAND_PARAM) + n * sizeof(QX8_DATA_BUF) + 7) / 8, 0)
    {
        get()->numDataBufElements = n;
    }
    QX8_MPI_COMMAND_PARAM *get() { return reinterpret_cast<QX8_MPI_COMMAND_PARAM *>(storage.data()); }
    QX8_MPI_COMMAND_PARAM *operator->() { return get(); }
    // Stores only the address, so the buffer must outlive the call that uses the packet. The index
    // must be below the count given to the constructor. Without flags the entry states no
    // direction, which is how the event log tests below pass their buffers.
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags = 0)
    {
        get()->databuf[i].u.address = address(data);
        get()->databuf[i].length = length;
        get()->databuf[i].flags = flags;
    }
};

// Brings up the library with one simulated controller for each test and takes it down again, so
// scripts, recorded requests and library state do not carry over from one test to the next.
class RequestLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        sim::mpi3::reset();
        // Vendor and device ID match the endpoint built below. The list is handed over before
        // QX8_CMD_INIT_LIB, and the controller is published only after it.
        std::vector<std::uint8_t> list = vh8test::deviceIdList(0x1F0A, 0x00D1);
        ASSERT_EQ(libraryCommand(QX8_CMD_SET_OOB_PARAMETERS, list.data(), static_cast<std::uint32_t>(list.size())), 0u);
        ASSERT_EQ(libraryCommand(QX8_CMD_INIT_LIB), 0u);
        sim::Endpoint e;
        e.pciID = 0x0100;
        e.vendorID = 0x1F0A;
        e.deviceID = 0x00D1;
        auto controller = std::make_shared<sim::Controller>(e);
        // Room for the largest reply a caller may ask for.
        sim::Params params;
        // The parameters have to be in place before the endpoint is added and published, since the
        // library meets the controller from then on.
        params.maxVdmPayloadSize = 128 * 1024;
        controller->setParams(params);
        sim::addEndpoint(e, controller);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        // A fatal check, because the next line follows the pointer.
        ASSERT_NE(gQX8System.m_firstCtrlNode, nullptr);
        ctrlId = gQX8System.m_firstCtrlNode->ctrl.m_id;
        // A second reset forgets the requests sent while the controller was being brought up.
        // Tests that expect exactly one recorded request depend on starting from an empty record.
        sim::mpi3::reset();
    }
    void TearDown() override
    {
        (void)libraryCommand(QX8_CMD_EXIT_LIB);
        sim::reset();
    }

    // An internal READ CAPACITY(10) into `data`.
    std::uint32_t internalScsi(std::uint8_t &busy, QX8_CMD_RSP &rsp)
    {
        // Rebuilt on each call, so a table-driven test can call this repeatedly without one case
        // seeing what the last one left in the record.
        record = QX8_SCSI_PASSTHRU_T{};
        record.header.info.type = QX8_HEADER_TYPE_API;
        record.header.availableSizeInBytes = sizeof record;
        record.persistentId = sim::mpi3::kDrivePersistentId;
        record.direction = QX8_PASSTHRU_DIRECTION_READ;
        record.cdbLength = 10;
        // 0x25 is the READ CAPACITY(10) operation code. The answer is 8 bytes, the last block
        // address and then the block length, both big-endian.
        record.cdb[0] = 0x25;
        // The 0xEE fill tells bytes that were never written from bytes the drive returned as zero.
        data.assign(8, 0xEE);
        Param param{2};
        param->ctrlId = ctrlId;
        param->pQx8Rsp = &rsp;
        // Slot 0 carries the passthrough record into the library and slot 1 receives the drive's
        // data.
        param.attach(0, &record, sizeof record, QX8_DATA_FLAG_IN);
        param.attach(1, data.data(), 8, QX8_DATA_FLAG_OUT);
        return issueSCSIPassthruCmd(param.get(), &busy, 1, 1);
    }

    std::uint32_t ctrlId = 0;
    // The record and the data are members because the library gets their addresses, and tests look
    // at the data after internalScsi has returned.
    QX8_SCSI_PASSTHRU_T record{};
    Packet data;
};

// Builds a full reply frame (type 2) with SCSI status 2, CHECK CONDITION, and the given sense. The
// IOC status stays 0, so the outcome has to be judged from the sense data and not from a
// controller error.
sim::mpi3::Script checkCondition(Packet sense)
{
    sim::mpi3::Script s;
    s.replyType = 2;
    s.iocStatus = 0;
    s.scsiStatus = 2;
    s.sense = std::move(sense);
    return s;
}

// Builds a full reply frame whose IOC status is the point of interest. The count matters for an
// underrun, where it tells a short transfer from one that moved nothing.
sim::mpi3::Script iocStatus(std::uint16_t status, std::uint32_t count = 0)
{
    sim::mpi3::Script s;
    s.replyType = 2;
    s.iocStatus = status;
    s.transferCount = count;
    return s;
}

// A list holds the entries it was prepared for: one more is refused, not dropped unseen.
TEST(RequestList, AFullListRefusesAnEntry)
{
    constexpr vh8::mpi3::RequestTexts kTexts{"%s: list", "%s: reply"};
    vh8::mpi3::MpiRequest request;
    // Room for two entries. The single add() below fills both, the reply entry and a data entry,
    // so each later attempt is one too many.
    ASSERT_EQ(request.prepare(2, 16, kTexts, "test"), 0u);
    std::uint8_t data[4] = {};
    EXPECT_EQ(request.add({request.replyEntry(), {QX8_BUF_TYPE_DATA_IN, 4, data}}), 0u);
    EXPECT_EQ(request.add(QX8_BUF_TYPE_DATA_OUT, 4, data), 0x1000002Eu);
    EXPECT_EQ(request.addReply(), 0x1000002Eu);
    // The refused calls must leave the list as it was: still two entries, with the incoming data
    // entry second and not overwritten by the outgoing one.
    ASSERT_EQ(request.entries(), 2u);
    EXPECT_EQ(request.entry(1).bufType, QX8_BUF_TYPE_DATA_IN);
    // A request that was never prepared has no list to add to.
    vh8::mpi3::MpiRequest unprepared;
    EXPECT_EQ(unprepared.add(QX8_BUF_TYPE_DATA_IN, 4, data), 0x1000002Eu);
}

TEST_F(RequestLayer, InternalScsiOutcomesAndPasses)
{
    // `passes` is the number of SCSI requests the controller should have seen, and `busy` the flag
    // left to the caller at the end. `fwExt0` is compared only where `extStat` is 3.
    struct Case {
        const char *name;
        sim::mpi3::Script script;
        std::uint32_t status;
        std::uint8_t busy;
        std::size_t passes;
        std::uint32_t extStat;
        std::uint32_t fwExt0;
    };
    sim::mpi3::Script notGood;
    notGood.replyType = 2;
    notGood.iocStatus = 0;
    notGood.scsiStatus = 0x08; // busy, and no sense
    sim::mpi3::Script underrunDescriptor;
    underrunDescriptor.replyType = 1;
    underrunDescriptor.iocStatus = 0x45;
    // Repeats are what differ most here: a lasting unit attention is tried three times and a
    // retryable IOC status twice, both leaving busy set, while the other failures end after one
    // pass. An underrun (0x45) succeeds when the frame reports 4 of the 8 bytes, fails when it
    // reports 0, and succeeds in a descriptor, which brings no sense or count to judge by.
    const Case cases[] = {
        {"good", sim::mpi3::Script{}, 0, 0, 1, 0, 0},
        {"unit attention", checkCondition(vh8test::fixedSense(0x6, 0x29)), 0xF0000001, 1, 3, 4, 0},
        {"recovered error", checkCondition(vh8test::fixedSense(0x1)), 0, 0, 1, 4, 0},
        {"becoming ready", checkCondition(vh8test::fixedSense(0x2, 0x04, 0x01)), 0xF0000003, 0, 1, 4, 0},
        {"medium error", checkCondition(vh8test::fixedSense(0x3, 0x11)), 0xF0000004, 0, 1, 4, 0},
        {"retryable IOC status", iocStatus(0x0002), 0xF0000001, 1, 2, 3, 0x00080035},
        {"terminated", iocStatus(0x004B), 0xF0000002, 0, 1, 3, 0x00090035},
        {"IOC error in neither class", iocStatus(0x0004), 0xF0000001, 0, 1, 1, 0},
        {"device gone", iocStatus(0x0043), 0xF0000001, 0, 1, 1, 0},
        {"underrun with count", iocStatus(0x0045, 4), 0, 0, 1, 0, 0},
        {"underrun without count", iocStatus(0x0045, 0), 0xF0000001, 0, 1, 0, 0},
        {"underrun in a descriptor", underrunDescriptor, 0, 0, 1, 0, 0},
        {"status without sense", notGood, 0xF0000001, 0, 1, 4, 0},
    };
    for (const Case &c : cases) {
        // Most cases use up only one of the three scripts queued below. Without this reset the
        // rest would answer the next case's request.
        sim::mpi3::reset();
        for (int i = 0; i < 3; ++i) {
            sim::mpi3::script(0x20, c.script);
        }
        auto rsp = std::make_unique<QX8_CMD_RSP>();
        std::uint8_t busy = 0;
        EXPECT_EQ(internalScsi(busy, *rsp), c.status) << c.name;
        // The return value and the status in the response block must agree.
        EXPECT_EQ(rsp->QXStatus, c.status) << c.name;
        EXPECT_EQ(busy, c.busy) << c.name;
        EXPECT_EQ(sim::mpi3::requests(0x20).size(), c.passes) << c.name;
        EXPECT_EQ(rsp->QXExtStat, c.extStat) << c.name;
        if (c.extStat == 3) {
            EXPECT_EQ(rsp->status.fwStatus.extStatus.dcmdStat.fwStatus, 1) << c.name;
            EXPECT_EQ(rsp->status.fwStatus.extStatus.dcmdStat.fwExtStatus[0], c.fwExt0) << c.name;
        }
    }
}

TEST_F(RequestLayer, RepeatedPassStartsAfresh)
{
    // The first pass is told of a unit attention with a long reply slot; the second succeeds and
    // reports nothing of the first.
    sim::mpi3::Script first = checkCondition(vh8test::fixedSense(0x6, 0x29));
    // A recognisable value that would show up in IOCLogInfo below if the first pass's status were
    // left in the response block.
    first.logInfo = 0x99;
    sim::mpi3::script(0x20, first);
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    std::uint8_t busy = 0;
    EXPECT_EQ(internalScsi(busy, *rsp), 0u);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(rsp->QXExtStat, 0u);
    EXPECT_EQ(rsp->status.scsi.IOCLogInfo, 0u);
    // Bytes 0 to 3 are the last block address, big-endian, so byte 3 is its lowest byte. The
    // address is one less than the number of blocks.
    EXPECT_EQ(data[3], sim::mpi3::kBlocks - 1);
    const auto passes = sim::mpi3::requests(0x20);
    ASSERT_EQ(passes.size(), 2u);
    // The same room is offered both times.
    ASSERT_EQ(passes[1].slots.size(), passes[0].slots.size());
    // A second pass that offered less room, for instance a reply slot cut to the length of the
    // first answer, would show here as a different slot length.
    for (std::size_t i = 0; i < passes[0].slots.size(); ++i) {
        EXPECT_EQ(passes[1].slots[i].type, passes[0].slots[i].type);
        EXPECT_EQ(passes[1].slots[i].length, passes[0].slots[i].length);
    }
}

TEST_F(RequestLayer, PassAfterADriverFailureReportsOnlyItself)
{
    // A unit attention asks for a second pass, whose three attempts the driver refuses with a fault
    // (no abort, no recovery); the drive still counts as busy, so a third pass runs and succeeds.
    // The handle look-up and the first pass take three packets each.
    constexpr std::uint32_t kDriverFault = 8;
    sim::mpi3::script(0x20, checkCondition(vh8test::fixedSense(0x6, 0x29)));
    // Packets 1 to 3 belong to the handle look-up and 4 to 6 to the first pass, so 7 to 9 are the
    // three attempts of the second pass. A change in how many packets either step sends moves
    // these numbers.
    for (int n = 7; n <= 9; ++n) {
        sim::failSend(n, kDriverFault);
    }
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    std::uint8_t busy = 0;
    EXPECT_EQ(internalScsi(busy, *rsp), 0u);
    EXPECT_EQ(rsp->QXStatus, 0u);
    // The refused pass had a driver error to report. Zero here shows that the successful third
    // pass replaced it.
    EXPECT_EQ(rsp->comStatus, 0u);
    EXPECT_EQ(rsp->QXExtStat, 0u);
    EXPECT_EQ(busy, 0);
    // Two requests for three passes: the one the driver refused never reached the controller.
    EXPECT_EQ(sim::mpi3::requests(0x20).size(), 2u);
    EXPECT_EQ(data[3], sim::mpi3::kBlocks - 1);
}

// A failing IOC status reaches the response block alike whether the controller put it in a status
// descriptor or in a reply frame: QXExtStat 1 with the status and log info, or the class's record.
TEST_F(RequestLayer, InternalScsiFailureReadsAlikeInEitherForm)
{
    // One row is run in both reply forms, so the expected values hold for a descriptor and a frame
    // alike.
    struct Case {
        std::uint16_t iocStatus;
        std::uint32_t status;
        std::size_t passes;
        std::uint32_t extStat;
        std::uint32_t fwExt0;
    };
    // In 0x8043 the top bit only flags log info, and the remaining 0x43 decides the class: one
    // pass, the same as for 0x0004. The response block still has to show the full 0x8043, flag
    // included.
    const Case cases[] = {
        {0x0004, 0xF0000001, 1, 1, 0},
        {0x8043, 0xF0000001, 1, 1, 0}, // log info flagged, device gone
        {0x0002, 0xF0000001, 2, 3, 0x00080035},
        {0x004B, 0xF0000002, 1, 3, 0x00090035},
    };
    for (const Case &c : cases) {
        for (const std::uint8_t replyType : {1, 2}) {
            // The cast to int matters because a uint8_t is streamed as a character, and values 1
            // and 2 would be unprintable in a failure message.
            SCOPED_TRACE(testing::Message() << std::hex << c.iocStatus << " reply type " << int(replyType));
            sim::mpi3::reset();
            sim::mpi3::Script failed;
            failed.replyType = replyType;
            failed.iocStatus = c.iocStatus;
            failed.logInfo = 0x1234;
            // Three are queued although at most two are used; the reset at the top of the loop
            // drops the remainder.
            for (int i = 0; i < 3; ++i) {
                sim::mpi3::script(0x20, failed);
            }
            auto rsp = std::make_unique<QX8_CMD_RSP>();
            std::uint8_t busy = 0;
            EXPECT_EQ(internalScsi(busy, *rsp), c.status);
            EXPECT_EQ(sim::mpi3::requests(0x20).size(), c.passes);
            EXPECT_EQ(rsp->QXExtStat, c.extStat);
            EXPECT_EQ(rsp->status.fwStatus.IOCStatus, c.iocStatus);
            EXPECT_EQ(rsp->status.fwStatus.IOCLogInfo, 0x1234u);
            EXPECT_EQ(rsp->status.fwStatus.extStatus.dcmdStat.fwExtStatus[0], c.fwExt0);
        }
    }
}

// The controller reports success (IOC status 0) but the NVMe completion carries an error. The same
// failure is run as the library's own command and as a caller's.
TEST_F(RequestLayer, InternalNvmeCompletionFailure)
{
    QX8_NVME_ENCAP_PASSTHRU_T nvme{};
    nvme.header.info.type = QX8_HEADER_TYPE_API;
    nvme.header.availableSizeInBytes = sizeof nvme;
    nvme.persistentId = sim::mpi3::kNvmePersistentId;
    nvme.direction = QX8_PASSTHRU_DIRECTION_READ;
    nvme.encapsulatedCmdLength = 64;
    // 0x06 is the NVMe Identify admin command, which returns a 4096-byte structure; hence the size
    // of the data buffer.
    nvme.encapsulatedNVMeCmd[0] = 0x06;
    Packet identify(4096, 0);
    Packet errorResponse(16, 0);
    // In a 16-byte NVMe completion the status sits in bytes 14 and 15, above the phase bit. 0x04
    // >> 1 = 2, so this is a non-zero status code: invalid field in command.
    errorResponse[14] = 0x04;
    sim::mpi3::Script failed;
    failed.replyType = 2;
    failed.iocStatus = 0;
    failed.nvmeErrorResponse = errorResponse;
    for (const std::uint8_t internal : {1, 0}) {
        // Queued inside the loop, since each turn sends one request and uses up one script.
        sim::mpi3::script(0x24, failed);
        Param param{2};
        auto rsp = std::make_unique<QX8_CMD_RSP>();
        param->ctrlId = ctrlId;
        param->pQx8Rsp = rsp.get();
        param.attach(0, &nvme, sizeof nvme, QX8_DATA_FLAG_IN);
        param.attach(1, identify.data(), 4096, QX8_DATA_FLAG_OUT);
        // For a caller's command the call itself succeeds and the error is left to the response
        // block. The internal form turns it into a return status. QXExtStat is 5 in both.
        EXPECT_EQ(issueNVMEEncapPassthru(param.get(), internal), internal != 0 ? 0x40000003u : 0u);
        EXPECT_EQ(rsp->QXExtStat, 5u);
        // The library's own command leaves the states as it found them: not filled.
        EXPECT_EQ(rsp->dataBufStatus.dataBuffer[1].status, internal != 0 ? QX8_STATUS_NOT_FILLED : QX8_STATUS_COMPLETE);
    }
}

TEST_F(RequestLayer, IocFacts)
{
    Packet facts(112, 0xEE);
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    ASSERT_EQ(getIOCFacts(ctrlId, facts.data(), 0, rsp.get()), 0u);
    EXPECT_EQ(u16(facts, 28), 32); // request frame words
    const auto sent = sim::mpi3::requests(0x01);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.size(), 16u);
    // Slot type 3 is the incoming data: the request offers room for all 112 bytes of the facts.
    EXPECT_EQ(sent[0].room(3).at(0), 112u);

    sim::mpi3::Script failed;
    // Type 1 puts the failing status in a descriptor, so no facts come with it, and the call must
    // return an error.
    failed.replyType = 1;
    failed.iocStatus = 0x0004;
    sim::mpi3::script(0x01, failed);
    EXPECT_EQ(getIOCFacts(ctrlId, facts.data(), 0, rsp.get()), 0x40000000u);
}

TEST_F(RequestLayer, IoUnitControlReplies)
{
    Packet request(64, 0);
    // Byte 3, the function code, is left at zero on purpose: the check on the sent frame below
    // shows that the library fills in 0x08 itself.
    request[11] = 6;
    Packet reply(64, 0xEE);
    std::uint32_t comStatus = 0;
    ASSERT_EQ(sendIOUnitControlReq(ctrlId, request.data(), reply.data(), 64, 0, &comStatus), 0u);
    // The same 7 comes back from getIOCChangeCountFunc at the end of this test, read there without
    // the caller handling a reply frame.
    EXPECT_EQ(u16(reply, 48), 7);
    EXPECT_EQ(sim::mpi3::requests(0x08).at(0).frame[3], 0x08);
    // 64 bytes is the longest reply accepted, so 65 is refused. A null reply pointer with a
    // non-zero length is refused with a status of its own.
    EXPECT_EQ(sendIOUnitControlReq(ctrlId, request.data(), reply.data(), 65, 0, &comStatus), 0x1000000Au);
    EXPECT_EQ(sendIOUnitControlReq(ctrlId, request.data(), nullptr, 64, 0, &comStatus), 0x10000006u);
    // A caller that wants no reply bytes still offers room for the reply buffer's header.
    EXPECT_EQ(sendIOUnitControlReq(ctrlId, request.data(), reply.data(), 0, 0, &comStatus), 0u);
    EXPECT_EQ(sim::mpi3::requests(0x08).back().room(5).at(0), 4u);

    // `replyStatus` is what the caller finds at offset 10 of its reply buffer; 0 stands for cases
    // that bring no IOC status.
    struct Case {
        const char *name;
        sim::mpi3::Script script;
        std::uint32_t status;
        std::uint16_t replyStatus;
    };
    sim::mpi3::Script success;
    success.replyType = 1;
    success.descriptorKind = 1;
    sim::mpi3::Script error;
    error.replyType = 1;
    error.iocStatus = 0x0022;
    error.logInfo = 0x42;
    sim::mpi3::Script strange;
    strange.replyType = 9;
    const Case cases[] = {
        {"success descriptor carries no value", success, 0x10000010, 0},
        {"error in a descriptor", error, 0x40000008, 0x0022},
        {"reply type 9", strange, 0x10000010, 0},
    };
    for (const Case &c : cases) {
        sim::mpi3::script(0x08, c.script);
        // Refilled each time, so the zeros checked below prove that the library wrote the frame
        // and did not leave the caller's old bytes in place.
        reply.assign(64, 0xEE);
        EXPECT_EQ(sendIOUnitControlReq(ctrlId, request.data(), reply.data(), 64, 0, &comStatus), c.status) << c.name;
        // The caller reads a reply frame, whatever form came.
        EXPECT_EQ(u16(reply, 10), c.replyStatus) << c.name;
        EXPECT_EQ(u32(reply, 12), c.replyStatus != 0 ? 0x42u : 0u) << c.name;
        // No descriptor carries a result, so the value field has to read as 0 and not as the 0xEE
        // fill.
        EXPECT_EQ(u16(reply, 48), 0) << c.name;
    }

    // Only the persistent ID is given; the handle starts at 0 and is filled in by the look-up.
    QX8_TARGET_DEVICE_INFO target{0, sim::mpi3::kNvmePersistentId};
    ASSERT_EQ(callDriverforTargetDeviceInfo(ctrlId, &target, 0, &comStatus), 0u);
    EXPECT_EQ(target.devHandle, sim::mpi3::kNvmeHandle);
    std::uint16_t changeCount = 0;
    ASSERT_EQ(getIOCChangeCountFunc(ctrlId, &changeCount, 0), 0u);
    EXPECT_EQ(changeCount, 7);
}

TEST_F(RequestLayer, GenericIssuerReplyLengths)
{
    Packet frame(48, 0);
    frame[3] = 0x80;
    Packet payload(16, 0);
    // The reply entry takes 4 bytes more than the caller's length. 65531 + 4 = 65535 still fits a
    // 16-bit length, while 65532 + 4 = 65536 would wrap to 0, so it is refused. A length of 0 is
    // refused too.
    for (const std::uint32_t length : {0u, 65532u, 65531u}) {
        Packet reply(length, 0);
        Param param{3};
        param->ctrlId = ctrlId;
        param.attach(0, frame.data(), 48, QX8_DATA_FLAG_OUT);
        param.attach(1, payload.data(), 16);
        // An empty vector may return a null pointer. Lending the frame's address for length 0
        // makes the length the only thing wrong with the request.
        param.attach(2, length != 0 ? reply.data() : frame.data(), length);
        sim::mpi3::Script descriptor;
        descriptor.replyType = 1;
        sim::mpi3::script(0x80, descriptor);
        EXPECT_EQ(issueMpiPassthruCmd(param.get()), length == 65531 ? 0u : 0x10000009u) << length;
    }
    const auto sent = sim::mpi3::requests(0x80);
    // The two refused lengths must not have reached the controller.
    ASSERT_EQ(sent.size(), 1u);
    // Of the 48 bytes handed in, 32 go out: the last 16 are the scatter-gather area, which is
    // dropped when data travels in its own buffers.
    EXPECT_EQ(sent[0].frame.size(), 32u);
    EXPECT_EQ(sent[0].room(5).at(0), 65535u);

    // A configuration read answered with a whole reply frame copies nothing.
    Packet request(48, 0);
    Packet page(24, 0xEE);
    Packet descriptor(16, 0xEE);
    sim::mpi3::Script frameReply;
    frameReply.replyType = 2;
    sim::mpi3::script(0x10, frameReply);
    EXPECT_EQ(getConfigurationPage(ctrlId, request.data(), 48, page.data(), 24, descriptor.data(), 0, nullptr),
              0x10000010u);
    // The descriptor still holds its fill, so the caller cannot mistake part of a reply frame for
    // a descriptor.
    EXPECT_EQ(descriptor, Packet(16, 0xEE));
}

TEST_F(RequestLayer, EventLogRequestWithoutReplySendsTheFrameAlone)
{
    Packet frame(32, 0);
    frame[3] = 0x09;
    Param param{1};
    param->ctrlId = ctrlId;
    param.attach(0, frame.data(), 32);
    std::uint32_t comStatus = 0;
    EXPECT_EQ(issuePELCmd(param.get(), &comStatus), 0u);
    const auto sent = sim::mpi3::requests(0x09);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.size(), 32u);
    // The single slot is the request frame itself; neither a reply nor a data entry was added.
    EXPECT_EQ(sent[0].slots.size(), 1u);

    // A reply in descriptor form reaches the caller as a frame.
    Packet reply(24, 0xEE);
    Param withReply{2};
    withReply->ctrlId = ctrlId;
    withReply.attach(0, frame.data(), 32);
    withReply.attach(1, reply.data(), 24);
    sim::mpi3::Script error;
    error.replyType = 1;
    error.iocStatus = 0x0004;
    sim::mpi3::script(0x09, error);
    // The call returns 0 although the IOC status is an error: this issuer leaves the judgement to
    // the caller, who finds the status at offset 10 of the reply.
    EXPECT_EQ(issuePELCmd(withReply.get(), &comStatus), 0u);
    EXPECT_EQ(u16(reply, 10), 0x0004);
    EXPECT_EQ(reply[0], 0);

    sim::mpi3::Script strange;
    // A reply type that is neither descriptor nor frame cannot be converted, so here the call
    // itself fails.
    strange.replyType = 6;
    sim::mpi3::script(0x09, strange);
    EXPECT_EQ(issuePELCmd(withReply.get(), &comStatus), 0x10000010u);
}

TEST_F(RequestLayer, EventLogRequestSlotsBecomeEntries)
{
    // Two or three slots: the reply, then the data coming in, and the frame's scatter-gather area is
    // left behind only when there is data. A fourth slot has no direction, so nothing is sent.
    struct Case {
        // `slots` is the number of buffers the caller passes, the frame included. `frameBytes` is
        // what is left of its 48 bytes when sent.
        std::uint32_t slots;
        std::uint32_t status;
        std::size_t frameBytes;
        std::vector<sim::mpi3::Slot> entries; // after the frame's own
    };
    // The reply entry is 24 + 4 = 28 bytes, the caller's room plus the reply buffer's header. With
    // data present the frame shrinks from 48 to 32 bytes.
    const Case cases[] = {
        {2, 0, 48, {{5, 28}}},
        {3, 0, 32, {{5, 28}, {3, 4096}}},
        {4, 0x1000000A, 0, {}},
        {8, 0x1000000A, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        sim::mpi3::reset();
        Packet frame(48, 0);
        frame[3] = 0x09;
        Packet reply(24, 0);
        Packet incoming(4096, 0);
        Packet extra(64, 0);
        Param param{c.slots};
        param->ctrlId = ctrlId;
        param.attach(0, frame.data(), 48);
        param.attach(1, reply.data(), 24);
        // Slot 2 is the real data buffer. Further slots share one small buffer, which is enough
        // because those requests are expected to be refused before anything is sent.
        for (std::uint32_t i = 2; i < c.slots; ++i) {
            param.attach(i, i == 2 ? incoming.data() : extra.data(), i == 2 ? 4096 : 64);
        }
        std::uint32_t comStatus = 0;
        EXPECT_EQ(issuePELCmd(param.get(), &comStatus), c.status);
        const auto sent = sim::mpi3::requests(0x09);
        if (c.status != 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].frame.size(), c.frameBytes);
        // One more than the table lists, for the frame's own slot at index 0; the loop below skips
        // it in the same way.
        ASSERT_EQ(sent[0].slots.size(), c.entries.size() + 1);
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(sent[0].slots[i + 1].type, c.entries[i].type) << i;
            EXPECT_EQ(sent[0].slots[i + 1].length, c.entries[i].length) << i;
        }
    }
}

TEST_F(RequestLayer, ImageRequestsJudgeEitherForm)
{
    // Download reads a reply frame, upload a reply descriptor; an error in the other form counts
    // the same and reaches the caller in the form it reads.
    struct Case {
        // `statusAt` is where the caller looks for the IOC status: offset 10 in a reply frame
        // (download), offset 0 in a descriptor (upload). It follows the call made, not the form
        // the controller answered in.
        const char *name;
        bool download;
        std::uint8_t replyType;
        std::uint32_t status;
        std::size_t statusAt;
    };
    const Case cases[] = {
        {"download, frame", true, 2, 0x40000005, 10},    {"download, descriptor", true, 1, 0x40000005, 10},
        {"upload, descriptor", false, 1, 0x4000000A, 0}, {"upload, frame", false, 2, 0x4000000A, 0},
        {"download, type 3", true, 3, 0x10000010, 10},   {"upload, type 3", false, 3, 0x10000010, 0},
    };
    for (const Case &c : cases) {
        Packet frame(48, 0);
        frame[3] = 0x80;
        frame[24] = 16; // data length
        // 24 bytes for both directions, though upload is read back as a descriptor from the start
        // of the buffer.
        Packet reply(24, 0xEE);
        Packet image(16, 0x11);
        sim::mpi3::Script error;
        error.replyType = c.replyType;
        error.iocStatus = 0x0004;
        error.logInfo = 0x55;
        sim::mpi3::script(0x80, error);
        std::uint32_t comStatus = 0;
        const std::uint32_t status =
            c.download ? sendMpiDownloadCI(ctrlId, frame.data(), 48, reply.data(), 24, image.data(), 0, &comStatus)
                       : sendMpiUploadCI(ctrlId, frame.data(), 48, reply.data(), 24, image.data(), 0, &comStatus);
        EXPECT_EQ(status, c.status) << c.name;
        // A type 3 answer is neither form, so only the return status is checked for it.
        if (c.replyType != 3) {
            EXPECT_EQ(u16(reply, c.statusAt), 0x0004) << c.name;
            // The log info lies at 0 + 4 = 4 in a descriptor and at 10 + 2 = 12 in a frame.
            EXPECT_EQ(u32(reply, c.statusAt + (c.statusAt == 0 ? 4 : 2)), 0x55u) << c.name;
        }
    }
    const auto sent = sim::mpi3::requests(0x80);
    // Even the failing requests were sent, so the record follows the table: index 0 is the first
    // download and index 2 the first upload.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].frame.size(), 32u);
    EXPECT_EQ(sent[0].data.at(0), Packet(16, 0x11)); // the download's data goes out
    EXPECT_EQ(sent[2].room(3).at(0), 16u);           // the upload's comes in
}

TEST_F(RequestLayer, PageReaders)
{
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    Packet page(64, 0);
    // The readers take the address of the buffer pointer, so it needs a variable of its own.
    std::uint8_t *p = page.data();
    ASSERT_EQ(getSASExpanderPage0(ctrlId, 0x0011, &p, 1, 0, rsp.get()), 0u);
    ASSERT_EQ(getSASExpanderPage0(ctrlId, 0x0011, &p, 0, 0, rsp.get()), 0u);
    ASSERT_EQ(getSASExpanderPage1(ctrlId, 0x0012, &p, 5, 0, rsp.get()), 0u);
    ASSERT_EQ(getDevicePage0(ctrlId, 0x0011, &p, 1, page.data() + 48, 0, rsp.get()), 0u);
    ASSERT_EQ(getSASIOUnitPage0(ctrlId, &p, 8, 0, 0, rsp.get()), 0u);
    const auto sent = sim::mpi3::requests(0x10);
    ASSERT_EQ(sent.size(), 5u);
    // The page address has the form in its top bits and the handle in its low 16: form 1 with
    // handle 0x0011 gives 0x20000011, and form 0 leaves 0x00000011.
    EXPECT_EQ(u32(sent[0].frame, 16), 0x20000011u);
    EXPECT_EQ(sent[0].frame[14], 0x21);
    // Page lengths are counted in 4-byte words: 16 words are 64 bytes, the size of the buffer
    // above.
    EXPECT_EQ(u16(sent[0].frame, 20), 16);
    EXPECT_EQ(u32(sent[1].frame, 16), 0x00000011u);
    // Page 1 also carries the phy number, in bits 16 to 23: phy 5 of handle 0x0012 gives
    // 0x10050012.
    EXPECT_EQ(u32(sent[2].frame, 16), 0x10050012u);
    EXPECT_EQ(u32(sent[3].frame, 16), 0u);
    // Byte 15 is the action. Action 0 reads the page header alone, so the 8 bytes asked for become
    // 2 words.
    EXPECT_EQ(sent[4].frame[15], 0);
    EXPECT_EQ(u16(sent[4].frame, 20), 2);

    sim::mpi3::Script invalid;
    invalid.replyType = 1;
    invalid.iocStatus = 0x0022;
    sim::mpi3::script(0x10, invalid);
    EXPECT_EQ(getSASExpanderPage0(ctrlId, 0x0011, &p, 1, 0, rsp.get()), 0x40000001u);
    EXPECT_EQ(rsp->QXStatus, 0x40000001u);
    EXPECT_EQ(rsp->QXExtStat, 2u);
    const QX8_CONFIG_PAGE_STAT &stat = rsp->status.fwStatus.extStatus.configPage;
    // The record repeats what was asked for: the same address, page type and length as in the
    // first request of this test.
    EXPECT_EQ(stat.PageAddress, 0x20000011u);
    EXPECT_EQ(stat.PageType, 0x21);
    EXPECT_EQ(stat.PageLength, 16);
    EXPECT_EQ(stat.Action, 2);

    // This reader returns the failure but writes nothing to the response block. A block of its own
    // is needed to see that, as the shared one still holds the expander failure.
    auto untouched = std::make_unique<QX8_CMD_RSP>();
    sim::mpi3::script(0x10, invalid);
    EXPECT_EQ(getIOCPage2(ctrlId, &p, untouched.get()), 0x40000000u);
    EXPECT_EQ(untouched->QXStatus, 0u);
    EXPECT_EQ(untouched->QXExtStat, 0u);
}

// The debug log at its fullest level, written to a file of its own.
class LoggedRequestLayer : public RequestLayer
{
protected:
    // The base fixture goes first, because the log settings are a library command and are sent
    // once the library is up.
    void SetUp() override
    {
        RequestLayer::SetUp();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real path afterwards.
        std::string pattern = testing::TempDir() + "vh8log.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(setLog(2, dir, "vh8.log"), 0u);
    }
    // The library is shut down before its log directory is removed.
    void TearDown() override
    {
        RequestLayer::TearDown();
        std::filesystem::remove_all(dir);
    }
    // Reads the whole file again on each call, so it shows what has been written up to now. A file
    // that cannot be opened gives an empty string.
    std::string log() const
    {
        std::ifstream in(dir + "/vh8.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Searches everything logged since the test began, not just the latest call. A test that needs
    // the latter has to cut the text itself.
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }

    std::string dir;

private:
    static std::uint32_t setLog(std::uint8_t level, const std::string &where, const std::string &name)
    {
        QX8_LIB_PARAMS params{};
        params.header.info.type = QX8_HEADER_TYPE_API;
        params.header.availableSizeInBytes = sizeof params;
        params.debugLevel = level;
        params.logFileCount = 2;
        // Both text records have to stay alive until ProcessLibCommand8 returns, since the packet
        // holds only their addresses.
        Packet whereRecord = vh8test::textRecord(where);
        Packet nameRecord = vh8test::textRecord(name);
        // Rounded up to whole 64-bit words for the same alignment reason as in Param.
        std::vector<std::uint64_t> storage((QX8_LIB_CMD_PARAM_SIZE(3) + 7) / 8, 0);
        auto *packet = reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage.data());
        packet->cmdType = QX8_CMD_TYPE_LIBRARY;
        packet->cmd = QX8_CMD_SET_LIB_PARAMETERS;
        packet->numDataBufElements = 3;
        // The order is fixed by position: the parameters, then the directory, then the file name.
        const std::pair<void *, std::size_t> buffers[] = {
            {&params, sizeof params}, {whereRecord.data(), whereRecord.size()}, {nameRecord.data(), nameRecord.size()}};
        for (std::uint32_t i = 0; i < 3; ++i) {
            packet->databuf[i].u.address = address(buffers[i].first);
            packet->databuf[i].length = static_cast<std::uint32_t>(buffers[i].second);
            packet->databuf[i].flags = QX8_DATA_FLAG_IN;
        }
        return ProcessLibCommand8(packet);
    }
};

TEST_F(LoggedRequestLayer, PageFieldsAreLoggedFromTheirOffsets)
{
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    Packet expander(64, 0);
    expander[8] = 0x02;                                                      // IOUnitPort
    // Least significant byte first, so the log must show the bytes reversed: 0x5000abcd00001111.
    const Packet address = {0x11, 0x11, 0x00, 0x00, 0xCD, 0xAB, 0x00, 0x50}; // SASAddress
    std::copy(address.begin(), address.end(), expander.begin() + 16);
    expander[28] = 0x34; // DevHandle
    expander[29] = 0x12;
    expander[36] = 0x07; // NumPhys
    sim::mpi3::Script page;
    page.page = expander;
    sim::mpi3::script(0x10, page);
    Packet buffer(64, 0);
    std::uint8_t *p = buffer.data();
    ASSERT_EQ(getSASExpanderPage0(ctrlId, 0x1234, &p, 1, 0, rsp.get()), 0u);
    // The space that ends each text pins the whole value: "NumPhys 0x7 " does not match a logged
    // 0x71.
    for (const char *text :
         {"DevHandle 0x1234 ", "NumPhys 0x7 ", "SASAddress 0x5000abcd00001111 ", "IOUnitPort 0x2 "}) {
        EXPECT_TRUE(logged(text)) << text;
    }

    Packet ioc(28, 0);
    const std::pair<std::size_t, std::uint16_t> ids[] = {
        {0x0C, 0x1F0A}, {0x0E, 0x00D1}, {0x18, 0x1BAD}, {0x1A, 0x0042}};
    // Stores each ID low byte first: 0x1F0A becomes 0x0A at offset 0x0C and 0x1F at 0x0D. The four
    // IDs differ, so a field read from a neighbour's offset is noticed.
    for (const auto &[at, id] : ids) {
        ioc[at] = static_cast<std::uint8_t>(id);
        ioc[at + 1] = static_cast<std::uint8_t>(id >> 8);
    }
    page.page = ioc;
    sim::mpi3::script(0x10, page);
    ASSERT_EQ(getIOCPage0(ctrlId, &p, 0, rsp.get()), 0u);
    for (const char *text : {"VendorID 0x1f0a ", "DeviceID 0xd1 ", "SubsystemVendorID 0x1bad ", "SubsystemID 0x42 "}) {
        EXPECT_TRUE(logged(text)) << text;
    }

    // The page header alone (action 0) holds the page length but no phy count.
    Packet header(8, 0);
    header[4] = 0x09;
    page.page = header;
    sim::mpi3::script(0x10, page);
    // The log already has a NumPhys line from the expander page above. Looking only at text added
    // after this point keeps it from spoiling the check that NumPhys is absent.
    const std::size_t before = log().size();
    ASSERT_EQ(getSASIOUnitPage0(ctrlId, &p, 8, 0, 0, rsp.get()), 0u);
    const std::string headerRead = log().substr(before);
    EXPECT_NE(headerRead.find("PageLength 0x9 "), std::string::npos);
    EXPECT_EQ(headerRead.find("NumPhys"), std::string::npos);
}

// The switch reader puts the IOC status and its return value in one line. The expander reader logs
// status and log info separately, and the last check makes sure it does not use the one-line form.
TEST_F(LoggedRequestLayer, FillReadersLogAFailureInOneLine)
{
    sim::mpi3::Script invalid;
    invalid.replyType = 1;
    invalid.iocStatus = 0x0022;
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    Packet buffer(64, 0);
    std::uint8_t *p = buffer.data();
    sim::mpi3::script(0x10, invalid);
    EXPECT_EQ(getPCIeSwitchPage0(ctrlId, 0x0011, &p, 1, 0, rsp.get()), 0x40000001u);
    EXPECT_TRUE(logged("getPCIeSwitchPage0: failed, pStatusReplyDescriptor->IOCStatus=0x22 retVal=0x40000001"));
    // Each script answers a single request, so the second reader needs its own.
    sim::mpi3::script(0x10, invalid);
    EXPECT_EQ(getSASExpanderPage0(ctrlId, 0x0011, &p, 1, 0, rsp.get()), 0x40000001u);
    EXPECT_TRUE(logged("getSASExpanderPage0: failed, pStatusReplyDescriptor->IOCStatus=0x22 "));
    EXPECT_TRUE(logged("getSASExpanderPage0: failed, pStatusReplyDescriptor->IOCLogInfo=0x0 "));
    EXPECT_FALSE(logged("getSASExpanderPage0: failed, pStatusReplyDescriptor->IOCStatus=0x22 retVal"));
}

TEST_F(RequestLayer, IoUnitPage4ReadsTheWholePageIntoItsOwnBuffer)
{
    Packet first(32, 0);
    // Byte 4 is the page length in words, 8 for the 32 bytes here. Byte 12 is the count that makes
    // the reader ask again for a longer page.
    first[4] = 8;
    first[12] = 3;
    sim::mpi3::Script three;
    three.page = first;
    sim::mpi3::script(0x10, three);
    Packet page(32, 0xEE);
    std::uint8_t *p = page.data();
    auto rsp = std::make_unique<QX8_CMD_RSP>();
    ASSERT_EQ(getIOUnitPage4(ctrlId, &p, rsp.get()), 0u);
    const auto sent = sim::mpi3::requests(0x10);
    // The first read asks for 8 words, the caller's 32 bytes. The count of 3 needs more, so a
    // second one asks for 16 words, 64 bytes, which go into a buffer of the library's own because
    // the caller's would overflow.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(u16(sent[0].frame, 20), 8);
    EXPECT_EQ(u16(sent[1].frame, 20), 16);
    EXPECT_EQ(sent[1].room(3).at(0), 64u);
    EXPECT_EQ(page[12], 3); // the caller's 32 bytes hold the first read

    sim::mpi3::reset();
    // With a count of 1 the page fits into the first read, and no second request may follow.
    first[12] = 1;
    three.page = first;
    sim::mpi3::script(0x10, three);
    ASSERT_EQ(getIOUnitPage4(ctrlId, &p, rsp.get()), 0u);
    EXPECT_EQ(sim::mpi3::requests(0x10).size(), 1u);
}

TEST_F(RequestLayer, DcmdTimeoutsFromTheControllersTable)
{
    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(getSystemCtrl(ctrlId, &ctrl), 0u);
    // An array that claims more elements than it stores: the walk ends with the stored bytes.
    const std::uint32_t size = 8 + 2 * 16;
    // Allocated with calloc because the controller takes ownership of the table, and the one it
    // replaces is released with free below.
    auto *array = static_cast<ZR8_DCMD_TIMEOUT_INFO_ARRAY *>(std::calloc(1, size));
    // Trusting this count would take the walk 98 elements past the allocation. The stored size has
    // to stop it.
    array->arrayHeader.numberOfArrayElements = 100;
    array->arrayHeader.sizeOfEachElementInBytes = 16;
    array->timeoutInfo[0].opcode = 0x03020000;
    array->timeoutInfo[0].timeout = 40;
    array->timeoutInfo[1].opcode = 0x03080100;
    array->timeoutInfo[1].timeout = 0;
    std::free(ctrl->pDcmdCmdTimeoutArry);
    ctrl->pDcmdCmdTimeoutArry = array;
    // Must be set together with the pointer: it is the limit that ends the walk after the second
    // element.
    ctrl->dcmdTimeoutArrySize = size;
    struct Case {
        std::uint32_t opcode;
        std::uint16_t timeout;
    };
    // An opcode found in the table gets its stored timeout, even when that is 0. One that is not
    // found falls back to the controller's management timeout, and this is the case that walks to
    // the end of the table.
    for (const Case c :
         {Case{0x03020000, 40}, Case{0x03080100, 0}, Case{0x01020100, ctrl->cmdTimeout.mpi3MgmtTimeout}}) {
        // Starts at a value no case expects from the table, so a look-up that returned 0 without
        // writing a timeout would be caught.
        std::uint16_t timeout = 0xFFFF;
        EXPECT_EQ(getDCMDTimeout(ctrl, &timeout, c.opcode), 0u);
        EXPECT_EQ(timeout, c.timeout) << std::hex << c.opcode;
    }
}

} // namespace
