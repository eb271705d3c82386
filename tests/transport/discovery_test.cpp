// Discovery, hot removal, parameter negotiation and recovery, seen as an application sees them:
// endpoints come and go in the stand-in, and the controller list, the out-of-band parameters and
// the command entry tell what the library made of them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/ctrl.h"
#include "sim/controller.h"
#include "tests/support/bytes.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/harness.h"

using namespace vh8test;
using namespace std::chrono_literals;

namespace
{

constexpr std::uint32_t kReportedReady = 0;
constexpr std::uint32_t kReportedUnresponsive = 2;
constexpr std::uint8_t kUsable = 3;
constexpr std::uint16_t kConditionReady = 4;

sim::Endpoint endpoint(std::uint32_t pciID, std::uint16_t vendor = kVendor, std::uint16_t device = kDevice)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = vendor;
    e.deviceID = device;
    e.subsystemVendorID = 0x1111;
    e.subsystemID = 0x2222;
    return e;
}

void plug(const sim::Endpoint &e)
{
    sim::addEndpoint(e, std::make_shared<sim::Controller>(e));
}

struct Listed {
    std::uint32_t id;
    std::uint8_t state;
    std::uint16_t condition;
};

struct ControllerList {
    std::uint32_t status;
    std::uint16_t available;
    std::vector<Listed> entries;
};

ControllerList listControllers(std::uint32_t room = 8)
{
    std::vector<std::uint8_t> bytes(8 + 32 * room, 0xEE);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), QX8_DATA_FLAG_OUT);
    ControllerList list{command.run(), 0, {}};
    std::memcpy(&list.available, bytes.data() + 2, 2);
    std::uint16_t number = 0;
    std::memcpy(&number, bytes.data() + 4, 2);
    for (std::uint16_t i = 0; i < number; ++i) {
        const std::uint8_t *entry = bytes.data() + 8 + 32 * i;
        Listed listed{std::uint32_t{entry[4]} | (std::uint32_t{entry[5]} << 8) | (std::uint32_t{entry[6]} << 16),
                      entry[8], 0};
        std::memcpy(&listed.condition, entry + 10, 2);
        list.entries.push_back(listed);
    }
    return list;
}

std::vector<std::uint32_t> listedIds()
{
    std::vector<std::uint32_t> ids;
    for (const Listed &l : listControllers().entries) {
        ids.push_back(l.id);
    }
    return ids;
}

struct OobView {
    std::uint32_t status;
    QX8_GET_OOB_PARAMS params;
};

OobView oobParams(std::uint32_t ctrlId)
{
    std::vector<std::uint8_t> devices(8 + 16 * 4);
    OobView view{0, {}};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, ctrlId};
    command.attach(0, devices.data(), static_cast<std::uint32_t>(devices.size()), QX8_DATA_FLAG_OUT);
    command.attach(1, view.params, QX8_DATA_FLAG_OUT);
    view.status = command.run();
    return view;
}

// A controller command that only the entry's checks answer here: the state gate's verdict.
std::uint32_t gateOf(std::uint32_t ctrlId)
{
    std::uint16_t count = 0;
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 1, ctrlId};
    command.attach(0, count, QX8_DATA_FLAG_OUT);
    return command.run();
}

class Discovery : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
    }
};

} // namespace

TEST_F(Discovery, NewEndpointsGetConsecutiveIdsAndAreListedReady)
{
    plug(endpoint(0x100));
    plug(endpoint(0x200));
    plug(endpoint(0x300));
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    EXPECT_EQ(sim::acceptedFlags(), (std::vector<std::uint8_t>{1, 1, 1}));
    const ControllerList list = listControllers();
    ASSERT_EQ(list.status, 0u);
    EXPECT_EQ(list.available, 3u);
    ASSERT_EQ(list.entries.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.entries[i].id, i);
        EXPECT_EQ(list.entries[i].state, kUsable);
        EXPECT_EQ(list.entries[i].condition, kConditionReady);
    }
    const OobView second = oobParams(1);
    ASSERT_EQ(second.status, 0u);
    EXPECT_EQ(second.params.pciID, 0x200u);
    EXPECT_EQ(second.params.ctrlOobState, kReportedReady);
    EXPECT_EQ(gateOf(1), 0u) << "a ready controller takes controller commands";
}

