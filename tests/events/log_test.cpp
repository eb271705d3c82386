// The event-log commands and controller registrations against a stand-in controller that keeps an
// event log, an event list and print strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/events.h"
#include "tests/support/bytes.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/harness.h"
#include "vornhold8/events.h"

using namespace vh8test;
using namespace std::chrono_literals;

namespace
{

eventIn filter(std::uint32_t seq = 0, std::uint16_t locale = 0xFFFF, std::uint8_t eventClass = 0)
{
    eventIn in{};
    in.header.info.type = QX8_HEADER_TYPE_API;
    in.header.availableSizeInBytes = sizeof in;
    in.seqNum = seq;
    in.locale = locale;
    in.eventClass = eventClass;
    return in;
}

// Four lists for command 770 or a registration.
struct Lists {
    explicit Lists(std::size_t infoSize = 8 + 24 * 16, std::size_t descSize = 1024, std::size_t detailSize = 1024,
                   std::size_t formatSize = 1024)
        : info(infoSize), desc(descSize), detail(detailSize), format(formatSize)
    {
    }
    std::vector<std::uint8_t> info, desc, detail, format;
    std::uint16_t count() const { return get16(info.data() + 4); }
    std::uint32_t seq(std::size_t n) const { return get32(info.data() + 8 + 24 * n + 8); }
    std::uint8_t bits(std::size_t n) const { return info[8 + 24 * n + 20]; }
    std::string description(std::size_t n) const
    {
        std::size_t at = 8;
        for (std::size_t i = 0; i < n; ++i) {
            at += 4 + get16(desc.data() + at);
        }
        return get16(desc.data() + at) == 0 ? std::string{}
                                            : std::string{reinterpret_cast<const char *>(&desc[at + 4])};
    }
};

struct LogAnswer {
    std::uint32_t status;
    QX8_CMD_RSP rsp;
};

LogAnswer getLog(std::uint32_t ctrlId, Lists &lists, eventIn in = filter())
{
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_LOG, 5, ctrlId};
    command.attach(0, in, QX8_DATA_FLAG_IN);
    command.attach(1, lists.info.data(), static_cast<std::uint32_t>(lists.info.size()), QX8_DATA_FLAG_OUT);
    command.attach(2, lists.desc.data(), static_cast<std::uint32_t>(lists.desc.size()), QX8_DATA_FLAG_OUT);
    command.attach(3, lists.detail.data(), static_cast<std::uint32_t>(lists.detail.size()), QX8_DATA_FLAG_OUT);
    command.attach(4, lists.format.data(), static_cast<std::uint32_t>(lists.format.size()), QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    return {status, command->cmdRsp};
}

// One delivered event as its four lists hold it.
struct Record {
    std::uint32_t seq = 0;
    std::string description;
    std::vector<std::uint8_t> detail; // the argument bytes
    std::vector<std::uint8_t> format; // the fixed format bytes
    bool operator==(const Record &) const = default;
};

void PrintTo(const Record &r, std::ostream *os)
{
    *os << "{" << r.seq << " \"" << r.description << "\" detail " << r.detail.size() << " format " << r.format.size()
        << "}";
}

// Walks the n-th entries of the three variable lists side by side; an entry that would end past its
// list is recorded as a description "<cut>".
std::vector<Record> recordsOf(const Lists &lists)
{
    std::vector<Record> records;
    std::size_t desc = 8, detail = 8, format = 8;
    for (std::uint16_t n = 0; n < lists.count(); ++n) {
        Record r;
        r.seq = lists.seq(n);
        if (desc + 4 > lists.desc.size() || desc + 4 + get16(&lists.desc[desc]) > lists.desc.size() ||
            detail + 8 > lists.detail.size() || detail + get32(&lists.detail[detail + 4]) > lists.detail.size() ||
            format + 4 > lists.format.size() || format + 4 + get16(&lists.format[format]) > lists.format.size()) {
            r.description = "<cut>";
            records.push_back(r);
            break;
        }
        const std::uint16_t textSize = get16(&lists.desc[desc]);
        if (textSize != 0) {
            r.description = reinterpret_cast<const char *>(&lists.desc[desc + 4]);
        }
        desc += 4 + textSize;
        const std::uint32_t detailSize = get32(&lists.detail[detail + 4]);
        r.detail.assign(lists.detail.begin() + static_cast<std::ptrdiff_t>(detail + 8),
                        lists.detail.begin() +
                            static_cast<std::ptrdiff_t>(detail + std::max<std::uint32_t>(detailSize, 8)));
        detail += std::max<std::uint32_t>(detailSize, 8);
        const std::uint16_t formatSize = get16(&lists.format[format]);
        r.format.assign(lists.format.begin() + static_cast<std::ptrdiff_t>(format + 4),
                        lists.format.begin() + static_cast<std::ptrdiff_t>(format + 4 + formatSize));
        format += 4 + formatSize;
        records.push_back(r);
    }
    return records;
}

// What registrations' callbacks received: the sequence numbers of every delivered event, in order,
// and the events as their lists held them.
std::mutex gDeliveredMutex;
std::vector<std::uint32_t> gDelivered;
std::vector<Record> gRecords;
std::vector<std::uint32_t> gCounts;
Lists *gRegistrationLists = nullptr;

std::uint32_t collect(aenCallBackDetail detail)
{
    const std::lock_guard<std::mutex> lock{gDeliveredMutex};
    gCounts.push_back(detail.evtCount);
    for (std::uint32_t i = 0; i < gRegistrationLists->count(); ++i) {
        gDelivered.push_back(gRegistrationLists->seq(i));
    }
    const std::vector<Record> records = recordsOf(*gRegistrationLists);
    gRecords.insert(gRecords.end(), records.begin(), records.end());
    return 0;
}

std::vector<std::uint32_t> delivered()
{
    const std::lock_guard<std::mutex> lock{gDeliveredMutex};
    return gDelivered;
}

std::vector<Record> deliveredRecords()
{
    const std::lock_guard<std::mutex> lock{gDeliveredMutex};
    return gRecords;
}

class EventLog : public LibraryTest
{
public:
    void SetUp() override
    {
        LibraryTest::SetUp();
        beforeInit();
        ASSERT_EQ(initLib(), 0u);
    }
    virtual void beforeInit() {}

