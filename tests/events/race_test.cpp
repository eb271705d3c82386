// Races between event workers, notices, registrations, removal and exit, shown with the stand-in's
// gate on worker-side requests instead of sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/events.h"
#include "tests/support/bytes.h"
#include "tests/support/harness.h"
#include "vornhold8/events.h"

using namespace vh8test;
using namespace std::chrono_literals;

namespace
{

constexpr std::uint8_t kSequenceNumbers = 1;
constexpr std::uint8_t kGetLog = 3;
constexpr std::uint8_t kAbort = 0x45;

// The four lists of one registration.
struct Lists {
    std::vector<std::uint8_t> info = std::vector<std::uint8_t>(8 + 24 * 16);
    std::vector<std::uint8_t> desc = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> detail = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> format = std::vector<std::uint8_t>(256);
    std::uint16_t count() const { return get16(info.data() + 4); }
    std::uint32_t seq(std::size_t n) const { return get32(info.data() + 8 + 24 * n + 8); }
};

struct Registered {
    std::uint32_t status;
    std::uint32_t id;
};

Registered registerFor(std::uint8_t eventType, std::uint32_t ctrlId, Lists &lists, QX8_AEN_CALLBACK callback)
{
    const AenRegistration answer =
        registerAens(eventType, callback, aenLists(lists.info, lists.desc, lists.detail, lists.format), ctrlId);
    return {answer.status, answer.out.registrationId};
}

std::uint32_t unregister(std::uint32_t id)
{
    Command remove{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS};
    remove->cmdParam.registrationId = id;
    return remove.run();
}

std::uint32_t readSequenceNumbers(std::uint32_t ctrlId)
{
    QX8_EVENT_SEQ_NUM seq{};
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, ctrlId};
    command.attach(0, seq, QX8_DATA_FLAG_OUT);
    return command.run();
}

// The registrations' callbacks: which registration saw which sequence numbers. `gLists` maps a
// registration id to its lists.
std::mutex gSeenMutex;
std::vector<std::pair<std::uint32_t, std::uint32_t>> gSeen; // registration, sequence number
Lists *gLists[8] = {};

std::uint32_t collect(aenCallBackDetail detail)
{
    const std::lock_guard<std::mutex> lock{gSeenMutex};
    const Lists *lists = detail.regID < std::size(gLists) ? gLists[detail.regID] : nullptr;
    for (std::uint16_t i = 0; lists != nullptr && i < lists->count(); ++i) {
        gSeen.emplace_back(detail.regID, lists->seq(i));
    }
    return 0;
}

std::vector<std::uint32_t> seenBy(std::uint32_t regId)
{
    const std::lock_guard<std::mutex> lock{gSeenMutex};
    std::vector<std::uint32_t> seqs;
    for (const auto &[id, seq] : gSeen) {
        if (id == regId) {
            seqs.push_back(seq);
        }
    }
    return seqs;
}

// Waits until the stand-in's callback thread has delivered everything queued before.
void noticesDelivered(std::uint32_t pciID)
{
    const std::uint8_t junk[1] = {0};
    (void)sim::deliverAsync(pciID, junk);
}

class Races : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        beforeInit();
        ASSERT_EQ(initLib(), 0u);
        const std::lock_guard<std::mutex> lock{gSeenMutex};
        gSeen.clear();
        std::fill(std::begin(gLists), std::end(gLists), nullptr);
    }

    std::shared_ptr<sim::Controller> plug(std::uint32_t pciID, bool noticeMode, std::uint16_t pollInterval = 5,
                                          std::uint8_t maxOutstanding = 8)
    {
        sim::Endpoint e;
        e.pciID = pciID;
        e.vendorID = kVendor;
        e.deviceID = kDevice;
        e.asyncCmdMode = noticeMode ? 1 : 0;
        e.asyncEventMode = noticeMode ? 1 : 0;
        auto controller = std::make_shared<sim::Controller>(e);
        sim::Params params;
        params.minEventPollInterval = pollInterval;
        params.maxOutstandingCmds = maxOutstanding;
        controller->setParams(params);
        sim::events::attach(*controller);
        sim::addEndpoint(e, controller);
        EXPECT_EQ(sim::publishEndpoints(), 0u);
        return controller;
    }

    virtual void beforeInit() {}

    Registered registerController(std::uint32_t ctrlId, Lists &lists, QX8_AEN_CALLBACK callback = collect)
    {
        const Registered r = registerFor(QX8_EVENT_TYPE_CONTROLLER, ctrlId, lists, callback);
        if (r.status == 0 && r.id < std::size(gLists)) {
            const std::lock_guard<std::mutex> lock{gSeenMutex};
            gLists[r.id] = &lists;
        }
        return r;
    }
};

