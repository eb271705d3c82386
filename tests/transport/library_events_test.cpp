// The library events an application registered for sees while controllers come, go and recover:
// each state change with both states as reported, and the one "discovered" event for controllers
// that came while nobody listened.
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "tests/support/harness.h"
#include "vornhold8/events.h"

using namespace vh8test;
using namespace std::chrono_literals;

namespace
{

// Reported states.
constexpr std::uint32_t kReady = 0;
constexpr std::uint32_t kBusy = 1;
constexpr std::uint32_t kUnresponsive = 2; // also what an intermediate state reports
constexpr std::uint32_t kRemoved = 3;

struct Seen {
    std::uint32_t code;
    std::uint32_t ctrlId;
    std::uint32_t previous;
    std::uint32_t current;
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "{" << s.code << ", " << s.ctrlId << ", " << s.previous << ", " << s.current << "}";
}

std::mutex gSeenMutex;
std::vector<Seen> gSeen;
std::vector<std::uint8_t> gInfo(8 + 24 * 4);
std::vector<std::uint8_t> gDesc(256);
std::vector<std::uint8_t> gDetail(256);
std::vector<std::uint8_t> gFormat(256);

std::uint32_t record(aenCallBackDetail)
{
    Seen seen{};
    std::uint16_t code = 0;
    std::memcpy(&code, gInfo.data() + 8 + 12, sizeof code);
    seen.code = code;
    if (code != QX8_EVT_CTRLS_DISCOVERED) {
        std::memcpy(&seen.ctrlId, gDetail.data() + 16, 4);
    }
    if (code == QX8_EVT_CTRL_STATE_CHANGE) {
        seen.previous = gDetail[20];
        seen.current = gDetail[21];
    }
    const std::lock_guard lock{gSeenMutex};
    gSeen.push_back(seen);
    return 0;
}

std::vector<Seen> seen()
{
    const std::lock_guard lock{gSeenMutex};
    return gSeen;
}

std::uint32_t registerForLibraryEvents()
{
    return registerAens(QX8_EVENT_TYPE_LIBRARY, record, aenLists(gInfo, gDesc, gDetail, gFormat)).status;
}

sim::Endpoint endpoint(std::uint32_t pciID)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    return e;
}

std::shared_ptr<sim::Controller> plug(std::uint32_t pciID)
{
    auto controller = std::make_shared<sim::Controller>(endpoint(pciID));
    sim::addEndpoint(endpoint(pciID), controller);
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    return controller;
}

// Waits until the events seen are `expected`, then a little longer for any that should not come.
bool seenExactly(const std::vector<Seen> &expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen().size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);
    return seen() == expected;
}

class LibraryEvents : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
        const std::lock_guard lock{gSeenMutex};
        gSeen.clear();
    }
};

} // namespace

TEST_F(LibraryEvents, DiscoveryAndRecoveryPostEveryStateChangeAsReported)
{
    ASSERT_EQ(registerForLibraryEvents(), 0u);
    struct Case {
        const char *what;
        std::function<void()> run;
        std::vector<Seen> expected;
    };
    std::shared_ptr<sim::Controller> first;
    std::shared_ptr<sim::Controller> second;
    const Case cases[] = {
        {"a new controller is announced with its id", [&] { first = plug(0x100); }, {{1, 0, 0, 0}}},
        {"a message error: busy, then ready after the first pass",
         [&] {
             first->answerPacket(1, 0xA3);
             std::uint16_t count = 0;
             Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 1, 0};
             command.attach(0, count, QX8_DATA_FLAG_OUT);
             (void)command.run();
         },
         {{3, 0, kReady, kBusy}, {3, 0, kBusy, kReady}}},
        {"removal: ready to removed, then removed",
         [&] {
             sim::removeEndpoint(0x100);
             EXPECT_EQ(sim::publishEndpoints(), 0u);
         },
         {{3, 0, kReady, kRemoved}, {2, 0, 0, 0}}},
        {"a failed set-up: intermediate kept without event in stage 1, unresponsive in stage 2",
         [&] {
             sim::scriptParamsSet(4); // every driver parameter update times out: negotiation fails
             second = plug(0x200);
         },
         {{1, 0, 0, 0}, {3, 0, kUnresponsive, kUnresponsive}}}, // the empty list let ids start again
        {"the recovery succeeds at last", [&] { sim::scriptParamsSet(0); }, {{3, 0, kUnresponsive, kReady}}},
    };
    for (const Case &c : cases) {
        {
            const std::lock_guard lock{gSeenMutex};
            gSeen.clear();
        }
        c.run();
        EXPECT_TRUE(seenExactly(c.expected)) << c.what << ": " << ::testing::PrintToString(seen());
    }
}

TEST_F(LibraryEvents, ControllersFoundWhileNobodyListenedAreAnnouncedOnceOnRegistration)
{
    plug(0x100);
    plug(0x200);
    EXPECT_TRUE(seen().empty());
    ASSERT_EQ(registerForLibraryEvents(), 0u);
    EXPECT_TRUE(seenExactly({{QX8_EVT_CTRLS_DISCOVERED, 0, 0, 0}}));
}
