// SCSI sense data and the outcome of a failed drive command, decoded in one place and apart from any
// exchange.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "vornhold8/devinfo.h" // the QX8_SCSI_CMD_ERR_... outcomes

namespace vh8::mpi3
{

struct Sense {
    std::uint8_t format; // the response code, 0x70 to 0x73 when valid
    std::uint8_t key;
    std::uint8_t asc;
    std::uint8_t ascq;
    bool valid; // false: the response code was none of the four, and key/asc/ascq are 5/0x20/0
};

[[nodiscard]] Sense decodeSense(Bytes senseData) noexcept;

struct Verdict {
    std::uint32_t status; // 0 or an internal outcome
    bool retry;
};

// What an internal command's sense says.
[[nodiscard]] Verdict senseVerdict(const Sense &sense) noexcept;

enum class IocClass : std::uint8_t {
    none,
    retry,     // reason code 8: the command may pass if repeated
    terminated // reason code 9: the controller ended it for good
};

[[nodiscard]] IocClass iocClass(std::uint16_t maskedIocStatus) noexcept;
inline constexpr std::uint8_t kReasonIocRetry = 8;
inline constexpr std::uint8_t kReasonIocTerminated = 9;
inline constexpr std::uint32_t kScsiCommandExtStatus = 0x35;

// True for commands that carry drive passwords or security payloads, whose data is never dumped.
[[nodiscard]] bool scsiCommandCarriesSecrets(Bytes cdb) noexcept;
[[nodiscard]] bool nvmeCommandCarriesSecrets(Bytes command) noexcept;

} // namespace vh8::mpi3