// A notice that finds the worker running, during the read that ends its pass, is not lost.
TEST_F(Races, ANoticeWhileTheWorkerEndsItsPassStartsTheNextOne)
{
    auto controller = plug(0x100, true);
    Lists lists;
    const Registered reg = registerController(0, lists);
    ASSERT_EQ(reg.status, 0u);
    // The pass reads log and list once for the first event and once more to find nothing new; the
    // second event comes, with its notice, while that second read's list request waits.
    sim::events::hold(*controller, sim::events::kEventListRead, 2);
    const std::uint32_t first = sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    sim::events::waitHeld(*controller);
    const std::uint32_t second = sim::events::addLogEvent(*controller, {1, {}, {}}, false);
    controller->notifyEvents(1);
    noticesDelivered(0x100);
    sim::events::release(*controller);
    EXPECT_TRUE(eventually([&] { return seenBy(reg.id).size() >= 2; }));
    EXPECT_EQ(seenBy(reg.id), (std::vector<std::uint32_t>{first, second}));
    EXPECT_EQ(unregister(reg.id), 0u);
}

// Exit removes a registration only once its worker has ended. Its retries of the unregister end
// within half a second of real time; a second later it must still be waiting.
TEST_F(Races, ExitWaitsForARunningWorker)
{
    auto controller = plug(0x100, true);
    Lists lists;
    ASSERT_EQ(registerController(0, lists).status, 0u);
    sim::events::hold(*controller, kGetLog);
    (void)sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    sim::events::waitHeld(*controller);
    std::atomic<bool> exited{false};
    std::thread exiting{[&exited] {
        exitLib();
        exited = true;
    }};
    EXPECT_FALSE(eventually([&exited] { return exited.load(); }, 1500ms));
    EXPECT_EQ(sim::unregisterCalls(), 0);
    const int aborts = controller->count(kAbort);
    sim::events::release(*controller);
    exiting.join();
    EXPECT_EQ(sim::unregisterCalls(), 1);
    // The registration was the controller's last: both of its notifications were stopped.
    EXPECT_EQ(controller->count(kAbort), aborts + 2);
}

// Exit while an application's unregister waits for a worker that the gate holds. The unregister
// tries again whenever its wait times out, so that it is waiting when the worker is let go; exit's
// retries are over once its log shows the last of them.
class LoggedRaces : public Races
{
protected:
    void beforeInit() override
    {
        QX8_LIB_PARAMS params{};
        params.debugLevel = 1;
        params.logFileCount = 2;
        params.rotateLogSizeKB = 4096;
        ASSERT_EQ(setLibParams(params, dir.path(), "vh8.log"), 0u);
    }
    int exitRetries() const
    {
        const std::string log = readFile(dir.file("vh8.log"));
        int n = 0;
        for (std::size_t at = log.find("retry in 1 second"); at != std::string::npos;
             at = log.find("retry in 1 second", at + 1)) {
            ++n;
        }
        return n;
    }
    TempDir dir;
};

