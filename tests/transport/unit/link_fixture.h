// A library with its driver binding up and controllers found by discovery, for tests of the link
// layer that reach into it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/ctrl.h"
#include "sim/controller.h"
#include "sim/sim.h"
#include "tests/support/log_capture.h"
#include "tests/support/packets.h"

namespace linktest
{

inline constexpr std::uint16_t kVendor = 0x1F0A;
inline constexpr std::uint16_t kDevice = 0x00D1;

sim::Endpoint endpoint(std::uint32_t pciID, bool notices = false, std::uint16_t maxMsgSize = 1024);

// Wire bytes as a test spells them.
inline std::uint8_t crc8(const std::vector<std::uint8_t> &bytes)
{
    return vh8test::crc8(bytes);
}
std::vector<std::uint8_t> withPec(std::vector<std::uint8_t> bytes);

using vh8test::LogCapture;

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A controller behind a new endpoint, published to the library and set up by discovery: returns
    // its id.
    std::uint32_t addController(const sim::Endpoint &endpoint, std::shared_ptr<sim::Controller> controller,
                                const sim::Params *params = nullptr);
    // The record of a registered controller (held by the registry for the test's life).
    QX8_CTRL &record(std::uint32_t ctrlId);
    void setState(std::uint32_t ctrlId, std::uint8_t state);
};

} // namespace linktest
