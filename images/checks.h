// The checks run on an image before any of it goes to a controller, in the order the download runs
// them: the package header, the stream, the PSoC part number, the FMC key basis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "images/ci_requests.h"
#include "images/component_image.h"
#include "vornhold8/images.h"
#include "vornhold8/packet.h"

extern "C" {
uint32_t validateImage(uint32_t ctrlId, const uint8_t *image, uint32_t length, uint64_t oemBufferAddress);
uint32_t getCIOffsetForSignature(const uint8_t *image, uint32_t length, uint32_t signature, uint32_t *offset);
uint32_t validateFmcImgForDeviceKeyBasis(uint32_t ctrlId, const uint8_t *image, uint32_t length,
                                         uint8_t *isFmcDownloadAllowed, uint64_t oemBufferAddress);
uint32_t validatePSOCPartNumber(uint32_t ctrlId, const uint8_t *image, uint32_t length, uint8_t *isPSocPartMatching,
                                uint8_t *noPSOC, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t atoi_qx8(const char *text);
}

namespace vh8::images
{

// isFmcDownloadAllowed: what the key-basis rule decided about the image's FMC.
inline constexpr std::uint8_t kFmcSkip = 1;
inline constexpr std::uint8_t kFmcDownload = 2;
inline constexpr std::uint8_t kFmcRefuse = 0xFF;

// A walk of a stream that finds fewer bytes left than a component header holds logs it so.
void logShortHeader(std::size_t remaining, const char *site) noexcept;

// The component at the cursor, with its CRC computed and logged.
struct WalkedComponent {
    Bytes bytes;
    bool crcMatches;
};
// Nothing, with the failure logged, when the header's FlashSize passes what remains.
std::optional<WalkedComponent> walkComponent(const StreamCursor &cursor, const MPI3_CI_IMAGE_HEADER &header,
                                             const char *site) noexcept;

// The stream check against a controller whose PCI ids have been read.
[[nodiscard]] std::uint32_t checkStream(Bytes stream, const PciIds &ctrl, const char *site) noexcept;

// Whether a "PBLP" component of the stream carries the base part number `wanted`; 0, or
// QX8_ERR_NO_BASE_PART_NUMBER for a "PBLP" component without a readable one.
[[nodiscard]] std::uint32_t findMatchingPblp(Bytes stream, std::uint32_t wanted, bool &matched,
                                             const char *site) noexcept;

// The key-basis decision, apart from the controller reads.
std::uint8_t fmcDecision(std::uint32_t runningBasis, std::uint32_t imageBasis, bool sameVersion) noexcept;

// The VALUE of NAME=VALUE in an environment block that starts at `offset` of `component`; nothing
// when the name is absent, the block lies outside or the value is not terminated inside.
std::optional<Bytes> EnvGet(const char *name, Bytes component, std::size_t offset) noexcept;

// The number before the first "-" of a part number, leading "-" skipped; 0 when there is none.
std::uint32_t partNumberValue(const char *partNumber) noexcept;

} // namespace vh8::images
