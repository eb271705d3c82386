// Library parameters (commands 4 and 5) and out-of-band parameters (commands 7 and 8).
#include <gtest/gtest.h>

#include "sim/controller.h"
#include "tests/support/harness.h"

using namespace vh8test;

namespace
{

// Checks how the library stores, limits, reports and refuses settings that arrive as buffers of
// header-prefixed records. Tests send a record, some of them with a deliberately wrong header,
// length or direction, and read the result back through the matching get command or a getter,
// which also shows that a refused call left the stored values alone. The device-id list lives in
// the library between calls and grows with each accepted set, so the tests that check its count
// need it to be empty when they start. The polling values are read back through a simulated
// controller, which has to be published after initialisation.
struct DeviceList {
    std::vector<std::uint8_t> bytes;
    explicit DeviceList(std::uint32_t room) : bytes(room, 0) {}
    // Copied out with memcpy because a byte vector does not hold a header object that could be
    // read in place.
    QX8_ARRAY_HEADER header() const
    {
        QX8_ARRAY_HEADER h{};
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
    // Entries follow the 8-byte header at 16 bytes each, so entry 2 starts at byte 40. The caller
    // must keep i within the room: a list of 24 bytes holds entry 0 alone.
    QX8_PCIE_DEVICE_ID entry(std::uint32_t i) const
    {
        QX8_PCIE_DEVICE_ID id{};
        std::memcpy(&id, bytes.data() + 8 + 16 * i, sizeof id);
        return id;
    }
};

// A caller that also wants the buffer's status and length passes a command to receive the finished
// one.
std::uint32_t getDeviceList(DeviceList &list, Command *out = nullptr)
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 1};
    command.attach(0, list.bytes.data(), static_cast<std::uint32_t>(list.bytes.size()), QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    if (out != nullptr) {
        *out = command;
    }
    return status;
}

// Command 7 with a list of 24 bytes and the polling record.
std::uint32_t getPollParams(QX8_GET_OOB_PARAMS &params)
{
    // The list buffer is needed even when only the polling record is of interest, and 24 bytes, a
    // header and one entry, is the least that is accepted.
    DeviceList devices{24};
    // The last argument is the controller id: the polling values are read for controller 0, so one
    // must have been found.
    Command get{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, 0};
    get.attach(0, devices.bytes.data(), 24, QX8_DATA_FLAG_OUT);
    get.attach(1, params, QX8_DATA_FLAG_OUT);
    return get.run();
}

// A list record as command 8 takes it, with a header that the test may spoil.
std::vector<std::uint8_t> listRecord(std::uint16_t available, std::uint16_t number, std::uint16_t size,
                                     std::uint32_t entries)
{
    // The size follows from entries and not from the counts in the header, so a test can claim
    // more than it supplies: three claimed with one present gives 24 bytes where 56 are needed.
    std::vector<std::uint8_t> bytes(8 + 16 * entries, 0);
    QX8_ARRAY_HEADER header{};
    header.info.type = QX8_HEADER_TYPE_ARRAY;
    header.availableNumberOfElements = available;
    header.numberOfArrayElements = number;
    header.sizeOfEachElementInBytes = size;
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // The cast wraps for long lists, from 0xFFFF to 0 at i = 0xFF00, but 65535 entries still
        // get 65535 different device ids.
        const QX8_PCIE_DEVICE_ID id = deviceId(kVendor, static_cast<std::uint16_t>(0x100 + i));
        std::memcpy(bytes.data() + 8 + 16 * i, &id, sizeof id);
    }
    return bytes;
}

// The header stays zero, so a test that attaches this record itself has to fill in its type and
// size first.
QX8_LIB_PARAMS libParams(std::uint8_t level)
{
    QX8_LIB_PARAMS params{};
    params.debugLevel = level;
    params.logFileCount = 4;
    params.rotateLogSizeKB = 64;
    params.buildPrintStringTable = 1;
    return params;
}

std::uint32_t getLibParams(QX8_LIB_PARAMS &params, std::string &dir, std::string &name)
{
    std::uint8_t dirRecord[300] = {};
    std::uint8_t nameRecord[300] = {};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_LIB_PARAMETERS, 3};
    command.attach(0, params, QX8_DATA_FLAG_OUT);
    command.attach(1, dirRecord, sizeof dirRecord, QX8_DATA_FLAG_OUT);
    command.attach(2, nameRecord, sizeof nameRecord, QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    QX8_API_HEADER header{};
    std::memcpy(&header, dirRecord, sizeof header);
    // The size in the header counts its own 8 bytes and no terminator: "trace.log" is reported as
    // 17, which leaves 9 characters.
    dir.assign(reinterpret_cast<const char *>(dirRecord) + 8, header.availableSizeInBytes - 8);
    std::memcpy(&header, nameRecord, sizeof header);
    name.assign(reinterpret_cast<const char *>(nameRecord) + 8, header.availableSizeInBytes - 8);
    return status;
}

} // namespace

