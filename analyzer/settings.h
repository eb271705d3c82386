// The settings commands apart from their input and output: each reads or writes one trace core
// through a RegisterPort, so the mapping can be tested without a controller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analyzer/command.h"
#include "analyzer/registers.h"

namespace vh8::nurv
{

[[nodiscard]] std::uint32_t triggerGetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                               NURV_COMMAND_STATUS &status, NURV_TRIGGER_SETTINGS &out) noexcept;
[[nodiscard]] std::uint32_t triggerSetSettings(RegisterPort &port, const NURV_TRIGGER_SETTINGS &in,
                                               NURV_COMMAND_STATUS &status) noexcept;

[[nodiscard]] std::uint32_t filterGetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                              NURV_COMMAND_STATUS &status, NURV_FILTER_SETTINGS &out) noexcept;
[[nodiscard]] std::uint32_t filterSetSettings(RegisterPort &port, const NURV_FILTER_SETTINGS &in,
                                              NURV_COMMAND_STATUS &status) noexcept;

[[nodiscard]] std::uint32_t conditionGetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                                 NURV_COMMAND_STATUS &status, NURV_CONDITION_SETTINGS &out) noexcept;
[[nodiscard]] std::uint32_t conditionSetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                                 const NURV_CONDITION_SETTINGS &in,
                                                 NURV_COMMAND_STATUS &status) noexcept;

[[nodiscard]] std::uint32_t captureGetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                               NURV_COMMAND_STATUS &status, NURV_CAPTURE_SETTINGS &out) noexcept;
// `controlWritten` is set once register 0x00 has been written: the stored trace is then out of date.
[[nodiscard]] std::uint32_t captureSetSettings(RegisterPort &port, const NURV_COMMAND &command,
                                               const NURV_CAPTURE_SETTINGS &in, NURV_COMMAND_STATUS &status,
                                               bool &controlWritten) noexcept;

// Reads the trace records of the core into the target's store.
[[nodiscard]] std::uint32_t performTraceCapture(RegisterPort &port, NURV_TARGET &target, const NURV_COMMAND &command,
                                                NURV_COMMAND_STATUS &status) noexcept;
// The capture buffer of the target's store, whole or the slice the command asks for, into the
// receive buffer; captures again when the store cannot serve the command.
[[nodiscard]] std::uint32_t retrieveCapture(RegisterPort &port, NURV_TARGET &target, NURV_COMMAND &command,
                                            NURV_COMMAND_STATUS &status) noexcept;

// The body of a get-settings command: `get(core, settings)` fills the record from the trace core of
// the command's PID, and a complete record goes to the caller.
template <class Settings, class Get>
[[nodiscard]] std::uint32_t returnSettings(NURV_COMMAND &command, NURV_COMMAND_STATUS &status, std::uint64_t oem,
                                           QX8_CMD_RSP &scratch, const char *site, Get get,
                                           Prologue options = kPlainPrologue) noexcept
{
    return onDevice(
        command, scratch, site,
        [&](Device &device) -> std::uint32_t {
            TraceCore core{*device.target, command.PID, oem, scratch};
            Settings settings{};
            const std::uint32_t result = get(core, settings);
            return result != 0 ? result : returnRecord(command, status, bytesOf(settings), site);
        },
        options);
}

// The body of a set-settings command: the input record, at least `bytesRead` bytes of it, goes to
// `set(core, settings, device)` for the trace core of the command's PID.
template <class Settings, class Set>
[[nodiscard]] std::uint32_t applySettings(NURV_COMMAND &command, NURV_COMMAND_STATUS &status, std::uint64_t oem,
                                          QX8_CMD_RSP &scratch, const char *site, Set set,
                                          std::size_t bytesRead = sizeof(Settings)) noexcept
{
    return onDevice(command, scratch, site, [&](Device &device) -> std::uint32_t {
        const auto settings = takeRecord<Settings>(command, status, site, bytesRead);
        if (!settings) {
            return QX8_ERR_NURV_CMD_FAILED;
        }
        TraceCore core{*device.target, command.PID, oem, scratch};
        return set(core, *settings, device);
    });
}

} // namespace vh8::nurv
