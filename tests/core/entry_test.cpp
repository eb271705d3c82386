// The command entry: packet checks, the rule before initialisation and the not-supported commands.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

using namespace vh8test;

TEST(Entry, NullPacketStoresNothing)
{
    EXPECT_EQ(ProcessLibCommand8(nullptr), 0x10000007u);
}

TEST(Entry, BeforeInitialisationOnlyParameterCommandsPass)
{
    struct Case {
        std::uint8_t type;
        std::uint16_t code;
        std::uint32_t expected;
    };
    // 0x10000002 is the refusal before initialisation. Library codes 9 and 10 get past it and end
    // in 0x10000005 instead. Code 268 shows the order of the checks: it answers 0x10000002 here,
    // but 0x10000003 once the library is initialised.
    const Case cases[] = {
        {0, 3, 0x10000002},   {0, 1, 0x10000002}, {0, 6, 0x10000002},  {1, 257, 0x10000002}, {2, 512, 0x10000002},
        {3, 768, 0x10000002}, {0, 9, 0x10000005}, {0, 10, 0x10000005}, {1, 268, 0x10000002},
    };
    for (const Case &c : cases) {
        Command command{c.type, c.code};
        // No case expects this value, so a refusal that left the packet unwritten would show.
        command->cmdRsp.QXStatus = 0xDEADBEEF;
        EXPECT_EQ(command.run(), c.expected) << int(c.type) << "/" << c.code;
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
    }
}

class InitialisedEntry : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
    }
};

TEST_F(InitialisedEntry, UnknownAndUnsupportedCodes)
{
    struct Case {
        std::uint8_t type;
        std::uint16_t code;
        std::uint32_t ctrlId;
        std::uint32_t expected;
    };
    // No controller is plugged in, so the ids are all unknown, and that is found before the type
    // is judged: type 4 gets 0x10000003 here, but 0x10000005 with a ready controller. Library code
    // 11 needs no controller and fails on its code.
    const Case cases[] = {
        {0, 11, 0, 0x10000005},   {4, 0, 0, 0x10000003},   {0xFF, 7, 0, 0x10000003}, {1, 268, 0, 0x10000003},
        {1, 268, 77, 0x10000003}, {1, 257, 5, 0x10000003}, {2, 519, 5, 0x10000003},  {3, 768, 0xFFFFFFFF, 0x10000003},
    };
    for (const Case &c : cases) {
        Command command{c.type, c.code, 0, c.ctrlId};
        EXPECT_EQ(command.run(), c.expected) << int(c.type) << "/" << c.code;
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected);
    }
}

TEST_F(InitialisedEntry, MoreThanThirtyFiveBuffersAreRefusedUntouched)
{
    // 36 is the first count over the limit. The one attached buffer is large enough, so the count
    // alone causes the refusal; a list command that ran would put 0x3A into list[0].
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 36};
    std::uint8_t list[64] = {};
    command.attach(0, list, sizeof list, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(command.run(), 0x1000002Eu);
    EXPECT_EQ(command.status(0).status, 0);
    EXPECT_EQ(list[0], 0);
    // The descriptor behind the status slots is left as the caller wrote it.
    EXPECT_EQ(command.buffer(0).length, sizeof list);
}

TEST_F(InitialisedEntry, ExitAnswersZeroWithoutTouchingThePacket)
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
    // The marker must survive: after an exit a caller has to go by the return value, since
    // QXStatus keeps what it held.
    command->cmdRsp.QXStatus = 0x12345678;
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(command->cmdRsp.QXStatus, 0x12345678u);
    EXPECT_EQ(isSystemInitDone(), 0);
}

TEST(Unsupported, ExportedFunctionsRefuse)
{
    Command command{QX8_CMD_TYPE_LIBRARY, 0};
    using Handler = uint32_t (*)(QX8_LIB_CMD_PARAM *);
    const Handler handlers[] = {
        setDebugMode,         setUefiBSDDriverInfo, SendDiagBufferRegister, SendDiagBufferQuery, SendDiagBufferRefresh,
        SendDiagBufferUpload, SendDiagBufferManage, resetAdapter,           getPCIInfo,          discoverCtrl};
    for (const Handler handler : handlers) {
        // Cleared for each handler, as the shared packet would otherwise still hold the same
        // status from the one before.
        command->cmdRsp.QXStatus = 0;
        EXPECT_EQ(handler(command.packet()), 0x10000005u);
        EXPECT_EQ(command->cmdRsp.QXStatus, 0x10000005u);
    }
    EXPECT_EQ(getDriverVersion(0, nullptr), 0x10000005u);
    EXPECT_EQ(logMsgToDiagBuffer(1, 2), 0x10000005u);
    EXPECT_EQ(isDiagBufferTypeSupported(0, 1), 0);
}
