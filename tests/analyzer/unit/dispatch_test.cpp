// Command 518 through its handler, with controller records in the registry and no controller behind
// them: the gate, the table, the reservation rule, the device queries and the output buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analyzer/handlers.h"
#include "core/state/ctrl.h"
#include "core/support/buffer.h"
#include "core/support/os.h"
#include "tests/support/fault_alloc.h"

namespace
{

// A packet whose buffer 0 holds the header and the command, and further buffers as attached.
class Nurv
{
public:
    explicit Nurv(std::uint32_t opcode, std::uint32_t did = 0, std::uint32_t buffers = 1)
        : storage_((QX8_LIB_CMD_PARAM_SIZE(buffers) + 7) / 8)
    {
        packet().numDataBufElements = buffers;
        packet().cmdType = 2;
        packet().cmd = 518;
        attach(0, first_, sizeof first_, 1);
        command.Opcode = opcode;
        command.DID = did;
    }
    QX8_LIB_CMD_PARAM &packet() { return *reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage_.data()); }
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags)
    {
        packet().databuf[i].u.address = reinterpret_cast<std::uintptr_t>(data);
        packet().databuf[i].length = length;
        packet().databuf[i].flags = flags;
    }
    void receiveInto(std::vector<std::uint8_t> &out)
    {
        command.ReceiveBuffAddr = reinterpret_cast<std::uintptr_t>(out.data());
        command.ReceiveBuffLen = static_cast<std::uint32_t>(out.size());
    }
    std::uint32_t run()
    {
        std::memcpy(first_ + 8, &command, sizeof command);
        const std::uint32_t status = sendNURVPassthru(&packet());
        std::memcpy(&command, first_ + 8, sizeof command);
        return status;
    }
    std::uint32_t nurvStatus() { return packet().cmdRsp.status.fwStatus.extStatus.dcmdStat.nurvStatus; }

    NURV_COMMAND command{};

private:
    std::vector<std::uint64_t> storage_;
    std::uint8_t first_[72] = {};
};

class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(initMutex(&gQX8System.m_systemMutex), 0u);
        initializeSystem();
    }
    void TearDown() override
    {
        for (const std::uint32_t id : ids_) {
            removeSystemCtrl(id);
        }
        (void)destroyMutex(&gQX8System.m_systemMutex);
    }
    QX8_CTRL *addCtrl(std::uint32_t id, std::uint8_t flags = 0)
    {
        QX8_CTRL ctrl;
        initializeCtrl(&ctrl);
        ctrl.m_id = id;
        ctrl.nurvCtrlInfo.flags = flags;
        EXPECT_EQ(addSystemCtrl(&ctrl), 0u);
        ids_.push_back(id);
        QX8_CTRL *added = nullptr;
        (void)getSystemCtrl(id, &added);
        return added;
    }
    static void initialise()
    {
        Nurv init{NURV_OP_INITIALIZE};
        ASSERT_EQ(init.run(), 0u);
        ASSERT_EQ(gQX8System.m_nurvInitalized.load(), 1);
    }
    std::vector<std::uint32_t> ids_;
};

constexpr std::uint8_t kCapable = 1 | 2 | 4;

TEST_F(Dispatch, CommandBufferChecks)
{
    Nurv none{NURV_OP_INITIALIZE};
    none.packet().numDataBufElements = 0;
    EXPECT_EQ(none.run(), 0x10000013u);

    Nurv null{NURV_OP_INITIALIZE};
    null.packet().databuf[0].u.address = 0;
    EXPECT_EQ(null.run(), 0x10000006u);
    EXPECT_EQ(null.packet().cmdRsp.QXStatus, 0x10000006u);

    Nurv shortBuffer{NURV_OP_INITIALIZE};
    shortBuffer.packet().databuf[0].length = 71;
    EXPECT_EQ(shortBuffer.run(), 0x1000000Bu);
    EXPECT_EQ(gQX8System.m_nurvInitalized.load(), 0);
}

TEST_F(Dispatch, OnlyInitializePassesTheGate)
{
    addCtrl(1);
    for (const std::uint32_t opcode : {NURV_OP_EXIT, NURV_OP_GET_VERSION, NURV_OP_GET_DEVICE_COUNT,
                                       NURV_OP_GET_DEVICE_LIST, NURV_OP_DEVICE_PING, 0u}) {
        Nurv c{opcode, 1};
        c.packet().cmdRsp.status.fwStatus.extStatus.dcmdStat.nurvStatus = 0x55;
        EXPECT_EQ(c.run(), 0x10000041u) << std::hex << opcode;
        EXPECT_EQ(c.nurvStatus(), 0x55u);
        EXPECT_EQ(c.packet().cmdRsp.dataBufStatus.dataBuffer[0].status, 0);
    }
}

