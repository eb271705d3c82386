// The command exchange engine against a simulated controller: packets, answers, waits and limits.
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/state/outstanding.h"
#include "core/support/clock.h"
#include "core/support/os.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/exchange.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSetEventNotify = 7;
constexpr std::uint8_t kTag = 9;

// Command 7 takes any request data and answers four bytes.
std::uint32_t runCommand(std::uint32_t ctrlId, const Bytes &request, std::uint16_t timeout = 3,
                         std::uint8_t discovery = 0)
{
    std::uint8_t answer[4] = {};
    std::uint32_t length = sizeof answer;
    return mctp_sendVdmCmdReqRecvRsp(ctrlId, kSetEventNotify, kTag, request.data(),
                                     static_cast<std::uint32_t>(request.size()), answer, &length, discovery, timeout,
                                     0);
}

// The first packets of commands that reached the stand-in, as (size, sequence) pairs.
std::vector<std::pair<std::size_t, int>> commandPackets()
{
    std::vector<std::pair<std::size_t, int>> packets;
    for (const auto &sent : sim::sent()) {
        if (sent.bytes.size() >= 8 && sent.bytes[3] == 0x20) {
            packets.emplace_back(sent.bytes.size(), sent.bytes[4] | (sent.bytes[5] << 8));
        }
    }
    return packets;
}

class EngineTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(0x10, notices(), 64));
        id = addController(linktest::endpoint(0x10, notices(), 64), controller);
        sim::clearSent();
        controller->forget();
    }
    virtual bool notices() const { return false; }
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

class NoticeEngineTest : public EngineTest
{
protected:
    bool notices() const override { return true; }
};

TEST_F(EngineTest, RequestIsCutIntoPacketsThatFitTheMessageSize)
{
    // 64-byte packets: 47 data bytes in the first, 55 in each further one.
    ASSERT_EQ(runCommand(id, Bytes(47, 1)), 0u);
    EXPECT_EQ(commandPackets(), (std::vector<std::pair<std::size_t, int>>{{64, 1}}));
    sim::clearSent();
    ASSERT_EQ(runCommand(id, Bytes(48, 2)), 0u);
    EXPECT_EQ(commandPackets(), (std::vector<std::pair<std::size_t, int>>{{64, 1}, {10, 2}}));
    EXPECT_EQ(controller->commands().back().data, Bytes(48, 2));
    sim::clearSent();
    ASSERT_EQ(runCommand(id, {}), 0u);
    EXPECT_EQ(commandPackets(), (std::vector<std::pair<std::size_t, int>>{{17, 1}}));
}

TEST_F(EngineTest, AnswersToARequestPacket)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> answers; // scripted answers to the first request packets
        std::uint32_t result;
        int requests; // first packets sent
        int aborts;
    };
    const Case cases[] = {
        {"busy, retry: no abort", {0xA5}, 0x1004001A, 1, 0},
        {"no such tag: sent again from the first packet", {0xA4}, 0, 2, 0},
        {"no such tag twice", {0xA4, 0xA4}, 0x1004001C, 2, 0},
        {"invalid parameter: abort, no retry", {0xA2}, 0x10040017, 1, 1},
        {"reset in progress ends an ordinary command", {0xA9}, 0x1004001F, 1, 0},
    };
    auto firstPackets = [&] {
        int n = 0;
        for (const auto &packet : controller->packets()) {
            n += packet.payloadId == 0x20 && packet.value == 1 ? 1 : 0;
        }
        return n;
    };
    for (const Case &c : cases) {
        const int requestsBefore = firstPackets();
        const int abortsBefore = controller->count(0x45);
        // Each attempt's request packet is the next packet the controller sees.
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            controller->answerPacket(static_cast<int>(1 + i), c.answers[i]);
        }
        EXPECT_EQ(runCommand(id, Bytes(4, 0)), c.result) << c.what;
        EXPECT_EQ(controller->count(0x45) - abortsBefore, c.aborts) << c.what;
        EXPECT_EQ(firstPackets() - requestsBefore, c.requests) << c.what;
    }
}

