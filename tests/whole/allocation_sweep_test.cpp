// Every allocation of a tour of the commands fails once, one after the other: the step that meets
// the failure answers with a status (or leaves out something optional), nothing crashes or leaks,
// and the same step then works.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/analyzer.h"
#include "sim/controller.h"
#include "sim/events.h"
#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "tests/images/image_builder.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/harness.h"
#include "tests/whole/tour.h"
#include "vornhold8/analyzer.h"
#include "vornhold8/events.h"
#include "vornhold8/images.h"
#include "vornhold8/passthru.h"

using namespace vh8test;
using namespace wholetest;
using namespace std::chrono_literals;

namespace
{

// Runs one fixed tour of library commands against simulated controllers again and again, arming a
// different allocation to fail each time. `Tour` holds the steps as closures that share the
// controller ids found at discovery, so they work only in list order: initialisation, discovery,
// the commands that need an id, then shut-down. `tour()` resets the simulator, arms the n-th
// allocation, runs the steps and tells from the allocation counter which step met the failure. The
// test first runs a tour with nothing armed, then raises n until a tour ends without reaching its
// failure or an expectation fails.
constexpr std::uint32_t kStorage = 0x0100;  // topology, events and the model's drive
constexpr std::uint32_t kAnalyzer = 0x0200; // an analyzer device

// Not a status of the library's: the endpoint list came back with an endpoint not accepted, which
// the component offers again with its next list.
constexpr std::uint32_t kEndpointRefused = 0xE0000001;

// The ids of the two controllers, once both are listed as usable.
struct Ids {
    // Zero until `findControllers` has succeeded. The later steps read these fields when they run,
    // not when the tour is built.
    std::uint32_t storage = 0;
    std::uint32_t analyzer = 0;
};

// Polls until the list holds exactly two controllers, both in state 3, then asks for each one's
// PCI id, because the position in the list is not relied on. A listing that fails is simply tried
// again at the next poll, so an allocation failure there can be absorbed, while a failed parameter
// query ends the search at once with its status.
std::uint32_t findControllers(Ids &ids)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const Listed listed = listControllers();
        if (listed.status == 0 && listed.ids.size() == 2 && listed.states[0] == 3 && listed.states[1] == 3) {
            for (const std::uint32_t id : listed.ids) {
                std::vector<std::uint8_t> devices(8 + 16 * 4);
                QX8_GET_OOB_PARAMS params{};
                Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, id};
                command.attach(0, devices.data(), static_cast<std::uint32_t>(devices.size()), QX8_DATA_FLAG_OUT);
                command.attach(1, params, QX8_DATA_FLAG_OUT);
                if (const std::uint32_t status = command.run(); status != 0) {
                    return status;
                }
                (params.pciID == kStorage ? ids.storage : ids.analyzer) = id;
            }
            return 0;
        }
        // Checked after a listing, so at least one attempt is made. A timeout passes on the last
        // listing's own error. If that listing succeeded without two usable controllers, the
        // made-up status is returned instead, which `isErrorStatus` rejects, so it can't pass for
        // a proper refusal.
        if (std::chrono::steady_clock::now() > deadline) {
            return listed.status != 0 ? listed.status : 0xDEAD0001; // a made-up status: never usable
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Ignores what it is called for: the registration step looks only at the statuses of registering
// and unregistering.
std::uint32_t noEvents(aenCallBackDetail)
{
    return 0;
}

// The steps of the tour; each returns the status of its commands (the first that failed).
class Tour
{
public:
    // A step that leaves `again` empty must be repeatable as it stands, whatever point its first
    // run reached.
    struct Step {
        const char *name;
        std::function<std::uint32_t()> run;
        // Run again instead of `run` after a failure; none: `run` again.
        std::function<std::uint32_t()> again;
    };

    // The closures capture `this`, so a `Tour` has to stay where it was built; a copy would go on
    // using the ids and buffers of the first object.
    Tour()
    {
        steps_ = {
            {"device list", [] { return setOobParams({deviceId()}); }, {}},
            {"initialisation", [] { return initLib(); }, {}},
            {"discovery",
             [this] {
                 // Plugging belongs to the first run alone. The repeat must not add the same two
                 // endpoints a second time, so it only publishes them again.
                 plugControllers();
                 const std::uint32_t status = sim::publishEndpoints();
                 const std::vector<std::uint8_t> accepted = sim::acceptedFlags();
                 const bool all = std::all_of(accepted.begin(), accepted.end(), [](auto a) { return a == 1; });
                 // Publishing can succeed as a whole with one endpoint turned down: status 0 with
                 // flags 1 and 0 becomes `kEndpointRefused`, so the tour counts it as refused and
                 // runs the repeat. A non-zero status is passed on unchanged.
                 return status == 0 && !all ? kEndpointRefused : status;
             },
             [this] {
                 // Publishing without an error is not enough here: waiting for both controllers
                 // shows that the endpoint turned down earlier was taken this time, and it fills
                 // the ids for the steps that follow.
                 const std::uint32_t status = sim::publishEndpoints();
                 return status != 0 ? status : findControllers(ids_);
             }},
            {"controller list", [this] { return findControllers(ids_); }, {}},
            {"controller parameters",
             [this] {
                 std::vector<std::uint8_t> devices(8 + 16 * 4);
                 QX8_GET_OOB_PARAMS params{};
                 Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, ids_.storage};
                 command.attach(0, devices.data(), static_cast<std::uint32_t>(devices.size()), QX8_DATA_FLAG_OUT);
                 command.attach(1, params, QX8_DATA_FLAG_OUT);
                 return command.run();
             },
             {}},
            {"controller information", [this] { return componentInfo(ids_.storage); }, {}},
            {"change count",
             [this] {
                 std::uint16_t count = 0;
                 Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, 1, ids_.storage};
                 command.attach(0, count, QX8_DATA_FLAG_OUT);
                 return command.run();
             },
             {}},
            {"SCSI passthru",
             [this] {
                 std::vector<std::uint8_t> data;
                 const std::uint32_t status = readTwoBlocks(ids_.storage, data);
                 // The read should return drive blocks 4 and 5 back to back. They are compared
                 // only when the command reports success, so damaged data can't hide behind status
                 // 0, while a refused read keeps its own status.
                 std::vector<std::uint8_t> expected = sim::mpi3::diskBlock(4);
                 const std::vector<std::uint8_t> next = sim::mpi3::diskBlock(5);
                 expected.insert(expected.end(), next.begin(), next.end());
                 if (status == 0 && data != expected) {
                     return 0xDEAD0002u; // a made-up status: the data is not the drive's
                 }
                 return status;
             },
             {}},
            {"topology",
             [this] {
                 // The size is asked for first: an 8-byte buffer receives the header, whose four
                 // bytes at offset 4 give the length for the second call. `needed` is read only
                 // after the first call has succeeded, since otherwise the buffer still holds its
                 // zeros.
                 std::vector<std::uint8_t> header(8);
                 Command size{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ids_.storage};
                 size.attach(0, header.data(), 8, QX8_DATA_FLAG_OUT);
                 if (const std::uint32_t status = size.run(); status != 0) {
                     return status;
                 }
                 std::uint32_t needed = 0;
                 std::memcpy(&needed, header.data() + 4, 4);
                 std::vector<std::uint8_t> buffer(needed);
                 Command whole{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ids_.storage};
                 whole.attach(0, buffer.data(), needed, QX8_DATA_FLAG_OUT);
                 return whole.run();
             },
             {}},
            {"event log sequence numbers",
             [this] {
                 QX8_EVENT_SEQ_NUM seq{};
                 Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, ids_.storage};
                 command.attach(0, seq, QX8_DATA_FLAG_OUT);
                 return command.run();
             },
             {}},
            {"event log", [this] { return readEventLog(ids_.storage); }, {}},
            {"registration", [this] { return registration(); }, {}},
            {"image details",
             [] {
                 imgtest::File file = imgtest::component("BIOS", 600, 8, 21);
                 std::vector<std::uint8_t> list(1024), details(2048);
                 Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 3};
                 command.attach(0, file.data(), static_cast<std::uint32_t>(file.size()), QX8_DATA_FLAG_IN);
                 command.attach(1, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
                 command.attach(2, details.data(), static_cast<std::uint32_t>(details.size()), QX8_DATA_FLAG_OUT);
                 return command.run();
             },
             {}},
            {"analyzer", [this] { return analyzer(); }, {}},
            {"shut-down",
             [] {
                 Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
                 return command.run();
             },
             {}},
        };
    }

    const std::vector<Step> &steps() const { return steps_; }

