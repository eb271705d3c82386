// Initialisation and shut-down, and the registration with the driver-interface library.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

using namespace vh8test;

TEST(Lifecycle, InitialisationNeedsTheDeviceList)
{
    sim::reset();
    EXPECT_EQ(initLib(), 0x10040024u);
    EXPECT_FALSE(sim::registered());
    ASSERT_EQ(setOobParams({deviceId(0x1F0B, 0x0001), deviceId()}), 0u);
    EXPECT_EQ(initLib(), 0u);
    // The first stored entry's vendor goes into the registration, with interface version 2.
    EXPECT_EQ(sim::registeredVendorId(), 0x1F0B);
    EXPECT_EQ(sim::registeredInterfaceVersion(), 2);
    exitLib();
    // Shut-down frees the device-id list: a new start needs it again.
    EXPECT_EQ(initLib(), 0x10040024u);
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    EXPECT_EQ(initLib(), 0u);
    exitLib();
}

TEST_F(LibraryTest, InitialisationChecksItsBuffers)
{
    std::uint8_t arguments[8] = {};
    std::uint8_t list[64] = {};
    struct Case {
        std::uint8_t whoInit;
        std::uint32_t buffers;
        std::uint32_t length0, flags0, length1, flags1;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0x1000000A},  {1, 3, 4, 1, 40, 2, 0x1000002E}, {2, 0, 0, 0, 0, 0, 0x10000014},
        {2, 1, 3, 1, 0, 0, 0x10000009},  {2, 1, 4, 2, 0, 0, 0x1000002A},  {1, 2, 0, 0, 32, 2, 0x10000009},
        {1, 2, 0, 0, 40, 1, 0x1000002A},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, c.buffers};
        command->cmdParam.whoInit = c.whoInit;
        if (c.buffers > 0 && c.length0 != 0) {
            command.attach(0, arguments, c.length0, c.flags0);
        }
        if (c.buffers > 1) {
            command.attach(1, list, c.length1, c.flags1);
        }
        EXPECT_EQ(command.run(), c.expected) << int(c.whoInit) << " " << c.buffers;
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
        EXPECT_EQ(isSystemInitDone(), 0);
    }
}

TEST_F(LibraryTest, InitialisationReportsItsBuffers)
{
    std::uint8_t arguments[4] = {9, 9, 9, 9};
    std::uint8_t list[40];
    std::memset(list, 0xA5, sizeof list);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, 2};
    command->cmdParam.whoInit = 2;
    command.attach(0, arguments, sizeof arguments, QX8_DATA_FLAG_IN);
    command.attach(1, list, sizeof list, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command->cmdRsp.dataBufStatus.numberOfElements, 2u);
    EXPECT_EQ(command.status(0).status, 7);
    EXPECT_EQ(command.status(0).length, 4u);
    EXPECT_EQ(command.status(1).status, 7);
    EXPECT_EQ(command.status(1).length, 40u);
    // The list buffer is validated but not filled: controllers are discovered later.
    EXPECT_EQ(list[0], 0xA5);
    EXPECT_EQ(list[39], 0xA5);

    // A second initialisation answers 0 and changes nothing.
    Command again{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB};
    again->cmdParam.whoInit = 0;
    EXPECT_EQ(again.run(), 0u);
    EXPECT_EQ(isSystemInitDone(), 1);
}

TEST_F(LibraryTest, RegistrationFailuresMapToStatuses)
{
    struct Case {
        std::uint32_t code;
        std::uint32_t expected;
    };
    const Case cases[] = {{10, 0x10040003}, {8, 0x10CA}, {1, 0x10C3}, {4, 0x10C2}};
    for (const Case &c : cases) {
        sim::scriptRegister(c.code);
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB};
        command->cmdParam.whoInit = 1;
        EXPECT_EQ(command.run(), c.expected);
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
        EXPECT_EQ(command->cmdRsp.comStatus, c.code);
        EXPECT_EQ(isSystemInitDone(), 0);
    }
    // A newer interface version is only warned about.
    sim::scriptRegister(0, 3);
    EXPECT_EQ(initLib(), 0u);
}

TEST_F(LibraryTest, UnregistrationIsRetriedWhileBusy)
{
    ASSERT_EQ(initLib(), 0u);
    sim::scriptUnregister({5, 5, 5, 0});
    exitLib();
    EXPECT_EQ(sim::unregisterCalls(), 4);
    EXPECT_FALSE(sim::registered());
    EXPECT_EQ(isSystemInitDone(), 0);
}

TEST_F(LibraryTest, UnregistrationGivesUpAfterElevenCalls)
{
    ASSERT_EQ(initLib(), 0u);
    sim::scriptUnregister(std::vector<std::uint32_t>(20, 5));
    exitLib();
    EXPECT_EQ(sim::unregisterCalls(), 11);
    EXPECT_EQ(isSystemInitDone(), 0);
    // The library can be started again.
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    sim::scriptUnregister({});
    EXPECT_EQ(initLib(), 0u);
}

TEST_F(LibraryTest, AfterExitTheCallbacksOfAComponentStillRegisteredReturnAtOnce)
{
    sim::Endpoint e;
    e.pciID = 0x100;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    sim::addEndpoint(e, nullptr);
    ASSERT_EQ(initLib(), 0u);
    // The component refuses to let go, so its thread may go on calling the library.
    sim::scriptUnregister(std::vector<std::uint32_t>(20, 5));
    exitLib();
    ASSERT_TRUE(sim::registered());
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(sim::acceptedFlags(), (std::vector<std::uint8_t>{0})) << "no endpoint taken while closed";
    // An empty message would be refused as invalid (1) by a running library; a closed one answers 2.
    EXPECT_EQ(sim::deliverAsync(0x100, {}).code, 2);
}

TEST_F(LibraryTest, ExitWithoutInitialisationIsRefused)
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
    EXPECT_EQ(command.run(), 0x10000002u);
    EXPECT_EQ(command->cmdRsp.QXStatus, 0x10000002u);
}