TEST_F(Discovery, EndpointsAreMatchedAgainstTheDeviceIdList)
{
    QX8_PCIE_DEVICE_ID strict = deviceId(kVendor, 0x00D2);
    strict.subSystemInfoValid = 1;
    strict.subsystemVendorID = 0x1111;
    strict.subsystemID = 0x2222;
    ASSERT_EQ(setOobParams({deviceId(), strict}), 0u);

    struct Case {
        sim::Endpoint endpoint;
        std::uint8_t accepted;
    };
    sim::Endpoint otherSubsystem = endpoint(0x40, kVendor, 0x00D2);
    otherSubsystem.subsystemID = 0x3333;
    sim::Endpoint subsystemNotValid = endpoint(0x50, kVendor, 0x00D2);
    subsystemNotValid.validMask = 0x3; // the subsystem ids read as 0
    const Case cases[] = {
        {endpoint(0x10), 1},                  // vendor and device match; subsystem ids not compared
        {endpoint(0x20, 0x1F0B), 0},          // another vendor
        {endpoint(0x30, kVendor, 0x00D2), 1}, // all four ids equal
        {otherSubsystem, 0},                  // subsystem id differs
        {subsystemNotValid, 0},               // subsystem ids not valid, so 0
    };
    for (const Case &c : cases) {
        plug(c.endpoint);
    }
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    std::vector<std::uint8_t> expected;
    for (const Case &c : cases) {
        expected.push_back(c.accepted);
    }
    EXPECT_EQ(sim::acceptedFlags(), expected);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0, 1}));

    // A second list with the same endpoints adds nothing and still reports them accepted.
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(sim::acceptedFlags(), expected);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(Discovery, RemovedEndpointsLeaveAndIdsStartAgainAfterAnEmptyList)
{
    plug(endpoint(0x100));
    plug(endpoint(0x200));
    plug(endpoint(0x300));
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // The first and the last endpoint go in one list: both records leave at once.
    sim::removeEndpoint(0x100);
    sim::removeEndpoint(0x300);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(oobParams(0).status, 0x10000003u);
    EXPECT_EQ(gateOf(2), 0x10000003u);

    // A returning endpoint is a new controller with the next id.
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(oobParams(3).params.pciID, 0x100u);

    // An empty list removes every controller, and ids start again from 0.
    sim::removeEndpoint(0x100);
    sim::removeEndpoint(0x200);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    const ControllerList empty = listControllers();
    EXPECT_EQ(empty.available, 0u);
    EXPECT_TRUE(empty.entries.empty());
    plug(endpoint(0x500));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0}));
}

TEST_F(Discovery, EndpointsPublishedDuringRegistrationAreDiscovered)
{
    exitLib();
    sim::reset();
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    plug(endpoint(0x100));
    sim::publishOnRegister(true);
    ASSERT_EQ(initLib(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0}));
}

TEST_F(Discovery, NegotiationChoosesPolledOrNoticeModeFromTheDriver)
{
    sim::Endpoint polled = endpoint(0x100);
    sim::Endpoint notice = endpoint(0x200);
    notice.asyncCmdMode = 1;
    notice.asyncEventMode = 1;
    plug(polled);
    plug(notice);
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    const OobView first = oobParams(0);
    const OobView second = oobParams(1);
    ASSERT_EQ(first.status, 0u);
    ASSERT_EQ(second.status, 0u);
    EXPECT_EQ(first.params.asyncCmdMode, 0u);
    EXPECT_EQ(first.params.asyncEventMode, 0u);
    EXPECT_EQ(second.params.asyncCmdMode, 1u);
    EXPECT_EQ(second.params.asyncEventMode, 1u);
    // After negotiation at least two commands are allowed in flight, one fewer than the limit.
    EXPECT_GE(first.params.maxCmdOutstanding, 1u);
    EXPECT_GE(first.params.cmdResponseTimeoutInSec, 1u);
    EXPECT_GE(first.params.cmdResponseMinCmdPollIntervalInSec, 1u);
    // The driver is told the message size and the time-out, with 64 beside them.
    EXPECT_EQ(sim::lastSetParams(0x100).thirdValue, 64u);
}

