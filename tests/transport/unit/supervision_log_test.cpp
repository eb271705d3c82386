// What discovery and recovery write to the debug log where an operator reads their decisions: each
// device-id entry an endpoint is compared with, and a recovery's halt and resume of the controller's
// event registrations, a registration mutex that cannot be taken included.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/state/outstanding.h"
#include "core/support/debug.h"
#include "events/registrations.h"
#include "tests/support/harness.h"
#include "tests/transport/unit/link_fixture.h"
#include "transport/link/exchange.h"
#include "vornhold8/events.h"
#include "vornhold8/status.h"

namespace
{

using linktest::LinkTest;
using linktest::LogCapture;
using namespace std::chrono_literals;

// A lock of one mutex that fails on one thread, chosen by that thread itself (from a callback that
// runs on it). This program is linked with pthread_mutex_lock wrapped, so the library's locks pass here.
thread_local pthread_mutex_t *tFailing = nullptr;
thread_local int tLocksBeforeFailure = 0;

void failLockOnThisThread(pthread_mutex_t &mutex, int locksBefore)
{
    tFailing = &mutex;
    tLocksBeforeFailure = locksBefore;
}

} // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *mutex); // NOLINT(bugprone-reserved-identifier)
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *mutex)  // NOLINT(bugprone-reserved-identifier)
{
    if (mutex == tFailing && tLocksBeforeFailure-- == 0) {
        tFailing = nullptr;
        return EINVAL;
    }
    return __real_pthread_mutex_lock(mutex);
}

namespace
{

std::vector<std::string> cacheLinesAfter(const LogCapture &log)
{
    return log.lines("transpMctp7EEndpointList: Internal cache : ");
}

TEST_F(LinkTest, MatchingLogsEveryDeviceIdEntryItCompares)
{
    // The list holds the fixture's entry, then two more of the same vendor.
    const QX8_PCIE_DEVICE_ID added[] = {vh8test::deviceId(linktest::kVendor, 0x00D2),
                                        vh8test::deviceId(linktest::kVendor, 0x00D3)};
    std::vector<std::uint8_t> more = vh8test::deviceIdList(added);
    ASSERT_EQ(vh8test::libraryCommand(QX8_CMD_SET_OOB_PARAMETERS, more.data(), static_cast<std::uint32_t>(more.size())),
              0u);
    struct Case {
        std::uint16_t device;
        std::vector<std::string> compared; // device ids of the entries logged, in order
    };
    const Case cases[] = {
        {linktest::kDevice, {"0xd1"}},      // the first entry matches and ends the search
        {0x00D3, {"0xd1", "0xd2", "0xd3"}}, // the last one matches
        {0x00D9, {"0xd1", "0xd2", "0xd3"}}, // none does
    };
    for (const Case &c : cases) {
        sim::Endpoint e = linktest::endpoint(0x90);
        e.deviceID = c.device;
        const LogCapture log;
        sim::addEndpoint(e, std::make_shared<sim::Controller>(e));
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        const std::vector<std::string> lines = cacheLinesAfter(log);
        ASSERT_EQ(lines.size(), c.compared.size()) << c.device;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find("vendorID:0x1f0a deviceID=" + c.compared[i] + " "), std::string::npos)
                << c.device << ": " << lines[i];
        }
        sim::removeEndpoint(0x90);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }
}

// The library-event callback: on a change to busy, the recovery thread that posts it has one of its
// coming locks of the registration mutex fail, as the test asked.
constexpr std::uint8_t kReportedBusy = 1;
std::vector<std::uint8_t> gInfo(8 + 24 * 4);
std::vector<std::uint8_t> gDesc(256);
std::vector<std::uint8_t> gDetail(256);
std::vector<std::uint8_t> gFormat(256);
std::atomic<int> gLocksBeforeFailure{-1};
std::atomic<int> gBusyEvents{0};

std::uint32_t onLibraryEvent(aenCallBackDetail)
{
    std::uint16_t code = 0;
    std::memcpy(&code, gInfo.data() + 8 + 12, sizeof code);
    if (code == QX8_EVT_CTRL_STATE_CHANGE && gDetail[21] == kReportedBusy) {
        const int locksBefore = gLocksBeforeFailure.exchange(-1);
        if (locksBefore >= 0) {
            failLockOnThisThread(gQX8Aen.regMutex, locksBefore);
        }
        ++gBusyEvents;
    }
    return 0;
}

std::uint32_t onControllerEvent(aenCallBackDetail)
{
    return 0;
}

