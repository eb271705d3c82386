// The analyzer commands through the entry, against two stand-in controllers with analyzers: raw
// registers, requests and records are compared with literal values.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "analyzer/pdi.h"
#include "core/state/ctrl.h"
#include "sim/analyzer.h"
#include "tests/support/harness.h"
#include "vornhold8/analyzer.h"
#include "vornhold8/passthru.h"

using namespace vh8test;

namespace
{

// The nurvStatus that comes with status 0x4000000B when an exchange with the analyzer itself
// fails. Refusals carry small values instead: 2 for a buffer that does not fit, 3 for an
// application pair that does not hold the device.
constexpr std::uint32_t kFailed = 0x10000000;

// Fixture with two simulated controllers, each with an analyzer attached. The position in
// `analyzers`, the controller ID passed to run() and the DID in a command all count the same way:
// 0 is the endpoint at 0x100, 1 the one at 0x200. Tests set registers and faults through
// `analyzers`, send commands with run(), then look at what reached the device.
class Analyzers : public LibraryTest
{
protected:
    // The order matters: beforeInit() may set library parameters, which have to be in place before
    // initLib(). The analyzer is attached before its endpoint is added, and both endpoints are
    // added before the one publish. NURV_OP_INITIALIZE is left to each test, so that a test can
    // change a device first.
    void SetUp() override
    {
        LibraryTest::SetUp();
        beforeInit();
        ASSERT_EQ(initLib(), 0u);
        for (const std::uint32_t pciID : {0x100u, 0x200u}) {
            sim::Endpoint e;
            e.pciID = pciID;
            e.vendorID = kVendor;
            e.deviceID = kDevice;
            auto controller = std::make_shared<sim::Controller>(e);
            analyzers.push_back(&sim::analyzer::attach(*controller));
            sim::addEndpoint(e, controller);
        }
        ASSERT_EQ(sim::publishEndpoints(), 0u);
    }

    // One analyzer command through command 518 of controller `ctrlId`.
    struct Run {
        // What packet.run() returned for the whole packet; nurvStatus holds the finer reason. The
        // two are independent: a reserve refused by the analyzer gives status 0 with nurvStatus 3.
        std::uint32_t status;
        std::uint32_t nurvStatus;
        // The command block as it stands after the call, with the answers in Result and
        // ReceiveBuffLen.
        NURV_COMMAND command;
    };
    // Takes the command by value, so the caller's copy keeps its original ReceiveBuffLen and can
    // be sent again unchanged; updated fields are seen through the returned Run. `ctrlId` is the
    // controller the packet goes through, which may differ from the device named by the command's
    // DID.
    static Run run(NURV_COMMAND command, std::uint32_t ctrlId = 0)
    {
        // Eight leading bytes that stay zero, then the command block at offset 8, which leaves 64
        // bytes for it.
        std::uint8_t first[72] = {};
        std::memcpy(first + 8, &command, sizeof command);
        Command packet{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NURV_PASSTHRU, 1, ctrlId};
        packet.attach(0, first, sizeof first, QX8_DATA_FLAG_IN);
        // Braced initialisers are evaluated left to right, so the packet has run before nurvStatus
        // is read from its response.
        Run result{packet.run(), packet->cmdRsp.status.fwStatus.extStatus.dcmdStat.nurvStatus, {}};
        std::memcpy(&result.command, first + 8, sizeof command);
        return result;
    }
    static NURV_COMMAND make(std::uint32_t opcode, std::uint32_t did = 0, std::uint32_t pid = 0)
    {
        NURV_COMMAND c{};
        c.Opcode = opcode;
        c.DID = did;
        c.PID = pid;
        return c;
    }
    // The command holds the bare address of `out`, so `out` must live until the command has run.
    // The length is sizeof, which is right for arrays and plain structs but not for a std::vector;
    // tests with vectors fill in the two fields themselves.
    template <class T> static void receive(NURV_COMMAND &c, T &out)
    {
        c.ReceiveBuffAddr = addressOf(&out);
        c.ReceiveBuffLen = sizeof out;
    }
    // As receive(), for the data going to the library; the same lifetime and sizeof rules hold.
    template <class T> static void send(NURV_COMMAND &c, T &in)
    {
        c.SendBuffAddr = addressOf(&in);
        c.SendBuffLen = sizeof in;
    }
    static void initialize() { ASSERT_EQ(run(make(NURV_OP_INITIALIZE)).status, 0u); }
    // Hook for derived fixtures, called after the base SetUp and before initLib(); the logging
    // fixtures set their log parameters here.
    virtual void beforeInit() {}

