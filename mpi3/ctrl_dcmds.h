// A controller's static information, reset permission and command time-outs, asked of its
// firmware by direct commands when the library meets the controller and after a recovery.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "core/state/internal_packet.h"
#include "core/support/bytes.h"
#include "vornhold8/packet.h"

inline constexpr std::uint32_t kCtrlStaticInfoSize = 336;

extern "C" {
uint32_t getStaticControllerInfo(uint32_t ctrlId, uint8_t *pCtrlStaticInfo, QX8_CMD_RSP *pCmdRsp);
uint32_t isCtrlResetAllowed(QX8_CTRL *pCtrl);
uint32_t updateCommandResponseTimeouts(QX8_CTRL **ppCtrl);
}

namespace vh8::mpi3
{

// The frame buffer of the library's own direct commands.
inline constexpr std::uint32_t kDcmdFrameBytes = 112;

// Writes a direct-command frame for `opcode` (header and opcode; the mailbox stays as the zeroed
// buffer has it, for the caller to fill) and attaches it as buffer 0, with an empty buffer 1.
void prepareDcmd(InternalPacket &packet, MutableBytes frame, std::uint32_t opcode) noexcept;

} // namespace vh8::mpi3