    void plug(bool noticeMode, std::vector<sim::events::PrintString> strings = {}, std::size_t perPage = 64)
    {
        sim::Endpoint e;
        e.pciID = 0x100;
        e.vendorID = kVendor;
        e.deviceID = kDevice;
        e.asyncCmdMode = noticeMode ? 1 : 0;
        e.asyncEventMode = noticeMode ? 1 : 0;
        controller = std::make_shared<sim::Controller>(e);
        sim::events::attach(*controller);
        sim::events::setPrintStrings(*controller, std::move(strings), perPage);
        sim::addEndpoint(e, controller);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }

    std::uint32_t registerController(Lists &lists, std::uint32_t &id, std::uint32_t ctrlId = 0)
    {
        gRegistrationLists = &lists;
        return registerFor(QX8_EVENT_TYPE_CONTROLLER, lists, collect, id, ctrlId);
    }

    static std::uint32_t registerFor(std::uint8_t eventType, Lists &lists, QX8_AEN_CALLBACK callback, std::uint32_t &id,
                                     std::uint32_t ctrlId = 0)
    {
        const AenRegistration answer =
            registerAens(eventType, callback, aenLists(lists.info, lists.desc, lists.detail, lists.format), ctrlId);
        id = answer.out.registrationId;
        return answer.status;
    }

    std::shared_ptr<sim::Controller> controller;
};

TEST_F(EventLog, SequenceNumbersCountAcknowledgeAndClear)
{
    plug(false);
    for (int i = 0; i < 3; ++i) {
        sim::events::addLogEvent(*controller, {1, {}, {}, 0x0002, 3});
    }
    QX8_EVENT_SEQ_NUM seq{};
    Command numbers{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 2, 0};
    numbers.attach(0, seq, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(numbers.run(), 0u);
    EXPECT_EQ(seq.header.info.type, 1u);
    EXPECT_EQ(seq.header.info.status, 7u);
    EXPECT_EQ(seq.header.availableSizeInBytes, 32u);
    EXPECT_EQ(seq.Newest, 3u);
    EXPECT_EQ(seq.Oldest, 1u);
    EXPECT_EQ(numbers.status(0).status, 7u);
    EXPECT_EQ(numbers.status(1).status, 0u);

    eventIn in = filter(2, 0x0002, 3);
    QX8_EVENT_COUNT count{};
    Command counting{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_COUNT, 2, 0};
    counting.attach(0, in, QX8_DATA_FLAG_IN);
    counting.attach(1, count, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(counting.run(), 0u);
    EXPECT_EQ(count.count, 2u);
    const sim::Packet countFrame = sim::events::frames(*controller, 4).at(0);
    EXPECT_EQ(get32(&countFrame[12]), 2u);
    EXPECT_EQ(get16(&countFrame[16]), 2);
    EXPECT_EQ(countFrame[18], 3);

    for (const std::uint16_t locale : {0x0104, 0x0100}) {
        eventIn ack = filter(3, locale);
        Command acknowledge{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_ACKNOWLEDGE, 1, 0};
        acknowledge.attach(0, ack, QX8_DATA_FLAG_IN);
        ASSERT_EQ(acknowledge.run(), 0u);
    }
    const auto acks = sim::events::frames(*controller, 8);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0][7], 0x04);
    EXPECT_EQ(acks[1][7], 0x00);
    EXPECT_EQ(get32(&acks[0][12]), 3u);

    Command clear{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_CLEAR, 5, 0};
    ASSERT_EQ(clear.run(), 0u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(clear.status(i).status, 0u);
    }
    EXPECT_EQ(sim::events::frames(*controller, 2).size(), 1u);
}

TEST_F(EventLog, FailedRepliesAndRefusedInputs)
{
    plug(false);
    {
        // An IOC status error: the record is still written, the command fails.
        sim::events::scriptReply(*controller, 1, {0x0004, 0, 0});
        QX8_EVENT_SEQ_NUM seq{};
        Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, 0};
        command.attach(0, seq, QX8_DATA_FLAG_OUT);
        EXPECT_EQ(command.run(), QX8_ERR_PEL_FAILED);
        EXPECT_EQ(command->cmdRsp.QXExtStat, 1u);
        EXPECT_EQ(command->cmdRsp.status.fwStatus.IOCStatus, 0x0004);
        EXPECT_EQ(seq.header.availableSizeInBytes, 32u);
        EXPECT_EQ(command.status(0).status, 1u);
    }
    {
        // A log status alone does not fail the command.
        sim::events::scriptReply(*controller, 1, {0, 0, 0x0009});
        QX8_EVENT_SEQ_NUM seq{};
        Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, 0};
        command.attach(0, seq, QX8_DATA_FLAG_OUT);
        EXPECT_EQ(command.run(), 0u);
        EXPECT_EQ(command->cmdRsp.QXExtStat, 6u);
    }
    struct Case {
        const char *name;
        std::uint32_t inputLength;
        std::uint32_t headerSize;
        std::uint8_t eventClass;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"input under a header", 7, 16, 0, QX8_ERR_INSUFFICIENT_LENGTH},
        {"header size 0", 16, 0, 0, QX8_ERR_INSUFFICIENT_LENGTH},
        {"input under 16 bytes", 12, 12, 0, QX8_ERR_INSUFFICIENT_LENGTH},
        {"header larger than the buffer", 16, 24, 0, QX8_ERR_INVALID_PARAMETER},
        {"class 7", 16, 16, 7, QX8_ERR_INVALID_PARAMETER},
    };
    const std::size_t before = sim::events::frames(*controller, 1).size();
    for (const Case &c : cases) {
        eventIn in = filter(0, 0xFFFF, c.eventClass);
        in.header.availableSizeInBytes = c.headerSize;
        Lists lists;
        Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_LOG, 2, 0};
        command.attach(0, &in, c.inputLength, QX8_DATA_FLAG_IN);
        command.attach(1, lists.info.data(), static_cast<std::uint32_t>(lists.info.size()), QX8_DATA_FLAG_OUT);
        EXPECT_EQ(command.run(), c.expected) << c.name;
    }
    EXPECT_EQ(sim::events::frames(*controller, 1).size(), before);
    {
        // A log answer that the controller fails ends the command with its words.
        sim::events::scriptReply(*controller, 3, {0x0022, 0x1234, 0});
        Lists lists;
        const LogAnswer answer = getLog(0, lists);
        EXPECT_EQ(answer.status, QX8_ERR_PEL_FAILED);
        EXPECT_EQ(answer.rsp.QXExtStat, 6u);
        EXPECT_EQ(answer.rsp.status.fwStatus.IOCLogInfo, 0x1234u);
    }
    {
        // A request that fails on the way reports its status as comStatus as well.
        for (int i = 1; i <= 3; ++i) {
            sim::failSend(i, 4);
        }
        Lists lists;
        const LogAnswer answer = getLog(0, lists);
        EXPECT_NE(answer.status, 0u);
        EXPECT_EQ(answer.rsp.QXStatus, answer.status);
        EXPECT_EQ(answer.rsp.comStatus, answer.status);
        EXPECT_EQ(get16(lists.info.data() + 4), 0);
    }
}

