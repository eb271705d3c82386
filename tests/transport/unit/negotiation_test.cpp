// Negotiation of a controller's message parameters with the controller and the driver, for the
// sizes a controller may report that the engine cannot use as they stand.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "core/state/outstanding.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/exchange.h"
#include "transport/supervision/endpoints.h"
#include "transport/supervision/recovery.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPciId = 0x60;
constexpr std::uint8_t kSetEventNotify = 7; // takes any request data, answers four bytes

class NegotiationTest : public LinkTest
{
protected:
    // A controller set up by discovery, then asked to negotiate again reporting `reported`.
    std::uint32_t renegotiate(std::uint32_t pciID, const sim::Params &reported)
    {
        controller = std::make_shared<sim::Controller>(linktest::endpoint(pciID));
        id = addController(linktest::endpoint(pciID), controller);
        controller->setParams(reported);
        QX8_MCTP_CTRL_NODE node{};
        EXPECT_TRUE(vh8::supervision::copyEndpoint(pciID, node));
        return negotiateVDMParams(&record(id), &node);
    }
    KELD_VDM_PARAMS stored()
    {
        QX8_CTRL &ctrl = record(id);
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        return ctrl.ctrlMCTPInfo.keldVdmParams;
    }
    std::shared_ptr<sim::Controller> controller;
    std::uint32_t id = 0;
};

TEST_F(NegotiationTest, SizesBelowTheSmallestPacketOrHeaderAreRaisedOrRefused)
{
    struct Case {
        const char *what;
        std::uint32_t payloadSize;
        std::uint16_t msgSize;
        std::uint32_t result;
        std::uint32_t storedPayload; // what the controller record holds afterwards
        std::uint16_t storedMsg;
    };
    const Case cases[] = {
        {"a 16-byte packet cannot carry header and integrity byte: 17", 4096, 16, 0, 4096, 17},
        {"payload below the smallest header: refused, parameters kept", 17, 1024, 0x10040006, 32768, 1024},
        {"payload of the smallest header", 18, 1024, 0, 18, 1024},
    };
    std::uint32_t pciID = kPciId;
    for (const Case &c : cases) {
        sim::Params reported;
        reported.maxVdmPayloadSize = c.payloadSize;
        reported.maxVdmMsgSize = c.msgSize;
        // The driver carries what it is told; the controller is asked for that size.
        EXPECT_EQ(renegotiate(++pciID, reported), c.result) << c.what;
        EXPECT_EQ(stored().MaxVdmPayloadSize, c.storedPayload) << c.what;
        EXPECT_EQ(stored().MaxVdmMsgSize, c.storedMsg) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(sim::lastSetParams(pciID).maxMctpMsgSizeInBytes, c.storedMsg) << c.what;
            EXPECT_EQ(controller->negotiated().maxVdmMsgSize, c.storedMsg) << c.what;
        }
        // Commands go on working with the stored sizes, through driver and controller alike.
        sim::clearSent();
        std::uint8_t answer[4] = {};
        std::uint32_t length = sizeof answer;
        const Bytes request(10, 0x5A);
        EXPECT_EQ(mctp_sendVdmCmdReqRecvRsp(id, kSetEventNotify, 9, request.data(),
                                            static_cast<std::uint32_t>(request.size()), answer, &length, 0, 3, 0),
                  0u)
            << c.what;
        EXPECT_EQ(controller->commands().back().data, request) << c.what;
        for (const auto &sent : sim::sent()) {
            EXPECT_LE(sent.bytes.size(), c.storedMsg) << c.what;
        }
    }
}

} // namespace

