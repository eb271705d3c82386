// The component image as a file format: its header, the known signatures, the walk over a stream
// of components, the image CRC and the manifest. Nothing here does input or output: every reader
// takes a span and stays inside it, so any bytes at all give an answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "vornhold8/layout.h"

namespace vh8::images
{

constexpr std::uint32_t signature(const char (&text)[5]) noexcept
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24;
}

inline constexpr std::uint32_t kSigApp = signature("APP ");
inline constexpr std::uint32_t kSigFmc = signature("FMC ");
inline constexpr std::uint32_t kSigBsp = signature("BSP ");
inline constexpr std::uint32_t kSigBios = signature("BIOS");
inline constexpr std::uint32_t kSigHiim = signature("HIIM");
inline constexpr std::uint32_t kSigHiia = signature("HIIA");
inline constexpr std::uint32_t kSigManifest = signature("MANF");
inline constexpr std::uint32_t kSigOem = signature("OEM ");
inline constexpr std::uint32_t kSigPblp = signature("PBLP");
inline constexpr std::uint32_t kSigCpld = signature("CPLD");
inline constexpr std::uint32_t kSigGas = signature("GAS ");
inline constexpr std::uint32_t kSigSpd = signature("SPD ");

// Signature0 of a bare stream's first header: how a file without a package header is told apart.
inline constexpr std::uint32_t kBareStreamSignature0 = 0xEB00003E;

// Component types index the table the controller is asked by; 1 to 8 are valid.
inline constexpr std::uint8_t kTypeApp = 1;
inline constexpr std::uint8_t kTypeFmc = 2;
inline constexpr std::uint8_t kTypeBsp = 3;
inline constexpr std::uint8_t kTypeBios = 4;
inline constexpr std::uint8_t kTypeHiim = 5;
inline constexpr std::uint8_t kTypeHiia = 6;
inline constexpr std::uint8_t kTypeManifest = 7;
inline constexpr std::uint8_t kTypeOem = 8;
inline constexpr std::uint8_t kLastComponentType = 8;
extern const std::array<std::uint32_t, 10> gComponentImage;

bool isKnownSignature(std::uint32_t signature1) noexcept;
// The name reported for the eight named signatures ("APP", "FMC", ... "PBLP"), else nothing.
const char *componentName(std::uint32_t signature1) noexcept;

// The 8-byte version: u16 at 0, u16 at 2, then four bytes up to the major at 7.
struct ComponentVersion {
    std::uint8_t bytes[8];
    std::uint8_t major() const noexcept { return bytes[7]; }
    std::uint8_t minor() const noexcept { return bytes[6]; }
};
VH8_ASSERT_SIZE(ComponentVersion, 8);

struct MPI3_CI_IMAGE_HEADER {
    std::uint32_t Signature0;
    std::uint32_t reserved04;
    std::uint32_t DataSize;
    std::uint32_t StartOffset;
    std::uint32_t Signature1;
    std::uint32_t FlashOffset;
    std::uint32_t FlashSize;
    std::uint32_t VersionStringOffset;
    std::uint32_t BuildDateStringOffset;
    std::uint32_t BuildTimeStringOffset;
    std::uint32_t EnvironmentBlockOffset;
    std::uint8_t reserved2C[12];
    std::uint32_t Crc;
    std::uint32_t Flags;
    std::uint8_t reserved40[20];
    ComponentVersion version;
    std::uint8_t reserved5C[32];
    std::uint32_t NextImageHeaderOffset;
    std::uint32_t SecurityVersion;
    std::uint8_t reserved84[124];
};
VH8_ASSERT_SIZE(MPI3_CI_IMAGE_HEADER, 256);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, Signature1, 0x10, signature1);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, FlashSize, 0x18, flash_size);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, EnvironmentBlockOffset, 0x28, environment);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, Crc, 0x38, crc);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, Flags, 0x3C, flags);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, version, 0x54, version);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, NextImageHeaderOffset, 0x7C, next_header);
VH8_ASSERT_OFFSET(MPI3_CI_IMAGE_HEADER, SecurityVersion, 0x80, security_version);

inline constexpr std::size_t kHeaderSize = sizeof(MPI3_CI_IMAGE_HEADER);
// The CRC leaves its own field out, so a component is never shorter than the bytes up to it.
inline constexpr std::uint32_t kMinFlashSize = 60;
inline constexpr std::uint32_t kFlagSignedNvdata = 0x08;
inline constexpr std::uint32_t kFlagsReportedMask = 0x07;
inline constexpr unsigned kKeyBasisShift = 4;
inline constexpr std::uint32_t kKeyBasisMask = 0x3;
// The lowest firmware that may be installed without a controller to ask: 8.18.
inline constexpr std::uint8_t kFloorMajor = 8;
inline constexpr std::uint8_t kFloorMinor = 18;

inline bool belowVersionFloor(const ComponentVersion &version) noexcept
{
    return version.major() == kFloorMajor && version.minor() < kFloorMinor;
}

// "%d.%d.%d.%d.%d.%d" of the version, the major first.
void formatVersion(const ComponentVersion &version, char (&out)[64]) noexcept;

// CRC of one component: the 56 bytes before the CRC field, then everything after it.
std::uint32_t imageCrc(Bytes component) noexcept;
std::uint32_t crc32Update(std::uint32_t crc, Bytes data) noexcept;

