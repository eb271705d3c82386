// What discovery and recovery need from the event subsystem: library events (logVornholdEvent, in the
// public header), print strings, and the controller registrations bound to a controller.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "events/reg_lock.h"
#include "vornhold8/events.h"
#include "vornhold8/packet.h"

extern "C" {
// Builds the print-string tree of the packet's controller (buffer 1: a one-entry controller list).
uint32_t buildEventPrintStringTable(QX8_LIB_CMD_PARAM *plcp, uint8_t allControllers);
// Rebuilds the print-string tree of the packet's controller.
uint32_t refreshPrintStringsTable(QX8_LIB_CMD_PARAM *plcp);
// Re-enables a controller's event notifications.
uint32_t enableAEN(uint32_t ctrlId, uint64_t oemBufferAddress);
}

namespace vh8::events
{

// True while the event handler runs, so that library events are posted at once.
[[nodiscard]] bool handlerActive() noexcept;

// The controller registrations (event type other than library events) bound to a controller id.
// The caller holds the registration mutex, taken with RegLock (events/reg_lock.h), which comes
// before the system mutex in the lock order.
void markDirtyLocked(std::uint32_t ctrlId) noexcept;
void unbindLocked(std::uint32_t ctrlId) noexcept;
[[nodiscard]] bool workerRunningLocked(std::uint32_t ctrlId) noexcept;

// Halts the controller registrations bound to the controller for a recovery. `stop` is asked after
// each one; false when the walk ended because it said so (the recovery then ends).
[[nodiscard]] bool haltForRecovery(std::uint32_t ctrlId, bool (*stop)(std::uint32_t ctrlId)) noexcept;
// Re-enables the halted registrations of a recovered controller: 0 or the first failure.
[[nodiscard]] std::uint32_t resumeAfterRecovery(std::uint32_t ctrlId) noexcept;

} // namespace vh8::events
