// One stand-in controller that answers a modelled topology, its drives and its firmware, found by the
// library as an application finds it; and the commands of device information sent through the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "tests/support/harness.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/passthru.h"

namespace devinfotest
{

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian field by folding bytes in from the highest offset down: bytes 34 12 with
// width 2 give 0x12, then 0x1234. The width may be at most 8, and at() throws if the field runs
// past the buffer.
inline std::uint64_t get(const Bytes &b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + i);
    }
    return v;
}

// The inverse of get(): the lowest byte goes first, and bits of the value above the given width
// are dropped.
inline void put(Bytes &b, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Header bytes: type in bits 0-2, status in bits 3-5.
inline constexpr std::uint8_t kApiFilled = 1 | (7 << 3);
inline std::uint8_t statusOf(const Bytes &b, std::size_t at = 0)
{
    // A filled header byte, 1 | (7 << 3) = 0x39, gives 7 here; the mask drops the two bits above
    // the status.
    return static_cast<std::uint8_t>((b.at(at) >> 3) & 7);
}

class ModelledController : public vh8test::LibraryTest
{
protected:
    std::uint32_t ctrlId = 0;
    std::shared_ptr<sim::Controller> controller;
    // Shared with the installed handlers, so a setting that a test changes after start() shows in
    // later answers.
    std::shared_ptr<sim::topology::Model> model;

    // Initialises the library first, then publishes the endpoint, then asks for the controller
    // list, because ctrlId comes from that list. A failed ASSERT leaves only this helper: the test
    // body goes on, with ctrlId not updated.
    void start(std::shared_ptr<sim::topology::Model> m, bool drives = true, std::uint8_t whoInit = 1)
    {
        model = m;
        sim::mpi3::reset();
        if (whoInit == 2) {
            // This initialiser hands the library an argument record.
            std::uint8_t arguments[4] = {};
            vh8test::Command init{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, 1};
            init->cmdParam.whoInit = whoInit;
            init.attach(0, arguments, sizeof arguments, QX8_DATA_FLAG_IN);
            ASSERT_EQ(init.run(), 0u);
        } else {
            ASSERT_EQ(vh8test::initLib(whoInit), 0u);
        }
        sim::Endpoint e;
        e.pciID = 0x0100;
        e.vendorID = vh8test::kVendor;
        e.deviceID = vh8test::kDevice;
        controller = std::make_shared<sim::Controller>(e);
        sim::topology::install(*controller, model);
        if (drives) {
            sim::topology::installDrives(*controller, model);
        }
        sim::addEndpoint(e, controller);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        // Room for the 8-byte header and one 32-byte entry.
        Bytes list(8 + 32, 0);
        vh8test::Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
        command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u);
        // The id is the low 24 bits of the entry's field at offset 4: bytes 01 02 03 give
        // 0x030201. The fourth byte is left out.
        ctrlId = std::uint32_t{list[8 + 4]} | (std::uint32_t{list[8 + 5]} << 8) | (std::uint32_t{list[8 + 6]} << 16);
        // Drops what the drives received during start-up, so that tests count only the commands
        // they cause themselves.
        model->forgetCommands();
    }

    // The commands of one kind that drive `pid` received.
    std::vector<sim::topology::Model::Command> commandsTo(std::uint16_t pid, std::uint8_t opcode) const
    {
        std::vector<sim::topology::Model::Command> chosen;
        for (const auto &c : model->driveCommands()) {
            if (c.pid == pid && c.opcode == opcode) {
                chosen.push_back(c);
            }
        }
        return chosen;
    }

    // The buffer's size is the length offered to the command, so an 8-byte buffer fetches just the
    // header, whose bytes 4 to 7 tell the size needed.
    std::uint32_t topology(Bytes &buffer)
    {
        vh8test::Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
        command.attach(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), QX8_DATA_FLAG_OUT);
        const std::uint32_t status = command.run();
        // Holds for refusals too; EXPECT lets the status still reach the caller.
        EXPECT_EQ(command->cmdRsp.QXStatus, status);
        return status;
    }
};