TEST_F(EventLog, LogAndListAreMergedAndDescribed)
{
    plug(false, {{1, "Drive %u failed", {{1, 4, 0}}}, {2, "Fan ok", {}}});
    std::vector<std::uint8_t> arg = {7, 0, 0, 0};
    sim::events::addLogEvent(*controller, {1, arg, {}});
    sim::events::addListEvent(*controller, {2, 0, {}, 0, 5});
    sim::events::addLogEvent(*controller, {2, {}, {}});
    sim::events::ListEvent drive{9, 29, {0x11, 0x22, 0x33}, 0x5000, 7};
    sim::events::addListEvent(*controller, drive);
    Lists lists;
    const LogAnswer answer = getLog(0, lists);
    ASSERT_EQ(answer.status, 0u);
    ASSERT_EQ(lists.count(), 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lists.seq(i), i + 1);
        EXPECT_EQ(lists.bits(i) & 1, i % 2) << i; // the list's events are not persistent
    }
    EXPECT_EQ(get16(lists.info.data() + 2), 5); // Newest - start + 1
    EXPECT_EQ(lists.description(0), "Drive 7 failed");
    EXPECT_EQ(lists.description(1), "Fan ok");
    EXPECT_EQ(lists.description(3), "");
    // The drive event from the list carries its arguments, without a SAS address on this controller.
    std::size_t at = 8;
    for (int i = 0; i < 3; ++i) {
        at += get32(lists.detail.data() + at + 4);
    }
    EXPECT_EQ(get32(lists.detail.data() + at + 4), 8u + 48);
    EXPECT_EQ(get16(lists.detail.data() + at + 8), 0x11);
    EXPECT_EQ(get16(lists.detail.data() + at + 8 + 36), 0x33);
    EXPECT_EQ(get32(lists.detail.data() + at + 8 + 40), 0u);
}

TEST_F(EventLog, PrintStringsComePageByPage)
{
    std::vector<sim::events::PrintString> strings;
    for (std::uint16_t code = 10; code < 15; ++code) {
        strings.push_back({code, "text " + std::to_string(code), {{1, 4, 0}}});
    }
    plug(false, strings, 2);
    sim::events::frames(*controller, 7); // discovery fetched them once already
    const std::size_t before = sim::events::frames(*controller, 7).size();
    std::vector<std::uint8_t> stringList(256), mapList(256);
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_PRINT_STRINGS, 2, 0};
    command->cmdParam.firstEventCode = 11;
    command.attach(0, stringList.data(), 256, QX8_DATA_FLAG_OUT);
    command.attach(1, mapList.data(), 256, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    const auto pages = sim::events::frames(*controller, 7);
    ASSERT_EQ(pages.size() - before, 2u);
    EXPECT_EQ(get16(&pages[before][16]), 11);
    EXPECT_EQ(get16(&pages[before + 1][16]), 13);
    // Four strings of 8 + 7 bytes and four map entries of 4 + 4 bytes.
    EXPECT_EQ(get32(stringList.data() + 4), 8u + 4 * 15);
    EXPECT_EQ(get32(mapList.data() + 4), 8u + 4 * 8);
    EXPECT_EQ(command.status(0).length, 8u + 4 * 15);
    EXPECT_EQ(get16(stringList.data() + 8), 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stringList.data() + 16), 7), "text 11");

    // A string list with room for the header and one short entry takes none of these.
    std::vector<std::uint8_t> small(20);
    Command tight{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_PRINT_STRINGS, 2, 0};
    tight.attach(0, small.data(), 20, QX8_DATA_FLAG_OUT);
    tight.attach(1, mapList.data(), 256, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(tight.run(), 0u);
    EXPECT_EQ(get32(small.data() + 4), 8u);
}

