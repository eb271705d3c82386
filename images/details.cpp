// Command 267: describes the components of an image file, from its manifest when it has one,
// without asking any controller.
#include <cstddef>
#include <cstring>

#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "images/checks.h"
#include "images/commands.h"
#include "images/component_image.h"
#include "images/package.h"
#include "images/records.h"
#include "vornhold8/images.h"
#include "vornhold8/status.h"

namespace
{

using namespace vh8::images;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;
using vh8::PacketBuffers;

constexpr const char *site = "readComponentImageDetails";
constexpr std::uint32_t kListBufferMin = 256;

struct BufferRule {
    std::uint32_t index;
    std::uint32_t flags;
    const char *missing;
    const char *badFlags;
};

constexpr BufferRule kBufferRules[] = {
    {0, QX8_DATA_FLAG_IN, "%s: Invalid databuf[0], plcp->cmdRsp.QXStatus=0x%x",
     "%s: Invalid databuf[0] flag , plcp->cmdRsp.QXStatus=0x%x"},
    {1, QX8_DATA_FLAG_OUT, "%s: Invalid databuf[1], plcp->cmdRsp.QXStatus=0x%x",
     "%s: Invalid databuf[1] flag , plcp->cmdRsp.QXStatus=0x%x"},
    {2, QX8_DATA_FLAG_OUT, "%s: Invalid databuf[2], plcp->cmdRsp.QXStatus=0x%x",
     "%s: Invalid databuf[2] flag , plcp->cmdRsp.QXStatus=0x%x"},
};

std::uint32_t checkBuffers(const PacketBuffers &buffers)
{
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d, plcp->cmdRsp.QXStatus=0x%x", site, 0,
                  QX8_ERR_INVALID_NUM_DATA_BUFS);
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    for (const BufferRule &rule : kBufferRules) {
        if (!buffers.has(rule.index)) {
            break;
        }
        if (!buffers.present(rule.index)) {
            DEBUG_LOG(kLogError, rule.missing, site, QX8_ERR_INVALID_DATA_BUFFER);
            return QX8_ERR_INVALID_DATA_BUFFER;
        }
        if (buffers.flags(rule.index) != rule.flags) {
            DEBUG_LOG(kLogError, rule.badFlags, site, QX8_ERR_INVALID_DATA_FLAG);
            return QX8_ERR_INVALID_DATA_FLAG;
        }
        if (rule.index == 1 && buffers.length(1) < kListBufferMin) {
            DEBUG_LOG(kLogError, "%s: Insufficent memory passed plcp->databuf[1].length=%d", site,
                      static_cast<int>(buffers.length(1)));
            return QX8_ERR_INVALID_PARAMETER;
        }
    }
    return 0;
}

// The offset of the stream inside the file: behind the package header, or 0 for a bare stream.
std::uint32_t streamStart(Bytes file, std::size_t &start)
{
    const bool package = isPackage(file);
    if (package) {
        DEBUG_LOG(kLogDetail, "%s: PLDM header match with spec version 1.1.0", site);
    } else if (file.size() < kPackageInfoFixed || *vh8::load<std::uint32_t>(file) != kBareStreamSignature0) {
        DEBUG_LOG(kLogError, "%s: Application didn't send right FW Image either PLDM or regular Image", site);
        return QX8_ERR_INVALID_IMAGE_SIZE;
    }
    std::uint32_t stored = 0;
    (void)SkipPLDMheader(file.data(), static_cast<std::uint32_t>(file.size()), &stored);
    start = stored;
    if (!package) {
        return 0;
    }
    const auto layout = measurePackage(file);
    if (start < kChecksumSize || start > file.size() || !layout) {
        DEBUG_LOG(kLogError, "%s: PLDM package header passes the end of the image", site);
        return QX8_ERR_INVALID_IMAGE_SIZE;
    }
    logPackageRecords(file, *layout, site);
    DEBUG_LOG(kLogDetail, "PackageHeaderChecksum");
    logComputedLengths(*layout, site);
    const std::uint32_t checksum = *vh8::load<std::uint32_t>(file, layout->checksumOffset()); // measured
    if (!checksumMatches(file, start - kChecksumSize, checksum, site)) {
        DEBUG_LOG(kLogError, "%s: CRC checkSum validation failed pPldmPkgCRC->pkgHeaderChecksum=0x%x\n", site,
                  checksum);
        return QX8_ERR_PLDM_HDR_CHECKSUM;
    }
    return 0;
}

// Walks the stream up to its manifest, testing the size and CRC of every component before it.
std::uint32_t findManifest(Bytes stream, std::optional<std::size_t> &manifestAt)
{
    StreamCursor cursor{stream};
    while (!cursor.atEnd()) {
        const auto header = cursor.header();
        if (!header) {
            logShortHeader(cursor.remaining(), site);
            return QX8_ERR_INVALID_IMAGE_SIZE;
        }
        if (header->Signature1 == kSigManifest) {
            manifestAt = cursor.offset();
            return 0;
        }
        const auto walked = walkComponent(cursor, *header, site);
        if (!walked) {
            return QX8_ERR_INVALID_IMAGE_SIZE;
        }
        if (!walked->crcMatches) {
            DEBUG_LOG(kLogError, "%s: Image CRC validation failed\n", site);
            return QX8_ERR_IMAGE_CRC;
        }
        cursor.advance(walked->bytes);
    }
    return 0;
}

