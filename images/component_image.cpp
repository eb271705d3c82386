// Readers of the component image format. Every one stays inside the span it is given.
#include "images/component_image.h"

#include <cstdio>
#include <cstring>

#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace vh8::images
{

const std::array<std::uint32_t, 10> gComponentImage = {
    0, kSigApp, kSigFmc, kSigBsp, kSigBios, kSigHiim, kSigHiia, kSigManifest, kSigOem, 0,
};

namespace
{

constexpr std::uint32_t kKnownSignatures[] = {
    kSigApp,      kSigFmc, kSigBsp,  kSigBios, kSigHiim, kSigHiia,
    kSigManifest, kSigOem, kSigPblp, kSigCpld, kSigGas,  kSigSpd,
};

struct NamedSignature {
    std::uint32_t signature1;
    const char *name;
};

constexpr NamedSignature kNames[] = {
    {kSigApp, "APP"},   {kSigFmc, "FMC"},   {kSigBsp, "BSP"}, {kSigBios, "BIOS"},
    {kSigHiim, "HIIM"}, {kSigHiia, "HIIA"}, {kSigOem, "OEM"}, {kSigPblp, "PBLP"},
};

constexpr std::size_t kCrcFieldOffset = 0x38;
constexpr std::size_t kAfterCrcField = 0x3C;

// Entry layouts: the signature, the version and the string offset sit alike in both kinds.
constexpr std::size_t kMpiReferencesOffset = 0x90;
constexpr std::size_t kMpiReferenceSize = 32;
constexpr std::size_t kSbDigestsOffset = 8;
constexpr std::size_t kSbDigestSize = 92;

// The head of the element a secure-boot manifest points at; its digest entries follow from kSbDigestsOffset.
struct MPI3_SB_MANIFEST_ELEMENT {
    std::uint8_t ManifestElementForm;
    std::uint8_t reserved01[3];
    std::uint8_t NumCIDigests;
};
VH8_ASSERT_SIZE(MPI3_SB_MANIFEST_ELEMENT, 5);
VH8_ASSERT_OFFSET(MPI3_SB_MANIFEST_ELEMENT, NumCIDigests, 4, num_ci_digests);
constexpr std::size_t kEntryVersionOffset = 0x10;
constexpr std::size_t kEntryStringOffset = 0x18;
constexpr std::size_t kEntryReadSize = kEntryStringOffset + sizeof(std::uint32_t);

} // namespace

bool isKnownSignature(std::uint32_t signature1) noexcept
{
    for (const std::uint32_t known : kKnownSignatures) {
        if (known == signature1) {
            return true;
        }
    }
    return false;
}

const char *componentName(std::uint32_t signature1) noexcept
{
    for (const NamedSignature &named : kNames) {
        if (named.signature1 == signature1) {
            return named.name;
        }
    }
    return nullptr;
}

void formatVersion(const ComponentVersion &version, char (&out)[64]) noexcept
{
    const auto &b = version.bytes;
    (void)std::snprintf(out, sizeof out, "%d.%d.%d.%d.%d.%d", b[7], b[6], b[5], b[4], b[2] | b[3] << 8,
                        b[0] | b[1] << 8);
}

std::uint32_t imageCrc(Bytes component) noexcept
{
    if (component.size() < kAfterCrcField) {
        return 0;
    }
    const std::uint32_t head = crc32Update(0, component.first(kCrcFieldOffset));
    return crc32Update(head, component.subspan(kAfterCrcField));
}

std::optional<Bytes> StreamCursor::component(const MPI3_CI_IMAGE_HEADER &header) const noexcept
{
    if (header.FlashSize < kMinFlashSize || header.FlashSize > remaining()) {
        return std::nullopt;
    }
    return stream_.subspan(offset_, header.FlashSize);
}

std::size_t copyText(Bytes region, std::size_t offset, char *out, std::size_t room) noexcept
{
    if (room == 0) {
        return 0;
    }
    std::size_t n = 0;
    if (offset < region.size()) {
        const Bytes text = region.subspan(offset);
        const std::size_t limit = std::min(text.size(), room - 1);
        while (n < limit && text[n] != 0) {
            out[n] = static_cast<char>(text[n]);
            ++n;
        }
    }
    std::memset(out + n, 0, room - n);
    return n;
}

std::optional<MPI3_CI_MANIFEST_MPI> loadManifest(Bytes component, const MPI3_CI_IMAGE_HEADER &header,
                                                 std::size_t needed) noexcept
{
    const std::size_t offset = payloadOffset(header);
    if (!fits(component.size(), offset, needed)) {
        return std::nullopt;
    }
    return loadZeroExtended<MPI3_CI_MANIFEST_MPI>(component.subspan(offset, needed));
}

std::uint32_t locateEntries(Bytes component, const MPI3_CI_IMAGE_HEADER &header, const MPI3_CI_MANIFEST_MPI &manifest,
                            ManifestEntries &out, const char *site) noexcept
{
    out = {};
    if (manifest.ManifestType == static_cast<std::uint8_t>(ManifestKind::Mpi)) {
        DEBUG_LOG(kLogDetail, "%s: MPI Manifest", site);
        out.kind = ManifestKind::Mpi;
        out.first = static_cast<std::size_t>(payloadOffset(header)) + kMpiReferencesOffset;
        out.stride = kMpiReferenceSize;
        out.count = manifest.numImageReferences;
    } else if (manifest.ManifestType == static_cast<std::uint8_t>(ManifestKind::SecureBoot)) {
        DEBUG_LOG(kLogDetail, "%s: SB MPI Manifest", site);
        const std::size_t element = manifest.SBManifestElementOffset;
        const auto head = load<MPI3_SB_MANIFEST_ELEMENT>(component, element);
        if (!head) {
            return QX8_ERR_INVALID_PARAMETER;
        }
        DEBUG_LOG(kLogDetail, "%s: pMPI3SBManfElement->ManifestElementForm=0x%x", site, head->ManifestElementForm);
        if (head->ManifestElementForm != kSbElementForm) {
            DEBUG_LOG(kLogError, "%s: INCORRECT pMPI3SBManfElement->ManifestElementForm=0x%x", site,
                      head->ManifestElementForm);
            return QX8_ERR_INVALID_MANIFEST_ELEMENT;
        }
        out.kind = ManifestKind::SecureBoot;
        out.first = element + kSbDigestsOffset;
        out.stride = kSbDigestSize;
        out.count = head->NumCIDigests;
    } else {
        DEBUG_LOG(kLogError, "%s: UNSUPPORTED ManifestType=%d", site, manifest.ManifestType);
        return QX8_ERR_UNSUPPORTED_MANIFEST_TYPE;
    }
    // Every entry must lie inside before any record is built, so a short file reports no partial list.
    if (out.count != 0 && !manifestEntry(component, out, out.count - 1)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    return 0;
}

std::optional<ManifestEntry> manifestEntry(Bytes component, const ManifestEntries &entries,
                                           std::uint32_t index) noexcept
{
    if (index >= entries.count || entries.first > component.size()) {
        return std::nullopt;
    }
    const Bytes list = component.subspan(entries.first);
    const std::size_t offset = static_cast<std::size_t>(index) * entries.stride;
    if (!fits(list.size(), offset, kEntryReadSize)) {
        return std::nullopt;
    }
    ManifestEntry entry{};
    entry.signature1 = *load<std::uint32_t>(list, offset);
    entry.version = *load<ComponentVersion>(list, offset + kEntryVersionOffset);
    entry.versionStringOffset = *load<std::uint32_t>(list, offset + kEntryStringOffset);
    return entry;
}

} // namespace vh8::images
