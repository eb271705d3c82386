// The checks of a component image stream: sizes, known signatures, CRC, the manifest's PCI ids, the
// firmware floor, the PSoC part number and the FMC key basis.
#include "images/checks.h"

#include <cstring>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "images/ci_requests.h"
#include "images/component_image.h"
#include "mpi3/config_pages.h"
#include "vornhold8/status.h"

namespace
{

using namespace vh8::images;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::spanOf;

constexpr std::uint16_t kRv2ImageDevice = 0xB3;
constexpr std::uint16_t kRv2Devices[] = {0xB3, 0xB4, 0xF0};
constexpr std::size_t kCrcCoveredHead = 56;

struct WalkOutcome {
    bool crcFailed = false;
    bool manifestSeen = false;
    bool pnpMatched = false;
};

bool rv2Match(std::uint16_t imageDevice, std::uint16_t ctrlDevice)
{
    if (imageDevice != kRv2ImageDevice) {
        return false;
    }
    for (const std::uint16_t device : kRv2Devices) {
        if (device == ctrlDevice) {
            return true;
        }
    }
    return false;
}

// True when the manifest names this controller.
bool manifestNamesController(const MPI3_CI_MANIFEST_MPI &manifest, const PciIds &ctrl, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: nVID =0%x pMpi3CIManifestMPIHdr->VendorID =0x%x  \n", site, ctrl.vendor,
              manifest.VendorID);
    DEBUG_LOG(kLogDetail, "%s: nDID =0%x pMpi3CIManifestMPIHdr->DeviceID =0x%x  \n", site, ctrl.device,
              manifest.DeviceID);
    DEBUG_LOG(kLogDetail, "%s: nSubVID =0%x pMpi3CIManifestMPIHdr->SubsystemVendorID =0x%x  \n", site,
              ctrl.subsystemVendor, manifest.SubsystemVendorID);
    DEBUG_LOG(kLogDetail, "%s: nSubDID =0%x pMpi3CIManifestMPIHdr->SubsystemID =0x%x  \n", site, ctrl.subsystem,
              manifest.SubsystemID);
    DEBUG_LOG(kLogDetail, "%s: nImageDeviceID =0x%x \n", site, manifest.DeviceID);
    if (manifest.VendorID == ctrl.vendor && manifest.DeviceID == ctrl.device &&
        manifest.SubsystemVendorID == ctrl.subsystemVendor && manifest.SubsystemID == ctrl.subsystem) {
        DEBUG_LOG(kLogDetail, "%s: PnP validation done\n", site);
        return true;
    }
    if (rv2Match(manifest.DeviceID, ctrl.device)) {
        DEBUG_LOG(kLogDetail, "%s: In Special Conditional check for RV2 nImageDeviceID =0x%x nDID =0x%x  \n", site,
                  manifest.DeviceID, ctrl.device);
        DEBUG_LOG(kLogDetail, "%s: PnP validation done for RV2 condition\n", site);
        return true;
    }
    return false;
}

// The walk both stream checks share. `ctrl` is null for the check without a controller, which
// applies the version floor instead of the manifest's ids.
std::uint32_t walkStream(Bytes stream, const PciIds *ctrl, WalkOutcome &out, const char *site)
{
    StreamCursor cursor{stream};
    while (!cursor.atEnd()) {
        const auto header = cursor.header();
        if (!header) {
            logShortHeader(cursor.remaining(), site);
            return QX8_ERR_INVALID_IMAGE_SIZE;
        }
        if (ctrl == nullptr && belowVersionFloor(header->version)) {
            DEBUG_LOG(kLogError, "%s: FW downgrade blocked: image version %d.%d falls below 8.18", site,
                      header->version.major(), header->version.minor());
            return QX8_ERR_FW_DOWNGRADE_BLOCKED;
        }
        if (!isKnownSignature(header->Signature1)) {
            DEBUG_LOG(kLogError, "%s: Unsupported component, pMpi3CIImageHdr->Signature1 0x%x", site,
                      header->Signature1);
            return QX8_ERR_UNSUPPORTED_COMPONENT;
        }
        const auto walked = walkComponent(cursor, *header, site);
        if (!walked) {
            return QX8_ERR_INVALID_IMAGE_SIZE;
        }
        if (!walked->crcMatches) {
            out.crcFailed = true;
            return 0;
        }
        const Bytes component = walked->bytes;
        if (ctrl != nullptr && header->Signature1 == kSigManifest) {
            out.manifestSeen = true;
            DEBUG_LOG(kLogDetail, "%s: Manifest CI found  \n", site);
            const auto manifest = loadManifest(component, *header, kManifestIdsEnd);
            if (!manifest) {
                DEBUG_LOG(kLogError,
                          "%s: Image validation failed available size[%lld] is less than required "
                          "size[%lld]\n",
                          site, static_cast<long long>(component.size()),
                          static_cast<long long>(payloadOffset(*header)) + static_cast<long long>(kManifestIdsEnd));
                return QX8_ERR_INVALID_IMAGE_SIZE;
            }
            out.pnpMatched = manifestNamesController(*manifest, *ctrl, site) || out.pnpMatched;
        }
        cursor.advance(component);
        DEBUG_LOG(kLogDetail,
                  "%s: Signature0 0x%x, Signature1 0x%x, pMpi3CIImageHdr->FlashSize 0x%x, FlashOffset 0x%x, "
                  "NextImageHeaderOffset 0x%x remainingSize 0x%x offset 0x%x\n",
                  site, header->Signature0, header->Signature1, header->FlashSize, header->FlashOffset,
                  header->NextImageHeaderOffset, static_cast<unsigned>(cursor.remaining()),
                  static_cast<unsigned>(cursor.offset()));
    }
    return 0;
}