void unregister(std::uint32_t id)
{
    Command remove{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS};
    remove->cmdParam.registrationId = id;
    EXPECT_EQ(remove.run(), 0u);
}

const std::vector<sim::events::PrintString> kStrings = {
    {1, "Drive %u failed", {{1, 4, 0}}}, {2, "Fan ok", {}}, {3, "Long event %s", {{0, 0, 0}}}};

// Holds the registration lock, as every library-event callback does, until released.
std::mutex gHoldMutex;
std::condition_variable gHoldChanged;
bool gHolding = false;
bool gReleased = false;

std::uint32_t holdLock(aenCallBackDetail)
{
    std::unique_lock<std::mutex> lock{gHoldMutex};
    gHolding = true;
    gHoldChanged.notify_all();
    gHoldChanged.wait(lock, [] { return gReleased; });
    return 0;
}

TEST_F(EventLog, ANoticeNeverWaitsForTheRegistrationLock)
{
    plug(true);
    Lists lists;
    std::uint32_t id = 0;
    ASSERT_EQ(registerController(lists, id), 0u);
    Lists libraryLists;
    std::uint32_t libraryId = 0;
    ASSERT_EQ(registerFor(QX8_EVENT_TYPE_LIBRARY, libraryLists, holdLock, libraryId), 0u);
    std::thread poster{[] { (void)logVornholdEvent(QX8_EVT_CTRLS_DISCOVERED); }};
    {
        std::unique_lock<std::mutex> lock{gHoldMutex};
        gHoldChanged.wait(lock, [] { return gHolding; });
    }
    const std::uint32_t seq = sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    // A message queued behind the notice on the driver's thread is answered while the lock is held.
    std::atomic<bool> answered{false};
    std::thread probe{[&answered] {
        const std::uint8_t junk[1] = {0};
        (void)sim::deliverAsync(0x100, junk);
        answered = true;
    }};
    EXPECT_TRUE(eventually([&answered] { return answered.load(); }, 3s));
    {
        const std::lock_guard<std::mutex> lock{gHoldMutex};
        gReleased = true;
    }
    gHoldChanged.notify_all();
    poster.join();
    probe.join();
    // The notice was kept, and the handler's next pass delivers the event.
    EXPECT_TRUE(eventually([seq] {
        const auto got = delivered();
        return std::find(got.begin(), got.end(), seq) != got.end();
    }));
    unregister(id);
}

} // namespace

namespace
{

std::uint32_t gSelfResult = 0;
std::uint32_t gSelfId = 0;

// Tries to remove its own registration from inside its callback.
std::uint32_t removeSelf(aenCallBackDetail detail)
{
    Command remove{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS};
    remove->cmdParam.registrationId = detail.regID;
    gSelfId = detail.regID;
    gSelfResult = remove.run();
    return collect(detail);
}

int commandsOf(const sim::Controller &controller, std::uint8_t command)
{
    int n = 0;
    for (const auto &c : controller.commands()) {
        n += c.command == command ? 1 : 0;
    }
    return n;
}

} // namespace

TEST_F(EventLog, NotificationsStartWithTheFirstRegistrationAndStopWithTheLast)
{
    constexpr std::uint8_t kSetEventNotify = 7;
    constexpr std::uint8_t kAbort = 0x45;
    plug(true);
    Lists first, second;
    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(registerController(first, a), 0u);
    EXPECT_EQ(commandsOf(*controller, kSetEventNotify), 2); // log events and log data
    ASSERT_EQ(registerController(second, b), 0u);
    EXPECT_EQ(commandsOf(*controller, kSetEventNotify), 2);
    const int abortsBefore = controller->count(kAbort);
    unregister(a);
    EXPECT_EQ(controller->count(kAbort), abortsBefore);
    unregister(b);
    EXPECT_EQ(controller->count(kAbort), abortsBefore + 2);
}