TEST_F(Dispatch, UnknownOpcodesAndDevices)
{
    addCtrl(1);
    initialise();
    struct Case {
        std::uint32_t opcode;
        std::uint32_t did;
        std::uint32_t status;
    };
    for (const Case c :
         {Case{0, 1, 0x1000003F}, Case{0x05000004, 1, 0x1000003F}, Case{0x06000003, 1, 0x1000003F},
          Case{NURV_OP_DEVICE_PING, 2, 0x10000040}, Case{NURV_OP_CAPTURE_DATA_RETRIEVE, 0xFFFFFFFF, 0x10000040}}) {
        Nurv cmd{c.opcode, c.did};
        EXPECT_EQ(cmd.run(), c.status) << std::hex << c.opcode;
        EXPECT_EQ(cmd.nurvStatus(), 0x10000000u);
        EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, c.status);
    }
}

TEST_F(Dispatch, NoCapableDevice)
{
    initialise();
    Nurv count{NURV_OP_GET_DEVICE_COUNT};
    count.command.Result = 0x99;
    EXPECT_EQ(count.run(), 0u);
    EXPECT_EQ(count.nurvStatus(), 7u);
    EXPECT_EQ(count.command.Result, 0u);

    std::vector<std::uint8_t> list(64, 0xAA);
    Nurv devices{NURV_OP_GET_DEVICE_LIST};
    devices.receiveInto(list);
    EXPECT_EQ(devices.run(), 0x4000000Bu);
    EXPECT_EQ(devices.nurvStatus(), 7u);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[2], 0x15);
    EXPECT_EQ(list[3], 0x1A);
    EXPECT_EQ(list[4], 8);
    EXPECT_EQ(list[8], 0xAA);
}

TEST_F(Dispatch, DeviceListAndCount)
{
    addCtrl(4, kCapable);
    addCtrl(5, 0);
    addCtrl(6, kCapable);
    initialise();
    Nurv count{NURV_OP_GET_DEVICE_COUNT};
    EXPECT_EQ(count.run(), 0u);
    EXPECT_EQ(count.nurvStatus(), 0u);
    EXPECT_EQ(count.command.Result, 2u);

    std::vector<std::uint8_t> list(24 + 15, 0xAA); // room for one entry
    Nurv devices{NURV_OP_GET_DEVICE_LIST};
    devices.receiveInto(list);
    EXPECT_EQ(devices.run(), 0u);
    EXPECT_EQ(list[4], 24);
    EXPECT_EQ(list[8], 4);
    EXPECT_EQ(list[12], 1);
    EXPECT_EQ(list[16], 0xAA); // left as the caller's buffer held it
    EXPECT_EQ(list[24], 0xAA);
    EXPECT_EQ(devices.command.ReceiveBuffLen, 39u);

    for (const std::uint32_t room : {1u, 7u}) {
        std::vector<std::uint8_t> tiny(room);
        Nurv refused{NURV_OP_GET_DEVICE_LIST};
        refused.receiveInto(tiny);
        EXPECT_EQ(refused.run(), 0x4000000Bu);
        EXPECT_EQ(refused.nurvStatus(), 2u);
    }
}

TEST_F(Dispatch, VersionIntoReceiveAndOutputBuffers)
{
    initialise();
    std::vector<std::uint8_t> receive(12);
    std::uint8_t out1[10];
    std::memset(out1, 0xAA, sizeof out1);
    out1[0] = 0xC0; // bits 6-7 stay
    std::uint8_t out2[7] = {};
    Nurv version{NURV_OP_GET_VERSION, 0, 3};
    version.receiveInto(receive);
    version.attach(1, out1, sizeof out1, 2);
    version.attach(2, out2, sizeof out2, 2);
    EXPECT_EQ(version.run(), 0u);
    const std::uint8_t expected[12] = {5, 0, 0x15, 0x1A, 20, 0, 0, 0, 2, 0, 1, 0};
    EXPECT_EQ(std::memcmp(receive.data(), expected, sizeof expected), 0);
    EXPECT_EQ(version.command.ReceiveBuffLen, 12u);
    EXPECT_EQ(out1[0], 0xC0 | 1 | (7 << 3));
    EXPECT_EQ(out1[4], 10); // min(length, ReceiveBuffLen)
    EXPECT_EQ(out1[8], 5);
    EXPECT_EQ(out1[9], 0);
    EXPECT_EQ(out2[0], 0);
    const auto &statuses = version.packet().cmdRsp.dataBufStatus.dataBuffer;
    EXPECT_EQ(statuses[0].status, 7);
    EXPECT_EQ(statuses[0].length, 72u);
    EXPECT_EQ(statuses[1].status, 0);
}

TEST_F(Dispatch, VersionWithoutReceiveBuffer)
{
    initialise();
    Nurv version{NURV_OP_GET_VERSION};
    EXPECT_EQ(version.run(), 0x4000000Bu);
    EXPECT_EQ(version.nurvStatus(), 2u);
    EXPECT_EQ(version.packet().cmdRsp.dataBufStatus.dataBuffer[0].status, 0);
}

