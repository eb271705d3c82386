// Unsolicited messages, the state gate and the control commands.
#include <cstring>

#include "core/state/outstanding.h"
#include "core/support/os.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using linktest::withPec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPciId = 0x40;
constexpr std::uint8_t kTag = 0x21;

// Bytes 0-6 of a message from the controller, with or without its integrity byte.
Bytes message(std::uint8_t payloadId, std::uint8_t tag = kTag, std::uint8_t byte7 = 0, bool withByte7 = false)
{
    Bytes bytes{0xFE, 0x1F, 0x0A, payloadId, 0, 0, tag};
    if (withByte7) {
        bytes.push_back(byte7);
    }
    return withPec(bytes);
}

class ControlTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
        id = addController(linktest::endpoint(kPciId), controller);
        QX8_CTRL &ctrl = record(id);
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        const QX8_REQ_COMPLETION_NODE node{kTag, 0, 0, 0, nullptr};
        ASSERT_EQ(mctp_addReqCompletionAsyncMsgNode(&ctrl, &node), 0u);
    }
    QX8_REQ_COMPLETION_NODE node()
    {
        QX8_CTRL &ctrl = record(id);
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        QX8_REQ_COMPLETION_NODE *found = nullptr;
        (void)mctp_getReqCompletionAsyncMsgNode(kTag, &ctrl, &found);
        return found != nullptr ? *found : QX8_REQ_COMPLETION_NODE{};
    }
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

TEST_F(ControlTest, UnsolicitedMessagesAndTheirAnswers)
{
    struct Case {
        const char *what;
        std::uint32_t pciID;
        Bytes message;
        std::uint32_t room;
        std::uint8_t code;
        Bytes answer; // empty: nothing written
        std::uint8_t received;
    };
    Bytes badPec = message(0x41);
    badPec.back() ^= 1;
    const Bytes okay = withPec({0xFE, 0x1F, 0x0A, 0x44, 0, 0, kTag});
    const Case cases[] = {
        {"completion notice", kPciId, message(0x41), 64, 0, okay, 1},
        {"unknown endpoint", 0x99, message(0x41), 64, 2, {}, 0},
        {"wrong integrity byte: 0xA1, node untouched", kPciId, badPec, 64, 0,
         Bytes{0xFE, 0x1F, 0x0A, 0xA1, 0, 0, kTag, 0, linktest::crc8({0xFE, 0x1F, 0x0A, 0xA1, 0, 0, kTag, 0})}, 0},
        {"unexpected payload id", kPciId, message(0x40), 64, 0, withPec({0xFE, 0x1F, 0x0A, 0xA2, 0, 0, kTag}), 0},
        {"answer room of 7 bytes", kPciId, message(0x41), 7, 1, {}, 1},
        {"6 bytes once the integrity byte is gone", kPciId, withPec({0xFE, 0x1F, 0x0A, 0x41, 0, 0}), 64, 1, {}, 0},
        {"longer than a packet", kPciId, Bytes(1025, 0xFE), 64, 1, {}, 0},
    };
    for (const Case &c : cases) {
        {
            QX8_CTRL &ctrl = record(id);
            const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
            ctrl.ctrlMCTPInfo.pCompletionList->received = 0;
        }
        const auto result = sim::deliverAsync(c.pciID, c.message, c.room);
        EXPECT_EQ(result.code, c.code) << c.what;
        if (c.answer.empty()) {
            EXPECT_EQ(result.answer, Bytes(c.room, 0)) << c.what;
        } else {
            EXPECT_EQ(result.answer, c.answer) << c.what;
        }
        EXPECT_EQ(node().received, c.received) << c.what;
    }
}

TEST_F(ControlTest, AbortDoneNoticeCarriesItsStatus)
{
    const auto result = sim::deliverAsync(kPciId, message(0x46, kTag, 5, true));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(node().payloadId, 0x46);
    EXPECT_EQ(node().abortStatus, 5);
    // Without its status byte the notice reads it as 0.
    EXPECT_EQ(sim::deliverAsync(kPciId, message(0x46)).code, 0);
    EXPECT_EQ(node().payloadId, 0x46);
    EXPECT_EQ(node().abortStatus, 0);
}