// The lines of the log past its first `from` bytes that contain `fragment`.
std::size_t linesFrom(const LogCapture &log, std::size_t from, const std::string &fragment)
{
    std::istringstream text{log.text().substr(from)};
    std::size_t found = 0;
    for (std::string line; std::getline(text, line);) {
        found += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return found;
}

std::vector<std::uint8_t> gCtrlInfo(8 + 24 * 4);
std::vector<std::uint8_t> gCtrlDesc(256);
std::vector<std::uint8_t> gCtrlDetail(256);
std::vector<std::uint8_t> gCtrlFormat(256);

TEST_F(LinkTest, RecoveryLogsItsHaltAndResumeAndAFailedRegistrationLock)
{
    const auto controller = std::make_shared<sim::Controller>(linktest::endpoint(0x80));
    const std::uint32_t id = addController(linktest::endpoint(0x80), controller);
    // Made before the library's event threads start, which log from then on, and large enough that
    // the log is not rotated under the test.
    const LogCapture log;
    (void)setDebugLogSize(256 * 1024);
    ASSERT_EQ(
        vh8test::registerAens(QX8_EVENT_TYPE_LIBRARY, onLibraryEvent, vh8test::aenLists(gInfo, gDesc, gDetail, gFormat))
            .status,
        0u);
    const vh8test::AenRegistration registration =
        vh8test::registerAens(QX8_EVENT_TYPE_CONTROLLER, onControllerEvent,
                              vh8test::aenLists(gCtrlInfo, gCtrlDesc, gCtrlDetail, gCtrlFormat), id);
    ASSERT_EQ(registration.status, 0u);
    const std::string regId = std::to_string(registration.out.registrationId);

    struct Case {
        const char *what;
        int locksBefore; // the recovery thread's locks of the registration mutex that pass first
        const char *failure;
        std::uint8_t endState;
        int resumed;
        std::size_t passes; // each reaches the resume, whose lock comes after its line
    };
    const Case cases[] = {
        {"the resume's lock fails: that pass fails, the next one resumes", 1,
         "recoverCtrl: [gQX8Aen.regMutex] acquireMutex failed, mutexRetVal=0x", QX8_OOB_INT_CTRL_STATE_READY, 1, 2},
        {"the halt's lock fails: the recovery ends before its first pass", 0,
         "ctrlRecoveryThreadHandler: [gQX8Aen.regMutex] acquireMutex failed, nReturn=0x", QX8_OOB_INT_CTRL_STATE_BUSY,
         0, 0},
    };
    for (const Case &c : cases) {
        const std::size_t from = log.text().size();
        auto lines = [&](const std::string &fragment) { return linesFrom(log, from, fragment); };
        const int busyBefore = gBusyEvents.load();
        gLocksBeforeFailure = c.locksBefore;
        controller->forget();
        // As an exchange does after a message error.
        vh8::link::startRecovery(record(id), QX8_ERR_MCTP_ME_PAYLOAD_A3, false, "test");
        auto ended = [&] {
            QX8_CTRL &ctrl = record(id);
            const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
            return gBusyEvents.load() > busyBefore && ctrl.ctrlMCTPInfo.recoveryThreadInProg == 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ended() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(ended()) << c.what;
        EXPECT_EQ(lines(c.failure), 1u) << c.what;
        EXPECT_EQ(record(id).ctrlMCTPInfo.oobCtrlState, c.endState) << c.what;
        EXPECT_EQ(lines("ctrlRecoveryThreadHandler: HALT AEN registration"), 1u) << c.what;
        const std::size_t halted = c.locksBefore > 0 ? 1 : 0;
        EXPECT_EQ(lines("ctrlRecoveryThreadHandler: Halted AEN registration ID " + regId), halted) << c.what;
        EXPECT_EQ(lines("ctrlRecoveryThreadHandler: [gQX8Aen.regMutex] released"), halted) << c.what;
        EXPECT_EQ(lines("recoverCtrl: Unhalt AEN registration ID"), c.passes) << c.what;
        EXPECT_EQ(lines("recoverCtrl: Resume AENs registration id " + regId), static_cast<std::size_t>(c.resumed))
            << c.what;
        EXPECT_EQ(lines("recoveryThread:"), 0u) << c.what;
        std::size_t resets = 0;
        for (const auto &command : controller->commands()) {
            resets += command.command == 127 ? 1U : 0U;
        }
        EXPECT_EQ(resets, c.passes) << c.what << ": passes of the recovery";
    }
}

} // namespace
