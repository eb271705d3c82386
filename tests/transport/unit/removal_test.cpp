// The removal of a controller whose record is still in use by a thread that runs no command.
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/state/outstanding.h"
#include "core/support/clock.h"
#include "tests/transport/unit/link_fixture.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using namespace std::chrono_literals;

constexpr std::uint32_t kPciId = 0x70;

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
    while ([&] {
        const vh8::ScopedLock lock{(*held)->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        return (*held)->ctrlMCTPInfo.oobCtrlState != QX8_OOB_INT_CTRL_STATE_REMOVED;
    }()) {
        std::this_thread::yield();
    }
    // The removal gives a busy record 50 seconds of library time; a fifth of that is long enough.
    EXPECT_EQ(removal.wait_for(vh8::clock::realInterval(10s)), std::future_status::timeout)
        << "the removal waits for the record's user";
    held.reset();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "freed in the same pass";
}

} // namespace
