// MPI3 requests carried end to end: request images, retries, and unpacking of hostile answers.
#include <cstring>
#include <string>
#include <vector>

#include "tests/transport/unit/link_fixture.h"
#include "transport/link/binding.h"
#include "transport/link/carriage.h"
#include "transport/link/mpi_command.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTestFunction = 0x77;

// One request with a frame of `dwords` words and a list of entries.
struct Request {
    explicit Request(std::uint32_t ctrlId, std::uint16_t dwords = 4)
        : frame(dwords * 4u, 0), list(sizeof(QX8_BUF_ENTRY_LIST) + 8 * sizeof(QX8_BUF_ENTRY))
    {
        frame[3] = kTestFunction;
        command.ctrlId = ctrlId;
        command.msgSizeInDwords = dwords;
        command.pMpiMsg = frame.data();
        command.pQx8Rsp = &rsp;
        command.pBufEntryList = entries();
    }
    QX8_BUF_ENTRY_LIST *entries() { return reinterpret_cast<QX8_BUF_ENTRY_LIST *>(list.data()); }
    QX8_BUF_ENTRY &add(std::uint8_t type, Bytes &data)
    {
        QX8_BUF_ENTRY &entry = entries()->bufEntry[entries()->numOfEntries++];
        entry = {type, static_cast<std::uint32_t>(data.size()), data.empty() ? nullptr : data.data()};
        return entry;
    }
    std::uint32_t run() { return issueMpiCallToDriver(&command); }
    Bytes frame;
    std::vector<std::uint64_t> list;
    QX8_CMD_RSP rsp{};
    QX8_MPI_COMMAND command{};
};

TEST_F(LinkTest, RequestImageCarriesFrameAndOutgoingDataAndReplyComesBackByType)
{
    auto controller = std::make_shared<sim::Controller>(linktest::endpoint(0x10));
    const std::uint32_t id = addController(linktest::endpoint(0x10), controller);
    controller->handle(kTestFunction, [](sim::Controller &, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
        out.add(sim::kBufReply, Bytes(20, 0x55));
        out.add(sim::kBufDataIn, request.find(sim::kBufDataOut)->data);
    });
    Request request{id};
    Bytes out{1, 2, 3, 4, 5};
    Bytes reply(56);
    Bytes in(512);
    request.add(QX8_BUF_TYPE_DATA_OUT, out);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    QX8_BUF_ENTRY &inEntry = request.add(QX8_BUF_TYPE_DATA_IN, in);
    ASSERT_EQ(request.run(), 0u);
    EXPECT_EQ(inEntry.bufLength, 5u);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 5), out);
    EXPECT_EQ(reply[19], 0x55);

    // The image as the controller received it: slot table, frame, data out.
    const auto commands = controller->commands();
    const Bytes &image = commands.back().data;
    ASSERT_EQ(image.size(), 8u * 5 + 16 + 5);
    EXPECT_EQ(image[0], 4);
    EXPECT_EQ(image[8], 0x20);
    EXPECT_EQ(image[12], 16);
    EXPECT_EQ(image[16], QX8_BUF_TYPE_DATA_OUT);
    EXPECT_EQ(image[24], QX8_BUF_TYPE_MPI_REPLY_OR_STATUS);
    EXPECT_EQ(image[28], 56);
    EXPECT_EQ(image[8 * 5 + 3], kTestFunction);
    EXPECT_EQ(image.back(), 5);
    // Capacity: three incoming slots and a count, and their rooms.
    EXPECT_EQ(commands.back().capacity, 8u * 3 + 56 + 512);
}

} // namespace

namespace
{

class CarriageTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(0x50));
        id = addController(linktest::endpoint(0x50), controller);
        controller->handle(kTestFunction, [](sim::Controller &, const sim::Mpi3Request &, sim::Mpi3Response &out) {
            out.add(sim::kBufReply, Bytes(8, 0x11));
        });
        controller->forget();
        sim::clearSent();
    }
    int requests() const
    {
        int n = 0;
        for (const auto &sent : sim::sent()) {
            n += sent.bytes.size() > 8 && sent.bytes[3] == 0x20 && (sent.bytes[7] & 0x80) != 0 ? 1 : 0;
        }
        return n;
    }
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