    // Pointers to the attached analyzers, not owned here.
    std::vector<sim::analyzer::Analyzer *> analyzers;
};

TEST_F(Analyzers, InitializeFindsBothDevices)
{
    // Set before initialize(), because Initialize reads the version register once and later
    // answers build on that value.
    analyzers[1]->registers[sim::analyzer::kVersionRegister] = 0x07000000;
    initialize();
    const Run count = run(make(NURV_OP_GET_DEVICE_COUNT));
    EXPECT_EQ(count.status, 0u);
    EXPECT_EQ(count.command.Result, 2u);

    // An 8-byte header and two 16-byte entries, 40 bytes in all, which is also the length expected
    // at offset 4.
    std::uint8_t list[8 + 32] = {};
    NURV_COMMAND c = make(NURV_OP_GET_DEVICE_LIST);
    receive(c, list);
    ASSERT_EQ(run(c).status, 0u);
    // Little-endian words: 0x1A150000, the length 40, then the entry of DID 0 and the start of the
    // entry of DID 1 at offset 24. The array has 32 bytes, so the last 8 of the 40 are not
    // compared.
    const std::uint8_t expected[] = {0, 0, 0x15, 0x1A, 40, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                     0, 0, 0,    0,    0,  0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(list, expected, sizeof expected), 0);

    // The analyzer's version shows in the filter capabilities: 0 on the first device, 7 on the second.
    for (const std::uint32_t did : {0u, 1u}) {
        std::uint8_t caps[28] = {};
        NURV_COMMAND f = make(NURV_OP_FILTER_CAPABILITIES, did);
        receive(f, caps);
        ASSERT_EQ(run(f).status, 0u);
        // Byte 20 is a yes or no drawn from the version: 0 for version 0, 1 for version 7. Bytes
        // 16 and 17 together read 0x3FF on both devices.
        EXPECT_EQ(caps[20], did == 1 ? 1 : 0);
        EXPECT_EQ(caps[16], 0xFF);
        EXPECT_EQ(caps[17], 0x03);
    }
}

TEST_F(Analyzers, CapabilitiesFromPage0)
{
    initialize();
    std::uint8_t caps[300];
    // Filled with a value other than zero, so that zeros the library writes and bytes it leaves
    // alone can be told apart.
    std::memset(caps, 0xEE, sizeof caps);
    NURV_COMMAND c = make(NURV_OP_DEVICE_CAPABILITIES, 1);
    receive(c, caps);
    const Run r = run(c);
    ASSERT_EQ(r.status, 0u);
    // The returned length exceeds the 164 stored at offset 4: the 92-byte head and two 36-byte
    // core entries make 164, and 72 zero bytes follow up to 236.
    EXPECT_EQ(r.command.ReceiveBuffLen, 236u);
    EXPECT_EQ(caps[0], 1);
    EXPECT_EQ(caps[4], 164);
    EXPECT_EQ(caps[8], 1);     // DID
    EXPECT_EQ(caps[12], 0x16); // page 0 +16
    // The compared lengths include the terminator, so the place where each text ends is checked
    // too. The page's fields fill 16 bytes: "SN0042 EXTRA" is cut at its first space, while "PCIE
    // TRACE  UNIT" keeps the single space and is cut at the double one.
    EXPECT_EQ(std::memcmp(caps + 20, "VORN\0", 5), 0);
    EXPECT_EQ(std::memcmp(caps + 36, "SN0042\0", 7), 0);
    EXPECT_EQ(std::memcmp(caps + 52, "PCIE TRACE\0", 11), 0);
    EXPECT_EQ(caps[68 + 3], 0x10);
    EXPECT_EQ(caps[76], 1);
    EXPECT_EQ(caps[80], 1);    // page 0 byte 34 bit 7
    EXPECT_EQ(caps[84], 0x52); // 2, bit 4 (+8 set), bit 6
    EXPECT_EQ(caps[88], 2);
    // Core entries start at 92 and are 36 bytes apart, so core 1 begins at 128.
    const std::uint8_t *core1 = caps + 92 + 36;
    // The name has 16 bytes in the entry: 15 characters and a terminator, so a longer name loses
    // its end.
    EXPECT_EQ(std::memcmp(caps + 92 + 12, "CORE-A-LONG-NAM\0", 16), 0);
    EXPECT_EQ(core1[0], 1);
    EXPECT_EQ(core1[4], 1);
    EXPECT_EQ(core1[8], 0);
    EXPECT_EQ(core1[29], 0x31);
    EXPECT_EQ(core1[30], 16);
    EXPECT_EQ(core1[31], 9);
    // Little-endian across two bytes: 0x1E0 is 0xE0 at offset 32 and 0x01 at 33.
    EXPECT_EQ(core1[33], 0x01); // port bitmap 0x1E0
    EXPECT_EQ(core1[32], 0xE0);
    for (int i = 164; i < 236; ++i) {
        ASSERT_EQ(caps[i], 0) << i;
    }
    // The first byte past the returned length is still the fill value.
    EXPECT_EQ(caps[236], 0xEE);
    // The page is read in two steps: 152 bytes first, then its whole size.
    EXPECT_EQ(analyzers[1]->lastRequest[1][16 + 8], 128 + 48);
}

// A little-endian record of `size` bytes: zero but for the given fields.
struct Field {
    std::size_t offset;
    std::uint32_t value;
    // At most 4: record() shifts the 32-bit value by 8 bits per byte, and a wider field would
    // shift by 32 or more.
    std::size_t width = 4;
};
// Lays each value out low byte first: {0, 0x1A150100} gives 00 01 15 1A. Later fields overwrite
// earlier ones at the same offset. at() throws if a field runs past `size`, so a mistyped table
// fails the test instead of writing outside the vector.
std::vector<std::uint8_t> record(std::size_t size, std::initializer_list<Field> fields)
{
    std::vector<std::uint8_t> out(size);
    for (const Field &f : fields) {
        for (std::size_t i = 0; i < f.width; ++i) {
            out.at(f.offset + i) = static_cast<std::uint8_t>(f.value >> (8 * i));
        }
    }
    return out;
}
TEST_F(Analyzers, ConstantCapabilitiesRecordsByteForByte)
{
    initialize();
    struct Case {
        const char *what;
        NURV_COMMAND command;
        std::vector<std::uint8_t> expected;
    };
    NURV_COMMAND condition = make(NURV_OP_CONDITION_CAPABILITIES, 1, 1);
    condition.CID = 7; // copied, whatever its value
    // The two capture records differ in three places: the PID at 12, the mode byte at 16 (0x7D for
    // PID 0, 0x7B for PID 1) and the lowest PID bit at 77.
    const auto captureCase = [](std::uint32_t pid, std::uint8_t modes) {
        return Case{
            "capture", make(NURV_OP_CAPTURE_CAPABILITIES, 1, pid),
            record(90, {{0, 0x1A150100}, {4, 90},       {8, 1},      {12, pid},        {16, modes, 1}, {20, 1},
                        {24, 31},        {28, 16},      {32, 1},     {36, 0x24000},    {44, 0x7FFF},   {48, 0xFFFF},
                        {52, 32},        {56, 3, 1},    {60, 1},     {64, 1},          {68, 9},        {72, 0xFF, 1},
                        {73, 0xFF, 1},   {74, 0x7F, 1}, {76, 29, 1}, {77, pid & 1, 1}, {86, 0x3F, 1}})};
    };
    const Case cases[] = {
        {"trigger", make(NURV_OP_TRIGGER_CAPABILITIES, 1, 1),
         record(68, {{0, 0x1A150400},
                     {4, 68},
                     {8, 1},
                     {12, 1},
                     {16, 2},
                     {20, 2},
                     {24, 26},
                     {28, 0xFFF},
                     {32, 0x45F},
                     {36, 1},
                     {40, 1},
                     {44, 1},
                     {48, 9},
                     {52, 1},
                     {56, 1},
                     {60, 9}})},
        {"condition", condition,
         record(36, {{0, 0x1A150300}, {4, 36}, {8, 1}, {12, 1}, {16, 7}, {20, 2}, {24, 0x7FF}, {28, 0xFDF}})},
        captureCase(0, 0x7D),
        captureCase(1, 0x7B),
    };
    for (const Case &c : cases) {
        // Longer than the largest record, 90 bytes, so there is a fill byte after the end of each
        // record to check.
        std::vector<std::uint8_t> out(128, 0xEE);
        NURV_COMMAND command = c.command;
        command.ReceiveBuffAddr = addressOf(out.data());
        // On the way in this is the room in the buffer; on return it is the length of the record
        // written.
        command.ReceiveBuffLen = static_cast<std::uint32_t>(out.size());
        const Run r = run(command);
        ASSERT_EQ(r.status, 0u) << c.what;
        EXPECT_EQ(r.command.ReceiveBuffLen, c.expected.size()) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.expected.size()), c.expected)
            << c.what << " PID " << c.command.PID;
        EXPECT_EQ(out[c.expected.size()], 0xEE) << c.what;
    }
}