private:
    // Both endpoints carry the same vendor and device id, so the PCI id is what tells them apart,
    // here and later in `findControllers`. The storage controller gets the topology and three log
    // entries, the other one the analyzer model.
    void plugControllers()
    {
        for (const std::uint32_t pciID : {kStorage, kAnalyzer}) {
            sim::Endpoint e;
            e.pciID = pciID;
            e.vendorID = kVendor;
            e.deviceID = kDevice;
            auto controller = std::make_shared<sim::Controller>(e);
            if (pciID == kStorage) {
                sim::topology::install(*controller, sim::topology::demoModel());
                sim::events::attach(*controller);
                sim::events::setPrintStrings(*controller, {{1, "Drive %s came", {{2, 8, 0}}}});
                for (int i = 0; i < 3; ++i) {
                    sim::events::addLogEvent(*controller, {1, {'A', 'B', 'C', 0, 0, 0, 0, 0}, {}, 0x0002, 3});
                }
            } else {
                sim::analyzer::attach(*controller);
            }
            sim::addEndpoint(e, controller);
        }
    }

    std::uint32_t registration()
    {
        // Each type is registered and removed before the next, so the two can share `lists_`. If
        // the removal fails, the registration is left in place and the repeated step makes a new
        // one.
        for (const std::uint8_t type : {QX8_EVENT_TYPE_LIBRARY, QX8_EVENT_TYPE_CONTROLLER}) {
            QX8_AEN_REG_OUTPUT out{};
            QX8_REG_AEN_INPUT input{};
            input.header = apiHeader(sizeof input);
            input.ptrFunc = noEvents;
            input.ctrlId = ids_.storage;
            input.locale = 0xFFFF;
            QX8_AEN_CB_PARAMS params{};
            // The first list takes 8 + 24 * 4 = 104 bytes from offset 0 and the second takes bytes
            // 256 to 511, so they don't overlap and end exactly at the 512 bytes of `lists_`.
            params.evtInfoList = {{addressOf(lists_.data())}, 8 + 24 * 4, 0};
            params.descList = {{addressOf(lists_.data() + 256)}, 256, 0};
            Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3};
            command->cmdParam.eventType = type;
            command.attach(0, out, QX8_DATA_FLAG_OUT);
            command.attach(1, input, QX8_DATA_FLAG_IN);
            command.attach(2, params, QX8_DATA_FLAG_OUT);
            if (const std::uint32_t status = command.run(); status != 0) {
                return status;
            }
            Command remove{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS};
            remove->cmdParam.registrationId = out.registrationId;
            if (const std::uint32_t status = remove.run(); status != 0) {
                return status;
            }
        }
        return 0;
    }

    std::uint32_t analyzer()
    {
        // The order matters: the device is initialised before its count is asked for, and a repeat
        // after a failure of either starts with the initialisation again.
        for (const std::uint32_t opcode : {NURV_OP_INITIALIZE, NURV_OP_GET_DEVICE_COUNT}) {
            if (const std::uint32_t status = analyzerCommand(ids_.analyzer, opcode); status != 0) {
                return status;
            }
        }
        return 0;
    }

    std::vector<Step> steps_;
    Ids ids_;
    // A member and not a local of `registration()`, so the addresses given to the library outlive
    // that call. The tour object is destroyed only after `tour()` has called `exitLib`.
    std::vector<std::uint8_t> lists_ = std::vector<std::uint8_t>(512);
};

