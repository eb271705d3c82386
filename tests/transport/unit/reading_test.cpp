// Reading a response packet by packet, aborting and resetting, against a simulated controller.
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/state/outstanding.h"
#include "core/support/clock.h"
#include "core/support/os.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "transport/link/exchange.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kMpi3 = 6;
constexpr std::uint8_t kTag = 9;
constexpr std::uint8_t kFunction = 0x71;

// Library time runs fast in tests: a minute's abort time-out leaves room for a loaded machine.
const sim::Params kPatientAborts = [] {
    sim::Params params;
    params.abortTimeout = 60;
    return params;
}();

// A minimal request image for command 6: one frame slot and a four-byte frame.
Bytes requestImage()
{
    Bytes image(16 + 4, 0);
    image[0] = 1;
    image[8] = 0x20;
    image[12] = 4;
    image[16 + 3] = kFunction;
    return image;
}

class ReadingTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(0x20, false, 64));
        id = addController(linktest::endpoint(0x20, false, 64), controller, &kPatientAborts);
        controller->handle(kFunction, [this](sim::Controller &, const sim::Mpi3Request &, sim::Mpi3Response &out) {
            out.raw = response;
        });
        controller->forget();
    }

    // Sends the request packet of command 6 so that the controller holds its response for the tag.
    void startCommand(std::uint32_t capacity)
    {
        Bytes packet(16 + 20 + 1, 0);
        mctp_populateCmdReqHdr(linktest::kVendor, packet.data(), 1, kTag, kMpi3, 20, capacity);
        const Bytes image = requestImage();
        std::memcpy(packet.data() + 16, image.data(), image.size());
        Bytes answer(64);
        std::uint32_t length = 64;
        ASSERT_EQ(mctp_sendReqRecvImmediateRsp(id, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                               answer.data(), &length, 0),
                  0u);
    }

    std::uint32_t read(Bytes &out, std::uint32_t &length)
    {
        length = static_cast<std::uint32_t>(out.size());
        return mctp_readRspData(&record(id), out.data(), &length, kTag, &cmdStatus, 0);
    }

    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
    Bytes response;
    std::uint32_t cmdStatus = 0;
};

Bytes counting(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

TEST_F(ReadingTest, CommandDoneIsSentOnceMoreAfterAnAnswerItCannotTakeForAnAcknowledgement)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> answers; // the controller's first answers to command done
        std::uint32_t result;
        int sends;
    };
    const Case cases[] = {
        {"integrity byte wrong at the controller", {0xA1}, 0, 2},
        {"invalid parameter", {0xA2}, 0, 2},
        {"an unexpected payload id", {0x30}, 0, 2},
        {"two sends at most", {0xA1, 0xA1}, 0x10040013, 2},
        {"busy is not sent again", {0xA5}, 0x1004001A, 1},
    };
    for (const Case &c : cases) {
        response = counting(8);
        startCommand(8);
        controller->forget();
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            controller->answerPacket(static_cast<int>(1 + i), c.answers[i]);
        }
        EXPECT_EQ(mctp_issueCmdDone(id, kTag, 0), c.result) << c.what;
        EXPECT_EQ(controller->count(0x43), c.sends) << c.what;
        (void)mctp_issueCmdDone(id, kTag, 0); // the controller forgets what a scripted answer left
    }
}

TEST_F(ReadingTest, ResponseIsCollectedFromPacketsWithResumes)
{
    // 64-byte packets: 47 bytes in the first, the other 53 in a second one.
    response = counting(100);
    startCommand(100);
    Bytes out(100);
    std::uint32_t length = 0;
    ASSERT_EQ(read(out, length), 0u);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(out, response);
    EXPECT_EQ(controller->count(0x40), 2);
    EXPECT_EQ(controller->count(0x43), 1);
    const auto packets = controller->packets();
    EXPECT_EQ(packets[1].value, 1);
    EXPECT_EQ(packets[2].value, 2);
}

TEST_F(ReadingTest, APacketWhoseFirstByteIsDamagedIsRefused)
{
    // 0xFE damaged into 0x5B has its integrity flag clear: taken as such, the packet's integrity byte
    // would pass for one more byte of data.
    response = counting(100);
    startCommand(100);
    controller->corruptAnswer(1, 0, 0xA5);
    Bytes answer(64);
    auto length = static_cast<std::uint32_t>(answer.size());
    EXPECT_EQ(mctp_sendResumeRecvRsp(id, 1, answer.data(), &length, kTag, 0), 0x10040013u);
    Bytes out(100);
    ASSERT_EQ(read(out, length), 0u) << "the response is read whole afterwards";
    EXPECT_EQ(out, response);
}

