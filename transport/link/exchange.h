// One complete vendor-defined command with a controller, and the operations it is built on: reading
// a response packet by packet, aborting a command by its tag, resetting the message service.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"

extern "C" {
// Runs one command: the request in packets, the wait for the response (notice or polling), the
// response read, command done; aborts, one retry and recovery as the failures call for.
// `pResponseLength` holds the capacity on entry (0: no response expected) and the bytes received on
// return. `discoveryFlag` 1: never wait for a completion notice.
uint32_t mctp_sendVdmCmdReqRecvRsp(uint32_t ctrlId, uint8_t command, uint8_t tag, const uint8_t *pRequest,
                                   uint32_t requestLength, uint8_t *pResponse, uint32_t *pResponseLength,
                                   uint8_t discoveryFlag, uint16_t timeoutInSec, uint64_t oemBufferAddress);

uint32_t mctp_readRspData(QX8_CTRL *pCtrl, uint8_t *pResponse, uint32_t *pResponseLength, uint8_t tag,
                          uint32_t *pCmdStatus, uint64_t oemBufferAddress);
uint32_t mctp_issueAbort(uint32_t ctrlId, uint8_t tag);
uint32_t mctp_issueReset(uint32_t ctrlId);
}

namespace vh8::link
{
// Reads a command's response in the packet size and payload limit of `params`, the copy the
// exchange works with; mctp_readRspData takes its copy from the record.
std::uint32_t readResponse(QX8_CTRL &ctrl, const KELD_VDM_PARAMS &params, std::uint8_t *pResponse,
                           std::uint32_t *pResponseLength, std::uint8_t tag, std::uint32_t *pCmdStatus,
                           std::uint64_t oemBufferAddress) noexcept;

// Starts a recovery thread for the controller unless one runs, shut-down has begun or, when
// `unlessRemoved`, the controller is removed.
void startRecovery(QX8_CTRL &ctrl, std::uint32_t status, bool unlessRemoved, const char *site) noexcept;
// Whether a recovery thread runs for the controller; `site` names a failed lock.
[[nodiscard]] bool recoveryRunning(QX8_CTRL &ctrl, const char *site) noexcept;
} // namespace vh8::link