TEST_F(Dispatch, ReservationRule)
{
    QX8_CTRL *ctrl = addCtrl(3, kCapable);
    initialise();
    struct Case {
        std::uint32_t id0;
        std::uint32_t id1;
        std::uint32_t held0;
        std::uint32_t held1;
        std::uint32_t nurvStatus; // 3 refused by the rule; 2 the handler ran and found no record
    };
    for (const Case c : {Case{0, 0, 0, 0, 2}, Case{0, 0, 8, 9, 2}, Case{8, 9, 0, 0, 3}, Case{8, 9, 8, 9, 2},
                         Case{9, 8, 8, 9, 3}, Case{8, 0, 8, 9, 3}}) {
        ctrl->nurvCtrlInfo.target.appIdHighInScratchpad = c.held0;
        ctrl->nurvCtrlInfo.target.appIdLowInScratchpad = c.held1;
        for (const std::uint32_t opcode : {NURV_OP_FILTER_SET_SETTINGS, NURV_OP_TRIGGER_SET_SETTINGS,
                                           NURV_OP_CONDITION_SET_SETTINGS, NURV_OP_CAPTURE_SET_SETTINGS}) {
            Nurv set{opcode, 3};
            set.command.ApplicationId[0] = c.id0;
            set.command.ApplicationId[1] = c.id1;
            set.command.Result = 0x77;
            EXPECT_EQ(set.run(), 0x4000000Bu);
            EXPECT_EQ(set.nurvStatus(), c.nurvStatus) << c.id0 << "," << c.id1 << " held " << c.held0;
            EXPECT_EQ(set.command.Result, 0u);
        }
    }
    // A row without the check runs whatever pair is sent.
    Nurv caps{NURV_OP_FILTER_CAPABILITIES, 3};
    caps.command.ApplicationId[0] = 1;
    std::vector<std::uint8_t> out(28);
    caps.receiveInto(out);
    EXPECT_EQ(caps.run(), 0u);
    EXPECT_EQ(out[1], 2);
}

TEST_F(Dispatch, ExitClearsEveryBlockAndTheStore)
{
    QX8_CTRL *ctrl = addCtrl(2, kCapable);
    initialise();
    ctrl->nurvCtrlInfo.target.appIdHighInScratchpad = 5;
    ctrl->nurvCtrlInfo.target.TraceBuffer.PtrTrace0Data = static_cast<std::uint8_t *>(vh8::allocateZeroed(64));
    Nurv exitCmd{NURV_OP_EXIT};
    EXPECT_EQ(exitCmd.run(), 0u);
    EXPECT_EQ(gQX8System.m_nurvInitalized.load(), 0);
    EXPECT_EQ(ctrl->nurvCtrlInfo.flags, 0);
    EXPECT_EQ(ctrl->nurvCtrlInfo.target.appIdHighInScratchpad, 0u);
    EXPECT_EQ(ctrl->nurvCtrlInfo.target.TraceBuffer.PtrTrace0Data, nullptr);
}

TEST_F(Dispatch, ExitWithoutControllersLeavesTheInterfaceOpen)
{
    initialise();
    Nurv exitCmd{NURV_OP_EXIT};
    EXPECT_EQ(exitCmd.run(), 0u);
    EXPECT_EQ(gQX8System.m_nurvInitalized.load(), 1);
}

TEST_F(Dispatch, TheStoreGoesWithTheRecord)
{
    // What removing a record frees without a capture store; with one, the store is freed too.
    addCtrl(1, kCapable);
    long live = vh8test_liveAllocations();
    EXPECT_EQ(removeSystemCtrl(1), 0u);
    const long freedWithoutStore = live - vh8test_liveAllocations();
    QX8_CTRL *ctrl = addCtrl(2, kCapable);
    ctrl->nurvCtrlInfo.target.TraceBuffer.PtrTrace0Data = static_cast<std::uint8_t *>(vh8::allocateZeroed(147528));
    live = vh8test_liveAllocations();
    EXPECT_EQ(removeSystemCtrl(2), 0u);
    EXPECT_EQ(live - vh8test_liveAllocations(), freedWithoutStore + 1);
    ids_.clear();
}

TEST_F(Dispatch, RequestsGoToTheControllerThatDidNames)
{
    QX8_CTRL *ctrl = addCtrl(9, kCapable);
    initialise();
    ctrl->nurvCtrlInfo.target.DID = 0; // as a record that Initialize has not set up
    Nurv ping{NURV_OP_DEVICE_PING, 9};
    EXPECT_EQ(ping.run(), 0x4000000Bu); // no controller answers here
    EXPECT_EQ(ping.nurvStatus(), 0x10000000u);
    EXPECT_EQ(ctrl->nurvCtrlInfo.target.DID, 9u);
    EXPECT_EQ(ctrl->useCount, 0u);
}

} // namespace
