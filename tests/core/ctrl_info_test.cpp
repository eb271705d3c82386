// Commands 269 and 270 and the exported helpers around the controller list, on discovered
// controllers of the stand-in.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "tests/support/harness.h"
#include "vornhold8/controllers.h"

using namespace vh8test;

namespace
{

class ControllerCommands : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
        for (std::uint32_t pciID : {0x100u, 0x200u, 0x300u}) {
            sim::Endpoint e;
            e.pciID = pciID;
            e.vendorID = kVendor;
            e.deviceID = kDevice;
            sim::addEndpoint(e, std::make_shared<sim::Controller>(e));
        }
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }
};

// A list as command 3 gives it, for the ids in this order.
std::vector<std::uint8_t> listOf(const std::vector<std::uint32_t> &ids)
{
    std::vector<std::uint8_t> list(8 + 32 * ids.size(), 0);
    const std::uint16_t count = static_cast<std::uint16_t>(ids.size());
    std::memcpy(list.data() + 2, &count, 2);
    std::memcpy(list.data() + 4, &count, 2);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::memcpy(list.data() + 8 + 32 * i + 4, &ids[i], 3);
        list[8 + 32 * i + 12] = static_cast<std::uint8_t>(i); // marks the entry
    }
    return list;
}

} // namespace

TEST_F(ControllerCommands, ChangeCountChecksItsBuffer)
{
    std::uint16_t count = 0xAAAA;
    struct Case {
        std::uint32_t buffers;
        void *address;
        std::uint32_t length;
        std::uint32_t flags;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, nullptr, 0, 0, 0x1000002E},
        {1, nullptr, 2, QX8_DATA_FLAG_OUT, 0x10000014},
        {1, &count, 0, QX8_DATA_FLAG_OUT, 0x10000014},
        {1, &count, 2, QX8_DATA_FLAG_IN, 0x1000002A},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, c.buffers, 1};
        if (c.buffers != 0) {
            command.attach(0, c.address, c.length, c.flags);
        }
        EXPECT_EQ(command.run(), c.expected) << c.length << "/" << c.flags;
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
    }
    EXPECT_EQ(count, 0xAAAAu);
}

TEST_F(ControllerCommands, ChangeCountFillsWhatTheBufferHolds)
{
    // The stand-in's controllers report change count 7.
    std::uint8_t bytes[3] = {0xEE, 0xEE, 0xEE};
    for (std::uint32_t length : {2u, 1u}) {
        std::memset(bytes, 0xEE, sizeof bytes);
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 2, 0};
        command.attach(0, bytes, length, QX8_DATA_FLAG_OUT);
        command.attach(1, bytes + 2, 1, QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u) << length;
        EXPECT_EQ(command.status(0).status, QX8_STATUS_COMPLETE);
        EXPECT_EQ(command.status(0).length, length);
        EXPECT_EQ(command.status(1).status, 0u) << "later buffers' statuses are cleared";
        EXPECT_EQ(bytes[0], 7u);
        EXPECT_EQ(bytes[1], length == 2 ? 0u : 0xEEu);
        EXPECT_EQ(bytes[2], 0xEEu);
    }
}

TEST_F(ControllerCommands, RefreshClearsTheResponseBlock)
{
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, 2};
    command->cmdRsp.comStatus = 0x55;
    command->cmdRsp.QXExtStat = 3;
    command->cmdRsp.status.fwStatus.IOCStatus = 0x1234;
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(command->cmdRsp.comStatus, 0u);
    EXPECT_EQ(command->cmdRsp.QXExtStat, 0u);
    EXPECT_EQ(command->cmdRsp.status.fwStatus.IOCStatus, 0u);

    Command unknown{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, 0, 9};
    EXPECT_EQ(unknown.run(), 0x10000003u);
}

TEST_F(ControllerCommands, SortKeepsTheOrderOfControllersAtOneLocation)
{
    // No controller reports a PCI location, so all compare equal and keep their order; an entry
    // whose controller is gone stays where it is.
    std::vector<std::uint8_t> list = listOf({2, 77, 0, 1});
    const std::vector<std::uint8_t> before = list;
    EXPECT_EQ(SortCtrlListBasedOnBDF(static_cast<QX8_CTRL_LIST *>(static_cast<void *>(list.data()))), 0u);
    EXPECT_EQ(list, before);

    std::vector<std::uint8_t> one = listOf({1});
    EXPECT_EQ(SortCtrlListBasedOnBDF(static_cast<QX8_CTRL_LIST *>(static_cast<void *>(one.data()))), 0u);
}

TEST(ControllerHelpers, NvmeAdapterInfoWritesThreeWordsOnly)
{
    std::vector<std::uint8_t> info(48, 0xCC);
    EXPECT_EQ(getQX8NVMeAdapterInfo(5, info.data()), 0u);
    std::vector<std::uint8_t> expected(48, 0xCC);
    const std::uint32_t one = 1;
    const std::uint32_t size = 182;
    std::memcpy(expected.data(), &one, 4);
    std::memcpy(expected.data() + 8, &size, 4);
    std::memcpy(expected.data() + 36, &one, 4);
    EXPECT_EQ(info, expected);
}
