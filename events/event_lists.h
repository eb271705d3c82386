// The four event lists that applications receive, and the walk of an event-log block that fills them.
#pragma once

#include <array>
#include <cstdint>

#include "core/state/ctrl.h"
#include "core/support/bytes.h"
#include "vornhold8/events.h"
#include "vornhold8/layout.h"
#include "vornhold8/packet.h"

// One 128-byte entry of an event-log block.
struct MPI3_PEL_ENTRY {
    std::uint64_t TimeStamp;
    std::uint32_t SequenceNumber;
    std::uint16_t LogCode;
    std::uint16_t ArgType;
    std::uint16_t Locale;
    std::uint8_t Class;
    std::uint8_t Flags;
    std::uint8_t ExtNum;
    std::uint8_t NumExts;
    std::uint8_t ArgDataSize;        // 4-byte words
    std::uint8_t FixedFormatStrings; // 4-byte words
    std::uint8_t Reserved18[8];
    std::uint8_t Data[96];
};
VH8_ASSERT_SIZE(MPI3_PEL_ENTRY, 128);
VH8_ASSERT_OFFSET(MPI3_PEL_ENTRY, ExtNum, 20, ext_num);
VH8_ASSERT_OFFSET(MPI3_PEL_ENTRY, Data, 32, data);

// The head of an event-log block; LogCount entries follow.
struct MPI3_PEL_BLOCK_HEADER {
    std::uint32_t LogCount;
    std::uint32_t Reserved;
};
VH8_ASSERT_SIZE(MPI3_PEL_BLOCK_HEADER, 8);

namespace vh8::events
{

inline constexpr std::size_t kPelEntrySize = sizeof(MPI3_PEL_ENTRY);
inline constexpr std::size_t kPelEntryDataSize = sizeof(MPI3_PEL_ENTRY::Data);
inline constexpr std::size_t kListHeaderSize = 8;
inline constexpr std::size_t kInfoSize = sizeof(qxEventInfo);

enum ListIndex : std::size_t { kInfoList = 0, kDescList = 1, kDetailList = 2, kFormatList = 3, kListCount = 4 };

// The four lists in the order info, description, detail, format; an empty span is a list not supplied.
using ListSet = std::array<MutableBytes, kListCount>;

// What a walk produced.
struct DecodeResult {
    std::uint32_t status = 0; // 0, QX8_ERR_BUFFER_TOO_SHORT (lists full) or QX8_ERR_MEM_ALLOC_FAILED
    std::uint32_t events = 0;
    std::uint32_t lastSeqNum = 0; // of the last event written
};

// Clears the supplied lists and walks `block` (an event-log block), writing each whole event into
// every supplied list. `ctrl` gives the print strings; null: none.
DecodeResult getData(QX8_CTRL *ctrl, const ListSet &lists, Bytes block, bool nonPersistent) noexcept;

// The lists of four consecutive descriptors; a descriptor with no address or no length is absent.
ListSet listsFrom(const QX8_DATA_BUF *descriptors) noexcept;

} // namespace vh8::events