TEST_F(ReadingTest, BytesBeyondTheResponseLengthAreLeftOut)
{
    // The second packet brings 53 bytes where only 13 remain of the 60 announced.
    response = counting(100);
    controller->overrideResponseLength(60);
    startCommand(100);
    Bytes out(100, 0xEE);
    std::uint32_t length = 0;
    ASSERT_EQ(read(out, length), 0u);
    EXPECT_EQ(length, 60u);
    Bytes expected = counting(60);
    expected.resize(100, 0xEE);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(controller->count(0x40), 2);
}

TEST_F(ReadingTest, ResponseIsCutToTheCapacity)
{
    response = counting(100);
    controller->sendBeyondCapacity(true);
    startCommand(40);
    Bytes out(40);
    std::uint32_t length = 0;
    ASSERT_EQ(read(out, length), 0u);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(out, Bytes(response.begin(), response.begin() + 40));
    EXPECT_EQ(controller->count(0x43), 1);
}

TEST_F(ReadingTest, RejectedCommandIsClosedAndNothingCopied)
{
    response = counting(10);
    controller->commandStatus(4);
    startCommand(10);
    Bytes out(10, 0xEE);
    std::uint32_t length = 0;
    EXPECT_EQ(read(out, length), 0x1004000Fu);
    EXPECT_EQ(cmdStatus, 0x1004000Fu);
    EXPECT_EQ(out, Bytes(10, 0xEE));
    EXPECT_EQ(controller->count(0x43), 1);
}

TEST_F(ReadingTest, HostileResponseLengths)
{
    struct Case {
        const char *what;
        Bytes data;
        std::uint32_t reportedLength; // 0: the true one
        int shortAnswerToPacket;      // the n-th packet from now is answered by a bare primitive, 0: none
        std::uint32_t result;
        std::uint32_t lengthWord; // after the read; a failed first packet leaves it alone
    };
    const std::uint32_t payload = 32 * 1024;
    const Case cases[] = {
        {"first packet shorter than a response header", counting(10), 0, 2, 0x10040006, 64},
        {"further packet shorter than its header", counting(60), 0, 3, 0x10040006, 47},
        {"length above the payload limit", counting(10), payload + 1, 0, 0x10040009, 64},
        {"length with no data: empty packets end the read", counting(4), 60, 0, 0x10040006, 4},
        {"no data at all is a valid response", {}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        response = c.data;
        if (c.reportedLength != 0) {
            controller->overrideResponseLength(c.reportedLength);
        }
        if (c.shortAnswerToPacket != 0) {
            // A primitive with the command's payload id: 7 bytes once the integrity byte is gone.
            controller->answerPacket(c.shortAnswerToPacket, 0x20);
        }
        startCommand(64);
        Bytes out(64);
        std::uint32_t length = 0;
        EXPECT_EQ(read(out, length), c.result) << c.what;
        EXPECT_EQ(length, c.lengthWord) << c.what;
    }
}

TEST_F(ReadingTest, ServiceErrorOnAResumeCallsForRecovery)
{
    response = counting(4);
    startCommand(4);
    controller->answerPacket(1, 0xA7);
    Bytes out(4);
    std::uint32_t length = 0;
    EXPECT_EQ(read(out, length), 0x10040019u);
    EXPECT_EQ(length, 4u) << "the length word is left alone after a failed first resume";
    // The recovery begins by resetting the controller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    bool reset = false;
    while (!reset && std::chrono::steady_clock::now() < deadline) {
        for (const auto &command : controller->commands()) {
            reset = reset || command.command == 127;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    EXPECT_TRUE(reset) << "a recovery started";
}

TEST_F(ReadingTest, AFailedFirstResumeIsLoggedBeforeItIsJudged)
{
    const linktest::LogCapture log;
    response = counting(4);
    startCommand(4);
    // A primitive no resume expects: neither passed on silently nor a service error.
    controller->answerPacket(1, 0xA5);
    Bytes out(4);
    std::uint32_t length = 0;
    EXPECT_EQ(read(out, length), 0x1004000Au);
    const std::string text = log.text();
    const auto failed = text.find("mctp_readRspData: RESUME status=0x1004000a");
    const auto judged = text.find("mctp_readRspData: First Resume Unexpected status=0x1004000a");
    ASSERT_NE(failed, std::string::npos);
    ASSERT_NE(judged, std::string::npos);
    EXPECT_LT(failed, judged);
}

TEST_F(ReadingTest, PolledAbortIsSentAgainUntilTheControllerConfirms)
{
    startCommand(4);
    for (int i = 1; i <= 3; ++i) {
        controller->answerPacket(i, 0x44);
    }
    EXPECT_EQ(mctp_issueAbort(id, kTag), 0u);
    EXPECT_EQ(controller->count(0x45), 4);
}

TEST_F(ReadingTest, AbortOfAnUnknownTagSucceedsAtOnce)
{
    EXPECT_EQ(mctp_issueAbort(id, kTag), 0u);
    EXPECT_EQ(controller->count(0x45), 1);
}

TEST_F(ReadingTest, AbortThatIsNeverConfirmedTimesOut)
{
    startCommand(4);
    controller->abortBehaviour(0, true);
    const auto start = vh8::clock::now();
    EXPECT_EQ(mctp_issueAbort(id, kTag), 0x10040027u);
    // Sent again each second (the poll interval) until the minute's time-out; library time, with
    // room for a loaded machine, where sleeps overrun.
    const auto took = vh8::clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds{60});
    EXPECT_LT(took, std::chrono::seconds{120});
    EXPECT_GE(controller->count(0x45), 2);
    EXPECT_LE(controller->count(0x45), 62) << "no faster than the poll interval";
}

TEST_F(ReadingTest, AbortDoneWithAFailureStatus)
{
    startCommand(4);
    controller->abortBehaviour(5);
    EXPECT_EQ(mctp_issueAbort(id, kTag), 0x10040026u);
}

TEST_F(ReadingTest, AbortOfANotificationCommandRemovesTheNodeItAdded)
{
    for (const bool confirmed : {true, false}) {
        controller->abortBehaviour(0, !confirmed);
        Bytes request(4, 0);
        std::uint8_t answer[4] = {};
        ASSERT_EQ(mctp_setEventNotify(id, 1, request.data(), answer, 0), 0u);
        EXPECT_EQ(mctp_issueAbort(id, 1), confirmed ? 0u : 0x10040027u);
        EXPECT_EQ(record(id).ctrlMCTPInfo.pCompletionList, nullptr) << confirmed;
    }
    EXPECT_EQ(controller->count(0x43), 0) << "the notification command gets no command done";
}

class NoticeReadingTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(0x30, true));
        id = addController(linktest::endpoint(0x30, true), controller, &kPatientAborts);
    }
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