TEST_F(EventLog, RefusedControllerRegistrations)
{
    plug(false);
    struct Case {
        const char *name;
        std::size_t desc, detail, format;
        std::uint32_t expected;
    };
    // An optional list too short for command 770 could never be delivered to.
    const Case cases[] = {
        {"description", 15, 64, 64, QX8_ERR_INSUFFICIENT_LENGTH},
        {"detail", 64, 19, 64, QX8_ERR_INSUFFICIENT_LENGTH},
        {"format", 64, 64, 15, QX8_ERR_INSUFFICIENT_LENGTH},
        {"lists left out", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Lists lists(32, c.desc, c.detail, c.format);
        std::uint32_t id = 0;
        EXPECT_EQ(registerController(lists, id), c.expected) << c.name;
        if (c.expected == 0) {
            unregister(id);
        }
    }
    sim::events::scriptReply(*controller, 1, {0x0004, 0, 0});
    Lists lists;
    std::uint32_t id = 0;
    EXPECT_EQ(registerController(lists, id), QX8_ERR_AEN_PEL_FAILED);
}

// Without the controller's newest sequence number a registration ends before it reports its
// buffers: they stay not filled and uncounted.
TEST_F(EventLog, ARegistrationWithoutTheNewestNumberReportsNoBuffers)
{
    plug(false);
    struct Case {
        const char *name;
        bool sendFails;
        std::uint16_t iocStatus;
        std::uint32_t expected; // for a failed send: its status, whatever it is
    };
    // The failed sends come last: they start a recovery of the controller.
    const Case cases[] = {
        {"IOC status error", false, 0x0004, QX8_ERR_AEN_PEL_FAILED},
        {"answered", false, 0, 0},
        {"request failed on the way", true, 0, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        if (c.sendFails) {
            // Every try of the request fails.
            for (int i = 1; i <= 3; ++i) {
                sim::failSend(i, 4);
            }
        } else {
            sim::events::scriptReply(*controller, 1, {c.iocStatus, 0, 0});
        }
        Lists lists;
        gRegistrationLists = &lists;
        QX8_AEN_REG_OUTPUT out{};
        QX8_REG_AEN_INPUT input{};
        input.header.info.type = QX8_HEADER_TYPE_API;
        input.header.availableSizeInBytes = sizeof input;
        input.ptrFunc = collect;
        input.locale = 0xFFFF;
        QX8_AEN_CB_PARAMS params{};
        params.evtInfoList = {{addressOf(lists.info.data())}, static_cast<std::uint32_t>(lists.info.size()), 0};
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3};
        command->cmdParam.eventType = QX8_EVENT_TYPE_CONTROLLER;
        command.attach(0, out, QX8_DATA_FLAG_OUT);
        command.attach(1, input, QX8_DATA_FLAG_IN);
        command.attach(2, params, QX8_DATA_FLAG_OUT);
        const std::uint32_t status = command.run();
        if (c.sendFails) {
            EXPECT_NE(status, 0u);
            EXPECT_NE(command->cmdRsp.comStatus, 0u);
        } else {
            EXPECT_EQ(status, c.expected) << c.name;
            EXPECT_EQ(command->cmdRsp.comStatus, 0u) << c.name;
        }
        EXPECT_EQ(command->cmdRsp.QXStatus, status) << c.name;
        const bool reported = status == 0;
        EXPECT_EQ(command->cmdRsp.dataBufStatus.numberOfElements, reported ? 3u : 0u) << c.name;
        EXPECT_EQ(command.status(0).status, reported ? 7u : 1u) << c.name;
        EXPECT_EQ(command.status(1).status, reported ? 7u : 1u) << c.name;
        EXPECT_EQ(command.status(1).length, reported ? sizeof input : 0u) << c.name;
        EXPECT_EQ(command.status(2).status, reported ? 7u : 1u) << c.name;
        EXPECT_EQ(command.status(2).length, reported ? sizeof params : 0u) << c.name;
        if (reported) {
            unregister(out.registrationId);
        }
    }
}

TEST_F(EventLog, ACallbackCannotRemoveItsOwnRegistration)
{
    plug(false);
    Lists lists;
    gRegistrationLists = &lists;
    std::uint32_t id = 0;
    ASSERT_EQ(registerFor(QX8_EVENT_TYPE_CONTROLLER, lists, removeSelf, id), 0u);
    const std::uint32_t seq = sim::events::addLogEvent(*controller, {1, {}, {}});
    ASSERT_TRUE(eventually([seq] { return !delivered().empty() && delivered().back() == seq; }));
    EXPECT_EQ(gSelfId, id);
    EXPECT_EQ(gSelfResult, QX8_ERR_AEN_WORKER_IN_PROGRESS);
    unregister(id);
}

TEST_F(EventLog, AFullLogAnswerBoundsWhatTheListAdds)
{
    plug(false);
    for (int i = 0; i < 61; ++i) {
        sim::events::addLogEvent(*controller, {1, {}, {}});
    }
    const std::uint32_t listed = sim::events::addListEvent(*controller, {2, 0, {}, 0, 1});
    Lists lists(8 + 24 * 100, 0, 0, 0);
    ASSERT_EQ(getLog(0, lists).status, 0u);
    // The log answered 60 entries and may hold more: the list's later event waits for the next read.
    ASSERT_EQ(lists.count(), 60);
    EXPECT_EQ(lists.seq(59), 60u);
    ASSERT_EQ(getLog(0, lists, filter(61)).status, 0u);
    ASSERT_EQ(lists.count(), 2);
    EXPECT_EQ(lists.seq(0), 61u);
    EXPECT_EQ(lists.seq(1), listed);
}

namespace
{

void put(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A get-log block claiming `logCount` entries, holding events `first`.. of no data.
std::vector<std::uint8_t> logBlock(std::uint32_t logCount, std::uint32_t first, std::uint32_t entries)
{
    std::vector<std::uint8_t> block(8 + 128 * entries, 0);
    put(block, 0, logCount, 4);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = 8 + 128 * i;
        put(block, at, 1000 + i, 4);      // time stamp
        put(block, at + 8, first + i, 4); // sequence number
        put(block, at + 12, 2, 2);        // code
        put(block, at + 16, 0x0001, 2);   // locale
        block[at + 18] = 2;               // class
    }
    return block;
}

struct PageEntry {
    std::uint16_t code;
    std::string text;
    std::uint16_t claimedLength = 0; // 0: the text's own
};

// A print-string page as a controller sends it, with no argument maps.
std::vector<std::uint8_t> page(const std::vector<PageEntry> &entries, bool more)
{
    std::vector<std::uint8_t> bytes(16, 0);
    put(bytes, 0, static_cast<std::uint32_t>(entries.size()), 4);
    put(bytes, 4, more ? 1 : 0, 4);
    for (const PageEntry &e : entries) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8 + e.text.size(), 0);
        put(bytes, at, e.code, 2);
        put(bytes, at + 2, e.claimedLength != 0 ? e.claimedLength : static_cast<std::uint32_t>(e.text.size()), 2);
        std::copy(e.text.begin(), e.text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    bytes.resize(4096, 0);
    return bytes;
}

} // namespace

// Answers a controller should never give, through the commands that read them: nothing is read
// beyond what was answered, what came before a fault is kept, and paging always ends.
TEST_F(EventLog, HostileAnswers)
{
    constexpr std::uint8_t kGetLogAction = 3;
    constexpr std::uint8_t kPrintStrings = 7;
    plug(false);
    struct Case {
        const char *name;
        std::uint8_t action;
        std::vector<std::vector<std::uint8_t>> answers;
        std::uint32_t expected;
        std::vector<std::uint32_t> kept; // sequence numbers, or print-string codes
        std::size_t requests;
    };
    std::vector<std::uint32_t> sixty;
    for (std::uint32_t seq = 1; seq <= 60; ++seq) {
        sixty.push_back(seq);
    }
    const Case cases[] = {
        {"a log count above what the block holds", kGetLogAction, {logBlock(0xFFFF, 1, 60)}, 0, sixty, 1},
        {"a print string cut by its page",
         kPrintStrings,
         {page({{1, "kept"}, {2, "cut", 5000}}, true)},
         QX8_ERR_PEL_FAILED,
         {1},
         1},
        {"a page that does not raise the start",
         kPrintStrings,
         {page({{20, "first"}}, true), page({{5, "back"}}, true)},
         0,
         {20, 5},
         2},
    };
    for (const Case &c : cases) {
        for (const auto &bytes : c.answers) {
            sim::events::scriptData(*controller, c.action, bytes);
        }
        const std::size_t before = sim::events::frames(*controller, c.action).size();
        std::vector<std::uint32_t> kept;
        std::uint32_t status = 0;
        if (c.action == kGetLogAction) {
            Lists lists(8 + 24 * 100, 0, 0, 0);
            status = getLog(0, lists).status;
            for (std::uint16_t i = 0; i < lists.count(); ++i) {
                kept.push_back(lists.seq(i));
            }
        } else {
            std::vector<std::uint8_t> strings(1024), maps(1024);
            Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_PRINT_STRINGS, 2, 0};
            command->cmdParam.firstEventCode = 10;
            command.attach(0, strings.data(), 1024, QX8_DATA_FLAG_OUT);
            command.attach(1, maps.data(), 1024, QX8_DATA_FLAG_OUT);
            status = command.run();
            for (std::size_t at = 8; at < get32(strings.data() + 4); at += 8 + get16(&strings[at + 4])) {
                kept.push_back(get16(&strings[at]));
            }
        }
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(sim::events::frames(*controller, c.action).size() - before, c.requests) << c.name;
    }
}

