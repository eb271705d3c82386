// Controller discovery and hot removal, run at the end of every endpoint-list callback.
#pragma once

#include <cstdint>
#include <optional>

#include "core/state/ctrl.h"
#include "core/support/os.h"

extern "C" {
// One discovery pass over the managed endpoints; the caller holds the endpoint list's mutex.
uint32_t discoverCtrlInOOB(void);
// Frees the dead records whose work has drained.
void cleanupStaleCtrlEntries(void);
}

namespace vh8::supervision
{

// The event-registration mutex as discovery, and the resume at the end of a recovery, take it.
inline constexpr LockTexts kRegLockTexts{"%s: [gQX8Aen.regMutex] acquireMutex failed, mutexRetVal=0x%x",
                                         "%s: [gQX8Aen.regMutex] releaseMutex failed, mutexRetVal=0x%x"};

// The message parameters a controller works with until negotiation: small packets, always polled.
// After a reset only their sizes apply again, and only until it is negotiated anew.
inline constexpr KELD_VDM_PARAMS kPreNegotiationParams{
    .MaxVdmPayloadSize = 4096,
    .MaxVdmMsgSize = 64,
    .MaxOutstandingCmds = 0, // no command passes the entry before negotiation
    .DefCmdToS = 3,
    .VdmConfiguration = 0,
    .reserved = 0,
    .minCmdPollInterval = 1,
    .MinEventPollInterval = 0,
    .DefMsgToS = 0,
    .abortTimeout = 0,
};

// The pause between looks at a controller's outstanding work: a removal's drain, a recovery's wait.
inline constexpr std::uint32_t kDrainPauseMs = 100;

// What markReady sets, in one hold of the controller's MCTP-info mutex: the adapter's state and
// condition of a controller that takes commands, and the out-of-band state READY.
enum class ReadyPart : unsigned { kAdapter = 1, kState = 2, kBoth = 3 };
// Whether a removal noted meanwhile stands. A recovery runs beside the discovery that removes
// controllers, so for it a removal wins; a set-up runs on the discovery thread itself, and nothing
// can have removed its controller.
enum class IfRemoved : bool { kSetAnyway, kKeepRemoved };
// Returns the out-of-band state the controller had; none, with nothing changed, when it was removed
// meanwhile and the removal is kept.
std::optional<std::uint8_t> markReady(QX8_CTRL &ctrl, ReadyPart part, IfRemoved ifRemoved, const char *site) noexcept;

// Whether a live controller record exists for the endpoint.
[[nodiscard]] bool hasRecord(std::uint32_t pciID) noexcept;

// Posts the library's state-change event with both states as the application sees them.
void postStateChange(std::uint32_t ctrlId, std::uint8_t previous, std::uint8_t current) noexcept;

// Takes the IOC facts into the record, as discovery and recovery both do.
void applyIocFacts(QX8_CTRL &ctrl, const std::uint8_t *facts, bool withCondition) noexcept;

// Builds the controller's print-string tree through a packet of its own.
[[nodiscard]] std::uint32_t buildPrintStrings(QX8_CTRL &ctrl, const char *site) noexcept;

} // namespace vh8::supervision
