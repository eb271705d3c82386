// Event registrations (library commands 1 and 2) and the library's own events, through the command
// entry as an application uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/harness.h"
#include "vornhold8/events.h"

using namespace vh8test;

namespace
{

// Exercises event registration and delivery from the application's side: each test registers
// callbacks with their own set of lists, logs library events and checks what the callbacks saw. A
// successful registration enters its lists in a table by id, and the recording callback uses that
// table to copy the lists at the moment of delivery. One mutex guards both the table and the
// recorded deliveries. The table holds plain pointers, so a set of lists must outlive the
// registration that uses it.
constexpr std::uint32_t kNoCtrl = 0xFFFFFFFF;

// The four lists of one registration, as the application keeps them.
struct Lists {
    explicit Lists(std::uint32_t descLength = 256) : desc(descLength) {}
    // An 8-byte list header, then room for four event entries of 24 bytes each.
    std::vector<std::uint8_t> info = std::vector<std::uint8_t>(8 + 24 * 4);
    std::vector<std::uint8_t> desc;
    std::vector<std::uint8_t> detail = std::vector<std::uint8_t>(64);
    std::vector<std::uint8_t> format = std::vector<std::uint8_t>(64);

    // The library writes its events into these vectors, so they must not be resized while the
    // registration lives.
    QX8_AEN_CB_PARAMS params() { return aenLists(info, desc, detail, format); }
};

// What the callbacks saw, with a copy of the lists of the registration that each one was for.
struct Delivery {
    aenCallBackDetail detail;
    std::vector<std::uint8_t> info;
    std::string description;
    std::vector<std::uint8_t> detailList;
};

std::mutex gSeenMutex;
std::vector<Delivery> gSeen;
// Indexed by registration id. Ids can pass 63, as AtMost64 gets id 64, and at() throws for an id
// beyond the table instead of reading outside it.
std::vector<Lists *> gListsById(128, nullptr);

// Copies the lists during the callback, because the next event for the same registration may
// overwrite them. An id that is not in the table yet is still recorded, with empty copies.
std::uint32_t record(aenCallBackDetail detail)
{
    const std::lock_guard<std::mutex> lock{gSeenMutex};
    Delivery d{detail, {}, {}, {}};
    if (Lists *lists = gListsById.at(detail.regID); lists != nullptr) {
        d.info = lists->info;
        // The text follows the 8-byte list header and the 4-byte entry header, and is read up to
        // its NUL.
        d.description = reinterpret_cast<const char *>(lists->desc.data() + 12);
        d.detailList = lists->detail;
    }
    gSeen.push_back(d);
    return 0;
}

struct Registered {
    std::uint32_t status;
    std::uint32_t id;
};

// Registers and, on success, ties the new id to its lists. That happens only after the command has
// returned, so an event delivered in between would be recorded without lists. The id means nothing
// when the status is not 0.
Registered registerFor(std::uint8_t eventType, Lists &lists, QX8_AEN_CALLBACK callback = record,
                       std::uint32_t ctrlId = 0, std::uint16_t eventClass = 0)
{
    const AenRegistration answer = registerAens(eventType, callback, lists.params(), ctrlId, eventClass);
    const QX8_AEN_REG_OUTPUT &out = answer.out;
    if (answer.status == 0) {
        EXPECT_EQ(out.header.info.type, 1u);
        EXPECT_EQ(out.header.info.status, 7u);
        EXPECT_EQ(out.header.availableSizeInBytes, 16u);
        EXPECT_EQ(answer.outStatus, 7u);
        // Taken after the command, not around it: the mutex is not recursive, and a callback that
        // ran during the command would block in record().
        const std::lock_guard<std::mutex> lock{gSeenMutex};
        gListsById.at(out.registrationId) = &lists;
    }
    return {answer.status, out.registrationId};
}

// Sends the command with the given number of data buffers. Their statuses must stay 0 whether or
// not the id was found.
std::uint32_t unregister(std::uint32_t id, std::uint32_t buffers = 0)
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS, buffers};
    command->cmdParam.registrationId = id;
    const std::uint32_t status = command.run();
    for (std::uint32_t i = 0; i < buffers; ++i) {
        EXPECT_EQ(command.status(i).status, 0u);
    }
    return status;
}

// Returns a copy, so that a test can examine the deliveries without holding the mutex.
std::vector<Delivery> seen()
{
    const std::lock_guard<std::mutex> lock{gSeenMutex};
    return gSeen;
}

class Registrations : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(initLib(), 0u);
    }
};

// The next id is picked while the current registration is made. After 0, 1 and 2 the number 3 is
// already chosen, so freeing 0 does not change it; making 3 then picks 0 as the smallest free
// number.
TEST_F(Registrations, IdsReuseTheSmallestFreeNumberOneRegistrationAhead)
{
    Lists lists;
    EXPECT_EQ(registerFor(1, lists).id, 0u);
    EXPECT_EQ(registerFor(1, lists).id, 1u);
    EXPECT_EQ(registerFor(1, lists).id, 2u);
    EXPECT_EQ(unregister(0, 2), 0u);
    EXPECT_EQ(registerFor(1, lists).id, 3u);
    EXPECT_EQ(registerFor(1, lists).id, 0u);
    EXPECT_EQ(unregister(42, 3), 0x1000001Eu);
    EXPECT_EQ(unregister(3), 0u);
    EXPECT_EQ(unregister(3), 0x1000001Eu);
}