// Logs the component at `offset` when a caller can ask for it by position, and says whether it can;
// "CPLD", "GAS " and "SPD " are stepped over.
bool logLocatable(std::uint32_t signature1, std::uint32_t offset, const char *site)
{
    switch (signature1) {
    case kSigApp:
        DEBUG_LOG(kLogDetail, "%s: Sig::FW found offset=0x%x", site, offset);
        return true;
    case kSigFmc:
        DEBUG_LOG(kLogDetail, "%s: Sig::FMC found offset=0x%x", site, offset);
        return true;
    case kSigBsp:
        DEBUG_LOG(kLogDetail, "%s: Sig::BSP found offset=0x%x", site, offset);
        return true;
    case kSigBios:
        DEBUG_LOG(kLogDetail, "%s: Sig::BIOS found offset=0x%x", site, offset);
        return true;
    case kSigHiim:
        DEBUG_LOG(kLogDetail, "%s: Sig::HIIM found offset=0x%x", site, offset);
        return true;
    case kSigHiia:
        DEBUG_LOG(kLogDetail, "%s: Sig::HIIA found offset=0x%x", site, offset);
        return true;
    case kSigManifest:
        DEBUG_LOG(kLogDetail, "%s: Sig::MANIFIST found offset=0x%x", site, offset);
        return true;
    case kSigOem:
        DEBUG_LOG(kLogDetail, "%s: Sig::OEM found offset=0x%x", site, offset);
        return true;
    case kSigPblp:
        DEBUG_LOG(kLogDetail, "%s: Sig::PBLP found offset=0x%x", site, offset);
        return true;
    default:
        return false;
    }
}

std::uint32_t keyBasis(const MPI3_CI_IMAGE_HEADER &header)
{
    return (header.Flags >> kKeyBasisShift) & kKeyBasisMask;
}

bool sameVersion(const MPI3_CI_IMAGE_HEADER &a, const MPI3_CI_IMAGE_HEADER &b)
{
    char first[64];
    char second[64];
    formatVersion(a.version, first);
    formatVersion(b.version, second);
    return std::strcmp(first, second) == 0;
}

// The key basis of the FMC the controller runs from `bootStatus`; 0 when that copy holds none.
std::uint32_t runningKeyBasis(std::uint32_t ctrlId, std::uint64_t oem, std::uint8_t bootStatus,
                              std::uint32_t &runningBasis, MPI3_CI_IMAGE_HEADER &running, const char *site)
{
    vh8::Buffer header = vh8::Buffer::allocate(kHeaderSize);
    if (!header) {
        DEBUG_LOG(kLogError, "%s: [pTempImage] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    DEBUG_LOG(kLogDetail, "%s: Signature1 0x%x, MsgFlags 0x%x SegmentSize 0x%x", site, gComponentImage[kTypeFmc],
              bootStatus, static_cast<unsigned>(kHeaderSize));
    vh8::mpi3::ReplyDescriptor reply{};
    std::uint32_t comStatus = 0;
    const std::uint32_t status =
        uploadSegment(ctrlId, gComponentImage[kTypeFmc], bootStatus, 0, header.span(), oem, reply, comStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: IOCStatus=0x%x IOCLogInfo=0x%x nRetValue=0x%x", site, reply.IOCStatus,
                  reply.IOCLogInfo, status);
        return status;
    }
    running = vh8::loadZeroExtended<MPI3_CI_IMAGE_HEADER>(header.span());
    runningBasis = 0;
    if (running.Signature1 == kSigFmc) {
        runningBasis = keyBasis(running);
        DEBUG_LOG(kLogDetail, "%s: nActiveFmcDevKeyBasis = 0x%x", site, runningBasis);
    }
    return 0;
}