TEST_F(CarriageTest, DriverTimeOutsAreTriedThreeTimesAndReportedAsComError)
{
    // The request packets time out in the driver, each followed by an answered abort, so each
    // attempt's exchange sends its request twice and no recovery starts. The very last request
    // reaches the controller, which has its reply ready, but reading it times out.
    for (const int nth : {1, 3, 5, 7, 9, 12}) {
        sim::failSend(nth, 4);
    }
    Request request{id};
    Bytes reply(8, 0xEE);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    EXPECT_EQ(request.run(), 0x1081u);
    EXPECT_EQ(request.rsp.comStatus, 0x10C6u);
    EXPECT_EQ(requests(), 3 * 2);
    EXPECT_EQ(controller->commands().size(), 1u) << "the last request was carried out";
    EXPECT_EQ(record(id).ctrlMCTPInfo.recoveryThreadInProg, 0);
    EXPECT_EQ(reply, Bytes(8, 0xEE)) << "a failed carriage leaves the buffers untouched";
}

TEST_F(CarriageTest, NoFurtherAttemptWhileARecoveryRuns)
{
    record(id).ctrlMCTPInfo.recoveryThreadInProg = 1;
    for (int i = 1; i <= 20; ++i) {
        sim::failSend(i, 4);
    }
    Request request{id};
    Bytes reply(8);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    EXPECT_EQ(request.run(), 0x1081u);
    EXPECT_EQ(requests(), 1);
    record(id).ctrlMCTPInfo.recoveryThreadInProg = 0;
}

TEST_F(CarriageTest, WaitRequestTakesTagZeroAndExpectsNoAnswer)
{
    const std::uint8_t before = record(id).ctrlMCTPInfo.currAppMsgTag;
    Request request{id};
    request.frame[3] = 0x09;
    request.frame[10] = 0x05;
    Bytes reply(8);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    EXPECT_EQ(request.run(), 0u);
    const auto commands = controller->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, 0);
    EXPECT_EQ(commands[0].capacity, 0u);
    EXPECT_EQ(controller->count(0x40), 0);
    EXPECT_EQ(controller->count(0x43), 1) << "command done right after the request";
    EXPECT_EQ(record(id).ctrlMCTPInfo.currAppMsgTag, before + 1);
}

TEST_F(CarriageTest, EmptyAnswerToARequestThatExpectsOneIsAFailure)
{
    controller->handle(kTestFunction,
                       [](sim::Controller &, const sim::Mpi3Request &, sim::Mpi3Response &out) { out.raw = Bytes{}; });
    Request request{id};
    Bytes reply(8);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    EXPECT_EQ(request.run(), 0x10000010u);
}

TEST_F(CarriageTest, RequestsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char *what;
        std::uint8_t type;
        std::uint32_t length;
        bool nullData;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"outgoing buffer with a length and no data", QX8_BUF_TYPE_DATA_OUT, 16, true, 0x10000014},
        {"image above the payload limit", QX8_BUF_TYPE_DATA_OUT, 32 * 1024, false, 0x10040009},
        {"capacity above the payload limit", QX8_BUF_TYPE_DATA_IN, 0xFFFFFFF0u, true, 0x10040009},
    };
    for (const Case &c : cases) {
        Request request{id};
        Bytes data(c.nullData ? 0 : c.length);
        QX8_BUF_ENTRY &entry = request.add(c.type, data);
        entry.bufLength = c.length;
        EXPECT_EQ(request.run(), c.result) << c.what;
    }
    EXPECT_TRUE(sim::sent().empty());
    EXPECT_EQ(getQX8AdapterInfo(id, 0), 0x1000000Au);
}