TEST_F(Registrations, AtMost64)
{
    Lists lists;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(registerFor(1, lists).status, 0u) << i;
    }
    EXPECT_EQ(registerFor(1, lists).status, 0x1000000Eu);
    EXPECT_EQ(unregister(17), 0u);
    // The next id was chosen when the 64th registration was made.
    EXPECT_EQ(registerFor(1, lists).id, 64u);
}

// Every row is a request built from scratch. Rows that expect 0 show what a registration for
// library events tolerates.
TEST_F(Registrations, RefusedRegistrations)
{
    struct Case {
        const char *name;
        std::uint32_t buffers;
        std::uint8_t eventType;
        std::uint32_t answerLength;
        std::uint32_t inputFlags;
        bool callback;
        std::uint32_t infoLength;
        std::uint32_t descLength;
        std::uint16_t eventClass;
        std::uint32_t expected;
        // Defaults that only the last row overrides, with a length of 7 and header type 0.
        std::uint32_t inputLength = sizeof(QX8_REG_AEN_INPUT);
        std::uint8_t headerType = QX8_HEADER_TYPE_API;
    };
    const Case cases[] = {
        {"two buffers", 2, 1, 16, 1, true, 32, 16, 0, 0x1000002E},
        {"short answer", 3, 1, 15, 1, true, 32, 16, 0, 0x10000009},
        {"input flags", 3, 1, 16, 2, true, 32, 16, 0, 0x1000002A},
        {"event type 3", 3, 3, 16, 1, true, 32, 16, 0, 0x1000000A},
        {"no callback", 3, 1, 16, 1, false, 32, 16, 0, 0x10000017},
        {"short info list", 3, 1, 16, 1, true, 31, 16, 0, 0x10000009},
        {"controller not found", 3, 2, 16, 1, true, 32, 16, 0, 0x10000003},
        {"class 7 for library events", 3, 1, 16, 1, true, 32, 16, 7, 0},
        {"short description list for library events", 3, 1, 16, 1, true, 32, 8, 0, 0},
        // Refused on its length, before the header that it cannot hold is looked at.
        {"input under a header", 3, 1, 16, 1, true, 32, 16, 0, 0x10000009, 7, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> info(c.infoLength), desc(c.descLength);
        QX8_AEN_REG_OUTPUT out{};
        QX8_REG_AEN_INPUT input{};
        input.header.info.type = c.headerType;
        input.header.availableSizeInBytes = sizeof input;
        input.ptrFunc = c.callback ? record : nullptr;
        // Matters only to the event type 2 row; the accepted type 1 rows carry the same number and
        // are not refused for it.
        input.ctrlId = 9;
        input.eventClass = c.eventClass;
        QX8_AEN_CB_PARAMS params{};
        // The detail and format lists stay zero, which the accepted rows show to be allowed.
        params.evtInfoList = {{addressOf(info.data())}, c.infoLength, 0};
        params.descList = {{addressOf(desc.data())}, c.descLength, 0};
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, c.buffers};
        command->cmdParam.eventType = c.eventType;
        command.attach(0, &out, c.answerLength, QX8_DATA_FLAG_OUT);
        command.attach(1, &input, c.inputLength, c.inputFlags);
        // The two-buffer command has no slot 2 to attach the lists to.
        if (c.buffers > 2) {
            command.attach(2, params, QX8_DATA_FLAG_OUT);
        }
        EXPECT_EQ(command.run(), c.expected) << c.name;
        EXPECT_EQ(command->cmdRsp.QXStatus, c.expected) << c.name;
        EXPECT_EQ(command.status(0).status, c.expected == 0 ? 7u : 1u) << c.name;
    }
}

