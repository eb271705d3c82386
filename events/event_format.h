// Event descriptions: a controller's print string applied to an event's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/support/bytes.h"
#include "vornhold8/events.h"

namespace vh8::events
{

inline constexpr std::size_t kDescriptionSize = 1024; // text and its NUL
inline constexpr std::size_t kMaxFormatArgs = 12;
inline constexpr std::size_t kArgTextSize = 256;

inline constexpr std::uint8_t kArgFixedFormat = 0;
inline constexpr std::uint8_t kArgInteger = 1;
inline constexpr std::uint8_t kArgString = 2;
inline constexpr std::uint8_t kArgBitField = 3;

// One argument as the formatter sees it: a number (with the map's width in bytes) or a text.
struct EventArg {
    std::uint64_t value = 0;
    const char *text = nullptr; // set for text arguments; a null text prints "(null)"
    std::uint8_t length = 0;
    bool isText = false;
};

// 0 when the format holds no conversion that writes memory or prints an address, else -1.
int isEventFormatSafe(const char *format) noexcept;

// Writes the description into `text` (kDescriptionSize bytes), at most 1023 characters. The format is
// walked here, one typed argument per conversion; it is never handed to a formatter of the C library.
void fillDescriptionBuffer(char *text, const char *format, std::uint8_t argCount, const EventArg *args) noexcept;

// Builds the arguments of an event from its maps and formats its description into `text`. `argData`
// is the event's argument data, `fixedFormat` its fixed format strings. 0 or QX8_ERR_MEM_ALLOC_FAILED.
[[nodiscard]] std::uint32_t extractArgs(std::span<const QX8_ARG_MAP> maps, Bytes argData, Bytes fixedFormat, char *text,
                                        const char *printString) noexcept;

} // namespace vh8::events