TEST_F(EngineTest, AnAnswerWithAWrongIntegrityByteIsNotDecoded)
{
    struct Case {
        const char *what;
        int corrupted;         // the n-th packet of the command is answered with a wrong integrity byte
        std::uint8_t scripted; // the answer to the request packet, 0: the controller's own
        std::uint32_t result;
        int requests;
        int resumes;
        int aborts;
    };
    const Case cases[] = {
        {"acknowledgement: abort, no retry", 1, 0, 0x10040013, 1, 0, 1},
        {"a no-such-tag answer is not read as one", 1, 0xA4, 0x10040013, 1, 0, 1},
        {"response packet: read once more", 2, 0, 0, 1, 2, 0},
    };
    for (const Case &c : cases) {
        controller->forget();
        if (c.scripted != 0) {
            controller->answerPacket(1, c.scripted);
        }
        controller->corruptAnswer(c.corrupted);
        EXPECT_EQ(runCommand(id, Bytes(4, 0)), c.result) << c.what;
        int requests = 0;
        for (const auto &packet : controller->packets()) {
            requests += packet.payloadId == 0x20 ? 1 : 0;
        }
        EXPECT_EQ(requests, c.requests) << c.what;
        EXPECT_EQ(controller->count(0x40), c.resumes) << c.what;
        EXPECT_EQ(controller->count(0x45), c.aborts) << c.what;
    }
}

TEST_F(EngineTest, ARetryAfterAConfirmedAbortIsLogged)
{
    const linktest::LogCapture log;
    sim::failSend(1, 4); // the driver times the request out; the abort is confirmed
    EXPECT_EQ(runCommand(id, Bytes(4, 0)), 0u);
    EXPECT_EQ(log.lines("mctp_sendVdmCmdReqRecvRsp: Request: Retry command retryCount 1").size(), 1u);
    EXPECT_TRUE(log.lines("Retry CMD").empty());

    // A response still pending at the time-out is aborted and the command retried under its own text.
    controller->holdResponse(-1);
    EXPECT_EQ(runCommand(id, Bytes(4, 0), 1), 0x1004001Bu);
    EXPECT_EQ(log.lines("mctp_sendVdmCmdReqRecvRsp: Request: Retry CMD retryCount 1").size(), 1u);
    EXPECT_EQ(log.lines("Retry command").size(), 1u) << "only the first command's";
}

TEST_F(EngineTest, ResetIsAcceptedWhileAResetIsInProgress)
{
    controller->answerPacket(1, 0xA9, 0, true);
    EXPECT_EQ(mctp_issueReset(id), 0u);
    EXPECT_EQ(controller->commands().back().command, 127);
    EXPECT_EQ(controller->commands().back().tag, 255);
    EXPECT_EQ(controller->count(0x43), 1) << "command done after the read";
}

TEST_F(EngineTest, ResetInProgressWhileReadingIsWaitedOutWithinBounds)
{
    struct Case {
        std::uint8_t state;
        int minResumes;
        int maxResumes;
        std::chrono::seconds minTime;
        std::chrono::seconds maxTime; // library time, with room for a loaded machine
    };
    // 5-second steps up to 34 seconds; while unresponsive, 60-second steps, the last one ending with
    // the 3-second time-out (a whole minute's pause would pass the bound).
    const Case cases[] = {
        {QX8_OOB_INT_CTRL_STATE_READY, 6, 9, std::chrono::seconds{34}, std::chrono::seconds{90}},
        {QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, 2, 2, std::chrono::seconds{3}, std::chrono::seconds{45}}};
    controller->answerResumes(0xA9);
    for (const Case &c : cases) {
        setState(id, c.state);
        const int before = controller->count(0x40);
        const auto start = vh8::clock::now();
        EXPECT_EQ(runCommand(id, Bytes(4, 0), 3), 0x1004001Fu) << int{c.state};
        const auto took = vh8::clock::now() - start;
        EXPECT_GE(took, c.minTime) << int{c.state};
        EXPECT_LT(took, c.maxTime) << int{c.state};
        const int resumes = controller->count(0x40) - before;
        EXPECT_GE(resumes, c.minResumes) << int{c.state};
        EXPECT_LE(resumes, c.maxResumes) << int{c.state};
        EXPECT_EQ(controller->count(0x45), 0) << "no abort";
    }
    setState(id, QX8_OOB_INT_CTRL_STATE_READY);
}