TEST_F(Analyzers, APageTooSmallForItsCoresIsAFailedRead)
{
    initialize();
    // The page now announces three cores while its size does not cover them. Core entries are not
    // taken from beyond the page: the command fails as a whole, and the caller's record is left
    // unwritten at its first byte.
    analyzers[0]->page0Cores = 3;
    std::uint8_t caps[300] = {};
    NURV_COMMAND c = make(NURV_OP_DEVICE_CAPABILITIES, 0);
    receive(c, caps);
    const Run r = run(c);
    EXPECT_EQ(r.status, 0x4000000Bu);
    EXPECT_EQ(caps[0], 0);
}

TEST_F(Analyzers, SettingsGoToTheDeviceThatDidNames)
{
    initialize();
    // The upper half must survive: the select value 3 is merged into the register, giving
    // 0xABCD0003, rather than replacing it.
    analyzers[1]->set(1, 0x20, 0xABCD0000);
    // With the core armed beforehand, the arm request in the flags leads to no write of register
    // 0x04, so none appears in the expected list.
    analyzers[1]->set(1, 0x04, 0x100); // already armed
    NURV_TRIGGER_SETTINGS settings{};
    settings.TriggerSourceFlags = 0x80000808; // select 3 and an arm request
    settings.TriggerValue = 0x01234567;
    settings.ControlWord = 0x140;
    settings.EventCounter[1].EventTypeFlags = 0x10;
    settings.EventCounter[1].CountValue = 0x7654321;
    // PID 3 of device 1 lands on core 1. The packet goes through controller 0, so the DID alone
    // must pick the device.
    NURV_COMMAND c = make(NURV_OP_TRIGGER_SET_SETTINGS, 1, 3);
    send(c, settings);
    const Run r = run(c, 0);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.nurvStatus, 0u);
    // The exact writes, in order. The second and third writes of 0x24 have bit 24 cleared:
    // 0x1234567 becomes 0x234567. Counter 0 is zero and clears 0x130 and 0x134. For counter 1,
    // type flag 0x10 is bit 4, so 4 goes in from bit 26 up, and the count keeps its low 26 bits:
    // 0x7654321 becomes 0x3654321.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {0x20, 0xABCD0003}, {0x24, 0x1234567}, {0x140, 0x140},    {0x24, 0x234567},   {0x130, 0},
        {0x134, 0},         {0x24, 0x234567},  {0x138, 4u << 26}, {0x13C, 0x3654321},
    };
    EXPECT_EQ(analyzers[1]->coreWrites(1), expected);
    // Neither the other core nor the other device may see a write.
    EXPECT_TRUE(analyzers[1]->coreWrites(0).empty());
    EXPECT_TRUE(analyzers[0]->writes.empty());

    // The register write request itself.
    const sim::Packet &write = analyzers[1]->lastRequest[10];
    ASSERT_EQ(write.size(), 56u);
    EXPECT_EQ(write[0], 10);
    EXPECT_EQ(write[4], 40);
    EXPECT_EQ(write[16 + 4], 1);
    EXPECT_EQ(write[16 + 8], 0x3C);
    EXPECT_EQ(write[16 + 9], 0x51);
    EXPECT_EQ(write[16 + 10], 0x90);
    EXPECT_EQ(write[16 + 32], 0x21);
}

TEST_F(Analyzers, ReservationFollowsTheAnalyzer)
{
    initialize();
    NURV_COMMAND reserve = make(NURV_OP_DEVICE_RESERVE, 0);
    // Reserve takes the pair to reserve from Parameter; ApplicationId says who is asking and is
    // still zero here.
    reserve.Parameter[0] = 5;
    reserve.Parameter[1] = 6;
    Run r = run(reserve);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.nurvStatus, 0u);
    // The pair travels second word first.
    EXPECT_EQ(analyzers[0]->lastRequest[4][8], 6);
    EXPECT_EQ(analyzers[0]->lastRequest[4][12], 5);

    NURV_FILTER_SETTINGS filter{};
    NURV_COMMAND set = make(NURV_OP_FILTER_SET_SETTINGS, 0);
    send(set, filter);
    set.ApplicationId[0] = 7;
    set.ApplicationId[1] = 8;
    r = run(set);
    // Pair 7, 8 does not match the reservation, so the library refuses the command as failed. A
    // refusal by the analyzer itself, further down, leaves status 0 and reports 3 in nurvStatus
    // and Result.
    EXPECT_EQ(r.status, 0x4000000Bu);
    EXPECT_EQ(r.nurvStatus, 3u);
    set.ApplicationId[0] = 5;
    set.ApplicationId[1] = 6;
    EXPECT_EQ(run(set).status, 0u);

    // Another application's reserve is refused by the analyzer; the cached pair stays.
    NURV_COMMAND other = make(NURV_OP_DEVICE_RESERVE, 0);
    other.Parameter[0] = 7;
    other.Parameter[1] = 8;
    r = run(other);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.nurvStatus, 3u);
    EXPECT_EQ(r.command.Result, 3u);
    EXPECT_EQ(run(set).status, 0u) << "still reserved under 5, 6";
    initialize();
    EXPECT_EQ(run(set).status, 0u) << "a second Initialize keeps the device as it was set up";

    NURV_COMMAND check = make(NURV_OP_DEVICE_RESERVE_CHECK, 0);
    check.Parameter[0] = 7;
    check.Parameter[1] = 8;
    r = run(check);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.command.Result, 3u);

    // The pair is given twice: ApplicationId lets the command past the reservation check,
    // Parameter names the pair to release.
    NURV_COMMAND release = make(NURV_OP_DEVICE_RELEASE, 0);
    release.ApplicationId[0] = 5;
    release.ApplicationId[1] = 6;
    release.Parameter[0] = 5;
    release.Parameter[1] = 6;
    EXPECT_EQ(run(release).status, 0u);
    set.ApplicationId[0] = 7;
    set.ApplicationId[1] = 8;
    EXPECT_EQ(run(set).nurvStatus, 3u) << "no reservation: a non-zero pair is refused";
}