TEST_F(LoggedRaces, ExitAndAWaitingUnregisterRemoveTheRegistrationOnce)
{
    auto controller = plug(0x100, true);
    Lists lists;
    const Registered reg = registerController(0, lists);
    ASSERT_EQ(reg.status, 0u);
    sim::events::hold(*controller, kGetLog);
    (void)sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    sim::events::waitHeld(*controller);
    const int aborts = controller->count(kAbort);

    std::atomic<int> attempts{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> removed{QX8_ERR_AEN_WORKER_IN_PROGRESS};
    std::thread removing{[&] {
        while (!stop && removed == QX8_ERR_AEN_WORKER_IN_PROGRESS) {
            removed = unregister(reg.id);
            ++attempts;
            std::this_thread::sleep_for(100us);
        }
    }};
    ASSERT_TRUE(eventually([&attempts] { return attempts.load() >= 1; }));
    std::thread exiting{[] { exitLib(); }};
    ASSERT_TRUE(eventually([this] { return exitRetries() >= 15; }));
    // Exit has gone on to wait for the workers that remain.
    const int seen = attempts.load();
    ASSERT_TRUE(eventually([&] { return attempts.load() >= seen + 2; }));
    sim::events::release(*controller);
    stop = true;
    removing.join();
    exiting.join();
    // The unregister removed it, or found exit removing it.
    EXPECT_TRUE(removed == 0 || removed == QX8_ERR_AEN_WORKER_IN_PROGRESS) << std::hex << removed.load();
    EXPECT_EQ(controller->count(kAbort), aborts + 2);
    EXPECT_EQ(sim::unregisterCalls(), 1);
}

// The process's threads.
std::set<std::string> threads()
{
    std::set<std::string> ids;
    for (const auto &entry : std::filesystem::directory_iterator{"/proc/self/task"}) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// The threads that have started since `before` and still run.
std::set<std::string> startedSince(const std::set<std::string> &before)
{
    std::set<std::string> started;
    for (const std::string &id : threads()) {
        if (before.count(id) == 0) {
            started.insert(id);
        }
    }
    return started;
}

std::size_t stillRunning(const std::set<std::string> &of)
{
    const std::set<std::string> now = threads();
    std::size_t n = 0;
    for (const std::string &id : of) {
        n += now.count(id);
    }
    return n;
}

std::atomic<std::uint32_t> gLateStatus{0};
Lists gLateLists;

std::uint32_t registerLate(aenCallBackDetail)
{
    gLateStatus = registerFor(QX8_EVENT_TYPE_LIBRARY, 0, gLateLists, collect).status;
    return 0;
}

// Exit's last wait, for a worker that the gate holds, gives up the registration lock; a library
// event meanwhile calls back, and the callback's registration is refused. No thread of the library
// outlives exit: neither the handler and the worker nor a handler that the callback's registration
// would start. (The stand-in's own callback thread may start again once exit has unregistered.)
TEST_F(LoggedRaces, ARegistrationDuringExitIsRefused)
{
    auto controller = plug(0x100, true);
    const std::set<std::string> before = threads();
    Lists lists, library;
    ASSERT_EQ(registerController(0, lists).status, 0u);
    ASSERT_EQ(registerFor(QX8_EVENT_TYPE_LIBRARY, 0, library, registerLate).status, 0u);
    sim::events::hold(*controller, kGetLog);
    (void)sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    sim::events::waitHeld(*controller);
    const std::set<std::string> libraryThreads = startedSince(before); // the handler and the held worker
    ASSERT_EQ(libraryThreads.size(), 2u);
    gLateStatus = 0xFFFFFFFF;

    std::thread exiting{[] { exitLib(); }};
    // The unregister's retries are over and the handler has ended: exit waits for the worker.
    ASSERT_TRUE(eventually([&] { return exitRetries() >= 15 && stillRunning(libraryThreads) == 1; }));
    const std::set<std::string> posting = threads();
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRL_STATE_CHANGE, 0u, 0u, 1u), 0u);
    const std::set<std::string> fromCallback = startedSince(posting);
    EXPECT_EQ(gLateStatus.load(), QX8_ERR_NOT_INITIALIZED);
    sim::events::release(*controller);
    exiting.join();
    EXPECT_EQ(stillRunning(libraryThreads), 0u);
    EXPECT_EQ(stillRunning(fromCallback), 0u);
    EXPECT_EQ(sim::unregisterCalls(), 1);
}

