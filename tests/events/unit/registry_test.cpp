// The registry's removal by controller, which only controller registrations can match.
#include <gtest/gtest.h>

#include <new>

#include "core/support/buffer.h"
#include "events/registrations.h"

namespace
{

QX8_AEN_REG_ENTRY *makeRecord(std::uint32_t id, std::uint8_t eventType, std::uint32_t ctrlId)
{
    auto *reg = new (vh8::Buffer::allocate(sizeof(QX8_AEN_REG_ENTRY)).release()) QX8_AEN_REG_ENTRY{};
    reg->registerId = id;
    reg->eventType = eventType;
    reg->ctrlId.store(ctrlId);
    return reg;
}

std::vector<std::uint32_t> ids(const QX8_AEN &aen)
{
    std::vector<std::uint32_t> out;
    for (const QX8_AEN_REG_ENTRY *reg = aen.pFirst; reg != nullptr; reg = reg->next) {
        out.push_back(reg->registerId);
    }
    return out;
}

TEST(Registry, RemovalByControllerPassesOverLibraryRegistrations)
{
    ASSERT_EQ(vh8::initAenMutex(), 0u);
    QX8_AEN aen{};
    // A library-event registration carries controller id 0 only because its record starts zeroed.
    QX8_AEN_REG_ENTRY *records[] = {
        makeRecord(0, QX8_EVENT_TYPE_LIBRARY, 0), makeRecord(1, QX8_EVENT_TYPE_CONTROLLER, 1),
        makeRecord(2, QX8_EVENT_TYPE_CONTROLLER, 0), makeRecord(3, QX8_EVENT_TYPE_CONTROLLER, 0)};
    for (std::size_t i = 0; i + 1 < std::size(records); ++i) {
        records[i]->next = records[i + 1];
    }
    aen.pFirst = records[0];
    aen.regCount = 4;
    EXPECT_EQ(removeAenRegistrationByCtrlID(&aen, 0), 0u);
    EXPECT_EQ(ids(aen), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(aen.regCount, 3);
    EXPECT_EQ(removeAenRegistrationByCtrlID(&aen, 0), 0u);
    EXPECT_EQ(removeAenRegistrationByCtrlID(&aen, 0), 0u);
    EXPECT_EQ(ids(aen), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(removeAenRegistrationByCtrlID(&aen, 1), 0u);
    EXPECT_EQ(ids(aen), std::vector<std::uint32_t>{0});
    records[0]->~QX8_AEN_REG_ENTRY();
    vh8::freeAllocation(records[0]);
    EXPECT_EQ(vh8::destroyAenMutex(), 0u);
}

} // namespace
