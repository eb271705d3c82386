// A library with one discovered controller of the stand-in, as an application finds it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "sim/mpi3.h"
#include "tests/support/harness.h"
#include "vornhold8/passthru.h"

namespace mpi3test
{

using Packet = std::vector<std::uint8_t>;

inline std::uint16_t u16(const Packet &p, std::size_t at)
{
    return static_cast<std::uint16_t>(p.at(at) | (p.at(at + 1) << 8));
}

inline std::uint32_t u32(const Packet &p, std::size_t at)
{
    return static_cast<std::uint32_t>(u16(p, at) | (static_cast<std::uint32_t>(u16(p, at + 2)) << 16));
}

using vh8test::apiHeader;

class ControllerTest : public vh8test::LibraryTest
{
protected:
    // The id of the one controller, as the controller list gives it.
    std::uint32_t ctrlId = 0;
    std::shared_ptr<sim::Controller> controller;

    void SetUp() override
    {
        LibraryTest::SetUp();
        sim::mpi3::reset();
        ASSERT_EQ(vh8test::initLib(), 0u);
        sim::Endpoint e;
        e.pciID = 0x0100;
        e.vendorID = vh8test::kVendor;
        e.deviceID = vh8test::kDevice;
        controller = std::make_shared<sim::Controller>(e);
        sim::addEndpoint(e, controller);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        std::vector<std::uint8_t> list(8 + 32, 0);
        vh8test::Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
        command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u);
        ASSERT_EQ(list[4], 1) << "one controller is listed";
        ctrlId = std::uint32_t{list[8 + 4]} | (std::uint32_t{list[8 + 5]} << 8) | (std::uint32_t{list[8 + 6]} << 16);
        ASSERT_EQ(list[8 + 8], 3) << "the controller is ready";
        // What discovery asked is of no interest to the tests.
        sim::mpi3::reset();
    }
};

// Command 514 with its record (marked at both ends of the mailbox) and `dataBuffers` output buffers
// of `length` bytes, each starting with an API header.
struct DcmdCommand {
    QX8_DCMD_PASSTHRU_T record{};
    std::vector<Packet> data;
    vh8test::Command command;
    DcmdCommand(std::uint32_t ctrlId, std::uint32_t opcode, std::uint32_t dataBuffers = 1, std::uint32_t length = 32)
        : data(dataBuffers, Packet(length, 0)), command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, dataBuffers + 1,
                                                        ctrlId}
    {
        record.header = apiHeader(sizeof record);
        record.opcode = opcode;
        record.mbox.b[0] = 0xA5;
        record.mbox.b[31] = 0x5A;
        command.attach(0, record, QX8_DATA_FLAG_IN);
        for (std::uint32_t i = 0; i < dataBuffers; ++i) {
            QX8_API_HEADER header = apiHeader(length);
            std::memcpy(data[i].data(), &header, sizeof header);
            command.attach(i + 1, data[i].data(), length, QX8_DATA_FLAG_OUT);
        }
    }
};

} // namespace mpi3test