// Sources that were not cut short: whatever the other source holds above their last event is
// delivered with them.
TEST_F(EventLog, SourcesThatSetNoLimit)
{
    plug(false);
    // The list answers all 200 entries it was asked for; the log's later event still comes.
    for (int i = 0; i < 200; ++i) {
        sim::events::addListEvent(*controller, {2, 0, {}, 0, 1});
    }
    const std::uint32_t logged = sim::events::addLogEvent(*controller, {2, {}, {}});
    Lists all(8 + 24 * 256, 0, 0, 0);
    ASSERT_EQ(getLog(0, all).status, 0u);
    ASSERT_EQ(all.count(), 201);
    EXPECT_EQ(all.seq(0), 1u);
    EXPECT_EQ(all.seq(200), logged);

    // A full log answer with a log status gives no log events, and no limit to the list's.
    for (int i = 0; i < 61; ++i) {
        sim::events::addLogEvent(*controller, {2, {}, {}});
    }
    const std::uint32_t listed = sim::events::addListEvent(*controller, {2, 0, {}, 0, 1});
    sim::events::scriptReply(*controller, 3, {0, 0, 0x0009});
    Lists later(8 + 24 * 100, 0, 0, 0);
    const LogAnswer answer = getLog(0, later, filter(logged + 1));
    ASSERT_EQ(answer.status, 0u);
    ASSERT_EQ(later.count(), 1);
    EXPECT_EQ(later.seq(0), listed);
    EXPECT_EQ(answer.rsp.status.fwStatus.extStatus.PELogStatus, 0u); // cleared: the list had events
}

// A delivery pass ended by a refused request leaves the notice pending: the handler's next pass
// delivers the event without another notice.
TEST_F(EventLog, APassEndedByARefusedRequestIsTriedAgain)
{
    plug(true);
    Lists lists;
    std::uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> lock{gDeliveredMutex};
        gDelivered.clear();
    }
    ASSERT_EQ(registerController(lists, id), 0u);
    const std::size_t before = sim::events::frames(*controller, 3).size();
    sim::events::scriptReply(*controller, 3, {0x0004, 0, 0});
    const std::uint32_t seq = sim::events::addLogEvent(*controller, {1, {}, {}}, true);
    EXPECT_TRUE(eventually([seq] { return delivered() == std::vector<std::uint32_t>{seq}; }));
    EXPECT_GE(sim::events::frames(*controller, 3).size() - before, 2u);
    unregister(id);
}

namespace
{

std::uint32_t sequenceGate(std::uint32_t ctrlId)
{
    QX8_EVENT_SEQ_NUM seq{};
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, ctrlId};
    command.attach(0, seq, QX8_DATA_FLAG_OUT);
    return command.run();
}

} // namespace

namespace
{

constexpr std::uint8_t kServiceError = 0xA7;
constexpr std::uint32_t kBusy = 0x1004002C;

// The controller stops answering properly, and its renegotiation fails until allowed again.
void startRecovery(sim::Controller &controller)
{
    sim::scriptParamsSet(4);
    // A few packets, so that one of a command of ours is among them whatever else is in flight.
    for (int nth = 1; nth <= 3; ++nth) {
        controller.answerPacket(nth, kServiceError);
    }
    for (int i = 0; i < 3; ++i) {
        (void)sequenceGate(0);
    }
    ASSERT_TRUE(eventually([] { return sequenceGate(0) == kBusy; }));
}

void endRecovery()
{
    sim::scriptParamsSet(0);
    ASSERT_TRUE(eventually([] { return sequenceGate(0) == 0; }));
}

std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Every event added, as a registration with lists of any size must receive it: an entry too large
// for an empty list comes as an empty entry in that list, and the event in the others.
class Catalogue
{
public:
    explicit Catalogue(sim::Controller &controller) : controller_{controller} {}

