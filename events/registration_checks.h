// Command 1's buffer checks and what they read from the caller's buffers.
#pragma once

#include <cstdint>

#include "vornhold8/events.h"
#include "vornhold8/packet.h"

namespace vh8::events
{

// Everything of command 1 that is read from the caller's buffers.
struct Registration {
    QX8_REG_AEN_INPUT input{};
    QX8_AEN_CB_PARAMS cbParams{};
    std::uint8_t eventType = 0;
    std::uint64_t oemBufferAddress = 0;
    std::uint32_t startSeqNum = 0;
    // The command ends before it reports its buffers: exit has begun, or the newest sequence number
    // could not be read.
    bool unreported = false;
    // The controller announces its events: one logged between the newest number's read and the
    // enable of notices gets no notice, so the handler's next pass looks.
    bool noticeMode = false;
};

// Checks the packet's buffers and reads the registration from them; a refusal is answered in the
// packet and returned.
[[nodiscard]] std::uint32_t checkRegistration(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept;

} // namespace vh8::events