// The sequence-number request of a registration counts as a command outstanding on its controller,
// so with room for one command a command of the application is refused meanwhile.
TEST_F(Races, ARegistrationsRequestCountsAsOutstanding)
{
    constexpr std::uint32_t kMaxOutstanding = 0x1004002A;
    auto controller = plug(0x100, false, 5, 2);
    ASSERT_EQ(readSequenceNumbers(0), 0u);
    sim::events::hold(*controller, kSequenceNumbers);
    Lists lists;
    Registered reg{};
    std::thread registering{[&] { reg = registerController(0, lists); }};
    sim::events::waitHeld(*controller);
    EXPECT_EQ(readSequenceNumbers(0), kMaxOutstanding);
    sim::events::release(*controller);
    registering.join();
    ASSERT_EQ(reg.status, 0u);
    EXPECT_EQ(readSequenceNumbers(0), 0u);
    EXPECT_EQ(unregister(reg.id), 0u);
}

// An event that the controller logs after the registration has read the newest number, and before
// the notices are on, brings no notice; it is delivered all the same.
TEST_F(Races, AnEventLoggedWhileTheNoticesAreEnabledIsDelivered)
{
    auto controller = plug(0x100, true);
    Lists lists;
    gLists[0] = &lists; // the first id, for a delivery before the registration has answered
    sim::events::hold(*controller, sim::events::kAnswered | kSequenceNumbers);
    Registered reg{};
    std::thread registering{[&] { reg = registerController(0, lists); }};
    sim::events::waitHeld(*controller);
    const std::uint32_t seq = sim::events::addLogEvent(*controller, {1, {}, {}}, false);
    sim::events::release(*controller);
    registering.join();
    ASSERT_EQ(reg.status, 0u);
    ASSERT_EQ(reg.id, 0u);
    EXPECT_TRUE(eventually([&] { return !seenBy(reg.id).empty(); }));
    EXPECT_EQ(seenBy(reg.id), std::vector<std::uint32_t>{seq});
    EXPECT_EQ(unregister(reg.id), 0u);
}

// A callback that removes another registration of its controller, whose worker waits for the
// callback's turn, is answered at once. Waiting instead would take the full 26 seconds, as that
// worker cannot end before the callback returns: 26 ms of real time in the test build.
std::atomic<std::uint32_t> gFirstId{0xFFFFFFFF}, gSecondId{0xFFFFFFFF};
std::atomic<bool> gRemoved{false};
std::atomic<std::uint32_t> gRemoveResult{0};
std::atomic<std::int64_t> gRemoveMicroseconds{0};