// Walks to the first "PBLP" component whose base part number is `wanted`.
std::uint32_t findPblp(Bytes stream, std::uint32_t wanted, bool &matched, const char *site)
{
    StreamCursor cursor{stream};
    while (!cursor.atEnd()) {
        const auto header = cursor.header();
        const auto component = header ? cursor.component(*header) : std::nullopt;
        if (!component) {
            return 0;
        }
        if (header->Signature1 == kSigPblp) {
            const auto value = EnvGet("BASE_PART_NUMBER", *component, header->EnvironmentBlockOffset);
            if (!value) {
                DEBUG_LOG(kLogError, "%s: Base Part Number=%s", site, "(null)");
                return QX8_ERR_NO_BASE_PART_NUMBER;
            }
            DEBUG_LOG(kLogDetail, "%s: Base Part Number=%.*s", site, static_cast<int>(value->size()),
                      reinterpret_cast<const char *>(value->data()));
            // EnvGet found the value's terminator inside the component.
            if (atoi_qx8(reinterpret_cast<const char *>(value->data())) == wanted) {
                matched = true;
                return 0;
            }
        }
        cursor.advance(*component);
    }
    return 0;
}

struct MPI3_IO_UNIT_PAGE10 {
    std::uint8_t header[8];
    std::uint8_t Flags;
    std::uint8_t reserved09[11];
    char PartNumber[16];
};
VH8_ASSERT_SIZE(MPI3_IO_UNIT_PAGE10, 36);
VH8_ASSERT_OFFSET(MPI3_IO_UNIT_PAGE10, PartNumber, 0x14, part_number);
constexpr std::uint8_t kPsocPresent = 0x01;

} // namespace