// A controller that reports the message parameters a test names.
class NamedParamsEngineTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        const sim::Params named = params();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(0x10, false, 64));
        id = addController(linktest::endpoint(0x10, false, 64), controller, &named);
    }
    virtual sim::Params params() const = 0;
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

// A poll interval of two minutes: the fast reads of a pending response are then many library
// seconds apart, so that their number does not depend on how long a read takes.
class PollScheduleEngineTest : public NamedParamsEngineTest
{
protected:
    sim::Params params() const override
    {
        sim::Params named;
        named.minCmdPollInterval = 120;
        return named;
    }
};

TEST_F(PollScheduleEngineTest, PendingUntilTheTimeOutAbortsAndRetriesOnce)
{
    struct Case {
        const char *what;
        std::uint8_t fastLimit; // cmdResponsePollRetryCount
        int resumes;
    };
    // Fast reads 40 s apart while less than 120 s have passed, then one every 120 s; the 360-second
    // time-out ends each attempt with an abort. An attempt without a limit reads at 0, 40, 80, 120,
    // 240 and 360 s. The limit counts the fast reads of the whole exchange: two of them in the first
    // attempt (0, 40, 80, 200, 320, 360 s) leave none to the retry (0, 120, 240, 360 s).
    const Case cases[] = {
        {"no limit", 0, 6 + 6},
        {"two fast reads for the whole exchange", 2, 6 + 4},
    };
    for (const Case &c : cases) {
        gQX8System.cmdResponsePollIntervalInMilliSeconds = 40000;
        gQX8System.cmdResponsePollRetryCount = c.fastLimit;
        controller->forget();
        controller->holdResponse(-1);
        EXPECT_EQ(runCommand(id, Bytes(4, 0), 360), 0x1004001Bu) << c.what;
        EXPECT_EQ(controller->count(0x45), 2) << c.what << ": one abort per attempt";
        const auto commands = controller->commands();
        ASSERT_EQ(commands.size(), 2u) << c.what << ": the request and one retry";
        EXPECT_EQ(commands.front().tag, commands.back().tag) << c.what;
        EXPECT_EQ(controller->count(0x40), c.resumes) << c.what;
    }
}

// A poll interval of 18 hours and an abort time-out of 2 seconds.
class LongPollEngineTest : public NamedParamsEngineTest
{
protected:
    sim::Params params() const override
    {
        sim::Params named;
        named.minCmdPollInterval = 0xFFFF;
        named.abortTimeout = 2;
        return named;
    }
};

TEST_F(LongPollEngineTest, PollsAndAbortRepeatsEndAtTheirTimeOuts)
{
    // The answer is held and every abort acknowledged without ever being finished.
    controller->holdResponse(-1);
    controller->abortBehaviour(0, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommand(id, Bytes(4, 0), 3), 0x1004001Bu);
    // Library time runs a thousand times faster: one pause of the named interval would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{20});
    EXPECT_GE(controller->count(0x45), 2) << "the abort was repeated";
}

TEST_F(EngineTest, LimitsAreCheckedBeforeAnythingIsSent)
{
    const std::uint32_t payload = record(id).ctrlMCTPInfo.keldVdmParams.MaxVdmPayloadSize;
    Bytes big(payload + 1);
    EXPECT_EQ(runCommand(id, big), 0x10040009u);
    std::uint32_t capacity = payload + 1;
    Bytes answer(capacity);
    EXPECT_EQ(mctp_sendVdmCmdReqRecvRsp(id, kSetEventNotify, kTag, nullptr, 0, answer.data(), &capacity, 0, 3, 0),
              0x10040009u);
    // A 16-byte packet cannot carry a header and the integrity byte.
    record(id).ctrlMCTPInfo.keldVdmParams.MaxVdmMsgSize = 16;
    EXPECT_EQ(runCommand(id, Bytes(4, 0)), 0x1000000Au);
    EXPECT_TRUE(sim::sent().empty());
    // 17 bytes carry a request with no data, which expects no answer either.
    record(id).ctrlMCTPInfo.keldVdmParams.MaxVdmMsgSize = 17;
    std::uint32_t none = 0;
    EXPECT_EQ(mctp_sendVdmCmdReqRecvRsp(id, kSetEventNotify, kTag, nullptr, 0, nullptr, &none, 0, 3, 0), 0u);
    EXPECT_EQ(commandPackets(), (std::vector<std::pair<std::size_t, int>>{{17, 1}}));
}

