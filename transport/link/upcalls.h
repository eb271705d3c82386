// The calls that the link layer makes upward, declared here and defined above it.
#pragma once

#include <cstdint>

#include "transport/link/driver.h"

extern "C" {
// The endpoint-list callback: compares the driver's list with the managed endpoints and runs
// discovery and removal (supervision). Returns 1 for a null list, else 0.
uint32_t transpMctp7EEndpointList(MCTP7E_ENDPOINT_LIST *pEndpointList);
}

namespace vh8::upcalls
{
// Cleared at every initialisation, before registration (supervision, recovery).
void clearRecoveryStop() noexcept;
} // namespace vh8::upcalls