void finishStatuses(PacketBuffers &buffers)
{
    buffers.publishCount();
    buffers.clearFrom(3);
}

// databuf[2] of a file without a manifest: no package, no elements. Only the head's own fields
// change, and nothing past the buffer's length.
void writeEmptyDetails(MutableBytes out)
{
    QX8_COMP_IMAGE_MANF_DETAILS details{};
    (void)vh8::copyBounded(vh8::mutableBytesOf(details), out);
    details.valid = 0;
    std::memset(details.packageVersionString, 0, sizeof details.packageVersionString);
    details.arrayHeader.info.type = QX8_HEADER_TYPE_ARRAY;
    details.arrayHeader.info.status = QX8_STATUS_NOT_USED;
    details.arrayHeader.availableNumberOfElements = 0;
    details.arrayHeader.numberOfArrayElements = 0;
    (void)vh8::copyBounded(out, vh8::bytesOf(details));
}

std::uint32_t describeFirstComponent(PacketBuffers &buffers, Bytes stream)
{
    DEBUG_LOG(kLogDetail, "%s: Apps sent individual component image. Filling buffer 1 started", site);
    const auto header = *vh8::load<MPI3_CI_IMAGE_HEADER>(stream); // the walk read it
    struct {
        QX8_ARRAY_HEADER arrayHeader;
        QX8_FLASH_COMP_INFO element;
    } record{};
    static_assert(sizeof record == kListBufferMin);
    setComponentName(record.element, header.Signature1);
    setVersion(record.element.componentVersion, header.version);
    record.element.SecurityVersion = header.SecurityVersion;
    (void)copyText(stream, header.VersionStringOffset, record.element.versionString);
    const std::uint16_t named = componentName(header.Signature1) != nullptr ? 1 : 0;
    record.arrayHeader = completeArray(named, arrayRoom(buffers.length(1), kListHead));
    if (buffers.has(1)) {
        (void)vh8::copyBounded(buffers.bytes(1), vh8::bytesOf(record));
        buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    } else {
        buffers.setStatus(1, QX8_STATUS_NOT_USED, 0);
    }
    if (buffers.has(2)) {
        writeEmptyDetails(buffers.bytes(2));
    }
    buffers.setStatus(2, QX8_STATUS_NOT_USED, 0);
    finishStatuses(buffers);
    DEBUG_LOG(kLogDetail, "%s: Apps sent individual component image. Filling buffer 1 completed", site);
    return 0;
}

// The list and the details of a manifest, built whole before they are copied out.
struct ManifestRecords {
    vh8::Buffer list;
    vh8::Buffer details;
};

// An entry or its string outside the file, named by the kind of entry the manifest holds.
void logMissingEntry(std::uint8_t manifestType)
{
    if (manifestType == static_cast<std::uint8_t>(ManifestKind::SecureBoot)) {
        DEBUG_LOG(kLogError, "%s: pMPI3SBManfCompImageDigest is NULL", site);
    } else {
        DEBUG_LOG(kLogError, "%s: pMPI3CIManfCompImageRef is NULL", site);
    }
}

bool stringsInside(Bytes manf, const MPI3_CI_MANIFEST_MPI &manifest, const ManifestEntries &entries)
{
    if (manifest.PackageVersionStringOffset >= manf.size()) {
        return false;
    }
    for (std::uint32_t i = 0; i < entries.count; ++i) {
        if (manifestEntry(manf, entries, i)->versionStringOffset >= manf.size()) {
            return false;
        }
    }
    return true;
}

