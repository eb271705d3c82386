// The command entry and the library commands with discovered controllers behind the stand-in.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/state/ctrl.h"
#include "core/support/debug.h"
#include "sim/controller.h"
#include "tests/support/harness.h"

using namespace vh8test;

namespace
{

std::shared_ptr<sim::Controller> plug(std::uint32_t pciID, std::uint8_t maxOutstanding = 8)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    auto controller = std::make_shared<sim::Controller>(e);
    sim::Params params;
    params.maxOutstandingCmds = maxOutstanding;
    controller->setParams(params);
    sim::addEndpoint(e, controller);
    return controller;
}

// Command 269: a controller command with one output buffer.
std::uint32_t changeCount(std::uint32_t ctrlId, std::uint16_t *count = nullptr)
{
    std::uint16_t ignored = 0;
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 1, ctrlId};
    command.attach(0, count != nullptr ? *count : ignored, QX8_DATA_FLAG_OUT);
    return command.run();
}

class WithControllers : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
    }
};

QX8_CTRL &recordOf(std::uint32_t pciID)
{
    QX8_CTRL *ctrl = nullptr;
    EXPECT_EQ(system_getCtrlByPciID(pciID, &ctrl), 0u);
    return *ctrl;
}

// A pthread mutex held by the test for as long as this lives.
class Held
{
public:
    explicit Held(pthread_mutex_t &mutex) : mutex_{mutex} { (void)pthread_mutex_lock(&mutex_); }
    ~Held() { (void)pthread_mutex_unlock(&mutex_); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    pthread_mutex_t &mutex_;
};

std::uint8_t outstandingOf(QX8_CTRL &ctrl)
{
    const Held info{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex};
    return ctrl.ctrlMCTPInfo.maxCmdOutstanding;
}

// Runs `check` under the controller's MCTP-info mutex if it is free; false when it is not.
bool tryWithInfo(QX8_CTRL &ctrl, const std::function<bool()> &check)
{
    if (pthread_mutex_trylock(&ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex) != 0) {
        return false;
    }
    const bool result = check();
    (void)pthread_mutex_unlock(&ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex);
    return result;
}

bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

std::uint32_t noEvents(aenCallBackDetail)
{
    return 0;
}

} // namespace

TEST_F(WithControllers, AtMostOneCommandFewerThanTheNegotiatedLimitRuns)
{
    plug(0x100, 4);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    // The first packet of each of three commands waits in the stand-in until released.
    sim::holdSends(3);
    std::atomic<int> done{0};
    std::vector<std::thread> running;
    for (int i = 0; i < 3; ++i) {
        running.emplace_back([&] {
            (void)changeCount(0);
            ++done;
        });
    }
    sim::waitHeld(3);
    EXPECT_EQ(changeCount(0), 0x1004002Au);
    sim::release();
    for (std::thread &t : running) {
        t.join();
    }
    EXPECT_EQ(done.load(), 3);
    // The three lowered the count again: a new command passes.
    EXPECT_EQ(changeCount(0), 0u);
}

TEST_F(WithControllers, DescriptorsAreRebasedForTheHandlerAndRestoredAfter)
{
    plug(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    std::uint16_t count = 0xEEEE;
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 2, 0};
    command->dataBufBaseAddress = addressOf(&count) - 0x20;
    command.buffer(0).u.address = 0x20;
    command.buffer(0).length = sizeof count;
    command.buffer(0).flags = QX8_DATA_FLAG_OUT;
    command.buffer(1).u.address = 0x40;
    command.buffer(1).length = 0;
    ASSERT_EQ(command.run(), 0u);
    EXPECT_NE(count, 0xEEEE) << "the handler wrote through the rebased address";
    EXPECT_EQ(command.buffer(0).u.address, 0x20u);
    EXPECT_EQ(command.buffer(1).u.address, 0u);

    // Without a base, an address without a length is refused and nothing stays counted.
    Command refused{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 1, 0};
    refused.buffer(0).u.address = 0x20;
    refused.buffer(0).flags = QX8_DATA_FLAG_OUT;
    EXPECT_EQ(refused.run(), 0x10000014u);
    EXPECT_EQ(changeCount(0), 0u);
}