std::uint32_t removeOther(aenCallBackDetail detail)
{
    if (!gRemoved.exchange(true)) {
        const auto start = std::chrono::steady_clock::now();
        gRemoveResult = unregister(detail.regID == gFirstId ? gSecondId.load() : gFirstId.load());
        gRemoveMicroseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    return collect(detail);
}

TEST_F(Races, ACallbackIsAnsweredAtOnceForAWorkerWaitingForItsTurn)
{
    auto controller = plug(0x100, true);
    Lists first, second;
    const Registered a = registerController(0, first, removeOther);
    const Registered b = registerController(0, second, removeOther);
    ASSERT_EQ(a.status, 0u);
    ASSERT_EQ(b.status, 0u);
    gFirstId = a.id;
    gSecondId = b.id;
    // One notice starts both workers under the registration lock; the first to take the
    // controller's turn calls back while the other waits for it.
    const std::uint32_t seq = sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    ASSERT_TRUE(eventually([&] { return !seenBy(a.id).empty() && !seenBy(b.id).empty(); }));
    EXPECT_EQ(gRemoveResult.load(), QX8_ERR_AEN_WORKER_IN_PROGRESS);
    EXPECT_LT(gRemoveMicroseconds.load(), 26000);
    EXPECT_EQ(seenBy(a.id), std::vector<std::uint32_t>{seq});
    EXPECT_EQ(seenBy(b.id), std::vector<std::uint32_t>{seq});
    EXPECT_EQ(unregister(a.id), 0u);
    EXPECT_EQ(unregister(b.id), 0u);
}

// A library-event callback registers the detected controller and, when that controller is removed,
// unregisters a registration of another controller whose worker still runs: the wait gives up
// discovery's hold on the registration lock, so other commands go on meanwhile.
std::atomic<std::uint32_t> gDetectedStatus{0xFFFFFFFF};
std::atomic<std::uint32_t> gDetectedId{0xFFFFFFFF};
std::atomic<std::uint32_t> gOtherId{0xFFFFFFFF};
std::atomic<bool> gUnregistering{false};
std::atomic<std::uint32_t> gRemovedStatus{0xFFFFFFFF};
Lists gDetectedLists;
Lists gLibraryLists;

std::uint32_t onLibraryEvent(aenCallBackDetail)
{
    const std::uint16_t code = get16(gLibraryLists.info.data() + 8 + 12);
    const std::uint32_t ctrlId = get32(gLibraryLists.detail.data() + 16);
    if (code == QX8_EVT_CTRL_DETECTED && gDetectedStatus == 0xFFFFFFFF) {
        const Registered r = registerFor(QX8_EVENT_TYPE_CONTROLLER, ctrlId, gDetectedLists, collect);
        if (r.status == 0 && r.id < std::size(gLists)) {
            const std::lock_guard<std::mutex> lock{gSeenMutex};
            gLists[r.id] = &gDetectedLists;
        }
        gDetectedId = r.id;
        gDetectedStatus = r.status;
    } else if (code == QX8_EVT_CTRL_REMOVED && ctrlId == 0) {
        gUnregistering = true;
        gRemovedStatus = unregister(gOtherId);
    }
    return 0;
}

TEST_F(Races, CallbacksRegisterOnDetectedAndUnregisterOnRemoved)
{
    ASSERT_EQ(registerFor(QX8_EVENT_TYPE_LIBRARY, 0, gLibraryLists, onLibraryEvent).status, 0u);
    auto detected = plug(0x100, true);
    ASSERT_EQ(gDetectedStatus.load(), 0u);
    const std::uint32_t seq = sim::events::addLogEvent(*detected, {1, {}, {}}, true);
    EXPECT_TRUE(eventually([&] { return seenBy(gDetectedId) == std::vector<std::uint32_t>{seq}; }));

    auto other = plug(0x200, true);
    Lists otherLists;
    const Registered r = registerController(1, otherLists);
    ASSERT_EQ(r.status, 0u);
    gOtherId = r.id;
    sim::events::hold(*other, kGetLog);
    (void)sim::events::addLogEvent(*other, {1, {}, {}}, true);
    sim::events::waitHeld(*other);

    std::thread removal{[] {
        sim::removeEndpoint(0x100);
        (void)sim::publishEndpoints();
    }};
    ASSERT_TRUE(eventually([] { return gUnregistering.load(); }));
    // Taken while the callback waits for the other controller's worker.
    Lists more;
    const Registered meanwhile = registerFor(QX8_EVENT_TYPE_LIBRARY, 0, more, collect);
    EXPECT_EQ(meanwhile.status, 0u);
    sim::events::release(*other);
    removal.join();
    EXPECT_EQ(gRemovedStatus.load(), 0u);
    EXPECT_EQ(unregister(r.id), QX8_ERR_AEN_REGISTRATION_NOT_FOUND);
    EXPECT_EQ(unregister(gDetectedId), 0u);
}

} // namespace