TEST(OobParams, ListsAccumulateAndAreReportedWithinTheBuffer)
{
    ASSERT_EQ(setOobParams({deviceId(kVendor, 1), deviceId(kVendor, 2)}), 0u);
    // Ids 1 and 2 are sent a second time and are stored again, not merged: the list becomes 1, 2,
    // 1, 2, 3.
    ASSERT_EQ(setOobParams({deviceId(kVendor, 1), deviceId(kVendor, 2), deviceId(kVendor, 3)}), 0u);
    DeviceList all{8 + 16 * 8};
    ASSERT_EQ(getDeviceList(all), 0u);
    EXPECT_EQ(all.header().availableNumberOfElements, 5);
    EXPECT_EQ(all.header().numberOfArrayElements, 5);
    EXPECT_EQ(all.header().sizeOfEachElementInBytes, 16);
    // Entry 2 is the first one of the second call, which shows that new entries go behind the old
    // ones.
    EXPECT_EQ(all.entry(2).deviceID, 1);
    EXPECT_EQ(all.entry(4).deviceID, 3);

    // 40 bytes hold the header and two entries. The available count still gives all five, so a
    // caller can tell that its buffer was too small.
    DeviceList small{40};
    // Only a place for the finished command to be copied into; this one is never run.
    Command command{QX8_CMD_TYPE_LIBRARY, 0};
    ASSERT_EQ(getDeviceList(small, &command), 0u);
    EXPECT_EQ(small.header().availableNumberOfElements, 5);
    EXPECT_EQ(small.header().numberOfArrayElements, 2);
    EXPECT_EQ(command.status(0).status, 7);
    EXPECT_EQ(command.status(0).length, 40u);
}

TEST(OobParams, BeforeInitialisationThePollingRecordIsKeptButNotApplied)
{
    QX8_SET_OOB_PARAMS poll{};
    poll.header = apiHeader(sizeof poll);
    poll.eventsPollIntervalInSec = 9;
    poll.cmdResponsePollRetryCount = 7;
    poll.cmdResponsePollIntervalInMilliSeconds = 25;
    std::vector<std::uint8_t> list = listRecord(1, 1, 16, 1);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 2};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    command.attach(1, poll, QX8_DATA_FLAG_IN);
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(0).status, 7);
    // Status 1 and not 7: the record is accepted, but there is no running library to apply it to
    // yet.
    EXPECT_EQ(command.status(1).status, 1);

    // Kept through initialisation: a controller found afterwards reports all three.
    sim::reset();
    // Without a stored list this would answer 0x10040024, so its success also shows that
    // sim::reset leaves the library's own list alone.
    ASSERT_EQ(initLib(), 0u);
    sim::Endpoint endpoint;
    endpoint.pciID = 0x100;
    endpoint.vendorID = kVendor;
    endpoint.deviceID = 0x100; // the listed entry
    sim::addEndpoint(endpoint, std::make_shared<sim::Controller>(endpoint));
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    QX8_GET_OOB_PARAMS params{};
    EXPECT_EQ(getPollParams(params), 0u);
    EXPECT_EQ(params.cmdResponsePollRetryCount, 7);
    EXPECT_EQ(params.cmdResponsePollIntervalInMilliSeconds, 25u);
    EXPECT_EQ(params.eventsPollIntervalInSec, 9) << "above the controller's minimum of 5";
    exitLib();
    sim::reset();
}