TEST_F(Analyzers, TraceRetrievalFollowsStartAndStop)
{
    initialize();
    analyzers[0]->set(0, 0x00, 1);
    // The register holds one more than the number of records, so 5 means four.
    analyzers[0]->set(0, 0x28, 5); // four records
    // A 216-byte head, four 72-byte records (504 bytes in all) and 8 spare bytes that must keep
    // their fill.
    std::vector<std::uint8_t> trace(216 + 72 * 4 + 8, 0xEE);
    NURV_COMMAND c = make(NURV_OP_CAPTURE_DATA_RETRIEVE, 0, 0);
    c.ReceiveBuffAddr = addressOf(trace.data());
    c.ReceiveBuffLen = static_cast<std::uint32_t>(trace.size());
    Run r = run(c);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.command.ReceiveBuffLen, 504u);
    EXPECT_EQ(trace[0], 2);
    // The total length, low byte first: 0x1F8 is 504.
    EXPECT_EQ(trace[4], 0xF8);
    EXPECT_EQ(trace[5], 0x01);
    // Bytes 16 to 215 are the 200-byte block between the 16-byte header and the first record; its
    // two ends are checked.
    EXPECT_EQ(trace[16], 0xC0);
    EXPECT_EQ(trace[215], 0xC0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // traceRecord takes core, run and record index, so the bytes tell which run a trace came
        // from. That is how these tests tell a stored trace from a new one.
        EXPECT_EQ(std::memcmp(trace.data() + 216 + 72 * i, sim::analyzer::traceRecord(0, 1, i).data(), 72), 0) << i;
    }
    EXPECT_EQ(trace[504], 0xEE);

    // A start of core 0: the next retrieve captures the new run.
    NURV_START_STOP start{};
    start.PIDBitmap = 1;
    start.StartArgument = 0x1122334455667788ull;
    start.Action = NURV_ACTION_START;
    NURV_COMMAND gang = make(NURV_OP_DEVICE_GANG_START_STOP, 0);
    send(gang, start);
    ASSERT_EQ(run(gang).status, 0u);
    const sim::Packet &page3 = analyzers[0]->lastRequest[2];
    // A 16-byte request header, a 16-byte body header and the 32 bytes of page 3.
    ASSERT_EQ(page3.size(), 16u + 16u + 32u);
    // Page 3 carries the PID bitmap at 8, the start argument at 16 with its low byte first, and
    // the action at 28.
    const std::uint8_t expectedPage[32] = {3,    0,    32,   0,    0x10, 0,    0,    0,    1, 0, 0, 0, 0, 0, 0, 0,
                                           0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(page3.data() + 32, expectedPage, 32), 0);

    r = run(c);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(std::memcmp(trace.data() + 216, sim::analyzer::traceRecord(0, 2, 0).data(), 72), 0);

    // A slice of the last record comes from the store.
    std::uint8_t last[72] = {};
    NURV_COMMAND slice = make(NURV_OP_CAPTURE_DATA_RETRIEVE, 0, 0);
    receive(slice, last);
    // Parameter gives offset and length within the whole trace: 216 + 216 = 432 skips the head and
    // three records.
    slice.Parameter[0] = 216 + 72 * 3;
    slice.Parameter[1] = 72;
    // Counting requests shows where the data came from: a new capture would take many more than
    // one.
    const std::size_t before = analyzers[0]->requests.size();
    ASSERT_EQ(run(slice).status, 0u);
    EXPECT_EQ(std::memcmp(last, sim::analyzer::traceRecord(0, 2, 3).data(), 72), 0);
    EXPECT_EQ(analyzers[0]->requests.size(), before + 1) << "only the power read";

    // A slice longer than the receive buffer is refused before anything is copied.
    slice.Parameter[0] = 216;
    slice.Parameter[1] = 73;
    // A marker that any copy into the buffer would overwrite.
    last[0] = 0x99;
    r = run(slice);
    EXPECT_EQ(r.status, 0x4000000Bu);
    EXPECT_EQ(r.nurvStatus, 2u);
    EXPECT_EQ(last[0], 0x99);
}

TEST_F(Analyzers, CaptureSettingsDropTheStoredTrace)
{
    initialize();
    analyzers[0]->set(0, 0x00, 1);
    // Without this bit the settings command below waits for the RAM and fails.
    analyzers[0]->set(0, 0x04, 0x80000000); // RAM initialisation done
    analyzers[0]->set(0, 0x28, 2);          // one record
    std::uint8_t trace[216 + 72] = {};
    NURV_COMMAND retrieve = make(NURV_OP_CAPTURE_DATA_RETRIEVE, 0, 0);
    receive(retrieve, trace);
    ASSERT_EQ(run(retrieve).status, 0u);
    EXPECT_EQ(trace[216 + 5], 1); // run 1

    // Changes the simulated run behind the library's back. The next retrieve still showing run 1
    // proves that it was served from the store.
    analyzers[0]->run[0] = 5;
    ASSERT_EQ(run(retrieve).status, 0u);
    EXPECT_EQ(trace[216 + 5], 1) << "the stored trace serves a second retrieve";

    NURV_CAPTURE_SETTINGS settings{};
    // Switching the core on with this mode writes 0x10001 to register 0x00 and 0x2000 to 0x08, and
    // makes the stored trace invalid.
    settings.CurrentCaptureMode = 0x80000001;
    NURV_COMMAND set = make(NURV_OP_CAPTURE_SET_SETTINGS, 0, 0);
    send(set, settings);
    ASSERT_EQ(run(set).status, 0u);
    EXPECT_EQ(analyzers[0]->reg(0, 0x00), 0x10001u);
    EXPECT_EQ(analyzers[0]->reg(0, 0x08), 0x2000u);
    ASSERT_EQ(run(retrieve).status, 0u);
    EXPECT_EQ(trace[216 + 5], 5) << "a new capture after the core was switched";
}