// A failure status of the library's, as opposed to success or a number it never gives.
bool isErrorStatus(std::uint32_t status)
{
    // Success and the test's own numbers fall outside all three ranges: 0xE0000001 and 0xDEAD0002
    // shift to 0xE000 and 0xDEAD, and 0 matches nothing. `kEndpointRefused` therefore has to be
    // allowed by name where it is acceptable.
    const bool library = (status >> 16) == 0x1000 || (status >> 16) == 0x1004;
    const bool driver = status == 0x1081 || (status >= 0x10C1 && status <= 0x10CD);
    // Matches 0x40000000 to 0x4000000F.
    const bool controller = (status >> 4) == 0x4000000;
    return library || driver || controller;
}

// The emulated target steps through the allocations with a stride; the host takes every one.
long stride()
{
    const char *text = std::getenv("VORNHOLD8_SWEEP_STRIDE");
    // Text that isn't a number parses as 0 and, like a negative value, falls back to 1, so the
    // sweep always advances. With a stride of 7 it tries n = 1, 8, 15 and so on.
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
    return value > 0 ? value : 1;
}

// How the steps that met their failure answered.
struct Outcomes {
    // A tour adds to one of the two counts at most, and to neither when it ends before its failure
    // is reached. `refused` also includes an endpoint that was turned down.
    int refused = 0;
    int unharmed = 0;
};