TEST_F(ControlTest, EventNoticeIsRecorded)
{
    const Bytes notice = withPec({0xFE, 0x1F, 0x0A, 0x42, 0, 0, 0x33, 1, 7, 0});
    EXPECT_EQ(sim::deliverAsync(kPciId, notice).code, 0);
    const QX8_ASYNC_EVENT_INFO &event = record(id).ctrlMCTPInfo.asyncEvent;
    EXPECT_EQ(event.pending, 1);
    EXPECT_EQ(event.tag, 0x33);
    EXPECT_EQ(event.numPendingEvents, 7);
    EXPECT_EQ(event.flag, 1);
    EXPECT_EQ(event.pciID, kPciId);
    // A notice cut after its tag: the missing fields read as 0.
    EXPECT_EQ(sim::deliverAsync(kPciId, message(0x42, 0x34)).code, 0);
    EXPECT_EQ(event.tag, 0x34);
    EXPECT_EQ(event.numPendingEvents, 0);
    EXPECT_EQ(event.flag, 0);
}

TEST_F(ControlTest, StateGate)
{
    struct Case {
        std::uint8_t state;
        std::uint8_t recovery;
        std::uint8_t payloadId;
        std::uint8_t command;
        std::uint32_t result;
    };
    const Case cases[] = {
        {QX8_OOB_INT_CTRL_STATE_BUSY, 0, 0x20, 6, 0x1004002C},
        {QX8_OOB_INT_CTRL_STATE_BUSY, 1, 0x20, 6, 0},
        {QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, 0, 0x20, 8, 0x1004002C},
        {QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, 0, 0x40, 0, 0},
        {QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE, 0, 0x20, 127, 0},
        {QX8_OOB_INT_CTRL_STATE_INTERMEDIATE, 0, 0x20, 6, 0},
        {QX8_OOB_INT_CTRL_STATE_REMOVED, 1, 0x20, 1, 0x10000003},
    };
    QX8_CTRL &ctrl = record(id);
    for (const Case &c : cases) {
        ctrl.ctrlMCTPInfo.oobCtrlState = c.state;
        ctrl.ctrlMCTPInfo.recoveryThreadInProg = c.recovery;
        const std::uint8_t packet[8] = {0xFE, 0x1F, 0x0A, c.payloadId,
                                        1,    0,    3,    static_cast<std::uint8_t>(0x80 | c.command)};
        EXPECT_EQ(checkControllerState(&ctrl, packet), c.result)
            << int{c.state} << " " << int{c.recovery} << " " << int{c.command};
    }
    ctrl.ctrlMCTPInfo.recoveryThreadInProg = 0;
    ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_READY;
}

TEST_F(ControlTest, ControllerIdAndEventList)
{
    std::uint8_t uuid[16];
    std::memcpy(uuid, "0123456789ABCDEF", 16);
    controller->setUuid(uuid);
    std::uint8_t answer[28] = {};
    ASSERT_EQ(mctp_getControllerID(id, answer), 0u);
    EXPECT_EQ(answer[2] | answer[3] << 8, linktest::kDevice);
    EXPECT_EQ(0, std::memcmp(answer + 12, uuid, 16));

    controller->addEvent(Bytes(32, 0x5A));
    const std::uint8_t request[2] = {10, 0};
    Bytes list(20 + 10 * 32);
    ASSERT_EQ(mctp_getEventList(id, request, list.data(), static_cast<std::uint32_t>(list.size()), 0), 0u);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[20], 0x5A);
    EXPECT_EQ(controller->commands().back().capacity, 340u);
    EXPECT_EQ(mctp_getControllerID(id + 7, answer), 0x10000003u);
}

} // namespace