std::uint32_t buildManifestRecords(const PacketBuffers &buffers, Bytes manf, ManifestRecords &out)
{
    const auto header = *vh8::load<MPI3_CI_IMAGE_HEADER>(manf); // the walk read it
    DEBUG_LOG(kLogDetail,
              "%s: Apps sent an FW package image. Filling buffer1 and buffer2 starts here using Manifest CI", site);
    DEBUG_LOG(kLogDetail, "%s: StartOffset=0x%x Signature1=0x%x", site, header.StartOffset, header.Signature1);
    const auto manifest = loadManifest(manf, header, kManifestHeadEnd);
    if (!manifest) {
        DEBUG_LOG(kLogError, "%s: pMPI3CIManfCompImageRef is NULL", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    DEBUG_LOG(kLogDetail, "%s: ManifestType=%d", site, manifest->ManifestType);
    ManifestEntries entries;
    const std::uint32_t located = locateEntries(manf, header, *manifest, entries, site);
    if (located != 0 || !stringsInside(manf, *manifest, entries)) {
        if (located == 0 || located == QX8_ERR_INVALID_PARAMETER) {
            logMissingEntry(manifest->ManifestType);
        }
        return located != 0 ? located : QX8_ERR_INVALID_PARAMETER;
    }
    const std::size_t n = entries.count;
    out.list = vh8::Buffer::allocate(kListHead + kCompInfoSize * n);
    if (!out.list) {
        DEBUG_LOG(kLogError, "%s: [pQx8TempFlashCompInfoList] Calloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    out.details = vh8::Buffer::allocate(kDetailsHead + kCompInfoSize * n);
    if (!out.details) {
        out.list = vh8::Buffer{};
        DEBUG_LOG(kLogError, "%s: [pQx8TempqxCompImageManfDetails] Calloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_COMP_IMAGE_MANF_DETAILS head{};
    head.valid = 1;
    setVersion(head.packageVersion, manifest->packageVersion);
    (void)copyText(manf, manifest->PackageVersionStringOffset, head.packageVersionString);
    DEBUG_LOG(kLogDetail, "%s: manfHeaderSize=%d", site, 140);
    DEBUG_LOG(kLogDetail, "%s: SecurityVersion=0x%x", site, manifest->SecurityVersion);
    const auto count = static_cast<std::uint16_t>(n);
    head.arrayHeader = completeArray(count, arrayRoom(buffers.length(2), kDetailsHead));
    (void)vh8::store(out.details.span(), head);
    (void)vh8::store(out.list.span(), completeArray(count, arrayRoom(buffers.length(1), kListHead)));
    for (std::uint32_t i = 0; i < entries.count; ++i) {
        const ManifestEntry entry = *manifestEntry(manf, entries, i);
        DEBUG_LOG(kLogDetail, "%s: signature1=0x%x ", site, entry.signature1);
        QX8_FLASH_COMP_INFO info{};
        setComponentName(info, entry.signature1);
        (void)copyText(manf, entry.versionStringOffset, info.versionString);
        setVersion(info.componentVersion, entry.version);
        info.SecurityVersion = manifest->SecurityVersion;
        (void)vh8::store(out.list.span(), info, kListHead + kCompInfoSize * i);
        (void)vh8::store(out.details.span(), info, kDetailsHead + kCompInfoSize * i);
    }
    return 0;
}

std::uint32_t describeManifest(PacketBuffers &buffers, Bytes manf)
{
    ManifestRecords records;
    const std::uint32_t status = buildManifestRecords(buffers, manf, records);
    if (buffers.has(1)) {
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[1].length=%d, totalSize1=%d", site,
                  static_cast<int>(buffers.length(1)), static_cast<int>(records.list.size()));
        const std::size_t copied = vh8::copyBounded(buffers.bytes(1), records.list.span());
        buffers.setStatus(1, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
    } else {
        buffers.setStatus(1, QX8_STATUS_NOT_USED, 0);
    }
    if (buffers.has(2)) {
        DEBUG_LOG(kLogDetail, "%s: plcp->databuf[1].length=%d, totalSize2=%d", site,
                  static_cast<int>(buffers.length(1)), static_cast<int>(records.details.size()));
        const std::size_t copied = vh8::copyBounded(buffers.bytes(2), records.details.span());
        buffers.setStatus(2, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
    } else {
        buffers.setStatus(2, QX8_STATUS_NOT_USED, 0);
    }
    DEBUG_LOG(kLogDetail, "%s: Apps sent and FW package image. Filling buffer1 and buffer2 completed", site);
    finishStatuses(buffers);
    return status;
}

std::uint32_t describeFile(PacketBuffers &buffers, Bytes file)
{
    std::size_t start = 0;
    std::uint32_t status = streamStart(file, start);
    if (status != 0) {
        return status;
    }
    const Bytes stream = file.subspan(start);
    if (stream.size() < kHeaderSize) {
        logShortHeader(stream.size(), site);
        return QX8_ERR_INVALID_IMAGE_SIZE;
    }
    std::optional<std::size_t> manifestAt;
    status = findManifest(stream, manifestAt);
    if (status != 0) {
        return status;
    }
    if (!manifestAt) {
        return describeFirstComponent(buffers, stream);
    }
    return describeManifest(buffers, stream.subspan(*manifestAt));
}

} // namespace

extern "C" uint32_t readComponentImageDetails(QX8_LIB_CMD_PARAM *plcp)
{
    const vh8::TraceScope trace{site};
    std::memset(&plcp->cmdRsp, 0, offsetof(QX8_CMD_RSP, dataBufStatus));
    PacketBuffers buffers{*plcp};
    std::uint32_t status = checkBuffers(buffers);
    if (status != 0) {
        return vh8::answer(*plcp, status);
    }
    const Bytes given = buffers.bytes(0);
    vh8::Buffer file = vh8::Buffer::allocate(given.size());
    if (!file) {
        DEBUG_LOG(kLogError, "%s: [pImage] memory allocation failed", site);
        return vh8::answer(*plcp, QX8_ERR_MEM_ALLOC_FAILED);
    }
    (void)vh8::copyBounded(file.span(), given);
    status = describeFile(buffers, file.span());
    return vh8::answer(*plcp, status);
}