TEST_F(EngineTest, TheResponseIsReadInTheParametersTheExchangeBeganWith)
{
    // A negotiation elsewhere may change the record while a response is pending; the exchange reads
    // it in the sizes it sent the request in.
    controller->holdResponse(-1);
    auto result = std::async(std::launch::async, [&] { return runCommand(id, Bytes(4, 0), 7200); });
    while (controller->count(0x40) < 1) {
        std::this_thread::yield();
    }
    {
        QX8_CTRL &ctrl = record(id);
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        ctrl.ctrlMCTPInfo.keldVdmParams.MaxVdmPayloadSize = 2; // below the four bytes of the answer
    }
    controller->releaseResponse();
    EXPECT_EQ(result.get(), 0u);
}

TEST_F(EngineTest, ARemovalEndsALongPollingPauseAtOnce)
{
    // A controller that asks to be polled once an hour: after one quick read the command sleeps in
    // that pause. Only the removal's own wake-up can end it promptly; a wait that merely looked
    // again now and then would end tens of seconds later.
    sim::Params hourly;
    hourly.minCmdPollInterval = 3600;
    const sim::Endpoint e = linktest::endpoint(0x20, false, 64);
    const auto leaving = std::make_shared<sim::Controller>(e);
    const std::uint32_t leavingId = addController(e, leaving, &hourly);
    gQX8System.cmdResponsePollRetryCount = 1;
    leaving->forget();
    leaving->holdResponse(-1);
    vh8::clock::Duration ended{};
    auto result = std::async(std::launch::async, [&] {
        const std::uint32_t status = runCommand(leavingId, Bytes(4, 0), 7200);
        ended = vh8::clock::now();
        return status;
    });
    while (leaving->count(0x40) < 2) {
        std::this_thread::yield();
    }
    const vh8::clock::Duration removed = vh8::clock::now();
    sim::removeEndpoint(0x20);
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(result.get(), 0x10000003u);
    EXPECT_LT(ended - removed, std::chrono::seconds{20}) << "library time";
    EXPECT_EQ(leaving->count(0x40), 2) << "no read after the removal";
}

TEST_F(NoticeEngineTest, ResponseIsReadOnlyAfterTheCompletionNotice)
{
    controller->holdResponse(-1);
    auto result = std::async(std::launch::async, [&] { return runCommand(id, Bytes(4, 0), 1000); });
    while (controller->commands().empty()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds{20}), std::future_status::timeout);
    EXPECT_EQ(controller->count(0x40), 0) << "no polling while a notice is awaited";
    controller->releaseResponse();
    EXPECT_EQ(result.get(), 0u);
    EXPECT_EQ(controller->count(0x40), 1);
}

TEST_F(NoticeEngineTest, RemovalOrShutDownEndsANoticeWaitWithoutAbort)
{
    for (const bool removal : {true, false}) {
        controller->forget();
        controller->holdResponse(-1);
        auto result = std::async(std::launch::async, [&] { return runCommand(id, Bytes(4, 0), 100); });
        while (controller->commands().empty()) {
            std::this_thread::yield();
        }
        if (removal) {
            // The driver no longer lists the endpoint: the removal itself must end the wait, which
            // it drains before it returns.
            sim::removeEndpoint(0x10);
            EXPECT_EQ(sim::publishEndpoints(), 0u);
        } else {
            vh8::link::beginClosing();
        }
        const std::uint32_t status = result.get();
        if (removal) {
            // The endpoint list turns the wait into polling, so a read may reach the driver after it
            // has dropped the endpoint and before the library marks the controller removed.
            EXPECT_TRUE(status == 0x10000003u || status == 0x10CBu) << std::hex << status;
        } else {
            EXPECT_EQ(status, 0x10000003u);
        }
        EXPECT_EQ(controller->count(0x45), 0) << removal;
        if (removal) {
            // A controller in its place, so that the shut-down case has a wait to end.
            controller = std::make_shared<sim::Controller>(linktest::endpoint(0x11, true, 64));
            id = addController(linktest::endpoint(0x11, true, 64), controller);
        }
    }
}