// Command 514 with the allocation-unit opcode: buffers 2 to 9 as given (empty ones not attached).
struct AuCommand {
    QX8_DCMD_PASSTHRU_T frame{};
    // Indexed by data buffer element number, so a command may have at most 10 elements; entries 0
    // and 1 stay unused.
    Bytes buffers[10];
    vh8test::Command command;

    AuCommand(std::uint32_t ctrlId, std::uint16_t pid, std::uint32_t count = 10)
        : command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, count, ctrlId}
    {
        frame.header.info.type = QX8_HEADER_TYPE_API;
        frame.header.availableSizeInBytes = sizeof frame;
        frame.opcode = ZR8_DCMD_PD_AU_INFO_GET;
        frame.mbox.s[0] = pid;
    }
    // Arrays for `units` units, and buffer 4 giving buffers 5-7 elements of `size` bytes.
    void arrays(std::size_t units, std::uint32_t size = 8 + 64)
    {
        // For three units this is 8 + 16 * 3 = 56 bytes, and the two information arrays take 8 +
        // 88 * 3 = 272 each.
        buffers[2].assign(8 + 16 * units, 0);
        buffers[3].assign(8 + 88 * units, 0);
        buffers[8].assign(8 + 88 * units, 0);
        buffers[4].assign(20, 0);
        buffers[4][0] = 1; // an API header
        // The header's length field, covering the header and the three 4-byte element sizes that
        // follow it.
        put(buffers[4], 4, 20, 4);
        for (std::size_t field : {8u, 12u, 16u}) {
            put(buffers[4], field, size, 4);
        }
        for (int b : {5, 6, 7}) {
            buffers[b].assign(8 + size * units, 0);
        }
    }
    // Attaches at the last moment, since arrays() or a test may reallocate the vectors and leave
    // earlier pointers dangling.
    std::uint32_t run()
    {
        command.attach(0, frame, QX8_DATA_FLAG_IN);
        command.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
        for (std::uint32_t i = 2; i < command->numDataBufElements; ++i) {
            // An empty vector's data() need not be null, so null is passed explicitly.
            command.attach(i, buffers[i].empty() ? nullptr : buffers[i].data(),
                           static_cast<std::uint32_t>(buffers[i].size()),
                           i == 4 ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT);
        }
        return command.run();
    }
    std::uint8_t state(std::uint32_t i) { return command.status(i).status; }
};

// Command 260 for one LUN or, with `multiLun`, every LUN of a device.
struct BootCommand {
    QX8_BOOT_DEVICE_REQUEST request{};
    Bytes answer;
    vh8test::Command command;

    // The default answer has room for eight 16-byte elements after its header, 136 bytes in all.
    BootCommand(std::uint32_t ctrlId, std::uint16_t pid, bool multiLun, std::size_t answerBytes = 8 + 16 * 8)
        : answer(answerBytes, 0), command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_BOOT_DEVICE_INFO, 2, ctrlId}
    {
        request.header.info.type = QX8_HEADER_TYPE_API;
        request.header.availableSizeInBytes = sizeof request;
        request.persistentId = pid;
        command->cmdParam.multiLun = multiLun ? 1 : 0;
    }
    std::uint32_t run()
    {
        command.attach(0, request, QX8_DATA_FLAG_IN);
        command.attach(1, answer.empty() ? nullptr : answer.data(), static_cast<std::uint32_t>(answer.size()),
                       QX8_DATA_FLAG_OUT);
        return command.run();
    }
    // Element i: indicator, namespace id and LUN.
    std::uint8_t indicator(std::size_t i) const { return static_cast<std::uint8_t>(get(answer, 8 + 16 * i + 2, 1)); }
    // Element 1 has its namespace id at 8 + 16 + 4 = 28; an index beyond the answer throws from
    // get().
    std::uint32_t nsId(std::size_t i) const { return static_cast<std::uint32_t>(get(answer, 8 + 16 * i + 4, 4)); }
    std::uint64_t lun(std::size_t i) const { return get(answer, 8 + 16 * i + 8, 8); }
};

} // namespace devinfotest
