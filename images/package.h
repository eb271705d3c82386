// The firmware update package header: recognised, measured and read without input or output.
// Every area is measured against the buffer before any record of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "images/ci_requests.h"
#include "vornhold8/packet.h"

extern "C" {
uint32_t validatePLDMImage(uint32_t ctrlId, const uint8_t *package, uint32_t length, uint32_t *pkgHeaderLength,
                           uint8_t *isImageValidated, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t SkipPLDMheader(const uint8_t *package, uint32_t length, uint32_t *size);
}

namespace vh8::images
{

// The fixed start of the header: identifier, revision, stored size, date, bitmap length, version
// string type and length.
inline constexpr std::size_t kPackageInfoFixed = 37;
inline constexpr std::size_t kPackageIdentifierSize = 16;
inline constexpr std::size_t kChecksumSize = 4;

bool isPackage(Bytes file) noexcept;
// The header size the package states; nothing when the file is not a package.
std::optional<std::uint16_t> storedHeaderSize(Bytes file) noexcept;

struct PackageLayout {
    std::size_t infoLength = 0;       // H: fixed part and version string
    std::size_t deviceLength = 0;     // D: count and device identification records
    std::size_t downstreamLength = 0; // W: count and downstream records
    std::size_t componentLength = 0;  // K: count and component image information records
    std::uint8_t deviceCount = 0;
    std::uint8_t downstreamDeviceIDRecordCount = 0;
    std::uint16_t componentImageCount = 0;
    std::size_t checksumOffset() const noexcept
    {
        return infoLength + deviceLength + downstreamLength + componentLength;
    }
    std::size_t headerLength() const noexcept { return checksumOffset() + kChecksumSize; }
};

// The areas of a package, when every one of them and the checksum lie inside the buffer.
std::optional<PackageLayout> measurePackage(Bytes package) noexcept;

// Whether some device identification record names this controller. Ids matched in one record count
// for the next unless that one names only other values for them.
bool packageNamesController(Bytes package, const PackageLayout &layout, const PciIds &ctrl, const char *site) noexcept;

// Logs the lengths that the checksum's place was computed from.
void logComputedLengths(const PackageLayout &layout, const char *site) noexcept;
// Logs the records of the device, downstream and component areas, as a check that walks them does.
void logPackageRecords(Bytes package, const PackageLayout &layout, const char *site) noexcept;

// One component image information record, as far as the library reads it.
struct PackageComponent {
    std::uint32_t locationOffset;
    std::uint32_t size;
    Bytes record; // the whole record, version string included
};
// Logs every field of the record.
void logComponentRecord(const PackageComponent &component, const char *site) noexcept;
// Logs every component record and the area's length.
void logComponentArea(Bytes package, const PackageLayout &layout, const char *site) noexcept;
class PackageComponents
{
public:
    PackageComponents(Bytes package, const PackageLayout &layout) noexcept;
    // The next record; nothing after the last.
    std::optional<PackageComponent> next() noexcept;

private:
    Bytes package_;
    std::size_t offset_;
    std::uint16_t left_;
};

// Accepts the stored checksum when it is the common CRC-32 of the first `covered` bytes or the
// older form (seed 1, no final inversion).
bool checksumMatches(Bytes package, std::size_t covered, std::uint32_t stored, const char *site) noexcept;

} // namespace vh8::images
