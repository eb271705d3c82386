// The commands that the whole-library tests send round after round, each as an application makes it
// and each returning the command's status.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/mpi3.h"
#include "tests/support/harness.h"
#include "vornhold8/analyzer.h"
#include "vornhold8/events.h"
#include "vornhold8/passthru.h"

namespace wholetest
{

using vh8test::Command;

// The controllers listed, up to four, with the state of each.
struct Listed {
    std::uint32_t status;
    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> states;
};

inline Listed listControllers()
{
    std::vector<std::uint8_t> list(8 + 32 * 4, 0);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
    Listed listed{command.run(), {}, {}};
    if (listed.status == 0) {
        for (std::size_t i = 0; i < std::min<std::size_t>(list[4], 4); ++i) {
            const std::uint8_t *entry = &list[8 + 32 * i];
            listed.ids.push_back(entry[4] | (entry[5] << 8) | (entry[6] << 16));
            listed.states.push_back(entry[8]);
        }
    }
    return listed;
}

// The firmware and driver records of command 260's component information.
inline std::uint32_t componentInfo(std::uint32_t ctrlId)
{
    std::vector<std::uint8_t> firmware(396), driver(72);
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 2, ctrlId};
    command.attach(0, firmware.data(), 396, QX8_DATA_FLAG_OUT);
    command.attach(1, driver.data(), 72, QX8_DATA_FLAG_OUT);
    return command.run();
}

// Blocks 4 and 5 of the model's drive into `data` (1024 bytes).
inline std::uint32_t readTwoBlocks(std::uint32_t ctrlId, std::vector<std::uint8_t> &data)
{
    QX8_SCSI_PASSTHRU_T record = vh8test::readTwoBlocksRecord(sim::mpi3::kDrivePersistentId);
    data.assign(1024, 0);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2, ctrlId};
    command.attach(0, record, QX8_DATA_FLAG_IN);
    command.attach(1, data.data(), static_cast<std::uint32_t>(data.size()), QX8_DATA_FLAG_OUT);
    return command.run();
}

// The event log from its start, with room for eight events and their texts.
inline std::uint32_t readEventLog(std::uint32_t ctrlId)
{
    QX8_EVENT_IN in{};
    in.header = vh8test::apiHeader(sizeof in);
    in.locale = 0xFFFF;
    std::vector<std::uint8_t> info(8 + 24 * 8), desc(1024), detail(1024), format(1024);
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_LOG, 5, ctrlId};
    command.attach(0, in, QX8_DATA_FLAG_IN);
    command.attach(1, info.data(), static_cast<std::uint32_t>(info.size()), QX8_DATA_FLAG_OUT);
    command.attach(2, desc.data(), static_cast<std::uint32_t>(desc.size()), QX8_DATA_FLAG_OUT);
    command.attach(3, detail.data(), static_cast<std::uint32_t>(detail.size()), QX8_DATA_FLAG_OUT);
    command.attach(4, format.data(), static_cast<std::uint32_t>(format.size()), QX8_DATA_FLAG_OUT);
    return command.run();
}

// An analyzer command with nothing but its opcode.
inline std::uint32_t analyzerCommand(std::uint32_t ctrlId, std::uint32_t opcode)
{
    NURV_COMMAND nurv{};
    nurv.Opcode = opcode;
    std::uint8_t first[72] = {};
    std::memcpy(first + 8, &nurv, sizeof nurv);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NURV_PASSTHRU, 1, ctrlId};
    command.attach(0, first, sizeof first, QX8_DATA_FLAG_IN);
    return command.run();
}

} // namespace wholetest