TEST_F(Analyzers, CaptureSummaryAndStop)
{
    initialize();
    std::uint8_t summary[100];
    std::memset(summary, 0xEE, sizeof summary);
    NURV_COMMAND c = make(NURV_OP_DEVICE_CAPTURE_SUMMARY, 1);
    receive(c, summary);
    const Run r = run(c);
    ASSERT_EQ(r.status, 0u);
    // A 16-byte header and the 64 bytes taken from page 2.
    EXPECT_EQ(r.command.ReceiveBuffLen, 80u);
    const std::uint8_t head[16] = {3, 0, 0x15, 0x1A, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(summary, head, 16), 0);
    for (int i = 0; i < 64; ++i) {
        // Two blocks of 32 bytes, one counting up from 0x40 and one from 0x50, so swapped or
        // shifted blocks would show.
        ASSERT_EQ(summary[16 + i], 0x40 + 0x10 * (i / 32) + i % 32) << i; // as page 2 holds them
    }
    EXPECT_EQ(summary[80], 0xEE);

    // A stop sends no start argument.
    NURV_START_STOP stop{};
    stop.PIDBitmap = 3;
    // Set on purpose: bytes 16 to 23 of the page must come out zero all the same.
    stop.StartArgument = 0x1122334455667788ull;
    stop.Action = 2;
    NURV_COMMAND gang = make(NURV_OP_DEVICE_GANG_START_STOP, 1);
    send(gang, stop);
    ASSERT_EQ(run(gang).status, 0u);
    const sim::Packet &page3 = analyzers[1]->lastRequest[2];
    ASSERT_EQ(page3.size(), 64u);
    const std::uint8_t expected[32] = {3, 0, 32, 0, 0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0,  0, 0,    0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(page3.data() + 32, expected, 32), 0);
    // Still run 1: a stop does not begin a new run.
    EXPECT_EQ(analyzers[1]->run[0], 1u);

    // Page 3 reads back whole.
    NURV_TARGET target{};
    target.DID = 1;
    QX8_CMD_RSP scratch{};
    std::uint8_t *read = nullptr;
    // The call hands back a buffer that the caller releases with free().
    ASSERT_EQ(qx8PdiGetPage3(&target, &read, 0, &scratch), 0u);
    EXPECT_EQ(std::memcmp(read, expected, 32), 0);
    std::free(read);
    EXPECT_EQ(analyzers[1]->lastRequest[1][16 + 4], 3);
    EXPECT_EQ(analyzers[1]->lastRequest[1][16 + 8], 32);

    // A record shorter than the 28 bytes read is refused as a missing one.
    gang.SendBuffLen = 27;
    const Run refused = run(gang);
    EXPECT_EQ(refused.status, 0x1000000Au);
    EXPECT_EQ(refused.nurvStatus, 2u);
}

TEST_F(Analyzers, FailedRequests)
{
    initialize();
    struct Case {
        const char *what;
        std::uint16_t fwStatus;
        bool answerless;
        std::uint32_t cut;
    };
    // Each case spoils the register reads of device 1 in its own way: two firmware statuses, an
    // answer with no data and one a byte short. All must end in the same pair of codes with
    // nothing delivered, so a partial value never reaches the caller.
    for (const Case c : {Case{"firmware status 1", 1, false, 0}, Case{"firmware status 2", 2, false, 0},
                         Case{"no response data", 0, true, 0}, Case{"a value cut short", 0, false, 1}}) {
        analyzers[1]->fwStatus = c.fwStatus;
        analyzers[1]->answerless = c.answerless;
        analyzers[1]->answerCut = c.cut;
        std::uint8_t settings[72] = {};
        NURV_COMMAND get = make(NURV_OP_TRIGGER_GET_SETTINGS, 1);
        receive(get, settings);
        const Run r = run(get, 1);
        EXPECT_EQ(r.status, 0x4000000Bu) << c.what;
        EXPECT_EQ(r.nurvStatus, kFailed) << c.what;
        EXPECT_EQ(settings[0], 0) << c.what;
    }
    analyzers[1]->fwStatus = 1;
    // The loop leaves its last fault set; clearing it makes the firmware status the one cause of
    // the ping's failure.
    analyzers[1]->answerless = false;
    analyzers[1]->answerCut = 0;
    const Run ping = run(make(NURV_OP_DEVICE_PING, 1));
    EXPECT_EQ(ping.status, 0x4000000Bu);
    EXPECT_EQ(ping.nurvStatus, kFailed);
}