TEST_F(CarriageTest, FailedAttemptsAndRefusalsAreLoggedByStatus)
{
    const linktest::LogCapture log;
    Request big{id};
    Bytes data(32 * 1024);
    big.add(QX8_BUF_TYPE_DATA_OUT, data);
    EXPECT_EQ(big.run(), 0x10040009u);
    // Refused as each of the three attempts would be.
    EXPECT_EQ(log.lines("RequestSize[0x").size(), 3u);
    const auto refused = log.lines("issueMpiCallToDriver: Error: qx8MCTPSendMpiReq status 0x10040009. Retry MPI "
                                   "Command Attempt ");
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_NE(refused[2].find("Attempt 2 of 2"), std::string::npos);

    vh8::link::beginClosing();
    Request closing{id};
    EXPECT_EQ(closing.run(), 0x10000003u);
    EXPECT_EQ(log.lines("issueMpiCallToDriver: Error: qx8MCTPSendMpiReq status 0x10000003. Retry MPI Command "
                        "Attempt 0 of 2")
                  .size(),
              1u)
        << "logged, and no second attempt";
}

TEST_F(CarriageTest, UnpackingLogsTheImageAndEachDataInPairing)
{
    controller->handle(kTestFunction, [](sim::Controller &, const sim::Mpi3Request &, sim::Mpi3Response &out) {
        out.add(sim::kBufDataIn, Bytes(30, 0x31));
        out.add(sim::kBufDataIn, Bytes(20, 0x32));
    });
    const linktest::LogCapture log;
    Request request{id};
    Bytes reply(8);
    Bytes first(40);
    Bytes second(40);
    request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, reply);
    request.add(QX8_BUF_TYPE_DATA_IN, first);
    request.add(QX8_BUF_TYPE_DATA_IN, second);
    ASSERT_EQ(request.run(), 0u);
    // Two slots: the data starts after the count and the slot table, 8 * 3 bytes in.
    const auto image = log.lines("issueMpiCallToDriver: pMCTPMPI3RspBuf=");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_NE(image[0].find(", fwRspMCTPMPI3BaseSize=0x18"), std::string::npos) << image[0];
    EXPECT_EQ(log.lines("issueMpiCallToDriver: j=1 inBufCount=1").size(), 1u);
    EXPECT_EQ(log.lines("issueMpiCallToDriver: j=2 inBufCount=2").size(), 1u);
    EXPECT_EQ(log.lines("issueMpiCallToDriver: tmpInBufCount=1, pBufEntryList->bufEntry[j].bufLength=40").size(), 1u);
    EXPECT_EQ(log.lines("issueMpiCallToDriver: tmpInBufCount=2, pBufEntryList->bufEntry[j].bufLength=40").size(), 1u);
}

TEST_F(CarriageTest, NullIncomingBufferReceivesNothing)
{
    Request request{id};
    Bytes none;
    QX8_BUF_ENTRY &entry = request.add(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, none);
    entry.bufLength = 8;
    EXPECT_EQ(request.run(), 0u);
}

} // namespace

namespace
{

TEST_F(CarriageTest, HostNvmeVariantTransfersNothingAndReadsTheImageBack)
{
    Request request{id};
    Bytes out{1, 2, 3};
    Bytes in(4, 0xEE);
    request.add(QX8_BUF_TYPE_DATA_OUT, out);
    QX8_BUF_ENTRY &inEntry = request.add(QX8_BUF_TYPE_DATA_IN, in);
    EXPECT_EQ(issueMpiCallToHostNVMeDriver(&request.command), 0u);
    // The data-in slot follows the frame and the data out (raised to 4 bytes) in the same image,
    // where nothing was written for it.
    EXPECT_EQ(inEntry.bufLength, 4u);
    EXPECT_EQ(in, Bytes(4, 0));
    EXPECT_TRUE(sim::sent().empty());
    EXPECT_EQ(issueMpiCallToHostNVMeDriver(nullptr), 0x10000006u);
    request.command.ctrlId = id + 9;
    EXPECT_EQ(issueMpiCallToHostNVMeDriver(&request.command), 0x10000003u);
}

} // namespace
