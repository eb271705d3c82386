// The removal of a controller whose record is still in use by a thread that runs no command.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "core/state/outstanding.h"
#include "core/support/clock.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/binding.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using namespace std::chrono_literals;

constexpr std::uint32_t kPciId = 0x70;

// Until discovery has marked the controller removed and begun to wait for its work.
void waitUntilRemoved(QX8_CTRL &ctrl)
{
    for (;;) {
        {
            const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
            if (ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED) {
                return;
            }
        }
        std::this_thread::yield();
    }
}

TEST_F(LinkTest, ARecordInUseIsNotFreedByItsRemoval)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    // A look-up holds the record, as an unsolicited message or a recovery does, without raising the
    // outstanding-command count.
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    sim::removeEndpoint(kPciId);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    waitUntilRemoved(*held->get());
    // The removal gives a busy record 50 seconds of library time; a fifth of that is long enough.
    EXPECT_EQ(removal.wait_for(vh8::clock::realInterval(10s)), std::future_status::timeout)
        << "the removal waits for the record's user";
    held.reset();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "freed in the same pass";
}

TEST_F(LinkTest, ShutDownEndsTheWaitForARemovedRecordToDrain)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    sim::removeEndpoint(kPciId);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    waitUntilRemoved(*held->get());
    ASSERT_EQ(removal.wait_for(vh8::clock::realInterval(1s)), std::future_status::timeout);
    // Shut-down begins: the removal gives up waiting at once instead of after its 50 seconds.
    vh8::link::beginClosing();
    EXPECT_EQ(removal.wait_for(vh8::clock::realInterval(20s)), std::future_status::ready);
    held.reset();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u) << "left behind as a dead record";
}

TEST_F(LinkTest, EveryStepRefusesAHeldRecordThatWasMarkedDead)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(kPciId));
    const std::uint32_t id = addController(linktest::endpoint(kPciId), controller);
    std::optional<vh8::ControllerRef> held{vh8::ControllerRef::find(id)};
    ASSERT_TRUE(*held);
    sim::removeEndpoint(kPciId);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    waitUntilRemoved(*held->get());
    vh8::link::beginClosing();
    ASSERT_EQ(removal.wait_for(vh8::clock::realInterval(20s)), std::future_status::ready);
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