TEST_F(Analyzers, OnlyGenericBlocksLaidOutAsTheFirmwareReadsThemAreAnswered)
{
    // An application's own direct command carrying an analyzer ping: its generic request block is an
    // API header (type 1, status 7) sized for the whole block, the 16-byte request and its 16-byte
    // body, and three zero bytes; the response room is 5131 bytes.
    constexpr std::uint32_t kPdiPassthru = 0x00120100;
    struct Case {
        const char *what;
        void (*spoil)(std::vector<std::uint8_t> &block);
        std::uint32_t room;
        bool answered;
    };
    const Case cases[] = {
        {"as laid out", [](std::vector<std::uint8_t> &) {}, 5131, true},
        {"one byte short",
         [](std::vector<std::uint8_t> &b) {
             // The stated size shrinks along with the block, so the two agree and the missing tail
             // byte is the single thing wrong.
             b.pop_back();
             b[4] = 42;
         },
         5131, false},
        {"size without the tail", [](std::vector<std::uint8_t> &b) { b[4] = 40; }, 5131, false},
        {"header without its status", [](std::vector<std::uint8_t> &b) { b[0] = 1; }, 5131, false},
        {"body longer than the block", [](std::vector<std::uint8_t> &b) { b[12] = 24; }, 5131, false},
        {"tail not zero", [](std::vector<std::uint8_t> &b) { b[42] = 1; }, 5131, false},
        {"response room without the tail", [](std::vector<std::uint8_t> &) {}, 5128, false},
    };
    for (const Case &c : cases) {
        // Built afresh for each case, as spoil() changes it in place. 8 + 16 + 16 + 3 = 43 bytes,
        // with the type in the low bits of byte 0 and the status from bit 3 up; byte 12 is the
        // body length in the request, which starts at 8.
        std::vector<std::uint8_t> block(43, 0);
        block[0] = 1 | (7 << 3);
        block[4] = 43;
        block[12] = 16;
        c.spoil(block);
        QX8_DCMD_PASSTHRU_T record{};
        record.header.info.type = QX8_HEADER_TYPE_API;
        record.header.availableSizeInBytes = sizeof record;
        record.opcode = kPdiPassthru;
        std::vector<std::uint8_t> response(c.room, 0);
        Command packet{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, 4, 0};
        packet.attach(0, record, QX8_DATA_FLAG_IN);
        // Slot 1 is attached empty, since the request goes in slot 2 and the response in slot 3.
        packet.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
        packet.attach(2, block.data(), static_cast<std::uint32_t>(block.size()), QX8_DATA_FLAG_IN);
        packet.attach(3, response.data(), c.room, QX8_DATA_FLAG_OUT);
        // The counter runs on across cases, so the difference is what is checked.
        const int malformed = analyzers[0]->malformedRequests;
        // The packet itself succeeds in every case; a refusal shows in the direct command's
        // fwStatus and in a response left untouched.
        EXPECT_EQ(packet.run(), 0u) << c.what;
        const QX8_DCMD_STAT &dcmd = packet->cmdRsp.status.fwStatus.extStatus.dcmdStat;
        EXPECT_EQ(analyzers[0]->malformedRequests, malformed + (c.answered ? 0 : 1)) << c.what;
        if (c.answered) {
            EXPECT_EQ(dcmd.fwStatus, 0) << c.what;
            EXPECT_EQ(response[0], 1 | (7 << 3)) << c.what;
            EXPECT_EQ(response[4], 16) << c.what; // the answer's own header and no body
            EXPECT_EQ(analyzers[0]->requests.back(), 0) << c.what;
        } else {
            EXPECT_NE(dcmd.fwStatus, 0) << c.what;
            EXPECT_EQ(response[0], 0) << c.what;
        }
    }
}

TEST_F(Analyzers, ExitClearsTheDevices)
{
    initialize();
    // Exit drops the initialised state, so even a plain count is refused until the next
    // Initialize, which finds both devices again.
    ASSERT_EQ(run(make(NURV_OP_EXIT)).status, 0u);
    EXPECT_EQ(run(make(NURV_OP_GET_DEVICE_COUNT)).status, QX8_ERR_NURV_NOT_INITIALIZED);
    initialize();
    const Run count = run(make(NURV_OP_GET_DEVICE_COUNT));
    EXPECT_EQ(count.command.Result, 2u);
}

TEST_F(Analyzers, ADeviceRunsOneAnalyzerCommandAtATime)
{
    initialize();
    analyzers[1]->set(0, 0x00, 1);
    analyzers[1]->set(0, 0x28, 5); // four records
    auto retrieve = [](std::vector<std::uint8_t> &trace) {
        NURV_COMMAND c = make(NURV_OP_CAPTURE_DATA_RETRIEVE, 1, 0);
        c.ReceiveBuffAddr = addressOf(trace.data());
        c.ReceiveBuffLen = static_cast<std::uint32_t>(trace.size());
        return c;
    };
    // Neither vector may be resized while its command is under way, since the command holds the
    // address of its data.
    std::vector<std::uint8_t> first(216 + 72 * 4), second(216 + 72 * 4);
    // A retrieve for device 1, sent through controller 0, waits in its first request.
    sim::holdSends(1);
    // Written by the threads and read after the joins, so they need no lock of their own.
    Run firstRun{}, secondRun{}, stopRun{};
    std::thread retrieving{[&] { firstRun = run(retrieve(first), 0); }};
    // Returns once the retrieve is known to be waiting; without it the lock check below could come
    // too early.
    sim::waitHeld(1);
    QX8_CTRL *ctrl = nullptr;
    ASSERT_EQ(getSystemCtrlWithoutMutex(1, &ctrl), 0u);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(pthread_mutex_trylock(&ctrl->nurvCtrlInfo.mutex), EBUSY) << "held for the whole command";

    // Device 0 is not held up meanwhile.
    std::uint8_t caps[68] = {};
    NURV_COMMAND other = make(NURV_OP_TRIGGER_CAPABILITIES, 0);
    receive(other, caps);
    // Has to finish while the retrieve is still held. It names device 0 and goes through
    // controller 1, which shows that the lock follows the DID and not the controller used.
    EXPECT_EQ(run(other, 1).status, 0u);

    // A stop and a second retrieve of device 1 wait their turn.
    NURV_START_STOP stop{};
    stop.PIDBitmap = 1;
    stop.Action = 2;
    NURV_COMMAND gang = make(NURV_OP_DEVICE_GANG_START_STOP, 1);
    send(gang, stop);
    std::thread stopping{[&] { stopRun = run(gang, 1); }};
    std::thread again{[&] { secondRun = run(retrieve(second), 1); }};
    sim::release();
    retrieving.join();
    stopping.join();
    again.join();
    EXPECT_EQ(firstRun.status, 0u);
    EXPECT_EQ(stopRun.status, 0u);
    EXPECT_EQ(secondRun.status, 0u);
    // Both traces are of run 1 whichever of the stop and the second retrieve went first, because a
    // stop does not start a new run. Mixed commands would show as wrong records.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(first.data() + 216 + 72 * i, sim::analyzer::traceRecord(0, 1, i).data(), 72), 0) << i;
        EXPECT_EQ(std::memcmp(second.data() + 216 + 72 * i, sim::analyzer::traceRecord(0, 1, i).data(), 72), 0) << i;
    }
    // Taking the lock here shows that all three commands gave it back; it is returned at once so
    // that later commands can run.
    ASSERT_EQ(pthread_mutex_trylock(&ctrl->nurvCtrlInfo.mutex), 0) << "released on every path";
    ASSERT_EQ(pthread_mutex_unlock(&ctrl->nurvCtrlInfo.mutex), 0);
}

