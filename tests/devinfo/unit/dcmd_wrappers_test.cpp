// The direct-command wrappers against a modelled controller, where the firmware's answer and its
// status can be set apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "devinfo/boot_device.h"
#include "tests/devinfo/fixture.h"
#include "tests/support/fault_alloc.h"

namespace
{

class Wrappers : public devinfotest::ModelledController
{
};

// The logical-drive progress lands in the caller's output, cleared first, also when the firmware fails
// the command: the status says so, and the bytes are the firmware's.
TEST_F(Wrappers, ProgressLandsInTheOutputWhateverTheFirmwareStatus)
{
    start(sim::topology::mixedModel());
    auto fwStatus = std::make_shared<std::uint16_t>(0);
    const sim::Mpi3Handler dcmds = controller->handler(0x0A);
    controller->handle(0x0A,
                       [dcmds, fwStatus](sim::Controller &c, const sim::Mpi3Request &request, sim::Mpi3Response &out) {
                           dcmds(c, request, out);
                           for (sim::Mpi3Buffer &slot : out.slots) {
                               if (slot.type == sim::kBufRaidResponse && slot.data.size() >= 10 && *fwStatus != 0) {
                                   slot.data[8] = static_cast<std::uint8_t>(*fwStatus);
                                   slot.data[9] = static_cast<std::uint8_t>(*fwStatus >> 8);
                               }
                           }
                       });
    for (const std::uint16_t status : {0, 0x0C}) {
        SCOPED_TRACE(status);
        *fwStatus = status;
        std::vector<std::uint8_t> out(32, 0xEE);
        EXPECT_EQ(getLDProgress(ctrlId, 0x21, out.data(), 0), status);
        EXPECT_EQ(out[20], 3u); // the virtual drive being initialised
        EXPECT_EQ(out[0], 1u | (7u << 3));
        EXPECT_EQ(out[31], 0u);
    }
    // A command that never reaches a controller, or fails its first allocation, leaves the output
    // cleared.
    std::vector<std::uint8_t> out(32, 0xEE);
    EXPECT_EQ(getLDProgress(0x77, 0x21, out.data(), 0), 0x10000003u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0));
    out.assign(32, 0xEE);
    vh8test_failAllocation(1);
    EXPECT_EQ(getLDProgress(ctrlId, 0x21, out.data(), 0), 0x1000000Cu);
    vh8test_failAllocation(0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0));
}

} // namespace