TEST_F(Registrations, LibraryEventsReachEveryLibraryRegistration)
{
    Lists first, second;
    const auto a = registerFor(1, first);
    const auto b = registerFor(1, second);
    // The deliveries are read without waiting, so the test relies on both callbacks having run
    // before this call returns.
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRL_DETECTED, 5u), 0u);
    const auto got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].detail.regID, a.id);
    EXPECT_EQ(got[1].detail.regID, b.id);
    for (const Delivery &d : got) {
        EXPECT_EQ(d.detail.size, 24u);
        EXPECT_EQ(d.detail.ctrlID, kNoCtrl);
        EXPECT_EQ(d.detail.evtCount, 1u);
        const std::uint8_t *info = d.info.data();
        EXPECT_EQ(info[0], 2 | (7 << 3));
        EXPECT_EQ(get16(info + 2), 1);
        EXPECT_EQ(get16(info + 4), 1);
        EXPECT_EQ(get16(info + 6), 24);
        EXPECT_EQ(get16(info + 8 + 12), QX8_EVT_CTRL_DETECTED);
        EXPECT_EQ(get16(info + 8 + 14), 1);      // argument type: a controller id
        EXPECT_EQ(get16(info + 8 + 16), 0x8000); // locale
        EXPECT_EQ(info[8 + 18], 2);              // class
        EXPECT_EQ(info[8 + 20] & 3, 3);          // not persistent, made by the library
        EXPECT_EQ(d.description, "Controller with ctrlId 0x5 is detected");
        // List header 8, entry header 8 and the 4-byte controller id make 20; the entry alone is
        // 12, and the id itself lies at 16.
        EXPECT_EQ(get32(d.detailList.data() + 4), 8u + 8 + 4);
        EXPECT_EQ(get32(d.detailList.data() + 8 + 4), 8u + 4);
        EXPECT_EQ(get32(d.detailList.data() + 16), 5u);
    }
    // An unknown event code is refused and reaches no callback, so the count stays at 2.
    EXPECT_EQ(logVornholdEvent(4), 0x1000000Au);
    EXPECT_EQ(seen().size(), 2u);
}

// 129 numbers are in use, so the events at index 129 and 130 get 0 and 1 again. The number lies 8
// bytes into the entry, behind the 8-byte list header.
TEST_F(Registrations, LibraryEventNumbersRunFrom0To128)
{
    Lists lists;
    registerFor(1, lists);
    for (int i = 0; i < 131; ++i) {
        ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRLS_DISCOVERED), 0u);
    }
    const auto got = seen();
    ASSERT_EQ(got.size(), 131u);
    EXPECT_EQ(get32(got[0].info.data() + 8 + 8), 0u);
    EXPECT_EQ(get32(got[128].info.data() + 8 + 8), 128u);
    EXPECT_EQ(get32(got[129].info.data() + 8 + 8), 0u);
    EXPECT_EQ(get32(got[130].info.data() + 8 + 8), 1u);
    EXPECT_EQ(got[0].description, "One or more controllers have been discovered");
    EXPECT_EQ(get32(got[0].detailList.data() + 4), 16u); // an entry with no data
}

TEST_F(Registrations, StateChangeTextAndShortLists)
{
    // Of the 20 bytes, 8 go to the list header and 4 to the entry header, which leaves 8 for text.
    Lists wide, narrow(20);
    registerFor(1, wide);
    registerFor(1, narrow);
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRL_STATE_CHANGE, 1u, 0u, 2u), 0u);
    const auto got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].description, "Controller state of ctrlId 0x1 changed from GOOD to UNRESPONSIVE");
    const std::uint8_t *detail = got[0].detailList.data();
    EXPECT_EQ(get32(detail + 16), 1u);
    EXPECT_EQ(detail[20], 0);
    EXPECT_EQ(detail[21], 2);
    // The sizes count what was stored: seven characters and the NUL.
    EXPECT_EQ(got[1].description, "Control");
    EXPECT_EQ(get32(narrow.desc.data() + 4), 20u);
    EXPECT_EQ(get16(narrow.desc.data() + 8), 8);
}

// Holds kNoCtrl until the replacement has been made, which keeps the swap to one time.
std::uint32_t gReplacement = kNoCtrl;
// Not local to the callback, since later events are written here after the callback has returned.
Lists gReplacementLists;

// Replaces its own registration by a new one from inside the callback.
std::uint32_t replaceSelf(aenCallBackDetail detail)
{
    if (gReplacement == kNoCtrl) {
        // The new registration is made while the old one still exists, so the two ids differ.
        gReplacement = registerFor(1, gReplacementLists).id;
        EXPECT_EQ(unregister(detail.regID), 0u);
    }
    return record(detail);
}

// The first event reaches only the old registration, although the new one exists before its
// callback returns. The second reaches only the new one, which gives two deliveries in all.
TEST_F(Registrations, CallbacksMayRegisterAndUnregister)
{
    Lists lists;
    const auto self = registerFor(1, lists, replaceSelf);
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRL_REMOVED, 3u), 0u);
    ASSERT_NE(gReplacement, kNoCtrl);
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRL_REMOVED, 4u), 0u);
    const auto got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].detail.regID, self.id);
    EXPECT_EQ(got[1].detail.regID, gReplacement);
    EXPECT_EQ(unregister(self.id), 0x1000001Eu);
}

// Id 0 and a single delivery show that neither of the two earlier registrations survived
// exitLib().
TEST_F(Registrations, ANewInitialisationStartsAfresh)
{
    Lists lists;
    registerFor(1, lists);
    registerFor(1, lists);
    exitLib();
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    ASSERT_EQ(initLib(), 0u);
    EXPECT_EQ(registerFor(1, lists).id, 0u);
    ASSERT_EQ(logVornholdEvent(QX8_EVT_CTRLS_DISCOVERED), 0u);
    EXPECT_EQ(seen().size(), 1u);
}

} // namespace