TEST(OobParams, AfterInitialisationThePollIntervalIsAppliedButNeverBelowTheControllersLeast)
{
    sim::reset();
    ASSERT_EQ(setOobParams({deviceId(kVendor, 0x100)}), 0u);
    ASSERT_EQ(initLib(), 0u);
    sim::Endpoint endpoint;
    endpoint.pciID = 0x100;
    endpoint.vendorID = kVendor;
    endpoint.deviceID = 0x100;
    auto controller = std::make_shared<sim::Controller>(endpoint);
    sim::Params least;
    least.minEventPollInterval = 40;
    // Set before the endpoint is published, so that the minimum is already there when the library
    // finds the controller.
    controller->setParams(least);
    sim::addEndpoint(endpoint, controller);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    struct Case {
        std::uint8_t requested;
        std::uint8_t interval;
    };
    const Case cases[] = {
        {9, 40},  // shorter than the controller allows
        {40, 40}, // exactly its least
        {60, 60}, // longer
    };
    for (const Case &c : cases) {
        QX8_SET_OOB_PARAMS poll{};
        poll.header = apiHeader(sizeof poll);
        poll.eventsPollIntervalInSec = c.requested;
        // Command 8 takes the polling record only together with a list, so the same entry is sent
        // in each round.
        std::vector<std::uint8_t> list = listRecord(1, 1, 16, 1);
        Command set{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 2, 0};
        set.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
        set.attach(1, poll, QX8_DATA_FLAG_IN);
        ASSERT_EQ(set.run(), 0u) << int{c.requested};
        // With the library running the record is applied at once, hence 7 where the test before
        // initialisation gets 1.
        EXPECT_EQ(set.status(1).status, 7) << int{c.requested};
        EXPECT_EQ(set.status(1).length, sizeof poll);

        QX8_GET_OOB_PARAMS params{};
        ASSERT_EQ(getPollParams(params), 0u);
        EXPECT_EQ(params.eventsPollIntervalInSec, c.interval) << int{c.requested};
    }
    exitLib();
    sim::reset();
}

TEST(OobParams, RefusedListsChangeNothing)
{
    // One good entry is stored first; the count read at the end must still be 1.
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
    struct Case {
        std::vector<std::uint8_t> list;
        std::uint32_t length; // 0: the record's own size
        std::uint32_t flags;
        std::uint32_t expected;
    };
    // The expected status tells the kinds of refusal apart: 0x1000000A for a header that
    // contradicts itself, 0x10000009 for a length that does not suffice, 0x1000002A for the
    // direction. In the last row three elements of 4 bytes would fit into 24 bytes with the
    // header, but entries are counted at 16 bytes each, so 56 are needed.
    std::vector<Case> cases = {
        {listRecord(2, 1, 16, 2), 0, 1, 0x1000000A},  // available and number differ
        {listRecord(1, 1, 0, 1), 0, 1, 0x1000000A},   // no element size
        {listRecord(1, 1, 16, 1), 16, 1, 0x10000009}, // shorter than 24 bytes
        {listRecord(1, 1, 16, 1), 5, 1, 0x10000009},  // too short for its own header
        {listRecord(3, 3, 16, 1), 0, 1, 0x10000009},  // entries beyond the buffer
        {listRecord(1, 1, 16, 1), 0, 2, 0x1000002A},  // wrong direction
        {listRecord(3, 3, 4, 1), 0, 1, 0x10000009},   // small element size, entries still 16 bytes
    };
    cases[0].list[0] = QX8_HEADER_TYPE_ARRAY;
    for (Case &c : cases) {
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1};
        const std::uint32_t length = c.length != 0 ? c.length : static_cast<std::uint32_t>(c.list.size());
        command.attach(0, c.list.data(), length, c.flags);
        EXPECT_EQ(command.run(), c.expected);
    }
    // A wrong polling record refuses the list too, before anything is stored.
    std::vector<std::uint8_t> list = listRecord(1, 1, 16, 1);
    QX8_SET_OOB_PARAMS poll{};
    // One byte more than the record has, which makes the header wrong while the buffer itself is
    // fine.
    poll.header = apiHeader(sizeof poll + 1);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 2};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    command.attach(1, poll, QX8_DATA_FLAG_IN);
    EXPECT_EQ(command.run(), 0x1000000Au);
    DeviceList stored{8 + 16 * 4};
    ASSERT_EQ(getDeviceList(stored), 0u);
    EXPECT_EQ(stored.header().availableNumberOfElements, 1);
}

TEST(OobParams, LengthIsComparedInFull)
{
    // 4097 entries fill 65560 bytes, whose low 16 bits are 24.
    std::vector<std::uint8_t> list = listRecord(4097, 4097, 16, 4097);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    // Cut to 16 bits, the length would look like room for a single entry and the 4097 claimed
    // would be refused.
    EXPECT_EQ(command.run(), 0u);
    EXPECT_EQ(getDeviceIDCount(), 4097);
}

