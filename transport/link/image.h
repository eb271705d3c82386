// The request and response images of an MPI3 request carried in vendor-defined command 6: the
// frame and its typed buffers packed into one request, and the reply unpacked by buffer type.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "transport/link/mpi_command.h"
#include "vornhold8/layout.h"

// The head of an image: how many slots its table holds. The table follows from byte 8.
struct __attribute__((packed)) QX8_MPI3_IMAGE_HEADER {
    std::uint8_t NumOfBuffers;
    std::uint8_t reserved[7];
};
VH8_ASSERT_SIZE(QX8_MPI3_IMAGE_HEADER, 8);

// One slot of an image's table.
struct __attribute__((packed)) QX8_MPI3_IMAGE_SLOT {
    std::uint8_t bufType;
    std::uint8_t reserved[3];
    std::uint32_t BufferLength;
};
VH8_ASSERT_SIZE(QX8_MPI3_IMAGE_SLOT, 8);

inline constexpr std::uint32_t kImageSlotSize = sizeof(QX8_MPI3_IMAGE_SLOT);

namespace vh8::link
{

// Sizes summed in 64 bits, so that no list of lengths can wrap them.
struct ImageSizes {
    std::uint64_t request = 0;
    std::uint64_t response = 0; // the capacity offered; 0 for a request that expects no answer
};

// True for a persistent-event-log WAIT request, which the controller never answers.
[[nodiscard]] bool isPelWait(const QX8_MPI_COMMAND &command) noexcept;

[[nodiscard]] ImageSizes imageSizes(const QX8_MPI_COMMAND &command) noexcept;

// QX8_ERR_INVALID_DATA_BUFFER when a buffer the controller must receive has a length but no data.
[[nodiscard]] std::uint32_t checkOutgoing(const QX8_MPI_COMMAND &command) noexcept;

// Fills a zeroed image of imageSizes().request bytes.
void packRequest(const QX8_MPI_COMMAND &command, MutableBytes image) noexcept;

// Copies the response image's slots into the entries by type. The slot table and every range to be
// copied must lie inside the bytes received, else QX8_ERR_INSUFFICIENT_LENGTH with nothing touched.
// Each copy is bounded by the entry's length when the call began; bufLength then reports the slot's.
[[nodiscard]] std::uint32_t unpackResponse(Bytes image, QX8_BUF_ENTRY_LIST &list) noexcept;

} // namespace vh8::link
