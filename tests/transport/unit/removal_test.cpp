// The removal of a controller whose record is still in use by a thread that runs no command.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/state/outstanding.h"
#include "core/support/clock.h"
#include "events/reg_lock.h"
#include "tests/support/harness.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/binding.h"
#include "transport/link/packets.h"
#include "transport/supervision/discovery.h"
#include "vornhold8/events.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using linktest::LinkTest;
using namespace std::chrono_literals;

constexpr std::uint32_t kPciId = 0x70;

// A library-event registration whose callback stops the removal at its state-change event, after
// the record is marked removed and before the removal's wait begins, until the test opens the gate.
std::promise<void> gStopped;
std::promise<void> gGate;
std::atomic<bool> gStopNext{false};
std::vector<std::uint8_t> gLists[4];
// The callback also counts removed events and, for `gTakeUp`, looks the record up on its event.
std::atomic<int> gRemovedEvents{0};
std::uint32_t gTakeUp = QX8_INVALID_CTRL_ID;
std::optional<vh8::ControllerRef> gTakenUp;

std::uint32_t stopRemoval(aenCallBackDetail)
{
    std::uint16_t code = 0;
    std::memcpy(&code, gLists[0].data() + sizeof(QX8_ARRAY_HEADER) + offsetof(qxEventInfo, eventCode), sizeof code);
    if (code == QX8_EVT_CTRL_STATE_CHANGE && gStopNext.exchange(false)) {
        gStopped.set_value();
        gGate.get_future().wait();
    }
    if (code == QX8_EVT_CTRL_REMOVED) {
        ++gRemovedEvents;
        if (gTakeUp != QX8_INVALID_CTRL_ID) {
            // As an unsolicited message might, between the event and the record's release.
            gTakenUp.emplace(vh8::ControllerRef::find(gTakeUp));
        }
    }
    return 0;
}

std::uint32_t registerStopper()
{
    for (std::vector<std::uint8_t> &list : gLists) {
        list.assign(512, 0);
    }
    return vh8test::registerAens(QX8_EVENT_TYPE_LIBRARY, stopRemoval,
                                 vh8test::aenLists(gLists[0], gLists[1], gLists[2], gLists[3]))
        .status;
}

// Removes the endpoint and returns once the removal has stopped at its state-change event.
std::future<std::uint32_t> removeAndStop()
{
    gStopped = {};
    gGate = {};
    EXPECT_EQ(registerStopper(), 0u);
    gStopNext = true;
    sim::removeEndpoint(kPciId);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    gStopped.get_future().wait();
    return removal;
}

TEST_F(LinkTest, ARecordInUseIsNotFreedByItsRemoval)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    // A look-up holds the record, as an unsolicited message or a recovery does, without raising the
    // outstanding-command count. Held past the removal's whole wait, the record is left dead.
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    sim::removeEndpoint(kPciId);
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u) << "still in use";
    EXPECT_FALSE(vh8::ControllerRef::find(id)) << "a dead record is no longer found by its id";
    EXPECT_EQ(held->get()->ctrlMCTPInfo.oobCtrlState, QX8_OOB_INT_CTRL_STATE_REMOVED);
    held.reset();
    cleanupStaleCtrlEntries();
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "freed by a later pass";
}

TEST_F(LinkTest, ARecordLetGoDuringItsRemovalIsFreedInTheSamePass)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    auto removal = removeAndStop();
    EXPECT_EQ(held->get()->ctrlMCTPInfo.oobCtrlState, QX8_OOB_INT_CTRL_STATE_REMOVED);
    held.reset();
    gGate.set_value();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "freed in the same pass";
}

TEST_F(LinkTest, ARecordTakenUpAgainAfterItsRemovedEventIsLeftDeadWithoutASecondEvent)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    gRemovedEvents = 0;
    gTakeUp = id;
    ASSERT_EQ(registerStopper(), 0u);
    sim::removeEndpoint(kPciId);
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    gTakeUp = QX8_INVALID_CTRL_ID;
    ASSERT_TRUE(gTakenUp && *gTakenUp);
    EXPECT_EQ(gRemovedEvents, 1);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u) << "in use again: left dead for a later pass";
    EXPECT_FALSE(vh8::ControllerRef::find(id));
    gTakenUp.reset();
    cleanupStaleCtrlEntries();
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u);
    EXPECT_EQ(gRemovedEvents, 1) << "no second event";
}

TEST_F(LinkTest, ShutDownEndsTheWaitForARemovedRecordToDrain)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    auto removal = removeAndStop();
    // Shut-down begins before the wait: the removal gives up at once instead of after its 50 seconds.
    vh8::link::beginClosing();
    const vh8::clock::Duration released = vh8::clock::now();
    gGate.set_value();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_LT(vh8::clock::now() - released, 45s) << "library time";
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u) << "left behind as a dead record";
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u);
    held.reset();
}

TEST_F(LinkTest, EveryStepRefusesAHeldRecordThatWasMarkedDead)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    auto removal = removeAndStop();
    vh8::link::beginClosing();
    gGate.set_value();
    ASSERT_EQ(removal.get(), 0u);
    controller->forget();
    const linktest::LogCapture log;
    // The engine hands its hold down; each step must still refuse the record as a look-up by id does.
    const vh8::link::Link link{held->get(), id};
    std::vector<std::uint8_t> primitive = linktest::withPec({0xFE, 0x1F, 0x0A, 0x43, 0, 0, 5});
    std::vector<std::uint8_t> answer(64);
    const std::pair<const char *, std::function<std::uint32_t()>> steps[] = {
        {"transmit, held", [&] { return vh8::link::transmit(link, primitive.data(), 8, nullptr, nullptr, 0); }},
        {"transmit, by id", [&] { return transp_sendReqRecvRsp(id, primitive.data(), 8, nullptr, nullptr, 0); }},
        {"immediate",
         [&] {
             std::uint32_t length = 64;
             return vh8::link::sendImmediate(link, primitive.data(), 8, answer.data(), &length, 0);
         }},
        {"resume",
         [&] {
             std::uint32_t length = 64;
             return vh8::link::sendResume(link, 1, answer.data(), &length, 5, 0);
         }},
        {"primitive", [&] { return vh8::link::sendPrimitive(link, primitive.data(), 7, 0); }},
        {"command done", [&] { return vh8::link::issueCmdDone(link, 5, 0); }},
    };
    for (const auto &[name, step] : steps) {
        EXPECT_EQ(step(), QX8_ERR_INVALID_CTRL) << name;
    }
    // Refused for the id, with each step's own text, before the record's other fields are read.
    EXPECT_EQ(log.lines("transp_sendReqRecvRsp: Error: Invalid ctrlId").size(), 3u);
    EXPECT_EQ(log.lines("mctp_sendResumeRecvRsp: Exit, Invalid Controller ctrlID").size(), 1u);
    EXPECT_EQ(log.lines("mctp_sendVdmNcmdReqRecvRsp: Invalid ctrlID passed").size(), 1u);
    EXPECT_EQ(log.lines("mctp_issueCmdDone: Invalid controller ctrlID").size(), 1u);
    EXPECT_TRUE(log.lines("Invalid PCIID").empty());
    EXPECT_TRUE(controller->packets().empty()) << "nothing reaches a dead record's controller";
    held.reset();
}

} // namespace