TEST(OobParams, TheListNeverPassesItsCount)
{
    // 65535 is the most that the 16-bit counts of the header can express, and it fills the list
    // completely. One more entry is then refused; adding it would wrap such a count to 0.
    std::vector<std::uint8_t> list = listRecord(65535, 65535, 16, 65535);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(setOobParams({deviceId()}), 0x1000000Au);
    EXPECT_EQ(getDeviceIDCount(), 65535);
}

TEST(OobParams, GetNeedsItsBuffers)
{
    std::uint8_t list[24] = {};
    std::uint8_t small[7] = {};
    struct Case {
        std::uint32_t buffers;
        void *buffer0;
        std::uint32_t length0, flags0;
        void *buffer1;
        std::uint32_t length1, flags1;
        std::uint32_t expected;
    };
    // The rows first spoil the list buffer: missing, one byte short, wrong direction, null. The
    // rows with two buffers have a valid list, so their answer comes from the polling record. The
    // last row passes the length and direction checks and is refused with a different status.
    const Case cases[] = {
        {0, nullptr, 0, 0, nullptr, 0, 0, 0x10000013}, {1, list, 23, 2, nullptr, 0, 0, 0x10000009},
        {1, list, 24, 1, nullptr, 0, 0, 0x1000002A},   {1, nullptr, 0, 2, nullptr, 0, 0, 0x10000014},
        {2, list, 24, 2, nullptr, 0, 2, 0x10000014},   {2, list, 24, 2, small, 7, 2, 0x10000009},
        {2, list, 24, 2, small, 8, 1, 0x1000002A},     {2, list, 24, 2, small, 8, 2, 0x10000003},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, c.buffers};
        if (c.buffers > 0) {
            command.attach(0, c.buffer0, c.length0, c.flags0);
        }
        if (c.buffers > 1) {
            command.attach(1, c.buffer1, c.length1, c.flags1);
        }
        EXPECT_EQ(command.run(), c.expected) << c.buffers << " " << c.length0 << " " << c.length1;
    }
}

class LibParams : public LibraryTest
{
protected:
    TempDir dir;
};

TEST_F(LibParams, SetAndGetRoundTrip)
{
    ASSERT_EQ(setLibParams(libParams(2), dir.path(), "trace.log"), 0u);
    QX8_LIB_PARAMS params{};
    std::string gotDir, gotName;
    ASSERT_EQ(getLibParams(params, gotDir, gotName), 0u);
    EXPECT_EQ(params.header.info.type, 1);
    EXPECT_EQ(params.header.info.status, 7);
    // The header that comes back is filled in by the library, since the record passed in was all
    // zero.
    EXPECT_EQ(params.header.availableSizeInBytes, 24u);
    EXPECT_EQ(params.debugLevel, 2);
    EXPECT_EQ(params.logFileCount, 4);
    EXPECT_EQ(params.rotateLogSizeKB, 64u);
    EXPECT_EQ(params.overwrite, 0);
    EXPECT_EQ(gotDir, dir.path());
    EXPECT_EQ(gotName, "trace.log");
    // The log now goes where it was told.
    EXPECT_TRUE(fileExists(dir.file("trace.log")));
}

TEST_F(LibParams, FirstSettingNeedsAllThreeBuffers)
{
    QX8_LIB_PARAMS params = libParams(1);
    // Filled in by hand and sent without the helper, which supplies the directory and the file
    // name as well.
    params.header.info.type = QX8_HEADER_TYPE_API;
    params.header.availableSizeInBytes = sizeof params;
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_LIB_PARAMETERS, 1};
    command.attach(0, params, QX8_DATA_FLAG_IN);
    EXPECT_EQ(command.run(), 0x10000014u);
}

TEST_F(LibParams, RefusedSettingsChangeNothing)
{
    ASSERT_EQ(setLibParams(libParams(1), dir.path(), "first.log"), 0u);
    // Until all three were given by this command they are all needed; the values below are each wrong.
    QX8_LIB_PARAMS level = libParams(3);
    // Level 3 is one above the highest. Directory and name are fine, yet neither is taken over, as
    // the whole call is refused.
    EXPECT_EQ(setLibParams(level, dir.path(), "second.log"), 0x1000000Au);
    QX8_LIB_PARAMS params{};
    std::string gotDir, gotName;
    ASSERT_EQ(getLibParams(params, gotDir, gotName), 0u);
    EXPECT_EQ(params.debugLevel, 1);
    EXPECT_EQ(gotName, "first.log");
}

