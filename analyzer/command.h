// What every analyzer handler shares: the command status, the handler form, the device prologue and
// the two helpers through which result records leave and input records arrive.
#pragma once

#include <cstdint>
#include <optional>

#include "core/state/ctrl.h"
#include "core/support/bytes.h"
#include "vornhold8/analyzer.h"
#include "vornhold8/packet.h"
#include "vornhold8/status.h"

struct NURV_COMMAND_STATUS {
    std::uint32_t Status;
    std::uint32_t ExtStatus;
};

using NURV_COMMAND_HANDLER = std::uint32_t (*)(NURV_COMMAND *, NURV_COMMAND_STATUS *, std::uint64_t, QX8_CMD_RSP *);

// One row of the analyzer command table; a row whose code is 0 ends it.
struct NURV_COMMAND_ENTRY {
    std::uint32_t code;
    std::uint32_t DevReservationCheckRequired;
    NURV_COMMAND_HANDLER handler;
};

extern "C" {
uint32_t qx8NURVgetTargetByDID(uint32_t DID, NURV_TARGET **ppTarget);
}

namespace vh8::nurv
{

inline constexpr std::uint32_t kExtInvalidBuffer = 2;

// The answer of a command whose analyzer request failed.
[[nodiscard]] inline std::uint32_t failed(NURV_COMMAND_STATUS &status, std::uint32_t ext = 0) noexcept
{
    status.Status = NURV_STATUS_FAILED;
    status.ExtStatus = ext;
    return QX8_ERR_NURV_CMD_FAILED;
}

[[nodiscard]] inline std::uint32_t invalid(NURV_COMMAND_STATUS &status, std::uint32_t ext) noexcept
{
    status.Status = NURV_STATUS_INVALID_PARAMETER;
    status.ExtStatus = ext;
    return QX8_ERR_NURV_CMD_FAILED;
}

inline void succeeded(NURV_COMMAND &command, NURV_COMMAND_STATUS &status) noexcept
{
    command.Result = 0;
    status.Status = NURV_STATUS_SUCCESS;
    status.ExtStatus = 0;
}

// The caller's receive buffer, empty when its address or length is 0.
inline MutableBytes receiveBuffer(const NURV_COMMAND &command) noexcept
{
    std::uint8_t *const data = addressToPointer(command.ReceiveBuffAddr);
    if (data == nullptr || command.ReceiveBuffLen == 0) {
        return {};
    }
    return {data, command.ReceiveBuffLen};
}

// Hands a result record to the caller: min(size, ReceiveBuffLen) bytes, and ReceiveBuffLen lowered to
// that count. A missing receive buffer is an invalid parameter.
[[nodiscard]] std::uint32_t returnRecord(NURV_COMMAND &command, NURV_COMMAND_STATUS &status, Bytes record,
                                         const char *site) noexcept;

// The input record at SendBuffAddr, copied out; nothing (with the status set as for a missing buffer)
// when the buffer is missing or shorter than the `needed` bytes that are read.
template <class T>
[[nodiscard]] std::optional<T> takeRecord(const NURV_COMMAND &command, NURV_COMMAND_STATUS &status, const char *site,
                                          std::size_t needed = sizeof(T)) noexcept;

bool sendBufferUsable(const NURV_COMMAND &command, std::size_t needed, const char *site) noexcept;

template <class T>
std::optional<T> takeRecord(const NURV_COMMAND &command, NURV_COMMAND_STATUS &status, const char *site,
                            std::size_t needed) noexcept
{
    if (!sendBufferUsable(command, needed, site)) {
        (void)invalid(status, kExtInvalidBuffer);
        return std::nullopt;
    }
    return loadZeroExtended<T>(Bytes{addressToPointer(command.SendBuffAddr), command.SendBuffLen});
}

// The device a command addresses, held for the length of the command.
struct Device {
    ControllerRef ctrl;
    NURV_TARGET *target = nullptr;
    std::uint8_t &flags() const noexcept { return ctrl->nurvCtrlInfo.flags; }
};

// The device prologue: the controller of DID, or the failure to return. `oneText` logs a dead id as
// a missing controller.
[[nodiscard]] std::uint32_t openDevice(const NURV_COMMAND &command, QX8_CMD_RSP &scratch, Device &device,
                                       const char *site, bool oneText = false) noexcept;

// "NURV_STATUS_FAILED", numbered by the step that failed when `step` is not 0.
void logStepFailure(const char *site, int step) noexcept;

void logDeviceEntry(const NURV_COMMAND &command, const char *site) noexcept;
void logDeviceExit(const NURV_COMMAND &command, std::uint32_t status, const char *site) noexcept;

enum Prologue : unsigned {
    kPlainPrologue = 0,
    kDeadIdAsMissing = 1, // a dead id is logged as a missing controller
    kOwnEntryLine = 2,    // the handler logs an entry text of its own
};

// A device handler: the prologue and entry line, then `body` with the device, then the exit line
// when the body succeeded.
template <class Body>
[[nodiscard]] std::uint32_t onDevice(const NURV_COMMAND &command, QX8_CMD_RSP &scratch, const char *site, Body body,
                                     Prologue options = kPlainPrologue) noexcept
{
    Device device;
    const std::uint32_t opened = openDevice(command, scratch, device, site, (options & kDeadIdAsMissing) != 0);
    if (opened != 0) {
        return opened;
    }
    if ((options & kOwnEntryLine) == 0) {
        logDeviceEntry(command, site);
    }
    const std::uint32_t status = body(device);
    if (status == 0) {
        logDeviceExit(command, status, site);
    }
    return status;
}

// A result record begins with this header.
inline NURV_RESULT_HEADER resultHeader(std::uint8_t type, std::uint8_t subtype, std::uint32_t size) noexcept
{
    return {type, subtype, NURV_HEADER_BYTE2, NURV_HEADER_BYTE3, size};
}

} // namespace vh8::nurv
