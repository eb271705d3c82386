// The few calls that the state layer makes upward, declared here and defined by the layers above.
#pragma once

#include <cstdint>

struct QX8_CTRL;

namespace vh8::upcalls
{

// Frees the record's print-string tree and list (events).
void freePrintStrings(QX8_CTRL &ctrl) noexcept;

// True when an event worker runs for a controller registration bound to a dead record (events).
// Takes the event-registration mutex, so it is never called under the system mutex.
bool eventWorkerRunningForDeadCtrl() noexcept;

} // namespace vh8::upcalls