TEST_F(Discovery, FailedSetUpIsAnnouncedWithAnIdAndRecoveredLater)
{
    sim::scriptParamsSet(4); // every driver parameter update times out: negotiation fails
    plug(endpoint(0x100));
    plug(endpoint(0x200));
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // Both got their ids and are listed, but cannot be asked yet.
    const ControllerList during = listControllers();
    ASSERT_EQ(during.entries.size(), 2u);
    EXPECT_EQ(during.entries[0].id, 0u);
    EXPECT_EQ(during.entries[1].id, 1u);
    for (const Listed &l : during.entries) {
        EXPECT_EQ(l.state, 0u);
        EXPECT_EQ(l.condition, 0u);
    }
    // Stage 1 keeps the discovering state (refused as unknown); stage 2 makes it unresponsive.
    EXPECT_TRUE(eventually([] { return gateOf(0) == 0x1004002Cu && gateOf(1) == 0x1004002Cu; }));
    EXPECT_EQ(oobParams(0).params.ctrlOobState, kReportedUnresponsive);

    sim::scriptParamsSet(0);
    EXPECT_TRUE(eventually([] { return oobParams(0).params.ctrlOobState == kReportedReady; }));
    EXPECT_TRUE(eventually([] { return oobParams(1).params.ctrlOobState == kReportedReady; }));
    const ControllerList after = listControllers();
    ASSERT_EQ(after.entries.size(), 2u);
    EXPECT_EQ(after.entries[0].state, kUsable);
    EXPECT_EQ(after.entries[1].state, kUsable);
}

TEST_F(Discovery, UntilNegotiationSucceedsAControllerKeepsTheValuesItIsFirstSpokenToWith)
{
    sim::scriptParamsSet(4); // negotiation fails: the controller goes to recovery as it was made
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    const OobView view = oobParams(0);
    ASSERT_EQ(view.status, 0u);
    EXPECT_EQ(view.params.cmdResponseTimeoutInSec, 3u);
    EXPECT_EQ(view.params.cmdResponseMinCmdPollIntervalInSec, 1u);
    EXPECT_EQ(view.params.asyncCmdMode, 0u) << "responses are polled for";
    EXPECT_EQ(view.params.maxCmdOutstanding, 0u) << "no command passes before negotiation";
}

// When each reset of the controller was sent, in library seconds from the first one: the set-up's
// reset, then one at the start of every recovery pass.
std::vector<double> resetTimes()
{
    // Library time runs a thousand times faster than real time.
    constexpr double kLibrarySecondsPerRealSecond = 1000;
    std::vector<double> times;
    std::chrono::steady_clock::time_point first{};
    for (const sim::SentPacket &p : sim::sent()) {
        const bool reset =
            p.bytes.size() > 7 && p.bytes[3] == 0x20 && (p.bytes[7] & 0x80) != 0 && (p.bytes[7] & 0x7F) == 127;
        if (!reset) {
            continue;
        }
        if (times.empty()) {
            first = p.at;
        }
        times.push_back(std::chrono::duration<double>(p.at - first).count() * kLibrarySecondsPerRealSecond);
    }
    return times;
}

TEST_F(Discovery, TheFirstStageOfARecoveryLastsAboutThirtyTwoSeconds)
{
    sim::scriptParamsSet(4); // every pass fails at negotiation, right after its reset
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    // Stage 1 starts a pass every 5 seconds while less than 32 seconds have passed since it began;
    // stage 2 starts one at once and then every 60 seconds. So the first stage-2 pass is the first
    // one that a pause of 60 seconds follows. The times are the library's own, so a slow machine
    // makes the passes longer but keeps the decisions.
    constexpr double kSlack = 3; // the library's steps between its look at the clock and a reset
    std::vector<double> times;
    std::size_t stageTwo = 0;
    ASSERT_TRUE(eventually([&] {
        times = resetTimes();
        for (std::size_t i = 2; i + 1 < times.size(); ++i) {
            if (times[i + 1] - times[i] >= 60 - kSlack) {
                stageTwo = i;
                return true;
            }
        }
        return false;
    }));
    const double stageStart = times[1];
    for (std::size_t i = 2; i <= stageTwo; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 5 - kSlack) << "pass " << i;
    }
    const std::string seen = ::testing::PrintToString(times);
    EXPECT_LT(times[stageTwo - 1] - stageStart, 32 + kSlack) << "the last pass of stage 1 starts within 32 s: " << seen;
    EXPECT_GE(times[stageTwo] - stageStart, 32 - kSlack) << "stage 1 does not end before 32 s: " << seen;
    EXPECT_EQ(gateOf(0), 0x1004002Cu) << "unresponsive";
}