TEST_F(WithControllers, UnlistedCodesOfAReadyControllerAreUnsupported)
{
    plug(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    struct Case {
        std::uint8_t type;
        std::uint16_t code;
    };
    const Case cases[] = {{1, 262}, {1, 264}, {1, 258}, {2, 519}, {4, 0}, {3, 774}};
    for (const Case &c : cases) {
        Command command{c.type, c.code, 0, 0};
        EXPECT_EQ(command.run(), 0x10000005u) << int(c.type) << "/" << c.code;
    }
    // Code 268 answers as an unknown controller whatever the id.
    Command reserved{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_268, 0, 0};
    EXPECT_EQ(reserved.run(), 0x10000003u);
}

TEST_F(WithControllers, ListCommand)
{
    {
        std::uint8_t empty[40] = {};
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
        command.attach(0, empty, sizeof empty, QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u);
        EXPECT_EQ(command.status(0).length, 8u);
        const std::uint8_t header[8] = {0x3A, 0, 0, 0, 0, 0, 32, 0};
        EXPECT_EQ(std::memcmp(empty, header, 8), 0);
    }
    plug(0x100);
    plug(0x200);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    std::uint8_t list[40] = {};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 2};
    command.attach(0, list, sizeof list, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(list[0], 0x3A);
    EXPECT_EQ(list[2], 2) << "available: both controllers";
    EXPECT_EQ(list[4], 1) << "number: the one that fits";
    EXPECT_EQ(list[8 + 4], 0) << "the first controller's id";
    EXPECT_EQ(list[8 + 8], 3) << "usable";
    EXPECT_EQ(command.status(0).status, 7);
    EXPECT_EQ(command.status(0).length, 40u);
    EXPECT_EQ(command.status(1).status, 0) << "statuses after buffer 0 are cleared";

    struct Case {
        std::uint32_t buffers, length, flags, expected;
    };
    const Case cases[] = {{0, 0, 0, 0x10000013}, {1, 32, 2, 0x10000009}, {1, 40, 1, 0x1000002A}, {1, 0, 2, 0x10000014}};
    for (const Case &c : cases) {
        Command bad{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, c.buffers};
        if (c.buffers > 0) {
            bad.attach(0, list, c.length, c.flags);
        }
        EXPECT_EQ(bad.run(), c.expected);
    }
}

TEST_F(WithControllers, OutOfBandParametersOfAController)
{
    plug(0x100, 6);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    QX8_SET_OOB_PARAMS poll{};
    poll.header = apiHeader(sizeof poll);
    poll.cmdResponsePollIntervalInMilliSeconds = 0;
    ASSERT_EQ(setOobParams({deviceId()}, &poll, 0), 0u);
    poll.cmdResponsePollIntervalInMilliSeconds = 50;
    ASSERT_EQ(setOobParams({deviceId()}, &poll, 0), 0u);

    std::uint8_t devices[24] = {};
    QX8_GET_OOB_PARAMS params{};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, 0};
    command.attach(0, devices, sizeof devices, QX8_DATA_FLAG_OUT);
    command.attach(1, params, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(params.pciID, 0x100u);
    EXPECT_EQ(params.ctrlOobState, 0);
    EXPECT_EQ(params.maxCmdOutstanding, 5);
    EXPECT_EQ(params.cmdResponsePollIntervalInMilliSeconds, 10u) << "0 means 10, and the first setting stays";
    EXPECT_EQ(command.status(1).length, 32u);

    std::uint8_t head[16];
    std::memset(head, 0xEE, sizeof head);
    Command shortRecord{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, 0};
    shortRecord.attach(0, devices, sizeof devices, QX8_DATA_FLAG_OUT);
    shortRecord.attach(1, head, sizeof head, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(shortRecord.run(), 0u);
    EXPECT_EQ(shortRecord.status(1).length, 16u);
    EXPECT_EQ(std::memcmp(head, &params, sizeof head), 0);
}

TEST_F(WithControllers, AFailedReadOfOneControllerLeavesTheListAnswerClean)
{
    plug(0x100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    for (int nth = 1; nth <= 12; ++nth) {
        sim::failSend(nth, 4); // the driver times out every packet of the facts read
    }
    std::uint8_t list[40] = {};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, list, sizeof list, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(list[8 + 8], 0) << "listed as not usable";
    EXPECT_EQ(command->cmdRsp.comStatus, 0u);
    EXPECT_EQ(command->cmdRsp.QXExtStat, 0u);
}

// An application finds a controller's record by its PCI id through the exported look-up.
TEST_F(WithControllers, TheRecordOfAPciIdIsFound)
{
    plug(0x100);
    plug(0x200);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(system_getCtrlByPciID(0x200, &ctrl), 0u);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(getCtrlId(ctrl), 1u);
    EXPECT_EQ(getCtrlEid(ctrl), 0x200u);
    EXPECT_EQ(system_getCtrlByPciID(0x300, &ctrl), 1u);
    EXPECT_EQ(ctrl, nullptr);
}

// The entry looks at the state twice: once with the count, and once more just before the command
// runs. A recovery that starts in between refuses the command, and the count it took is given back.
TEST_F(WithControllers, AStateChangeAfterTheCountIsTakenGivesItBack)
{
    plug(0x100, 2);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    QX8_CTRL &ctrl = recordOf(0x100);
    // Level 1 logs the entry's trace lines, none of them under the controller's mutex.
    TempDir dir;
    QX8_LIB_PARAMS params{};
    params.debugLevel = 1;
    params.logFileCount = 2;
    ASSERT_EQ(setLibParams(params, dir.path(), "entry.log"), 0u);

    std::future<std::uint32_t> command;
    {
        std::optional<Held> info{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex};
        command = std::async(std::launch::async, [] { return changeCount(0); });
        // Its last line before the count: it now waits for the controller's mutex.
        ASSERT_TRUE(eventually(
            [&] { return readFile(dir.file("entry.log")).find("validateInput: Entry") != std::string::npos; }));
        // The log's mutex stops it at the next line, after it has counted itself and let go. While
        // it is held the controller's mutex is only tried: the library takes them the other way round.
        const Held log{gQX8Debug.m_mutex};
        info.reset();
        ASSERT_TRUE(
            eventually([&] { return tryWithInfo(ctrl, [&] { return ctrl.ctrlMCTPInfo.maxCmdOutstanding == 1; }); }));
        ASSERT_TRUE(eventually([&] {
            return tryWithInfo(ctrl, [&] {
                ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_BUSY;
                return true;
            });
        }));
    }
    EXPECT_EQ(command.get(), 0x1004002Cu);
    EXPECT_EQ(outstandingOf(ctrl), 0);
    {
        const Held info{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex};
        ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_READY;
    }
    EXPECT_EQ(changeCount(0), 0u) << "the one command the limit allows passes again";
}

// Commands 265 and 267 pass the entry as library commands do: no controller check, no count, and
// their descriptors are used as given whatever the base.
TEST_F(WithControllers, ComponentCommandsSkipTheCountAndTheRebasing)
{
    plug(0x100, 2);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    sim::holdSends(1);
    auto running = std::async(std::launch::async, [] { return changeCount(0); });
    sim::waitHeld(1);
    ASSERT_EQ(changeCount(0), 0x1004002Au) << "the controller is at its limit";
    struct Case {
        std::uint16_t code;
        std::uint32_t buffer; // the descriptor that carries the data
        std::uint32_t flags;
    };
    const Case cases[] = {{QX8_CMD_GET_COMPONENT_INFO, 2, QX8_DATA_FLAG_OUT},
                          {QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 0, QX8_DATA_FLAG_IN}};
    for (const Case &c : cases) {
        for (const std::uint32_t ctrlId : {0u, 77u}) {
            // Rebased, the descriptor would point at the decoy.
            std::vector<std::uint8_t> data(64, 0), decoy(64, 0xEE);
            const auto run = [&](std::uint64_t base) {
                Command command{QX8_CMD_TYPE_CONTROLLER, c.code, c.buffer + 1, ctrlId};
                command->dataBufBaseAddress = base;
                for (std::uint32_t i = 0; i < c.buffer; ++i) {
                    command.attach(i, nullptr, 0, QX8_DATA_FLAG_OUT);
                }
                command.attach(c.buffer, data.data(), static_cast<std::uint32_t>(data.size()), c.flags);
                const std::uint32_t status = command.run();
                EXPECT_EQ(command.buffer(c.buffer).u.address, addressOf(data.data())) << c.code << "/" << ctrlId;
                return status;
            };
            const std::uint32_t plain = run(0);
            EXPECT_NE(plain, 0x1004002Au) << c.code;
            EXPECT_NE(plain, 0x10000003u) << c.code;
            EXPECT_EQ(run(addressOf(decoy.data()) - addressOf(data.data())), plain) << c.code << "/" << ctrlId;
            EXPECT_EQ(decoy, std::vector<std::uint8_t>(64, 0xEE)) << c.code << "/" << ctrlId;
        }
    }
    sim::release();
    EXPECT_EQ(running.get(), 0u);
    EXPECT_EQ(outstandingOf(recordOf(0x100)), 0);
}

// While discovery sets a controller up, a registration for its events is answered as busy, never
// with the event layer's internal status.
TEST_F(WithControllers, AControllerRegistrationDuringSetUpAnswersBusy)
{
    plug(0x100);
    sim::holdSends(1);
    auto discovery = std::async(std::launch::async, [] { return sim::publishEndpoints(); });
    sim::waitHeld(1);
    std::vector<std::uint8_t> info(512), desc(512), detail(512), format(512);
    const AenRegistration registration =
        registerAens(QX8_EVENT_TYPE_CONTROLLER, noEvents, aenLists(info, desc, detail, format), 0);
    sim::release();
    EXPECT_EQ(registration.status, 0x1004002Cu);
    EXPECT_EQ(discovery.get(), 0u);
}