// The one walk over a stream of components. Each check reads the header at the cursor, tests it in
// its own order, and steps on only over a component that `component` has accepted.
class StreamCursor
{
public:
    explicit StreamCursor(Bytes stream) noexcept : stream_{stream} {}
    bool atEnd() const noexcept { return offset_ == stream_.size(); }
    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return stream_.size() - offset_; }
    // The header at the cursor; nothing when fewer than 256 bytes remain.
    std::optional<MPI3_CI_IMAGE_HEADER> header() const noexcept { return load<MPI3_CI_IMAGE_HEADER>(stream_, offset_); }
    // The component's bytes when its FlashSize is at least 60 and within what remains.
    std::optional<Bytes> component(const MPI3_CI_IMAGE_HEADER &header) const noexcept;
    // The bytes from the cursor to the end of the stream.
    Bytes rest() const noexcept { return stream_.subspan(offset_); }
    void advance(Bytes component) noexcept { offset_ += component.size(); }

private:
    Bytes stream_;
    std::size_t offset_ = 0;
};

// A NUL-terminated text at `offset` of `region`, cut at the end of the region and at `room` - 1
// characters; an offset outside gives an empty text. Returns the characters written.
std::size_t copyText(Bytes region, std::size_t offset, char *out, std::size_t room) noexcept;
template <std::size_t N> std::size_t copyText(Bytes region, std::size_t offset, char (&out)[N]) noexcept
{
    return copyText(region, offset, out, N);
}

// The fixed part of a manifest, as far as the library reads it.
struct MPI3_CI_MANIFEST_MPI {
    std::uint8_t ManifestType;
    std::uint8_t reserved01[15];
    std::uint8_t numImageReferences;
    std::uint8_t reserved11[15];
    std::uint16_t VendorID;
    std::uint16_t DeviceID;
    std::uint16_t SubsystemVendorID;
    std::uint16_t SubsystemID;
    std::uint8_t reserved28[8];
    std::uint32_t SecurityVersion;
    std::uint8_t reserved34[4];
    ComponentVersion packageVersion;
    std::uint32_t PackageVersionStringOffset;
    std::uint8_t reserved44[8];
    std::uint32_t SBManifestElementOffset;
};
VH8_ASSERT_SIZE(MPI3_CI_MANIFEST_MPI, 0x50);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, numImageReferences, 0x10, references);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, VendorID, 0x20, vendor);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, SubsystemID, 0x26, subsystem);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, SecurityVersion, 0x30, security_version);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, packageVersion, 0x38, package_version);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, PackageVersionStringOffset, 0x40, package_string);
VH8_ASSERT_OFFSET(MPI3_CI_MANIFEST_MPI, SBManifestElementOffset, 0x4C, element);

// How much of the manifest each reader needs: the PCI ids, the package fields, all of it.
inline constexpr std::size_t kManifestIdsEnd = 0x28;
inline constexpr std::size_t kManifestPackageEnd = 0x44;
inline constexpr std::size_t kManifestHeadEnd = sizeof(MPI3_CI_MANIFEST_MPI);
inline constexpr std::uint32_t kDefaultPayloadOffset = 0x100;

// Where the payload of a component starts, counted from its header.
inline std::uint32_t payloadOffset(const MPI3_CI_IMAGE_HEADER &header) noexcept
{
    return header.StartOffset != 0 ? header.StartOffset : kDefaultPayloadOffset;
}

// The manifest of a "MANF" component whose bytes (from its header on) are `component`, when its
// first `needed` bytes lie inside them; the fields beyond `needed` read as zero.
std::optional<MPI3_CI_MANIFEST_MPI> loadManifest(Bytes component, const MPI3_CI_IMAGE_HEADER &header,
                                                 std::size_t needed) noexcept;

// One component that a manifest lists. String offsets count from the "MANF" header.
struct ManifestEntry {
    std::uint32_t signature1;
    ComponentVersion version;
    std::uint32_t versionStringOffset;
};

enum class ManifestKind : std::uint8_t { Mpi = 0, SecureBoot = 1 };

// The list of entries of a manifest: the image references of an MPI manifest or the digests of a
// secure-boot one, all inside `component`.
struct ManifestEntries {
    ManifestKind kind = ManifestKind::Mpi;
    std::size_t first = 0;  // offset of entry 0 in the component
    std::size_t stride = 0; // bytes from one entry to the next
    std::uint32_t count = 0;
};

inline constexpr std::uint8_t kSbElementForm = 1;

// Reads the entries' place; the status is 0, QX8_ERR_UNSUPPORTED_MANIFEST_TYPE,
// QX8_ERR_INVALID_MANIFEST_ELEMENT, or QX8_ERR_INVALID_PARAMETER for anything outside `component`.
[[nodiscard]] std::uint32_t locateEntries(Bytes component, const MPI3_CI_IMAGE_HEADER &header,
                                          const MPI3_CI_MANIFEST_MPI &manifest, ManifestEntries &out,
                                          const char *site) noexcept;
std::optional<ManifestEntry> manifestEntry(Bytes component, const ManifestEntries &entries,
                                           std::uint32_t index) noexcept;

} // namespace vh8::images