TEST_F(Discovery, RemovalEndsARecoveryAndTheRecordLeaves)
{
    sim::scriptParamsSet(4);
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_TRUE(eventually([] { return gateOf(0) == 0x1004002Cu; }));

    sim::removeEndpoint(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_TRUE(listedIds().empty());
    EXPECT_EQ(gateOf(0), 0x10000003u);

    // The next pass finds nothing left behind, and the endpoint can come back.
    sim::scriptParamsSet(0);
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0}));
}

TEST_F(Discovery, ShutDownStopsRecoveriesAndALaterLibraryRecoversAgain)
{
    sim::scriptParamsSet(4);
    plug(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_TRUE(eventually([] { return gateOf(0) == 0x1004002Cu; }));
    exitLib(); // returns only once the recovery thread has ended

    sim::scriptParamsSet(4);
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    ASSERT_EQ(initLib(), 0u);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_EQ(listedIds().size(), 1u);
    const std::uint32_t id = listedIds()[0];
    ASSERT_TRUE(eventually([&] { return gateOf(id) == 0x1004002Cu; }));
    sim::scriptParamsSet(0);
    EXPECT_TRUE(eventually([&] { return oobParams(id).params.ctrlOobState == kReportedReady; }));
}

namespace
{

std::shared_ptr<sim::Controller> plugController(const sim::Endpoint &e, const sim::Params &params = {})
{
    auto controller = std::make_shared<sim::Controller>(e);
    controller->setParams(params);
    sim::addEndpoint(e, controller);
    return controller;
}

bool sawReset(const sim::Controller &controller)
{
    for (const sim::ReceivedCommand &c : controller.commands()) {
        if (c.command == 127) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(Discovery, TheEventPollIntervalIsTheControllersLeastWhenThatIsLonger)
{
    exitLib();
    sim::reset();
    QX8_SET_OOB_PARAMS poll{};
    poll.header.info.type = QX8_HEADER_TYPE_API;
    poll.header.availableSizeInBytes = sizeof poll;
    poll.eventsPollIntervalInSec = 20;
    ASSERT_EQ(setOobParams({deviceId()}, &poll), 0u);
    ASSERT_EQ(initLib(), 0u);
    struct Case {
        std::uint16_t minEventPollInterval; // as the controller reports it
        std::uint8_t interval;
    };
    const Case cases[] = {
        {5, 20},      // the application's is longer
        {40, 40},     // the controller's is
        {0x100, 255}, // a minimum past a byte's range stays the longest interval the byte holds
    };
    std::uint32_t pciID = 0x100;
    for (const Case &c : cases) {
        sim::Params params;
        params.minEventPollInterval = c.minEventPollInterval;
        plugController(endpoint(pciID++), params);
    }
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    for (std::uint32_t id = 0; id < std::size(cases); ++id) {
        const OobView view = oobParams(id);
        ASSERT_EQ(view.status, 0u) << id;
        EXPECT_EQ(view.params.eventsPollIntervalInSec, cases[id].interval) << cases[id].minEventPollInterval;
    }
}

TEST_F(Discovery, NegotiationRaisesTheLeastUsableValuesAndRefusesTheUnusable)
{
    sim::Params low;
    low.maxOutstandingCmds = 1;
    low.defCmdToS = 0;
    low.minCmdPollInterval = 0;
    sim::Params reserved;
    reserved.vdmConfiguration = 0x0008;
    sim::Params tinyPayload;
    tinyPayload.maxVdmPayloadSize = 17;
    sim::Params tinyPackets;
    tinyPackets.maxVdmMsgSize = 16;
    plugController(endpoint(0x100), low);
    plugController(endpoint(0x200), reserved);
    plugController(endpoint(0x300), tinyPayload);
    const auto smallest = plugController(endpoint(0x400), tinyPackets);
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // Packets of 16 bytes would carry no header and integrity byte: 17 are used, and the commands
    // go through in them.
    EXPECT_EQ(oobParams(3).params.ctrlOobState, kReportedReady);
    EXPECT_EQ(smallest->negotiated().maxVdmMsgSize, 17u);
    EXPECT_EQ(gateOf(3), 0u);

    const OobView raised = oobParams(0);
    ASSERT_EQ(raised.status, 0u);
    EXPECT_EQ(raised.params.ctrlOobState, kReportedReady);
    EXPECT_EQ(raised.params.maxCmdOutstanding, 1u) << "two commands at most, one of them at a time";
    EXPECT_EQ(raised.params.cmdResponseTimeoutInSec, 1u);
    EXPECT_EQ(raised.params.cmdResponseMinCmdPollIntervalInSec, 1u);
    // A reserved configuration bit, or a payload limit below the smallest header, fails negotiation:
    // the controllers got their ids and went to recovery instead of becoming ready.
    for (std::uint32_t id : {1u, 2u}) {
        EXPECT_NE(oobParams(id).params.ctrlOobState, kReportedReady) << id;
        EXPECT_NE(gateOf(id), 0u) << id;
    }
}

void checkNoticeModeFollowsTheDriver()
{
    sim::Endpoint notice = endpoint(0x200);
    notice.asyncCmdMode = 1;
    const auto polled = plugController(endpoint(0x100));
    const auto announced = plugController(notice);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_FALSE(polled->noticeMode());
    EXPECT_TRUE(announced->noticeMode());
    // Both answer commands, each in its own mode.
    EXPECT_EQ(gateOf(0), 0u);
    EXPECT_EQ(gateOf(1), 0u);
}

TEST_F(Discovery, NoticeModeIsNegotiatedOnlyWhereTheDriverOffersIt)
{
    checkNoticeModeFollowsTheDriver();
}

TEST_F(Discovery, NoticeModeWorksWithTheCallbacksOnTwoThreads)
{
    sim::useTwoCallbackThreads(true);
    checkNoticeModeFollowsTheDriver();
}

TEST_F(Discovery, AMessageErrorSendsAReadyControllerThroughRecovery)
{
    const auto controller = plugController(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_EQ(gateOf(0), 0u);
    controller->forget();

    controller->answerPacket(1, 0xA3);
    EXPECT_NE(gateOf(0), 0u);
    // The first pass resets and renegotiates the controller, and it is ready again.
    EXPECT_TRUE(
        eventually([&] { return sawReset(*controller) && oobParams(0).params.ctrlOobState == kReportedReady; }));
    EXPECT_TRUE(eventually([] { return gateOf(0) == 0u; }));
}

TEST_F(Discovery, AControllerBusyFiftySecondsAfterRemovalStaysBehindDeadUntilItDrains)
{
    plugController(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_EQ(gateOf(0), 0u);

    // A command stuck inside the driver keeps the controller's work from draining.
    sim::holdSend(1);
    std::uint32_t stuckStatus = 0;
    std::thread stuck{[&] { stuckStatus = gateOf(0); }};
    sim::waitHeld();
    sim::removeEndpoint(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_TRUE(listedIds().empty());
    EXPECT_EQ(oobParams(0).status, 0x10000003u) << "a dead record is found by no id";
    EXPECT_EQ(oobParams(0xFFFFFFFFu).status, 0x10000003u) << "not even by the dead mark itself";
    EXPECT_EQ(gateOf(0xFFFFFFFFu), 0x10000003u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);

    sim::release();
    stuck.join();
    EXPECT_EQ(stuckStatus, 0x1000002Cu) << "the change count could not be read";
    // The next pass frees the drained dead record; a new endpoint gets its own record, and ids
    // started again from 0 after the empty list.
    plugController(endpoint(0x200));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u);
}

TEST_F(Discovery, ACommandRunningAtRemovalEndsAndTheRecordLeavesInTheSamePass)
{
    const auto leaving = plugController(endpoint(0x100));
    plugController(endpoint(0x200));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    leaving->holdResponse(-1);
    sim::clearSent();
    std::uint32_t status = 0;
    std::thread running{[&] { status = gateOf(0); }};
    const bool sent = eventually([] { return !sim::sent().empty(); });
    sim::removeEndpoint(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    running.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(status, 0x1000002Cu) << "the command ended when its controller was removed";
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u) << "the removed record left in the same pass";
}

namespace
{

int threadsOfProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        ++count;
    }
    return count;
}

int resetsSeen(const sim::Controller &controller)
{
    int count = 0;
    for (const sim::ReceivedCommand &c : controller.commands()) {
        count += c.command == 127 ? 1 : 0;
    }
    return count;
}

} // namespace

TEST_F(Discovery, ShutDownReturnsOnlyOnceEveryRecoveryThreadHasEnded)
{
    ASSERT_EQ(sim::publishEndpoints(), 0u); // the driver's callback thread is running from here
    const int before = threadsOfProcess();
    sim::scriptParamsSet(4);
    plug(endpoint(0x100));
    plug(endpoint(0x200));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_TRUE(eventually([] { return gateOf(0) == 0x1004002Cu && gateOf(1) == 0x1004002Cu; }));
    // One recovery ends by itself with its record's removal; its thread must not be left behind.
    sim::removeEndpoint(0x200);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_GT(threadsOfProcess(), before) << "the other recovery still runs";
    exitLib();
    EXPECT_EQ(threadsOfProcess(), before);
}

TEST_F(Discovery, RecoveryPausesKeepTheirLengthWhileOtherControllersComeAndGo)
{
    sim::scriptParamsSet(4);
    const auto recovering = plugController(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    std::this_thread::sleep_for(40ms); // past the 32 seconds of the first stage
    const int entered = resetsSeen(*recovering);
    ASSERT_TRUE(eventually([&] { return resetsSeen(*recovering) > entered; }));

    // Each removal wakes every recovery's wait; this controller's 60-second pauses (60 ms here)
    // must still last their length, so a window holds at most one pass more than it holds pauses.
    const int passes = resetsSeen(*recovering);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 300ms) {
        for (std::uint32_t pciID = 0x200; pciID < 0x208; ++pciID) {
            plug(endpoint(pciID));
        }
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        for (std::uint32_t pciID = 0x200; pciID < 0x208; ++pciID) {
            sim::removeEndpoint(pciID);
        }
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }
    const int done = resetsSeen(*recovering) - passes;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LE(done, 1 + static_cast<int>(elapsed / 60ms));
}
TEST_F(Discovery, SetUpStopsOnceItsTimeOutRequestStartedARecovery)
{
    // Set-up sends reset, the two parameter commands, the controller id (three packets each with
    // their resume and done), then the time-out request: its first packet is the 13th.
    const auto controller = plugController(endpoint(0x100));
    controller->answerPacket(13, 0xA3);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_TRUE(eventually([] { return oobParams(0).params.ctrlOobState == kReportedReady; }));

    // The controller swallowed the time-out request; from there only the recovery speaks, its
    // reset first.
    const std::vector<sim::ReceivedCommand> commands = controller->commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[3].command, 1) << "the controller id came last from set-up";
    EXPECT_EQ(commands[4].command, 127) << "set-up asked no facts beside the recovery";
}

TEST_F(Discovery, TheListLeavesOutAControllerRemovedWhileItIsBeingMade)
{
    plug(endpoint(0x100));
    plug(endpoint(0x200));
    plug(endpoint(0x300));
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // The list asks each controller in turn; the first one's question waits in the stand-in while
    // the second controller goes.
    sim::holdSend(1);
    ControllerList list{};
    std::thread lister{[&] { list = listControllers(); }};
    sim::waitHeld();
    sim::removeEndpoint(0x200);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    sim::release();
    lister.join();

    ASSERT_EQ(list.status, 0u);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].id, 0u);
    EXPECT_EQ(list.entries[1].id, 2u);
    for (const Listed &l : list.entries) {
        EXPECT_EQ(l.state, kUsable) << l.id;
        EXPECT_EQ(l.condition, kConditionReady) << l.id;
    }
}

namespace
{

constexpr std::uint32_t kReportedRemoved = 3;

// An unsolicited message from a controller: bytes 0-6 and the integrity byte.
std::vector<std::uint8_t> completionNotice(std::uint8_t tag)
{
    std::vector<std::uint8_t> bytes{0xFE, kVendor >> 8, kVendor & 0xFF, 0x41, 0, 0, tag};
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    bytes.push_back(crc);
    return bytes;
}

} // namespace

TEST_F(Discovery, MessagesAreAnsweredWhileARemovalWaitsForACommandToDrain)
{
    sim::useTwoCallbackThreads(true);
    plugController(endpoint(0x100));
    plugController(endpoint(0x200));
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // A command to the leaving controller is stuck in the driver, so the removal waits for it
    // while it holds the endpoint list.
    sim::holdSend(1);
    std::uint32_t stuckStatus = 0;
    std::thread stuck{[&] { stuckStatus = gateOf(0); }};
    sim::waitHeld();
    sim::removeEndpoint(0x100);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    ASSERT_TRUE(eventually([] { return oobParams(0).params.ctrlOobState == kReportedRemoved; }));

    // Messages find their controller without that list: the staying one is answered, the gone
    // one is unknown.
    const sim::AsyncResult staying = sim::deliverAsync(0x200, completionNotice(0x30));
    const sim::AsyncResult gone = sim::deliverAsync(0x100, completionNotice(0x30));
    EXPECT_EQ(removal.wait_for(0ms), std::future_status::timeout) << "the removal still waits";
    EXPECT_EQ(staying.code, 0u);
    ASSERT_EQ(staying.answer.size(), 8u);
    EXPECT_EQ(staying.answer[3], 0x44);
    EXPECT_EQ(gone.code, 2u);

    sim::release();
    stuck.join();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_NE(stuckStatus, 0u);
    EXPECT_EQ(listedIds(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u) << "the removed record left in the same pass";
}

TEST_F(Discovery, ARemovalWaitsForARecoveryInTheMiddleOfAnExchange)
{
    const auto controller = plugController(endpoint(0x100));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    ASSERT_EQ(gateOf(0), 0u);

    // A message error sends the controller to recovery, whose reset waits in the stand-in.
    controller->answerPacket(1, 0xA3);
    sim::holdSend(2);
    EXPECT_NE(gateOf(0), 0u);
    sim::waitHeld();
    const sim::SentPacket held = sim::sent().back();
    ASSERT_GE(held.bytes.size(), 8u);
    EXPECT_EQ(held.bytes[7] & 0x7F, 127) << "the recovery's reset";

    sim::removeEndpoint(0x100);
    auto removal = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    ASSERT_TRUE(eventually([] { return oobParams(0).params.ctrlOobState == kReportedRemoved; }));
    EXPECT_EQ(removal.wait_for(0ms), std::future_status::timeout) << "the record is still in use";
    sim::release();
    EXPECT_EQ(removal.get(), 0u);
    EXPECT_TRUE(listedIds().empty());
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "the recovery ended and the record left in the same pass";
}

TEST_F(Discovery, EveryAllocationFailureOfASetUpKeepsIdsDistinctAndTheControllerRecovers)
{
    plug(endpoint(0x100));
    const long before = vh8test_allocationCount();
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    const long used = vh8test_allocationCount() - before;
    ASSERT_GT(used, 0);

    // One new endpoint for each allocation of a set-up, that allocation failing. A failed step,
    // its print strings' packet included, hands the controller to recovery and uses up its id; a
    // pass that could not begin leaves the endpoint to the next one.
    auto allUsable = [] {
        const ControllerList list = listControllers(256);
        for (const Listed &l : list.entries) {
            if (l.state != kUsable) {
                return false;
            }
        }
        return true;
    };
    for (long n = 1; n <= used; ++n) {
        plug(endpoint(0x100 + static_cast<std::uint32_t>(n)));
        vh8test_failAllocation(n);
        ASSERT_EQ(sim::publishEndpoints(), 0u) << n;
        vh8test_failAllocation(0);
        ASSERT_EQ(sim::publishEndpoints(), 0u) << n;
        ASSERT_TRUE(eventually(allUsable)) << n;
    }
    const ControllerList list = listControllers(256);
    ASSERT_EQ(list.entries.size(), static_cast<std::size_t>(used + 1));
    std::vector<std::uint32_t> ids;
    for (const Listed &l : list.entries) {
        ids.push_back(l.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "every id names one controller";
}
