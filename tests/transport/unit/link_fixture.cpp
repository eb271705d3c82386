#include "tests/transport/unit/link_fixture.h"

#include "core/state/outstanding.h"
#include "core/support/os.h"
#include "tests/support/packets.h"
#include "vornhold8/vornhold8.h"

namespace linktest
{

sim::Endpoint endpoint(std::uint32_t pciID, bool notices, std::uint16_t maxMsgSize)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    e.maxMctpMsgSizeInBytes = maxMsgSize;
    e.asyncCmdMode = notices ? 1 : 0;
    return e;
}

std::vector<std::uint8_t> withPec(std::vector<std::uint8_t> bytes)
{
    bytes.push_back(crc8(bytes));
    return bytes;
}

void LinkTest::SetUp()
{
    sim::reset();
    std::vector<std::uint8_t> list = vh8test::deviceIdList(kVendor, kDevice);
    ASSERT_EQ(vh8test::libraryCommand(QX8_CMD_SET_OOB_PARAMETERS, list.data(), static_cast<std::uint32_t>(list.size())),
              0u);
    ASSERT_EQ(vh8test::libraryCommand(QX8_CMD_INIT_LIB), 0u);
}

void LinkTest::TearDown()
{
    (void)vh8test::libraryCommand(QX8_CMD_EXIT_LIB);
    sim::reset();
}

std::uint32_t LinkTest::addController(const sim::Endpoint &e, std::shared_ptr<sim::Controller> controller,
                                      const sim::Params *params)
{
    if (params != nullptr) {
        controller->setParams(*params);
    }
    sim::addEndpoint(e, controller);
    // Discovery resets the controller, negotiates its parameters and marks it ready.
    EXPECT_EQ(sim::publishEndpoints(), 0u);
    vh8::ControllerRef ctrl = vh8::ControllerRef::findByPciId(e.pciID);
    EXPECT_TRUE(ctrl);
    if (!ctrl) {
        return QX8_INVALID_CTRL_ID;
    }
    EXPECT_EQ(ctrl->ctrlMCTPInfo.oobCtrlState, QX8_OOB_INT_CTRL_STATE_READY);
    return ctrl->m_id;
}

QX8_CTRL &LinkTest::record(std::uint32_t ctrlId)
{
    QX8_CTRL *ctrl = nullptr;
    EXPECT_EQ(getSystemCtrl(ctrlId, &ctrl), 0u);
    return *ctrl;
}

void LinkTest::setState(std::uint32_t ctrlId, std::uint8_t state)
{
    QX8_CTRL &ctrl = record(ctrlId);
    const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
    ctrl.ctrlMCTPInfo.oobCtrlState = state;
}

} // namespace linktest
