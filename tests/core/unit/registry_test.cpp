// The registry's add: where a new controller record goes when dead records are still listed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "sim/sim.h"
#include "tests/support/packets.h"
#include "vornhold8/vornhold8.h"

namespace
{

// Checks the registry's list directly on a running library with no simulated controllers. Live
// records are added, one is marked as gone, and another is added with the same PCI id; reading by
// position and the two counts in the global gQX8System then show whether the old place was reused.
// That list outlives each round, so it has to be emptied before the next one.
constexpr std::uint32_t kDead = 0xFFFFFFFF;

class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::reset();
        std::vector<std::uint8_t> list = vh8test::deviceIdList(0x1F0A, 0x00D1);
        ASSERT_EQ(
            vh8test::libraryCommand(QX8_CMD_SET_OOB_PARAMETERS, list.data(), static_cast<std::uint32_t>(list.size())),
            0u);
        ASSERT_EQ(vh8test::libraryCommand(QX8_CMD_INIT_LIB), 0u);
    }
    void TearDown() override
    {
        (void)vh8test::libraryCommand(QX8_CMD_EXIT_LIB);
        sim::reset();
    }

    // The local record is freed on return, so later lookups must go to the registry's own node and
    // never to this pointer.
    static std::uint32_t add(std::uint32_t id, std::uint32_t pciID)
    {
        const auto record = std::make_unique<QX8_CTRL>();
        initializeCtrl(record.get());
        record->m_id = id;
        record->ctrlMCTPInfo.pciID = pciID;
        return addSystemCtrl(record.get());
    }

    // As discovery leaves a controller that is gone while work on it has not drained.
    static void markDead(std::uint32_t id, std::uint8_t outstanding, std::uint8_t recovery)
    {
        QX8_CTRL *ctrl = nullptr;
        ASSERT_EQ(getSystemCtrl(id, &ctrl), 0u);
        ASSERT_NE(ctrl, nullptr);
        const vh8::ScopedLock system{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
        ctrl->m_id = kDead;
        // This counts live records only. m_ctrlEntryCount stays as it is, because the dead record
        // is still in the list.
        --gQX8System.m_ctrlCount;
        // Taken inside the system lock; code that needs both has to keep this order to avoid a
        // deadlock.
        const vh8::ScopedLock info{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
        ctrl->ctrlMCTPInfo.maxCmdOutstanding = outstanding;
        ctrl->ctrlMCTPInfo.recoveryThreadInProg = recovery;
    }

    // 0xDEAD stands for no record and differs from kDead, so a missing record cannot pass for a
    // dead one.
    static std::uint32_t idAt(std::uint32_t position)
    {
        QX8_CTRL *ctrl = nullptr;
        EXPECT_EQ(getSystemCtrlByPosition(position, &ctrl), 0u);
        return ctrl != nullptr ? ctrl->m_id : 0xDEAD;
    }

    // Lets every record go, drained or not.
    static void empty()
    {
        for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
            node->ctrl.ctrlMCTPInfo.maxCmdOutstanding = 0;
            node->ctrl.ctrlMCTPInfo.recoveryThreadInProg = 0;
        }
        // Takes the first record each time, as the next one moves up, until a non-zero status ends
        // the loop.
        while (removeSystemCtrlByPos(0) == 0) {
        }
    }
};

} // namespace

TEST_F(Registry, ADeadRecordIsReusedOnlyOnceItsWorkHasDrained)
{
    struct Case {
        const char *what;
        std::uint8_t outstanding;
        std::uint8_t recovery;
        bool reused;
    };
    const Case cases[] = {
        {"drained", 0, 0, true},
        {"a command still counted", 1, 0, false},
        {"a recovery still running", 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(add(1, 0x100), 0u);
        ASSERT_EQ(add(2, 0x200), 0u);
        markDead(1, c.outstanding, c.recovery);
        // The controller comes back at the same PCI id and gets a new id.
        ASSERT_EQ(add(3, 0x100), 0u);
        // Two in every case: two added, one marked dead, one added again.
        EXPECT_EQ(gQX8System.m_ctrlCount, 2u);
        if (c.reused) {
            EXPECT_EQ(gQX8System.m_ctrlEntryCount, 2u);
            EXPECT_EQ(idAt(0), 3u) << "in the dead record's place";
            EXPECT_EQ(idAt(1), 2u);
        } else {
            EXPECT_EQ(gQX8System.m_ctrlEntryCount, 3u);
            EXPECT_EQ(idAt(0), kDead);
            EXPECT_EQ(idAt(1), 2u);
            EXPECT_EQ(idAt(2), 3u) << "appended at the tail";
        }
        // Its PCI id finds the live record, never the dead one.
        QX8_CTRL *ctrl = nullptr;
        ASSERT_EQ(system_getCtrlByPciID(0x100, &ctrl), 0u);
        ASSERT_NE(ctrl, nullptr);
        EXPECT_EQ(ctrl->m_id, 3u);
        empty();
    }
}