namespace vh8::images
{

void logShortHeader(std::size_t remaining, const char *site) noexcept
{
    DEBUG_LOG(kLogError, "%s: Image validation failed remainingSize[%d] is less than CI header size[%lld]\n", site,
              static_cast<int>(remaining), static_cast<long long>(kHeaderSize));
}

std::optional<WalkedComponent> walkComponent(const StreamCursor &cursor, const MPI3_CI_IMAGE_HEADER &header,
                                             const char *site) noexcept
{
    const auto component = cursor.component(header);
    if (!component) {
        // Both sizes are told without the head that the CRC covers before its own field.
        DEBUG_LOG(kLogError, "%s: Image validation failed available size[%lld] is less than required size[%lld]\n",
                  site, static_cast<long long>(cursor.remaining()) - static_cast<long long>(kCrcCoveredHead),
                  static_cast<long long>(header.FlashSize) - static_cast<long long>(kCrcCoveredHead));
        return std::nullopt;
    }
    const std::uint32_t crc = imageCrc(*component);
    DEBUG_LOG(kLogDetail, "%s: Image CRC: 0x%x, Calculated CRC: 0x%x\n", site, header.Crc, crc);
    return WalkedComponent{*component, crc == header.Crc};
}

std::uint32_t checkStream(Bytes stream, const PciIds &ctrl, const char *site) noexcept
{
    WalkOutcome outcome;
    const std::uint32_t walked = walkStream(stream, &ctrl, outcome, site);
    if (walked != 0) {
        return walked;
    }
    DEBUG_LOG(kLogDetail, "%s: PnP Validation=0%x Crc Validation=0x%x Manifest=0%x \n", site,
              outcome.pnpMatched ? 1u : 0xFFu, outcome.crcFailed ? 0xFFu : 0u, outcome.manifestSeen ? 1u : 0u);
    if (outcome.manifestSeen && !outcome.pnpMatched) {
        return QX8_ERR_MANIFEST_PNP_MISMATCH;
    }
    return outcome.crcFailed ? QX8_ERR_IMAGE_CRC : 0;
}

std::uint32_t findMatchingPblp(Bytes stream, std::uint32_t wanted, bool &matched, const char *site) noexcept
{
    matched = false;
    return findPblp(stream, wanted, matched, site);
}

std::uint8_t fmcDecision(std::uint32_t runningBasis, std::uint32_t imageBasis, bool sameVersion) noexcept
{
    constexpr std::uint32_t kCdi = 0;
    constexpr std::uint32_t kDi = 1;
    if (runningBasis == kCdi && imageBasis == kCdi) {
        return sameVersion ? kFmcDownload : kFmcSkip;
    }
    if (runningBasis == kDi && imageBasis == kDi) {
        return kFmcDownload;
    }
    return kFmcRefuse;
}

std::optional<Bytes> EnvGet(const char *name, Bytes component, std::size_t offset) noexcept
{
    constexpr std::size_t kBlockLead = 4;
    if (!fits(component.size(), offset, kBlockLead)) {
        return std::nullopt;
    }
    const std::size_t nameLength = std::strlen(name);
    Bytes rest = component.subspan(offset + kBlockLead);
    while (!rest.empty() && rest[0] != 0) {
        const auto *end = static_cast<const std::uint8_t *>(std::memchr(rest.data(), 0, rest.size()));
        if (end == nullptr) {
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(end - rest.data());
        if (length > nameLength && std::memcmp(rest.data(), name, nameLength) == 0 && rest[nameLength] == '=') {
            return rest.subspan(nameLength + 1, length - nameLength - 1);
        }
        rest = rest.subspan(length + 1);
    }
    return std::nullopt;
}

std::uint32_t partNumberValue(const char *partNumber) noexcept
{
    while (*partNumber == '-') {
        ++partNumber;
    }
    char token[20] = {};
    for (std::size_t i = 0; i + 1 < sizeof token && partNumber[i] != '\0' && partNumber[i] != '-'; ++i) {
        token[i] = partNumber[i];
    }
    return atoi_qx8(token);
}

} // namespace vh8::images

extern "C" {

uint32_t atoi_qx8(const char *text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    std::uint32_t sign = 1;
    if (*text == '-' || *text == '+') {
        sign = *text == '-' ? 0xFFFFFFFFu : 1u;
        ++text;
    }
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = 10 * value + static_cast<std::uint32_t>(*text - '0');
    }
    return sign * value;
}

uint32_t validateImage(uint32_t ctrlId, const uint8_t *image, uint32_t length, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "validateImage";
    const vh8::TraceScope trace{site};
    PciIds ctrl{};
    const std::uint32_t status = readPciIds(ctrlId, oemBufferAddress, nullptr, ctrl, site);
    if (status != 0) {
        return status;
    }
    return checkStream(spanOf(image, length), ctrl, site);
}

uint32_t validateImageDuringHostBoot(const uint8_t *image, uint32_t length)
{
    static constexpr const char *site = "validateImageDuringHostBoot";
    const vh8::TraceScope trace{site};
    if (image == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    if (length == 0) {
        logShortHeader(0, site);
        return QX8_ERR_INVALID_IMAGE_SIZE;
    }
    WalkOutcome outcome;
    const std::uint32_t walked = walkStream(spanOf(image, length), nullptr, outcome, site);
    if (walked != 0) {
        return walked;
    }
    DEBUG_LOG(kLogDetail, "%s: Crc Validation=0x%x \n", site, outcome.crcFailed ? 0xFFu : 0u);
    return outcome.crcFailed ? QX8_ERR_IMAGE_CRC : 0;
}

uint32_t getCIOffsetForSignature(const uint8_t *image, uint32_t length, uint32_t signature, uint32_t *offset)
{
    static constexpr const char *site = "getCIOffsetForSignature";
    if (image == nullptr || length == 0 || offset == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    DEBUG_LOG(kLogDetail, "%s: pImageAddr=%p imageLenth=0x%x", site, static_cast<const void *>(image), length);
    StreamCursor cursor{spanOf(image, length)};
    while (!cursor.atEnd()) {
        const auto header = cursor.header();
        if (!header) {
            break;
        }
        const auto here = static_cast<std::uint32_t>(cursor.offset());
        if (logLocatable(header->Signature1, here, site)) {
            *offset = here;
            DEBUG_LOG(kLogDetail, "%s: SignatureId = 0x%x nOffset = 0x%x", site, signature, *offset);
            return 0;
        }
        const auto component = cursor.component(*header);
        if (!component) {
            break;
        }
        cursor.advance(*component);
    }
    DEBUG_LOG(kLogError, "%s: Image Signature not found", site);
    return QX8_ERR_IMAGE_SIGNATURE_NOT_FOUND;
}

uint32_t validateFmcImgForDeviceKeyBasis(uint32_t ctrlId, const uint8_t *image, uint32_t length,
                                         uint8_t *isFmcDownloadAllowed, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "validateFmcImgForDeviceKeyBasis";
    const vh8::TraceScope trace{site};
    if (image == nullptr || length == 0 || isFmcDownloadAllowed == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    BootFacts facts{};
    std::uint32_t status = readBootFacts(ctrlId, oemBufferAddress, nullptr, facts);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed status= 0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: pImageAddr = %p, nImageBuffLen= 0x%x, bootStatus= 0x%x", site,
              static_cast<const void *>(image), length, facts.bootStatus);
    std::uint32_t runningBasis = 0;
    MPI3_CI_IMAGE_HEADER running{};
    status = runningKeyBasis(ctrlId, oemBufferAddress, facts.bootStatus, runningBasis, running, site);
    if (status != 0) {
        return status;
    }
    std::uint32_t offset = 0;
    status = getCIOffsetForSignature(image, length, kSigFmc, &offset);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: [getCIOffsetForSignature] failed nRetValue 0x%x", site, status);
        return QX8_ERR_FMC_OFFSET_NOT_FOUND;
    }
    const auto header = vh8::load<MPI3_CI_IMAGE_HEADER>(spanOf(image, length), offset);
    if (!header || header->Signature1 != kSigFmc) {
        return 0;
    }
    const std::uint32_t imageBasis = keyBasis(*header);
    *isFmcDownloadAllowed = fmcDecision(runningBasis, imageBasis, sameVersion(running, *header));
    if (runningBasis == 0 && imageBasis == 0) {
        DEBUG_LOG(kLogDetail, "%s: FW using CDI, isFmcDownloadAllowed = 0x%x", site, *isFmcDownloadAllowed);
    } else if (runningBasis == 1 && imageBasis == 1) {
        DEBUG_LOG(kLogDetail, "%s: FW using DI, isFmcDownloadAllowed = 0x%x", site, *isFmcDownloadAllowed);
    } else {
        DEBUG_LOG(kLogError, "%s: Using CDI->DI or DI->CDI isFmcDownloadAllowed = 0x%x", site, *isFmcDownloadAllowed);
    }
    return 0;
}

uint32_t validatePSOCPartNumber(uint32_t ctrlId, const uint8_t *image, uint32_t length, uint8_t *isPSocPartMatching,
                                uint8_t *noPSOC, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "validatePSOCPartNumber";
    const vh8::TraceScope trace{site};
    MPI3_IO_UNIT_PAGE10 page{};
    QX8_CMD_RSP own{};
    std::uint8_t *pagePointer = reinterpret_cast<std::uint8_t *>(&page);
    const std::uint32_t read =
        getIOUnitPage10(ctrlId, &pagePointer, oemBufferAddress, pCmdRsp != nullptr ? pCmdRsp : &own);
    if (read != 0) {
        DEBUG_LOG(kLogError, "%s: getIOUnitPage10 failed 0x%x", site, read);
        return QX8_ERR_IOUNIT_PAGE10_FAILED;
    }
    if ((page.Flags & kPsocPresent) == 0) {
        DEBUG_LOG(kLogDetail, "%s: No PSOC Present 0x%x", site, page.Flags);
        *noPSOC = 1;
        return 0;
    }
    char partNumber[20] = {};
    std::memcpy(partNumber, page.PartNumber, sizeof page.PartNumber);
    // The page's 16 characters need not end in a NUL; both are shown from the terminated copy.
    DEBUG_LOG(kLogDetail, "%s: ctrlPartNumStr=%s, pIOUnitPage10->PartNumber=%s", site, partNumber, partNumber);
    bool matched = false;
    const std::uint32_t status = findMatchingPblp(spanOf(image, length), partNumberValue(partNumber), matched, site);
    if (matched) {
        *isPSocPartMatching = 1;
    }
    return status;
}

} // extern "C"