    // One burst from both sources. The list's event comes first, so that neither source gains an
    // event between one read's two requests that the other source's read would pass over.
    std::vector<std::uint32_t> burst(bool notices)
    {
        const std::vector<std::uint8_t> longData(120, 0x5A);
        const std::uint32_t fan = sim::events::addListEvent(controller_, {2, 0, {}, 0, 1}, notices);
        events_[fan] = {0, "Fan ok", {}, {}};
        const std::vector<std::uint8_t> drive = le32(fan + 1);
        const std::uint32_t failed = sim::events::addLogEvent(controller_, {1, drive, {}}, notices);
        events_[failed] = {0, "Drive " + std::to_string(failed) + " failed", drive, {}};
        // An event whose data continues in an extension entry.
        const std::uint32_t longOne = sim::events::addLogEvent(controller_, {3, longData, {'a', 0, 0, 0}}, notices);
        events_[longOne] = {0, "Long event a", longData, {'a', 0, 0, 0}};
        return {fan, failed, longOne};
    }

    std::vector<Record> expected(const std::vector<std::uint32_t> &seqs, const Lists &lists) const
    {
        std::vector<Record> records;
        for (const std::uint32_t seq : seqs) {
            Record r = events_.at(seq);
            r.seq = seq;
            if (4 + r.description.size() + 1 > lists.desc.size() - 8) {
                r.description.clear();
            }
            if (8 + r.detail.size() > lists.detail.size() - 8) {
                r.detail.clear();
            }
            if (4 + r.format.size() > lists.format.size() - 8) {
                r.format.clear();
            }
            records.push_back(r);
        }
        return records;
    }

private:
    sim::Controller &controller_;
    std::map<std::uint32_t, Record> events_;
};

} // namespace