TEST_F(NegotiationTest, AControllerNegotiatedToSmallPacketsRecoversAfterItsReset)
{
    // The reset makes the controller forget the sizes it agreed; its answers to the renegotiation
    // come in the sizes it takes before negotiation, which do not fit 17-byte packets.
    sim::Params reported;
    reported.maxVdmMsgSize = 16;
    controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    id = addController(linktest::endpoint(kPciId), controller, &reported);
    ASSERT_EQ(stored().MaxVdmMsgSize, 17u);
    controller->forget();
    controller->answerPacket(1, 0xA3); // a message error sends the controller to recovery
    std::uint8_t answer[4] = {};
    std::uint32_t length = sizeof answer;
    const Bytes request(4, 1);
    EXPECT_EQ(mctp_sendVdmCmdReqRecvRsp(id, kSetEventNotify, 9, request.data(), 4, answer, &length, 0, 3, 0),
              0x10040018u);
    auto recovered = [&] {
        QX8_CTRL &ctrl = record(id);
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        return ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_READY &&
               ctrl.ctrlMCTPInfo.recoveryThreadInProg == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!recovered() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    EXPECT_TRUE(recovered());
    int resets = 0;
    for (const auto &command : controller->commands()) {
        resets += command.command == 127 ? 1 : 0;
    }
    EXPECT_EQ(resets, 1) << "the first pass recovers it";
    EXPECT_EQ(stored().MaxVdmMsgSize, 17u);
    EXPECT_EQ(controller->negotiated().maxVdmMsgSize, 17u);
}

TEST_F(NegotiationTest, AFailedRenegotiationAfterTheResetKeepsTheAgreedParameters)
{
    controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId, true));
    id = addController(linktest::endpoint(kPciId, true), controller);
    const KELD_VDM_PARAMS agreed = stored();
    ASSERT_EQ(agreed.DefCmdToS, 30u);
    ASSERT_EQ(agreed.MaxOutstandingCmds, 8u);
    ASSERT_NE(agreed.VdmConfiguration & kVdmConfigAsyncCmdRspNotify, 0u);
    // After its reset the controller reports a payload limit below the smallest header: the pass
    // fails in negotiation, and the record must go on holding what was agreed before.
    sim::Params refusing;
    refusing.maxVdmPayloadSize = 17;
    controller->setParams(refusing);
    controller->forget();
    EXPECT_EQ(recoverCtrl(&record(id)), 0x10040006u);
    ASSERT_GE(controller->commands().size(), 2u);
    EXPECT_EQ(controller->commands()[0].command, 127u);
    EXPECT_EQ(controller->commands()[1].command, 3u);
    const KELD_VDM_PARAMS kept = stored();
    EXPECT_EQ(std::memcmp(&kept, &agreed, sizeof agreed), 0);
    EXPECT_EQ(kept.DefCmdToS, 30u);
    EXPECT_EQ(kept.abortTimeout, 5u);
    EXPECT_EQ(kept.MaxVdmMsgSize, 1024u);
}

TEST_F(LinkTest, BeforeNegotiationAControllerIsSpokenToInPayloadsOf4096BytesAndPacketsOf64)
{
    // Discovery's first send, the reset, waits in the stand-in: the controller has not negotiated yet.
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    sim::addEndpoint(linktest::endpoint(kPciId), controller);
    sim::holdSend(1);
    auto discovery = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    sim::waitHeld();
    std::uint32_t id = QX8_INVALID_CTRL_ID;
    {
        const vh8::ControllerRef ctrl = vh8::ControllerRef::findByPciId(kPciId);
        ASSERT_TRUE(ctrl);
        id = ctrl->m_id;
    }
    auto send = [&](const Bytes &request, std::uint32_t capacity) {
        Bytes answer(capacity);
        std::uint32_t length = capacity;
        return mctp_sendVdmCmdReqRecvRsp(id, kSetEventNotify, 9, request.data(),
                                         static_cast<std::uint32_t>(request.size()), answer.data(), &length, 0, 3, 0);
    };
    sim::clearSent();
    EXPECT_EQ(send(Bytes(4097, 1), 4), 0x10040009u);
    EXPECT_EQ(send(Bytes(4, 1), 4097), 0x10040009u);
    EXPECT_TRUE(sim::sent().empty()) << "refused before anything is sent";
    const Bytes largest(4096, 0x5A);
    // Nothing here may end the test early: the held reset must be released for discovery to end.
    EXPECT_EQ(send(largest, 4), 0u);
    const auto commands = controller->commands();
    EXPECT_TRUE(!commands.empty() && commands.back().data == largest);
    EXPECT_FALSE(sim::sent().empty());
    for (const auto &sent : sim::sent()) {
        EXPECT_LE(sent.bytes.size(), 64u);
    }
    sim::release();
    EXPECT_EQ(discovery.get(), 0u);
}