TEST_F(NoticeEngineTest, ControllerNotReadyOrACallbackThreadPollsInsteadOfWaiting)
{
    // Each notice would never come: a wait for it ends with the time-out, polling reads the answer.
    controller->sendCompletionNotices(false);
    struct Case {
        const char *what;
        std::uint8_t state;
        bool inCallback;
    };
    const Case cases[] = {
        {"discovery in progress", QX8_OOB_INT_CTRL_STATE_INTERMEDIATE, false},
        {"recovery in progress", QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, false},
        {"inside a driver callback", QX8_OOB_INT_CTRL_STATE_READY, true},
    };
    for (const Case &c : cases) {
        setState(id, c.state);
        const int before = controller->count(0x40);
        {
            // The thread counts as the driver's, delivering a callback, as long as the scope lasts.
            std::optional<vh8::link::CallbackScope> callback;
            if (c.inCallback) {
                callback.emplace();
            }
            EXPECT_EQ(runCommand(id, Bytes(4, 0), 30), 0u) << c.what;
        }
        EXPECT_GE(controller->count(0x40) - before, 1) << c.what;
    }
    setState(id, QX8_OOB_INT_CTRL_STATE_READY);
}

TEST_F(NoticeEngineTest, AnEndpointListCallbackTurnsTheWaitIntoPolling)
{
    // The notice would need the driver's thread, which discovery holds: the wait must poll instead.
    controller->sendCompletionNotices(false);
    const vh8::link::EndpointListScope discovery;
    EXPECT_EQ(runCommand(id, Bytes(4, 0), 30), 0u);
    EXPECT_GE(controller->count(0x40), 1);
}

TEST_F(NoticeEngineTest, AWaitAlreadyBegunTurnsToPollingWhenDiscoveryStarts)
{
    controller->sendCompletionNotices(false);
    auto result = std::async(std::launch::async, [&] { return runCommand(id, Bytes(4, 0), 1000); });
    while (controller->commands().empty()) {
        std::this_thread::yield();
    }
    const vh8::link::EndpointListScope discovery;
    EXPECT_EQ(result.get(), 0u) << "read by polling before the time-out";
    EXPECT_EQ(controller->count(0x45), 0);
}

TEST_F(NoticeEngineTest, WithoutNoticeTheWaitTimesOut)
{
    controller->sendCompletionNotices(false);
    EXPECT_EQ(runCommand(id, Bytes(4, 0), 2), 0x10040027u);
    EXPECT_EQ(controller->count(0x40), 0);
}

TEST_F(EngineTest, TagsStillInFlightAreSkipped)
{
    QX8_CTRL &ctrl = record(id);
    ctrl.ctrlMCTPInfo.currAppMsgTag = 254;
    vh8::link::TagLease slow;
    ASSERT_EQ(slow.take(ctrl), 0u);
    EXPECT_EQ(slow.tag(), 254);
    // The counter comes round while the slow command is still in flight.
    ctrl.ctrlMCTPInfo.currAppMsgTag = 254;
    vh8::link::TagLease next;
    ASSERT_EQ(next.take(ctrl), 0u);
    EXPECT_EQ(next.tag(), 3);
    std::vector<vh8::link::TagLease> all;
    std::uint32_t status = 0;
    for (int i = 0; i < 260 && status == 0; ++i) {
        all.emplace_back();
        status = all.back().take(ctrl);
    }
    EXPECT_EQ(status, 0x1004002Au);
    EXPECT_EQ(all.size(), 251u);
    // The fixed tag of a request that expects no answer is in flight like any other.
    vh8::link::TagLease wait;
    ASSERT_EQ(wait.take(ctrl, 0), 0u);
    EXPECT_EQ(wait.tag(), 0);
    vh8::link::TagLease secondWait;
    EXPECT_EQ(secondWait.take(ctrl, 0), 0x1004002Au);
}

} // namespace