// Events arrive in bursts while a registration receives them, the second burst during a recovery
// when asked: every event exactly once, in order, and the n-th record of each list belongs to the
// n-th event, whatever the sizes of the lists.
void deliverEverything(EventLog &test, Catalogue &catalogue, bool notices, Lists lists, bool recovery)
{
    {
        const std::lock_guard<std::mutex> lock{gDeliveredMutex};
        gDelivered.clear();
        gRecords.clear();
    }
    std::uint32_t id = 0;
    std::vector<std::uint32_t> expected;
    // A registration starts with the newest event itself.
    if (const std::uint32_t newest = sim::events::newest(*test.controller); newest != 0) {
        expected.push_back(newest);
    }
    ASSERT_EQ(test.registerController(lists, id), 0u) << "register";
    for (int burst = 0; burst < 3; ++burst) {
        const bool inRecovery = recovery && burst == 1;
        if (inRecovery) {
            startRecovery(*test.controller);
        }
        const std::vector<std::uint32_t> added = catalogue.burst(notices);
        expected.insert(expected.end(), added.begin(), added.end());
        if (inRecovery) {
            endRecovery();
        }
        ASSERT_TRUE(eventually([&] { return delivered().size() >= expected.size(); }))
            << ::testing::PrintToString(delivered()) << " of " << ::testing::PrintToString(expected);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(delivered(), expected);
    EXPECT_EQ(deliveredRecords(), catalogue.expected(expected, lists));
    // The lists belong to the library until the registration is removed.
    unregister(id);
}

void deliverWithAnyLists(EventLog &test, bool notices)
{
    test.plug(notices, kStrings);
    Catalogue catalogue{*test.controller};
    // info, description, detail, format; the smallest lists hold one event and none of the long ones
    const std::size_t sizes[][4] = {
        {32, 16, 20, 16}, {8 + 24 * 2, 1024, 20, 16}, {8 + 24 * 3, 40, 300, 1024}, {8 + 24 * 64, 4096, 4096, 4096}};
    for (const bool recovery : {false, true}) {
        for (const auto &size : sizes) {
            SCOPED_TRACE(::testing::Message() << (notices ? "notices " : "polled ") << (recovery ? "recovery " : "")
                                              << size[0] << "/" << size[1] << "/" << size[2] << "/" << size[3]);
            deliverEverything(test, catalogue, notices, Lists(size[0], size[1], size[2], size[3]), recovery);
        }
    }
}

TEST_F(EventLog, PolledRegistrationGetsEveryEventOnceInOrder)
{
    deliverWithAnyLists(*this, false);
}

// Exit stops the event handler; the next initialisation's handler polls again.
TEST_F(EventLog, APolledRegistrationIsServedAfterANewInitialisation)
{
    plug(false);
    exitLib();
    sim::reset();
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    ASSERT_EQ(initLib(), 0u);
    plug(false);
    // The controller found anew has the first id of the list.
    std::vector<std::uint8_t> list(8 + 32, 0);
    Command listing{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    listing.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
    ASSERT_EQ(listing.run(), 0u);
    ASSERT_EQ(get16(list.data() + 4), 1);
    const std::uint32_t ctrlId = get32(list.data() + 8 + 4) & 0xFFFFFF;
    Lists lists;
    std::uint32_t id = 0;
    ASSERT_EQ(registerController(lists, id, ctrlId), 0u);
    const std::vector<std::uint32_t> expected{sim::events::addLogEvent(*controller, {1, {}, {}})};
    EXPECT_TRUE(eventually([] { return !delivered().empty(); }));
    EXPECT_EQ(delivered(), expected);
    unregister(id);
}

TEST_F(EventLog, NoticeRegistrationGetsEveryEventOnceInOrder)
{
    deliverWithAnyLists(*this, true);
}

TEST_F(EventLog, EventsOfARecoveryAreDeliveredAfterIt)
{
    constexpr std::uint8_t kServiceError = 0xA7;
    constexpr std::uint32_t kBusy = 0x1004002C;
    plug(true);
    Lists lists;
    std::uint32_t id = 0;
    ASSERT_EQ(registerController(lists, id), 0u);
    std::vector<std::uint32_t> expected{sim::events::addLogEvent(*controller, {1, {}, {}}, true)};
    ASSERT_TRUE(eventually([] { return delivered().size() == 1; }));

    // The controller stops answering properly; its renegotiation fails until allowed again.
    sim::scriptParamsSet(4);
    // A few packets, so that one of a command of ours is among them whatever else is in flight.
    for (int nth = 1; nth <= 3; ++nth) {
        controller->answerPacket(nth, kServiceError);
    }
    for (int i = 0; i < 3; ++i) {
        (void)sequenceGate(0);
    }
    ASSERT_TRUE(eventually([] { return sequenceGate(0) == kBusy; }));
    expected.push_back(sim::events::addLogEvent(*controller, {1, {}, {}}, true));
    expected.push_back(sim::events::addListEvent(*controller, {2, 0, {}, 0, 1}, true));
    // A worker that a notice started before the registration was halted may still deliver them;
    // either way nothing is lost or repeated.
    sim::scriptParamsSet(0);
    ASSERT_TRUE(eventually([] { return sequenceGate(0) == 0; }));
    EXPECT_TRUE(eventually([&] { return delivered().size() >= expected.size(); }));
    EXPECT_EQ(delivered(), expected);
    unregister(id);
}

TEST_F(EventLog, EveryAllocationFailureOfALogReadIsReported)
{
    plug(false, kStrings);
    const std::vector<std::uint8_t> longData(120, 0x5A);
    for (int i = 0; i < 4; ++i) {
        sim::events::addLogEvent(*controller, {3, longData, {'a', 0, 0, 0}});
        sim::events::addListEvent(*controller, {2, 0, {}, 0, 1});
    }
    Lists full;
    const long before = vh8test_allocationCount();
    ASSERT_EQ(getLog(0, full).status, 0u);
    const long used = vh8test_allocationCount() - before;
    ASSERT_EQ(full.count(), 8);
    const std::vector<std::uint32_t> logAlone = {1, 3, 5, 7};
    int fetchesFailed = 0;
    for (long n = 1; n <= used; ++n) {
        Lists lists;
        vh8test_failAllocation(n);
        const LogAnswer answer = getLog(0, lists);
        vh8test_failAllocation(0);
        if (answer.status != 0) {
            EXPECT_EQ(answer.status, QX8_ERR_MEM_ALLOC_FAILED) << n;
            continue;
        }
        std::vector<std::uint32_t> seqs;
        for (std::uint16_t i = 0; i < lists.count(); ++i) {
            seqs.push_back(lists.seq(i));
        }
        // A failed read of the event list costs that read the list's events, as a controller's
        // failed answer does.
        if (seqs == logAlone) {
            ++fetchesFailed;
            continue;
        }
        // Any other answer that succeeds holds the first events of the full one, in order, and no gap.
        ASSERT_LE(lists.count(), 8) << n;
        for (std::uint16_t i = 0; i < lists.count(); ++i) {
            EXPECT_EQ(lists.seq(i), full.seq(i)) << n;
        }
    }
    EXPECT_GE(fetchesFailed, 1);
}

namespace
{

// At the fullest log level.
class EventLogLines : public EventLog
{
protected:
    void beforeInit() override
    {
        QX8_LIB_PARAMS params = detailLogParams();
        params.buildPrintStringTable = 1;
        ASSERT_EQ(setLibParams(params, dir.path(), "vh8.log"), 0u);
    }
    std::string log() const { return readFile(dir.file("vh8.log")); }
    static int occurrences(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    TempDir dir;
};

} // namespace

TEST_F(EventLogLines, CommandsLogTheirBuffersCountsAndFrames)
{
    plug(false, kStrings);
    EXPECT_NE(log().find("buildEventPrintStringTable: [pCtrl->pelTableMutex] created, pCtrl->m_id=0x0"),
              std::string::npos);

    QX8_EVENT_SEQ_NUM seq{};
    Command numbers{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 2, 0};
    numbers.attach(0, seq, QX8_DATA_FLAG_OUT);
    std::size_t before = log().size();
    ASSERT_EQ(numbers.run(), 0u);
    std::string lines = log().substr(before);
    EXPECT_NE(lines.find("pelGetSequenceNumber: QX8 dataBufStatus  dataBuffer[0] status:length = 0x7:0x20"),
              std::string::npos);
    EXPECT_NE(lines.find("pelGetSequenceNumber: QX8 dataBufStatus  dataBuffer[1] status:length = 0x0:0x0"),
              std::string::npos);
    EXPECT_EQ(occurrences(lines, "PEL request"), 1);

    // The print-string pages are fetched without a dump of each request.
    std::vector<std::uint8_t> strings(256), maps(256);
    Command printStrings{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_PRINT_STRINGS, 2, 0};
    printStrings.attach(0, strings.data(), 256, QX8_DATA_FLAG_OUT);
    printStrings.attach(1, maps.data(), 256, QX8_DATA_FLAG_OUT);
    before = log().size();
    ASSERT_EQ(printStrings.run(), 0u);
    EXPECT_EQ(occurrences(log().substr(before), "PEL request"), 0);

    sim::events::addLogEvent(*controller, {2, {}, {}});
    sim::events::addListEvent(*controller, {2, 0, {}, 0, 1});
    Lists lists;
    before = log().size();
    ASSERT_EQ(getLog(0, lists).status, 0u);
    EXPECT_NE(log().substr(before).find("pelGetLog: entries copied [info:desc:detail:format] [2:2:2:2]"),
              std::string::npos);
}
