// The buffer checks that the event commands share.
#pragma once

#include <cstdint>

#include "vornhold8/events.h"
#include "vornhold8/packet.h"

namespace vh8::events
{

// An output buffer: present, at least `minimum` bytes, output flags.
struct OutputCheck {
    std::uint32_t index;
    std::uint32_t minimum;
    const char *shortText; // "%s: Insufficient length [...] [%u:%lu]" with the length and the minimum
};

// 0 when the descriptor has an address and a length; else logs both and QX8_ERR_INVALID_DATA_BUFFER.
[[nodiscard]] std::uint32_t checkPresent(QX8_LIB_CMD_PARAM &packet, std::uint32_t index, const char *site) noexcept;
[[nodiscard]] std::uint32_t checkOutputBuffer(QX8_LIB_CMD_PARAM &packet, const OutputCheck &check,
                                              const char *site) noexcept;
// Buffer 0 as an event filter: present, a valid header, sizes and input flags. Copies the filter out.
// `headerRefused`, when given, tells whether the header check was the one that failed.
[[nodiscard]] std::uint32_t checkEventInBuffer(QX8_LIB_CMD_PARAM &packet, eventIn &filter, const char *incorrectText,
                                               const char *site, bool *headerRefused = nullptr) noexcept;
// Clears the response block, sets every buffer to "not filled" and publishes the buffer count.
void clearResponse(QX8_LIB_CMD_PARAM &packet) noexcept;

} // namespace vh8::events