TEST_F(Analyzers, ReservationPairWithoutResponseDataAndAfterARefusal)
{
    initialize();
    NURV_FILTER_SETTINGS filter{};
    NURV_COMMAND set = make(NURV_OP_FILTER_SET_SETTINGS, 1);
    send(set, filter);
    set.ApplicationId[0] = 5;
    set.ApplicationId[1] = 6;

    // An answer without data counts as the analyzer agreeing: the pair is taken.
    analyzers[1]->answerless = true;
    NURV_COMMAND reserve = make(NURV_OP_DEVICE_RESERVE, 1);
    reserve.Parameter[0] = 5;
    reserve.Parameter[1] = 6;
    Run r = run(reserve);
    analyzers[1]->answerless = false;
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.nurvStatus, 0u);
    EXPECT_EQ(r.command.Result, 0u);
    EXPECT_EQ(run(set).status, 0u) << "reserved under 5, 6";

    // A release the analyzer refuses keeps the pair.
    analyzers[1]->answerStatus = 3;
    NURV_COMMAND release = make(NURV_OP_DEVICE_RELEASE, 1);
    release.ApplicationId[0] = 5;
    release.ApplicationId[1] = 6;
    release.Parameter[0] = 5;
    release.Parameter[1] = 6;
    r = run(release);
    analyzers[1]->answerStatus = 0;
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.nurvStatus, 3u);
    EXPECT_EQ(r.command.Result, 3u);
    EXPECT_EQ(run(set).status, 0u) << "still reserved under 5, 6";
    // The pair is now 7, 6: one differing word is enough for a refusal, so both words must match.
    set.ApplicationId[0] = 7;
    EXPECT_EQ(run(set).nurvStatus, 3u);
}

TEST_F(Analyzers, ASliceFromTheStartPastTheStoredRecordsCapturesAgain)
{
    initialize();
    analyzers[0]->set(0, 0x00, 1);
    analyzers[0]->set(0, 0x28, 5); // four records: 200 + 4 x 72 = 488 stored bytes after the header
    std::vector<std::uint8_t> trace(216 + 72 * 4);
    NURV_COMMAND whole = make(NURV_OP_CAPTURE_DATA_RETRIEVE, 0, 0);
    whole.ReceiveBuffAddr = addressOf(trace.data());
    whole.ReceiveBuffLen = static_cast<std::uint32_t>(trace.size());
    ASSERT_EQ(run(whole).status, 0u);

    struct Case {
        std::uint32_t length;
        std::uint8_t run; // of the first record, in the slice at 216
    };
    // A slice starting at 0 is served from the store while its length is at most the 488 stored
    // bytes; one byte more, 489, triggers a new capture, although the whole trace has 504 bytes.
    // The run number is changed before each retrieve to show which of the two happened.
    for (const Case c : {Case{488, 1}, Case{489, 5}}) {
        analyzers[0]->run[0] = c.run;
        std::vector<std::uint8_t> slice(216 + 72 * 4);
        NURV_COMMAND part = whole;
        part.ReceiveBuffAddr = addressOf(slice.data());
        part.Parameter[0] = 0;
        part.Parameter[1] = c.length;
        ASSERT_EQ(run(part).status, 0u) << c.length;
        EXPECT_EQ(slice[216 + 5], c.run) << c.length;
    }
}

TEST_F(Analyzers, AFailedProbeReadLeavesTheDeviceCapable)
{
    // Set before Initialize and cleared after it, so the failure hits the start-up read and not
    // the commands that follow.
    analyzers[0]->fwStatus = 1; // the version read of Initialize fails
    initialize();
    analyzers[0]->fwStatus = 0;
    std::uint8_t list[8 + 32] = {};
    NURV_COMMAND c = make(NURV_OP_GET_DEVICE_LIST);
    receive(c, list);
    ASSERT_EQ(run(c).status, 0u);
    EXPECT_EQ(list[4], 40) << "both devices listed";
    std::uint8_t caps[28] = {};
    NURV_COMMAND f = make(NURV_OP_FILTER_CAPABILITIES, 0);
    receive(f, caps);
    ASSERT_EQ(run(f).status, 0u);
    // Byte 20 reads 1 here, whereas InitializeFindsBothDevices gets 0 from the same device when
    // its version is read as 0.
    EXPECT_EQ(caps[20], 1) << "version 1 when it cannot be read";
}

// Adds a log file at level 1, so tests can check what the commands wrote as well as what they
// returned.
class LoggedAnalyzers : public Analyzers
{
protected:
    void beforeInit() override
    {
        QX8_LIB_PARAMS params{};
        params.debugLevel = 1;
        params.logFileCount = 2;
        params.rotateLogSizeKB = 65536; // one file for the whole test
        ASSERT_EQ(setLibParams(params, dir.path(), "vh8.log"), 0u);
    }
    std::string log() const { return readFile(dir.file("vh8.log")); }
    // Created with the fixture object, so the path exists by the time SetUp() calls beforeInit().
    TempDir dir;
};

// The same with the detailed log settings, under the same file name, so log() works unchanged.
class DetailLoggedAnalyzers : public LoggedAnalyzers
{
protected:
    void beforeInit() override { ASSERT_EQ(setLibParams(detailLogParams(65536), dir.path(), "vh8.log"), 0u); }
};