TEST_F(LibParams, AfterTheFirstTimeOnlyLevelAndMaskChange)
{
    ASSERT_EQ(setLibParams(libParams(1), dir.path(), "first.log"), 0u);
    // A directory that really exists, so the old path below stays because it is fixed and not
    // because the new one is unusable.
    TempDir other;
    QX8_LIB_PARAMS changed = libParams(2);
    changed.level2Mask = 0x110;
    changed.logFileCount = 9;
    ASSERT_EQ(setLibParams(changed, other.path(), "second.log"), 0u);
    QX8_LIB_PARAMS params{};
    std::string gotDir, gotName;
    ASSERT_EQ(getLibParams(params, gotDir, gotName), 0u);
    EXPECT_EQ(params.debugLevel, 2);
    // Cut to the low 8 bits: 0x110 becomes 0x10.
    EXPECT_EQ(params.level2Mask, 0x10u);
    EXPECT_EQ(params.logFileCount, 4);
    EXPECT_EQ(gotDir, dir.path());
    EXPECT_EQ(gotName, "first.log");
}

TEST_F(LibParams, AMissingDirectoryTurnsLoggingOffAndStillAnswersZero)
{
    ASSERT_EQ(setLibParams(libParams(2), dir.file("absent"), "x.log"), 0u);
    // Level 2 was asked for, but without the directory it is held as 0.
    EXPECT_EQ(getDebugLevel(), 0);
}

TEST_F(LibParams, ShortAndOversizedRecordsAreRefused)
{
    QX8_LIB_PARAMS params = libParams(1);
    params.header.info.type = QX8_HEADER_TYPE_API;
    params.header.availableSizeInBytes = sizeof params;
    // Claims 8 bytes but has 7, too few even for the header.
    std::uint8_t tiny[7] = {1, 0, 0, 0, 8, 0, 0};
    // Claims 40 bytes in a buffer of 12, so reading the directory by its header would run past the
    // end.
    std::uint8_t oversized[12] = {1, 0, 0, 0, 40, 0, 0, 0, 'a', 'b', 'c', 'd'};
    // A correct record of 8 + 1 bytes, so that the refusals can only come from the directory.
    std::uint8_t name[9] = {1, 0, 0, 0, 9, 0, 0, 0, 'n'};
    struct Case {
        std::uint8_t *dir;
        std::uint32_t length;
        std::uint32_t expected;
    };
    const Case cases[] = {{tiny, sizeof tiny, 0x10000009}, {oversized, sizeof oversized, 0x1000000A}};
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_LIB_PARAMETERS, 3};
        command.attach(0, params, QX8_DATA_FLAG_IN);
        command.attach(1, c.dir, c.length, QX8_DATA_FLAG_IN);
        command.attach(2, name, sizeof name, QX8_DATA_FLAG_IN);
        EXPECT_EQ(command.run(), c.expected);
    }
    // The first buffer asked for level 1 and was valid by itself; it must not be applied when a
    // later buffer is refused.
    EXPECT_EQ(getDebugLevel(), 0);
}

TEST(DebugSettings, Setters)
{
    EXPECT_EQ(setAppend(2), 0x1000000Au);
    EXPECT_EQ(setDebugLevel(3), 0x1000000Au);
    EXPECT_EQ(setDebugLogSize(0xFFFFFFFFu), 0x1000000Au);
    setDebugFileCount(150);
    EXPECT_EQ(getDebugFileCount(), 99);
    // Only the low 8 bits count: 0x101 becomes 1, which is then raised to the least count, 2.
    // Taken in full it would have been held at 99.
    setDebugFileCount(0x101);
    EXPECT_EQ(getDebugFileCount(), 2);
    const TempDir dir;
    // A slash at the end is removed, except from "/" itself, which would otherwise become empty.
    const std::string slashed = dir.path() + "/";
    EXPECT_EQ(setDebugDirPath(slashed.c_str(), static_cast<std::uint32_t>(slashed.size())), 0u);
    EXPECT_EQ(getDebugDirPath(), dir.path());
    EXPECT_EQ(setDebugDirPath("/", 1), 0u);
    EXPECT_STREQ(getDebugDirPath(), "/");
    // 256 characters with the leading slash, which is too long and refused.
    const std::string deep = "/" + std::string(255, 'a');
    EXPECT_EQ(setDebugDirPath(deep.c_str(), static_cast<std::uint32_t>(deep.size())), 0x1000000Au);
    // Room for five characters and the terminator: the name is cut to fit, and the result 1
    // reports that.
    char small[6];
    EXPECT_EQ(getDebugFileName(small, sizeof small), 1u);
    EXPECT_STREQ(small, "vornh");
}
