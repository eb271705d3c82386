// The command entry and the library commands with discovered controllers behind the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    poll.header.info.type = QX8_HEADER_TYPE_API;
    poll.header.availableSizeInBytes = sizeof poll;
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
