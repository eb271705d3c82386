// Command 770: the events of the persistent log and of the controller's event list, merged in
// sequence-number order into the caller's four lists.
#pragma once

#include <cstdint>
#include <optional>

#include "events/event_lists.h"
#include "vornhold8/events.h"
#include "vornhold8/packet.h"

namespace vh8::events
{

inline constexpr std::uint32_t kLogEntriesPerRequest = 60;
inline constexpr std::uint32_t kLogBlockSize = kLogEntriesPerRequest * 128 + 8;
inline constexpr std::uint32_t kEventListEntries = 200;
inline constexpr std::uint32_t kEventListWorkSize = 8192;
inline constexpr std::uint16_t kEventListDefaultEntrySize = 32;
inline constexpr std::uint16_t kArgTypePdEvent = 29;

// One decoded source: its working lists and how many events they hold.
struct DecodedSource {
    ListSet lists{};
    std::uint32_t events = 0;
};

// Merges the sources (index 0 the log, 1 the event list; an equal number takes the event list first)
// into the caller's lists, skipping events numbered above `limit`. Every list receives whole entries
// only and all of them end at one count, which is returned. Headers are written by the caller.
std::uint16_t assembleLists(const ListSet &caller, const DecodedSource (&sources)[2],
                            std::optional<std::uint32_t> limit, std::uint32_t (&used)[kListCount]) noexcept;

// Turns a controller event-list answer into an event-log block of the entries that pass the filter.
// `entrySize` 0 means 32 bytes. Returns the number of entries written into `block`.
std::uint32_t convertEventList(Bytes answer, std::uint16_t entrySize, bool sasAddressInEvent, const eventIn &filter,
                               MutableBytes block) noexcept;

bool isEvtMasksValid(std::uint16_t locale, std::uint16_t eventClass) noexcept;

} // namespace vh8::events

extern "C" {
uint32_t pelGetLog(QX8_LIB_CMD_PARAM *plcp);
}