TEST_F(DetailLoggedAnalyzers, CapabilitiesLogThePageTextsWhole)
{
    initialize();
    std::vector<std::uint8_t> out(1024);
    NURV_COMMAND command = make(NURV_OP_DEVICE_CAPABILITIES, 1);
    command.ReceiveBuffAddr = addressOf(out.data());
    command.ReceiveBuffLen = static_cast<std::uint32_t>(out.size());
    ASSERT_EQ(run(command).status, 0u);
    // The page's fields fill all 16 bytes with no terminator; each line holds its field and no more.
    const std::string text = log();
    // Each expected line includes its newline right after the 16th character, so text running on
    // into the next field of the page would break the match.
    for (const char *line : {"qx8NURVCmdDeviceCapabilities: ptrPdiPage0->DeviceName is PCIE TRACE  UNIT\n",
                             "qx8NURVCmdDeviceCapabilities: ptrPdiPage0->SerialNumber is SN0042 EXTRA    \n",
                             "qx8NURVCmdDeviceCapabilities: ptrPdiPage0->DeviceModel is VORN ANALYZER   \n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// The device walk logs each device's flags while Initialize and Exit rewrite them, and the gate
// reads the initialised byte while Exit clears it: the thread sanitizer sees any of it unguarded.
TEST_F(DetailLoggedAnalyzers, InitializeAndExitRunBesideADeviceCount)
{
    // Atomic because the worker clears it while this thread polls it; it ends the counting loop
    // after the last Exit.
    std::atomic<bool> opening{true};
    std::thread openAndClose{[&] {
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(run(make(NURV_OP_INITIALIZE)).status, 0u);
            EXPECT_EQ(run(make(NURV_OP_EXIT)).status, 0u);
        }
        opening = false;
    }};
    int counted = 0;
    while (opening) {
        const Run count = run(make(NURV_OP_GET_DEVICE_COUNT));
        // Either result is right, depending on where the count falls between Initialize and Exit.
        // What may not appear is another status or more than two devices.
        if (count.status == 0) {
            EXPECT_LE(count.command.Result, 2u);
            ++counted;
        } else {
            EXPECT_EQ(count.status, QX8_ERR_NURV_NOT_INITIALIZED);
        }
    }
    openAndClose.join();
    // The worker's last command was Exit, so the library must end uninitialised. The number of
    // successful counts depends on timing and is shown just for information.
    EXPECT_EQ(run(make(NURV_OP_GET_DEVICE_COUNT)).status, QX8_ERR_NURV_NOT_INITIALIZED) << counted;
}

TEST_F(LoggedAnalyzers, ACoreWhoseRamNeverComesReadyIsNoFailedWrite)
{
    initialize();
    NURV_CAPTURE_SETTINGS settings{};
    settings.CurrentCaptureMode = 0x80000001; // switches core 0 on; its RAM-ready bit stays clear
    NURV_COMMAND set = make(NURV_OP_CAPTURE_SET_SETTINGS, 0, 0);
    send(set, settings);
    const Run r = run(set);
    EXPECT_EQ(r.status, 0x4000000Bu);
    EXPECT_EQ(r.nurvStatus, kFailed);
    // The failure comes after the register was written, and the write is not undone.
    EXPECT_EQ(analyzers[0]->reg(0, 0x00), 0x10001u) << "the control value stays written";
    const std::string text = log();
    EXPECT_NE(text.find("qx8NURVCmdCaptureSetSettings: RAM initialisation not done after 1000 reads"),
              std::string::npos);
    // The log must name the wait as the cause: a write that went through may not be reported as
    // failed.
    EXPECT_EQ(text.find("qx8NURVDeviceRegisterWrite failed"), std::string::npos);
}

TEST_F(LoggedAnalyzers, DeviceHandlersLogEntryAndExit)
{
    initialize();
    // Reserved under 5, 6, so that the commands below may carry that pair.
    NURV_COMMAND reserve = make(NURV_OP_DEVICE_RESERVE, 1);
    reserve.Parameter[0] = 0x5;
    reserve.Parameter[1] = 0x6;
    ASSERT_EQ(run(reserve).status, 0u);
    struct Case {
        std::uint32_t opcode;
        const char *site;
    };
    // Each command runs on device 1 and must leave an entry line and an exit line with the same
    // IDs.
    for (const Case c : {
             Case{NURV_OP_DEVICE_CAPABILITIES, "qx8NURVCmdDeviceCapabilities"},
             Case{NURV_OP_DEVICE_GANG_START_STOP, "qx8NURVCmdDeviceGangStartStop"},
             Case{NURV_OP_DEVICE_CAPTURE_SUMMARY, "qx8NURVCmdDeviceCaptureSummary"},
             Case{NURV_OP_DEVICE_RESERVE, "qx8NURVCmdDeviceReserveRelease"},
             Case{NURV_OP_TRIGGER_CAPABILITIES, "qx8NURVCmdTriggerCapabilities"},
             Case{NURV_OP_TRIGGER_SET_SETTINGS, "qx8NURVCmdTriggerSetSettings"},
             Case{NURV_OP_FILTER_CAPABILITIES, "qx8NURVCmdFilterCapabilities"},
             Case{NURV_OP_FILTER_GET_SETTINGS, "qx8NURVCmdFilterGetSettings"},
             Case{NURV_OP_FILTER_SET_SETTINGS, "qx8NURVCmdFilterSetSettings"},
             Case{NURV_OP_CONDITION_CAPABILITIES, "qx8NURVCmdConditionCapabilities"},
             Case{NURV_OP_CONDITION_GET_SETTINGS, "qx8NURVCmdConditionGetSettings"},
             Case{NURV_OP_CONDITION_SET_SETTINGS, "qx8NURVCmdConditionSetSettings"},
         }) {
        std::vector<std::uint8_t> in(128), out(1024);
        NURV_COMMAND command = make(c.opcode, 1);
        command.ApplicationId[0] = 0x5;
        command.ApplicationId[1] = 0x6;
        // DEVICE_RESERVE takes its pair from here; repeating the pair already held is accepted.
        command.Parameter[0] = 0x5;
        command.Parameter[1] = 0x6;
        command.SendBuffAddr = addressOf(in.data());
        command.SendBuffLen = static_cast<std::uint32_t>(in.size());
        command.ReceiveBuffAddr = addressOf(out.data());
        command.ReceiveBuffLen = static_cast<std::uint32_t>(out.size());
        ASSERT_EQ(run(command).status, 0u) << c.site;
        const std::string text = log();
        // The log grows over the whole test, and the IDs pick out the right lines: the reserve
        // sent before the loop had a zero ApplicationId, so it cannot stand in for the one in the
        // table.
        const std::string ids = " ApplicationId[0]=0x5 ApplicationId[1]=0x6 DID=0x1";
        EXPECT_NE(text.find(std::string{c.site} + ": Entry" + ids), std::string::npos) << c.site;
        EXPECT_NE(text.find(std::string{c.site} + ": Exit" + ids + " retVal=0x0"), std::string::npos) << c.site;
    }
    // A failed command logs its entry but no exit line.
    NURV_COMMAND missing = make(NURV_OP_TRIGGER_CAPABILITIES, 0);
    missing.ApplicationId[0] = 0x5;
    missing.ApplicationId[1] = 0x6;
    EXPECT_EQ(run(missing).status, 0x4000000Bu);
    const std::string text = log();
    const std::string ids = " ApplicationId[0]=0x5 ApplicationId[1]=0x6 DID=0x0";
    EXPECT_NE(text.find("qx8NURVCmdTriggerCapabilities: Entry" + ids), std::string::npos);
    EXPECT_EQ(text.find("qx8NURVCmdTriggerCapabilities: Exit" + ids), std::string::npos);
}

} // namespace