TEST_F(NoticeReadingTest, AStaleCompletionNoticeDoesNotPassForTheAbortDone)
{
    std::uint8_t answer[17] = {};
    controller->holdResponse(-1);
    // The command is open at the controller, and its completion notice has already been recorded.
    Bytes packet(16 + 4 + 1, 0);
    mctp_populateCmdReqHdr(linktest::kVendor, packet.data(), 1, kTag, 7, 4, 4);
    std::uint32_t length = sizeof answer;
    ASSERT_EQ(
        mctp_sendReqRecvImmediateRsp(id, packet.data(), static_cast<std::uint32_t>(packet.size()), answer, &length, 0),
        0u);
    QX8_CTRL &ctrl = record(id);
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        const QX8_REQ_COMPLETION_NODE node{kTag, 0x41, 0, 1, nullptr};
        ASSERT_EQ(mctp_addReqCompletionAsyncMsgNode(&ctrl, &node), 0u);
    }
    EXPECT_EQ(mctp_issueAbort(id, kTag), 0u) << "waits for the real abort-done notice";
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        EXPECT_EQ(ctrl.ctrlMCTPInfo.pCompletionList->payloadId, 0x46);
        mctp_removeReqCompletionAsyncMsgNode(kTag, &ctrl);
    }
}

TEST_F(NoticeReadingTest, AnAbortThatMustPollSendsAgainInsteadOfWaiting)
{
    // Polling sends the abort a second time and learns that the tag is gone; a wait would have ended
    // on the abort-done notice after the first.
    struct Case {
        const char *what;
        std::uint8_t state;
        bool inCallback;
    };
    const Case cases[] = {
        {"discovery in progress", QX8_OOB_INT_CTRL_STATE_INTERMEDIATE, false},
        {"inside a driver callback", QX8_OOB_INT_CTRL_STATE_READY, true},
    };
    QX8_CTRL &ctrl = record(id);
    for (const Case &c : cases) {
        controller->forget();
        controller->holdResponse(-1);
        Bytes packet(16 + 4 + 1, 0);
        mctp_populateCmdReqHdr(linktest::kVendor, packet.data(), 1, kTag, 7, 4, 4);
        std::uint8_t answer[17] = {};
        std::uint32_t length = sizeof answer;
        ASSERT_EQ(mctp_sendReqRecvImmediateRsp(id, packet.data(), static_cast<std::uint32_t>(packet.size()), answer,
                                               &length, 0),
                  0u);
        {
            const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
            const QX8_REQ_COMPLETION_NODE node{kTag, 0, 0, 0, nullptr};
            ASSERT_EQ(mctp_addReqCompletionAsyncMsgNode(&ctrl, &node), 0u);
            ctrl.ctrlMCTPInfo.oobCtrlState = c.state;
        }
        {
            std::optional<vh8::link::CallbackScope> callback;
            if (c.inCallback) {
                callback.emplace();
            }
            EXPECT_EQ(mctp_issueAbort(id, kTag), 0u) << c.what;
        }
        EXPECT_EQ(controller->count(0x45), 2) << c.what;
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        mctp_removeReqCompletionAsyncMsgNode(kTag, &ctrl);
        ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_READY;
    }
}

} // namespace
