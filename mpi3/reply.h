// What an MPI3 reply says, read in one place whatever form the controller chose for it.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "mpi3/frames.h"

namespace vh8::mpi3
{

// Reply types (byte 0 of the reply buffer).
inline constexpr std::uint8_t kReplyTypeDescriptor = 1;
inline constexpr std::uint8_t kReplyTypeFrame = 2;

struct ReplyOutcome {
    std::uint8_t type = 0;
    std::uint16_t descriptorKind = 0; // for a descriptor: bits 12-15 of ReplyFlags
    std::uint16_t iocStatus = 0;      // as received; a success descriptor carries 0
    std::uint32_t logInfo = 0;

    bool known() const noexcept { return type == kReplyTypeDescriptor || type == kReplyTypeFrame; }
    bool isFrame() const noexcept { return type == kReplyTypeFrame; }
    bool isDescriptor() const noexcept { return type == kReplyTypeDescriptor; }
    std::uint16_t maskedStatus() const noexcept { return iocStatus & kIocStatusMask; }
    bool failed() const noexcept { return maskedStatus() != 0; }
    bool movedData() const noexcept { return iocStatusMovedData(maskedStatus()); }
};

// Decodes a reply buffer (its 4-byte header included). Bytes beyond the buffer read as zero.
[[nodiscard]] ReplyOutcome decodeReply(Bytes replyBuffer) noexcept;
// Decodes the 16 bytes of a reply descriptor that a reader left in its caller's buffer, without the
// header: a status descriptor gives its status, a success descriptor none.
[[nodiscard]] ReplyOutcome decodeDescriptor(Bytes descriptor) noexcept;

// Rewrites a reply, without its header, in the form its caller reads: zero but for the IOC status
// and log information, which stand where that form puts them.
void writeAsFrame(const ReplyOutcome &outcome, MutableBytes reply) noexcept;
void writeAsDescriptor(const ReplyOutcome &outcome, MutableBytes reply) noexcept;

} // namespace vh8::mpi3