// One tour with the n-th allocation from its start failing (none for 0). Returns whether the
// failure was met.
bool tour(long n, Outcomes &outcomes)
{
    sim::reset();
    sim::mpi3::reset();
    Tour tour;
    // Taken after the steps are built, so their own allocations are not among those that n counts.
    const long start = vh8test_allocationCount();
    vh8test_failAllocation(n);
    bool met = false;
    for (const Tour::Step &step : tour.steps()) {
        const std::uint32_t status = step.run();
        // The step during which the count reaches n is the one that met the failure: with a start
        // of 1000 and n = 5, a count of 1004 after a step means not yet, and 1005 means here.
        // `!met` keeps later steps, for which the count is still past n, from being credited too.
        const bool metHere = !met && n > 0 && vh8test_allocationCount() - start >= n;
        // Steps before and after the failure must succeed outright. The tour stops at the first
        // that doesn't, because later steps build on it and would only add follow-on errors.
        if (!metHere) {
            EXPECT_EQ(status, 0u) << step.name << " with allocation " << n << " failing";
            if (status != 0) {
                break;
            }
            continue;
        }
        met = true;
        EXPECT_TRUE(status == 0 || status == kEndpointRefused || isErrorStatus(status))
            << step.name << " answered " << std::hex << status << " to allocation " << std::dec << n;
        ++(status == 0 ? outcomes.unharmed : outcomes.refused);
        if (status == 0) {
            continue; // what the failure cost was optional; the next steps show that all still works
        }
        // The failure is spent: the same step works now.
        const std::uint32_t again = step.again ? step.again() : step.run();
        EXPECT_EQ(again, 0u) << step.name << " again after allocation " << n << " failed";
        if (again != 0) {
            break;
        }
    }
    // Disarmed before the clean-up: when n lies beyond the tour's last allocation, the failure is
    // still pending and would otherwise strike in `exitLib` or the reset.
    vh8test_failAllocation(0);
    exitLib(); // refused when the tour got to its end
    sim::reset();
    return met;
}

} // namespace

TEST(Whole, EveryAllocationOfATourMayFail)
{
    // The difference also covers the resets, the building of the steps and the clean-up, so it is
    // somewhat more than the range n can reach. That is one reason the last check asks for only
    // half of it.
    const long before = vh8test_allocationCount();
    Outcomes outcomes;
    ASSERT_FALSE(tour(0, outcomes));
    // `tour()` reports wrong answers through expectations and returns only whether the failure was
    // met, so its result alone would not show a broken tour.
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the tour works without failures";
    const long allocations = vh8test_allocationCount() - before;
    std::printf("the tour makes %ld allocations\n", allocations);
    ASSERT_GT(allocations, 0);
    const long step = stride();
    long n = 1;
    // The tour runs before the failure check, so the sweep stops at the first n that breaks an
    // expectation, and n is then not advanced.
    while (tour(n, outcomes) && !::testing::Test::HasFailure()) {
        n += step;
    }
    std::printf("failed allocations 1 to %ld: %d steps answered with a status, %d did without\n", n - 1,
                outcomes.refused, outcomes.unharmed);
    // Guards against a sweep that stops being effective: with 1000 allocations counted, a tour
    // that already misses its failure at n = 400 fails here.
    EXPECT_GE(n, allocations / 2) << "the sweep ended early";
}
