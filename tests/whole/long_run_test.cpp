// An application that runs for long against the stand-in: the same controllers answer round after
// round of commands while the library is shut down and started again. With the stand-in's records
// off, nothing of it grows: neither what the stand-in keeps nor the process's heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

#include "sim/analyzer.h"
#include "sim/controller.h"
#include "sim/events.h"
#include "sim/mpi3.h"
#include "sim/mpi3_images.h"
#include "sim/mpi3_topology.h"
#include "tests/support/harness.h"
#include "tests/whole/tour.h"
#include "vornhold8/analyzer.h"
#include "vornhold8/events.h"
#include "vornhold8/passthru.h"

// The sanitizers' allocators keep their own count; a build without them has none.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

using namespace vh8test;
using namespace wholetest;

namespace
{

constexpr std::uint32_t kPciId = 0x0100;

// Bytes in use on the heap.
std::size_t heapInUse()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The process's resident set in KiB, as the kernel reports it.
long residentKiB()
{
    std::ifstream status{"/proc/self/status"};
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::uint32_t firstController()
{
    const Listed listed = listControllers();
    EXPECT_EQ(listed.status, 0u);
    EXPECT_EQ(listed.ids.size(), 1u);
    return listed.ids.empty() ? 0 : listed.ids[0];
}

// One round: the controller's information, its topology, a read from its drive, its event log and
// its analyzer; the number of commands sent.
int round(std::uint32_t ctrlId)
{
    EXPECT_EQ(componentInfo(ctrlId), 0u);

    std::vector<std::uint8_t> topology(16 * 1024);
    Command devices{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
    devices.attach(0, topology.data(), static_cast<std::uint32_t>(topology.size()), QX8_DATA_FLAG_OUT);
    EXPECT_EQ(devices.run(), 0u);

    std::vector<std::uint8_t> data;
    EXPECT_EQ(readTwoBlocks(ctrlId, data), 0u);
    EXPECT_EQ(readEventLog(ctrlId), 0u);
    EXPECT_EQ(analyzerCommand(ctrlId, NURV_OP_INITIALIZE), 0u);
    return 5;
}

} // namespace

TEST(LongRun, WithoutRecordsNothingGrowsAcrossRestarts)
{
    sim::reset();
    sim::keepRecords(false);
    sim::Endpoint e;
    e.pciID = kPciId;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    auto controller = std::make_shared<sim::Controller>(e);
    auto model = sim::topology::demoModel();
    sim::topology::install(*controller, model);
    sim::topology::installDrives(*controller, model);
    sim::events::demo(*controller);
    sim::analyzer::Analyzer &analyzer = sim::analyzer::attach(*controller);
    sim::addEndpoint(e, controller);

    constexpr int kRestarts = 8;
    constexpr int kRounds = 12;
    int commands = 0;
    std::size_t settled = 0;
    for (int restart = 1; restart <= kRestarts; ++restart) {
        ASSERT_EQ(setOobParams({deviceId()}), 0u);
        ASSERT_EQ(initLib(), 0u);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        const std::uint32_t ctrlId = firstController();
        for (int i = 0; i < kRounds; ++i) {
            commands += round(ctrlId);
        }
        exitLib();
        // The first two runs fill what the library and the stand-in set up once.
        if (restart == 2) {
            settled = heapInUse();
        }
        std::printf("after %d commands and %d restarts: %zu bytes on the heap, %ld KiB resident\n", commands, restart,
                    heapInUse(), residentKiB());
    }
    // Kept, the records of a run's dozens of packets and MPI3 requests add hundreds of KiB; what may
    // still come is the allocator's own bookkeeping for the threads of each start.
    EXPECT_LT(heapInUse(), settled + 64 * 1024);
    EXPECT_TRUE(sim::sent().empty());
    EXPECT_TRUE(controller->packets().empty());
    EXPECT_TRUE(controller->commands().empty());
    EXPECT_TRUE(sim::mpi3::requests().empty());
    EXPECT_TRUE(sim::flash(*controller).reads().empty());
    EXPECT_TRUE(sim::events::frames(*controller, 3).empty());
    EXPECT_TRUE(model->driveCommands().empty());
    EXPECT_TRUE(model->directCommands().empty());
    {
        const std::lock_guard lock{analyzer.mutex};
        EXPECT_TRUE(analyzer.requests.empty());
    }
    sim::reset();
}
