// The settings commands apart from their input and output: each reads or writes one trace core
// through a RegisterPort, so the mapping can be tested without a controller.
#pragma once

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

} // namespace vh8::nurv
