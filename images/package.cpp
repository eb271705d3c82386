// The firmware update package header: recognition, measurement, controller matching and checksum,
// and the two checks built on them.
#include "images/package.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "core/support/debug.h"
#include "images/checks.h"
#include "images/component_image.h"
#include "vornhold8/status.h"

namespace vh8::images
{

namespace
{

constexpr std::uint8_t kPackageIdentifier[kPackageIdentifierSize] = {
    0x12, 0x44, 0xD2, 0x64, 0x8D, 0x7D, 0x47, 0x18, 0xA0, 0x30, 0xFC, 0x8A, 0x56, 0x58, 0x7D, 0x5A,
};

constexpr std::size_t kStoredSizeOffset = 17;
constexpr std::size_t kVersionStringLengthOffset = 35;
constexpr std::size_t kComponentRecordFixed = 22;
constexpr std::size_t kComponentVersionLengthOffset = 21;
constexpr std::size_t kComponentLocationOffset = 12;
constexpr std::size_t kComponentSizeOffset = 16;
constexpr std::uint32_t kNewCrcSeed = 0xFFFFFFFF;
constexpr std::uint32_t kOldCrcSeed = 1;

// A device identification record: the fixed part before the set's version string.
constexpr std::size_t kDescriptorCountOffset = 2;
constexpr std::size_t kSetVersionLengthOffset = 8;
constexpr std::size_t kDeviceRecordFixed = 15;
constexpr std::size_t kDescriptorSize = 6;

constexpr std::uint16_t kDescriptorVendor = 0x0000;
constexpr std::uint16_t kDescriptorDevice = 0x0100;
constexpr std::uint16_t kDescriptorSubsystemVendor = 0x0101;
constexpr std::uint16_t kDescriptorSubsystem = 0x0102;

// One logged field of a header record; `mask` picks a bit field out of the value.
struct RecordField {
    const char *name;
    std::size_t offset;
    std::size_t width;
    std::uint32_t mask = 0xFFFFFFFF;
};
// A version string of a record: where it starts and where its length byte lies.
struct RecordText {
    const char *name;
    std::size_t lengthOffset;
    std::size_t offset;
};

constexpr RecordField kDeviceFields[] = {
    {"recordLength", 0, 2},
    {"descriptorCount", kDescriptorCountOffset, 1},
    {"cntCompUpdateAfterFail", 3, 4, 0x1},
    {"componentImageSetVersionStringType", 7, 1},
    {"componentImageSetVersionStringLength", kSetVersionLengthOffset, 1},
    {"firmwareDevicePackageDataLength", 9, 2},
    {"applicableComponents", 11, 4},
};
constexpr RecordText kDeviceText{"componentImageSetVersionString", kSetVersionLengthOffset, kDeviceRecordFixed};

constexpr RecordField kComponentFields[] = {
    {"componentClassification", 0, 2},
    {"componentIdentifier", 2, 2},
    {"componentComparisonStamp", 4, 4},
    {"forceUpdate", 8, 2, 0x1},
    {"useCompCompareStamp", 8, 2, 0x2},
    {"requestedComponentActivationMethod", 10, 2},
    {"componentLocationOffset", kComponentLocationOffset, 4},
    {"componentSize", kComponentSizeOffset, 4},
    {"componentVersionStringType", 20, 1},
    {"componentVersionStringLength", kComponentVersionLengthOffset, 1},
};
constexpr RecordText kComponentText{"componentVersionString", kComponentVersionLengthOffset, kComponentRecordFixed};

std::optional<std::uint32_t> loadField(Bytes record, const RecordField &field)
{
    std::optional<std::uint32_t> value;
    if (field.width == 1) {
        value = load<std::uint8_t>(record, field.offset);
    } else if (field.width == 2) {
        value = load<std::uint16_t>(record, field.offset);
    } else {
        value = load<std::uint32_t>(record, field.offset);
    }
    if (!value) {
        return std::nullopt;
    }
    return (*value & field.mask) >> std::countr_zero(field.mask);
}

// Logs a record field by field, then its version string, all only as far as the record reaches.
void dumpRecord(Bytes record, std::span<const RecordField> fields, const RecordText &text, const char *site)
{
    for (const RecordField &field : fields) {
        const auto value = loadField(record, field);
        if (!value) {
            return;
        }
        DEBUG_LOG(kLogDetail, "%s: %s=0x%x", site, field.name, *value);
    }
    const auto length = load<std::uint8_t>(record, text.lengthOffset);
    if (length && text.offset <= record.size()) {
        const std::size_t shown = std::min<std::size_t>(*length, record.size() - text.offset);
        DEBUG_LOG(kLogDetail, "%s: %s=%.*s", site, text.name, static_cast<int>(shown),
                  reinterpret_cast<const char *>(record.data() + text.offset));
    }
}

// Steps over `count` records that each open with their own u16 length; false when one passes the end.
bool measureRecords(Bytes package, std::size_t start, std::size_t count, std::size_t &length)
{
    std::size_t offset = start;
    for (std::size_t i = 0; i < count; ++i) {
        const auto recordLength = load<std::uint16_t>(package, offset);
        if (!recordLength || !fits(package.size(), offset, *recordLength)) {
            return false;
        }
        offset += *recordLength;
    }
    length = offset - start;
    return true;
}

bool measureComponents(Bytes package, std::size_t start, std::size_t count, std::size_t &length)
{
    std::size_t offset = start;
    for (std::size_t i = 0; i < count; ++i) {
        const auto versionLength = load<std::uint8_t>(package, offset + kComponentVersionLengthOffset);
        if (!versionLength || !fits(package.size(), offset, kComponentRecordFixed + *versionLength)) {
            return false;
        }
        offset += kComponentRecordFixed + *versionLength;
    }
    length = offset - start;
    return true;
}

// Which ids one record names, and which of them it names with the controller's value.
struct RecordIds {
    bool named[4] = {};
    bool matched[4] = {};
};

void readDescriptor(std::uint16_t type, std::uint16_t value, bool initial, const PciIds &ctrl, RecordIds &ids)
{
    struct Row {
        std::uint16_t type;
        std::uint16_t PciIds::*field;
    };
    // The initial descriptor carries the vendor id; the additional ones the other three.
    constexpr Row kRows[] = {
        {kDescriptorVendor, &PciIds::vendor},
        {kDescriptorDevice, &PciIds::device},
        {kDescriptorSubsystemVendor, &PciIds::subsystemVendor},
        {kDescriptorSubsystem, &PciIds::subsystem},
    };
    for (std::size_t i = initial ? 0 : 1; i < (initial ? 1 : std::size(kRows)); ++i) {
        if (kRows[i].type == type) {
            ids.named[i] = true;
            ids.matched[i] = ids.matched[i] || value == ctrl.*kRows[i].field;
        }
    }
}

// Logs every descriptor of a device record that lies inside it and hands it to `visit`.
template <typename Visit> void walkDescriptors(Bytes record, const char *site, Visit visit)
{
    const auto count = load<std::uint8_t>(record, kDescriptorCountOffset);
    const auto setVersionLength = load<std::uint8_t>(record, kSetVersionLengthOffset);
    if (!count || !setVersionLength || record.size() < kDeviceRecordFixed) {
        return;
    }
    const std::size_t first = kDeviceRecordFixed + *setVersionLength;
    for (std::size_t k = 0; k < *count; ++k) {
        const std::size_t at = first + kDescriptorSize * k;
        const auto type = load<std::uint16_t>(record, at);
        const auto value = load<std::uint16_t>(record, at + 4);
        if (!type || !value) {
            break; // descriptors are read only inside their record
        }
        DEBUG_LOG(kLogDetail, "%s: descriptor %d type=0x%x length=0x%x value=0x%x", site, static_cast<int>(k), *type,
                  load<std::uint16_t>(record, at + 2).value_or(0), *value);
        visit(k, *type, *value);
    }
}

RecordIds recordIds(Bytes record, const PciIds &ctrl, const char *site)
{
    RecordIds ids;
    walkDescriptors(record, site, [&](std::size_t k, std::uint16_t type, std::uint16_t value) {
        readDescriptor(type, value, k == 0, ctrl, ids);
    });
    return ids;
}

// The device identification records, one after the other; measurePackage has walked them.
class DeviceRecords
{
public:
    DeviceRecords(Bytes package, const PackageLayout &layout) noexcept
        : package_{package}, offset_{layout.infoLength + 1}, left_{layout.deviceCount}
    {
    }
    std::optional<Bytes> next() noexcept
    {
        if (left_ == 0) {
            return std::nullopt;
        }
        --left_;
        const Bytes record = package_.subspan(offset_, *load<std::uint16_t>(package_, offset_));
        offset_ += record.size();
        return record;
    }

private:
    Bytes package_;
    std::size_t offset_;
    std::uint8_t left_;
};

void logDeviceRecord(Bytes record, std::size_t number, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: DeviceIDNum=%d", site, static_cast<int>(number));
    dumpRecord(record, kDeviceFields, kDeviceText, site);
}

} // namespace

bool isPackage(Bytes file) noexcept
{
    return file.size() >= kPackageInfoFixed &&
           std::memcmp(file.data(), kPackageIdentifier, kPackageIdentifierSize) == 0;
}

std::optional<std::uint16_t> storedHeaderSize(Bytes file) noexcept
{
    if (!isPackage(file)) {
        return std::nullopt;
    }
    return load<std::uint16_t>(file, kStoredSizeOffset);
}

std::optional<PackageLayout> measurePackage(Bytes package) noexcept
{
    if (!isPackage(package)) {
        return std::nullopt;
    }
    PackageLayout layout;
    layout.infoLength = kPackageInfoFixed - 1 + package[kVersionStringLengthOffset];
    const auto deviceCount = load<std::uint8_t>(package, layout.infoLength);
    if (!deviceCount || !measureRecords(package, layout.infoLength + 1, *deviceCount, layout.deviceLength)) {
        return std::nullopt;
    }
    layout.deviceCount = *deviceCount;
    layout.deviceLength += 1;
    const std::size_t downstream = layout.infoLength + layout.deviceLength;
    const auto downstreamDeviceIDRecordCount = load<std::uint8_t>(package, downstream);
    if (!downstreamDeviceIDRecordCount ||
        !measureRecords(package, downstream + 1, *downstreamDeviceIDRecordCount, layout.downstreamLength)) {
        return std::nullopt;
    }
    layout.downstreamDeviceIDRecordCount = *downstreamDeviceIDRecordCount;
    layout.downstreamLength += 1;
    const std::size_t components = downstream + layout.downstreamLength;
    const auto componentImageCount = load<std::uint16_t>(package, components);
    if (!componentImageCount ||
        !measureComponents(package, components + 2, *componentImageCount, layout.componentLength)) {
        return std::nullopt;
    }
    layout.componentImageCount = *componentImageCount;
    layout.componentLength += 2;
    if (!fits(package.size(), layout.checksumOffset(), kChecksumSize)) {
        return std::nullopt;
    }
    return layout;
}

bool packageNamesController(Bytes package, const PackageLayout &layout, const PciIds &ctrl, const char *site) noexcept
{
    bool flags[4] = {};
    DeviceRecords records{package, layout};
    for (std::size_t i = 0; const auto record = records.next(); ++i) {
        logDeviceRecord(*record, i, site);
        const RecordIds ids = recordIds(*record, ctrl, site);
        for (std::size_t k = 0; k < 4; ++k) {
            flags[k] = ids.named[k] ? ids.matched[k] : flags[k];
        }
        if (flags[0] && flags[1] && flags[2] && flags[3]) {
            DEBUG_LOG(kLogDetail, "%s Valid controller found VID=0x%x DID=0x%x sVID=0x%x sDID=0x%x\n", site,
                      ctrl.vendor, ctrl.device, ctrl.subsystemVendor, ctrl.subsystem);
            return true;
        }
    }
    return false;
}

namespace
{

// Logs the number and length of each device and downstream record, as the measurement steps over them.
void logMeasuredRecords(Bytes package, const PackageLayout &layout, const char *site) noexcept
{
    DeviceRecords devices{package, layout};
    for (std::size_t i = 0; const auto record = devices.next(); ++i) {
        DEBUG_LOG(kLogDetail, "%s: DeviceIDRecord=%d recordLength=0x%x", site, static_cast<int>(i),
                  static_cast<unsigned>(record->size()));
    }
    std::size_t offset = layout.infoLength + layout.deviceLength + 1;
    for (std::size_t i = 0; i < layout.downstreamDeviceIDRecordCount; ++i) {
        const std::uint16_t recordLength = *load<std::uint16_t>(package, offset); // measured
        DEBUG_LOG(kLogDetail, "%s: DownstreamDeviceIDNum=%d recordLength=0x%x", site, static_cast<int>(i),
                  static_cast<unsigned>(recordLength));
        offset += recordLength;
    }
}

// Logs the header information length and where the device and downstream areas lie.
void logAreas(const PackageLayout &layout, const char *site) noexcept
{
    const std::size_t downstream = layout.infoLength + layout.deviceLength;
    DEBUG_LOG(kLogDetail, "%s: nPldmHeaderInfoLen           = 0x%x\n", site, static_cast<unsigned>(layout.infoLength));
    DEBUG_LOG(kLogDetail, "%s: device identification area at 0x%x length=0x%x", site,
              static_cast<unsigned>(layout.infoLength), static_cast<unsigned>(layout.deviceLength));
    DEBUG_LOG(kLogDetail, "%s: downstream device area at 0x%x length=0x%x", site, static_cast<unsigned>(downstream),
              static_cast<unsigned>(layout.downstreamLength));
}

} // namespace

void logComputedLengths(const PackageLayout &layout, const char *site) noexcept
{
    DEBUG_LOG(kLogDetail, "%s: computed H=0x%x D=0x%x W=0x%x K=0x%x header length=0x%x", site,
              static_cast<unsigned>(layout.infoLength), static_cast<unsigned>(layout.deviceLength),
              static_cast<unsigned>(layout.downstreamLength), static_cast<unsigned>(layout.componentLength),
              static_cast<unsigned>(layout.headerLength()));
}

void logPackageRecords(Bytes package, const PackageLayout &layout, const char *site) noexcept
{
    logMeasuredRecords(package, layout, site);
    DeviceRecords devices{package, layout};
    for (std::size_t i = 0; const auto record = devices.next(); ++i) {
        logDeviceRecord(*record, i, site);
        walkDescriptors(*record, site, [](std::size_t, std::uint16_t, std::uint16_t) {});
    }
    logComponentArea(package, layout, site);
}

PackageComponents::PackageComponents(Bytes package, const PackageLayout &layout) noexcept
    : package_{package}, offset_{layout.infoLength + layout.deviceLength + layout.downstreamLength + 2},
      left_{layout.componentImageCount}
{
}

std::optional<PackageComponent> PackageComponents::next() noexcept
{
    if (left_ == 0) {
        return std::nullopt;
    }
    --left_;
    // measurePackage has walked these records inside the buffer.
    const std::size_t length = kComponentRecordFixed + package_[offset_ + kComponentVersionLengthOffset];
    const Bytes record = package_.subspan(offset_, length);
    PackageComponent component{*load<std::uint32_t>(record, kComponentLocationOffset),
                               *load<std::uint32_t>(record, kComponentSizeOffset), record};
    offset_ += length;
    return component;
}

void logComponentRecord(const PackageComponent &component, const char *site) noexcept
{
    dumpRecord(component.record, kComponentFields, kComponentText, site);
}

void logComponentArea(Bytes package, const PackageLayout &layout, const char *site) noexcept
{
    PackageComponents components{package, layout};
    while (const auto component = components.next()) {
        logComponentRecord(*component, site);
    }
    DEBUG_LOG(kLogDetail, "%s nCompImgAreaSz = 0x%x\n", site, static_cast<unsigned>(layout.componentLength));
}

bool checksumMatches(Bytes package, std::size_t covered, std::uint32_t stored, const char *site) noexcept
{
    const Bytes head = package.first(std::min(covered, package.size()));
    const std::uint32_t fresh = ~crc32Update(kNewCrcSeed, head);
    DEBUG_LOG(kLogDetail, "%s: Calculated New PLDM header CRC = 0x%x\n", site, fresh);
    if (fresh == stored) {
        return true;
    }
    DEBUG_LOG(kLogDetail, "%s: CRC checkSum validation failed pPldmPkgCRC->pkgHeaderChecksum=0x%x", site, stored);
    const std::uint32_t old = crc32Update(kOldCrcSeed, head);
    DEBUG_LOG(kLogDetail, "%s: Calculated Old PLDM header CRC = 0x%x\n", site, old);
    return old == stored;
}

} // namespace vh8::images

namespace
{

using namespace vh8::images;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::spanOf;

void dumpRecognised(Bytes package)
{
    DEBUG_HEX_DUMP("qx8PldmFwPkgHdr", package.data(),
                   static_cast<std::uint32_t>(std::min(package.size(), kPackageInfoFixed)));
}

// An image without a package header is what the stream check makes of it.
std::uint32_t streamChecked(std::uint32_t status, std::uint32_t *pkgHeaderLength, std::uint8_t *isImageValidated)
{
    *pkgHeaderLength = 0;
    if (status == 0) {
        *isImageValidated = 1;
    }
    return status;
}

// A package whose header passed: its length goes out, and the start of the body is shown.
std::uint32_t headerAccepted(Bytes package, const PackageLayout &layout, std::uint32_t *pkgHeaderLength,
                             const char *lengthText, const char *site)
{
    constexpr std::size_t kBodyDump = 200;
    *pkgHeaderLength = static_cast<std::uint32_t>(layout.headerLength());
    DEBUG_LOG(kLogDetail, lengthText, site, *pkgHeaderLength);
    const Bytes body = package.subspan(std::min(layout.headerLength(), package.size()));
    DEBUG_HEX_DUMP("Actual FW image buffer", body.data(), static_cast<std::uint32_t>(std::min(body.size(), kBodyDump)));
    return 0;
}

// The checksum test both checks end with; only the host-boot check ends its failure line.
std::uint32_t checkHeaderChecksum(Bytes package, const PackageLayout &layout, bool hostBoot, const char *site)
{
    DEBUG_LOG(kLogDetail, "PackageHeaderChecksum");
    logComputedLengths(layout, site);
    const std::uint32_t stored = *vh8::load<std::uint32_t>(package, layout.checksumOffset()); // measured
    if (checksumMatches(package, layout.checksumOffset(), stored, site)) {
        return 0;
    }
    if (hostBoot) {
        DEBUG_LOG(kLogError, "%s: CRC checkSum validation failed pPldmPkgCRC->pkgHeaderChecksum=0x%x\n", site, stored);
    } else {
        DEBUG_LOG(kLogError, "%s: CRC checkSum validation failed pPldmPkgCRC->pkgHeaderChecksum=0x%x", site, stored);
    }
    return QX8_ERR_PLDM_HDR_CHECKSUM;
}

// A component behind the header is looked at only when its header lies wholly in the buffer.
std::uint32_t checkComponentFloor(Bytes package, const PackageLayout &layout, const char *site)
{
    PackageComponents components{package, layout};
    while (const auto component = components.next()) {
        logComponentRecord(*component, site);
        if (component->locationOffset >= package.size() ||
            !vh8::fits(package.size(), component->locationOffset, component->size)) {
            continue;
        }
        const auto header = vh8::load<MPI3_CI_IMAGE_HEADER>(package, component->locationOffset);
        if (header && belowVersionFloor(header->version)) {
            DEBUG_LOG(kLogError, "%s: FW downgrade blocked: PLDM component image version %d.%d falls below 8.18", site,
                      header->version.major(), header->version.minor());
            return QX8_ERR_FW_DOWNGRADE_BLOCKED;
        }
    }
    return 0;
}

std::uint32_t unmeasurable(const char *site)
{
    DEBUG_LOG(kLogError, "%s: PLDM package header passes the end of the image", site);
    return QX8_ERR_INVALID_IMAGE_SIZE;
}

} // namespace

extern "C" {

uint32_t validatePLDMImage(uint32_t ctrlId, const uint8_t *package, uint32_t length, uint32_t *pkgHeaderLength,
                           uint8_t *isImageValidated, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "validatePLDMImage";
    const vh8::TraceScope trace{site};
    PciIds ctrl{};
    std::uint32_t status = readPciIds(ctrlId, oemBufferAddress, pCmdRsp, ctrl, site);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s controller's PnP VID=0x%x DID=0x%x sVID=0x%x sDID=0x%x\n", site, ctrl.vendor, ctrl.device,
              ctrl.subsystemVendor, ctrl.subsystem);
    const Bytes bytes = spanOf(package, length);
    dumpRecognised(bytes);
    if (!isPackage(bytes)) {
        return streamChecked(validateImage(ctrlId, package, length, oemBufferAddress), pkgHeaderLength,
                             isImageValidated);
    }
    DEBUG_LOG(kLogDetail, "%s: PLDM header match with spec version 1.1.0 retVal=0x%x", site, 0u);
    const auto layout = measurePackage(bytes);
    if (!layout) {
        return unmeasurable(site);
    }
    logMeasuredRecords(bytes, *layout, site);
    if (!packageNamesController(bytes, *layout, ctrl, site)) {
        DEBUG_LOG(kLogError, "%s Valid controller Not found PLDM image can't be downloaded to FW.\n", site);
        return QX8_ERR_PLDM_NO_MATCHING_DEVICE;
    }
    logComponentArea(bytes, *layout, site);
    DEBUG_LOG(kLogDetail,
              "%s nPkgHeaderLen=0x%x, sizeof(QX8_PLDM_PKG_HDR_CHECK_SUM)=0x%llx "
              "qx8PldmFwPkgHdr.pldmPkgHdrInfo.pkgHeaderSize=0x%x\n",
              site, static_cast<unsigned>(layout->headerLength()), static_cast<unsigned long long>(kChecksumSize),
              static_cast<unsigned>(storedHeaderSize(bytes).value_or(0)));
    status = checkHeaderChecksum(bytes, *layout, false, site);
    if (status != 0) {
        return status;
    }
    return headerAccepted(bytes, *layout, pkgHeaderLength, "%s PLDM pkg header length=0x%x\n", site);
}

uint32_t validatePLDMImageDuringHostBoot(const uint8_t *package, uint32_t length, uint32_t *pkgHeaderLength,
                                         uint8_t *isImageValidated)
{
    static constexpr const char *site = "validatePLDMImageDuringHostBoot";
    const vh8::TraceScope trace{site};
    if (package == nullptr || pkgHeaderLength == nullptr || isImageValidated == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    const Bytes bytes = spanOf(package, length);
    dumpRecognised(bytes);
    if (!isPackage(bytes)) {
        DEBUG_LOG(kLogError, "%s: PLDM header does not match with spec version 1.1.0 retVal=0x%x", site, 1u);
        return streamChecked(validateImageDuringHostBoot(package, length), pkgHeaderLength, isImageValidated);
    }
    DEBUG_LOG(kLogDetail, "%s: PLDM header match with spec version 1.1.0 retVal=0x%x", site, 0u);
    const auto layout = measurePackage(bytes);
    if (!layout) {
        return unmeasurable(site);
    }
    logMeasuredRecords(bytes, *layout, site);
    logAreas(*layout, site);
    std::uint32_t status = checkComponentFloor(bytes, *layout, site);
    if (status == 0) {
        status = checkHeaderChecksum(bytes, *layout, true, site);
    }
    if (status != 0) {
        return status;
    }
    return headerAccepted(bytes, *layout, pkgHeaderLength, "%s: PLDM pkg header length=0x%x\n", site);
}

uint32_t SkipPLDMheader(const uint8_t *package, uint32_t length, uint32_t *size)
{
    static constexpr const char *site = "SkipPLDMheader";
    if (size == nullptr) {
        return 0;
    }
    // Too few bytes to hold the header's fixed part read as a file without a package header.
    const Bytes bytes = package != nullptr ? spanOf(package, length) : Bytes{};
    dumpRecognised(bytes);
    const auto stored = storedHeaderSize(bytes);
    *size = stored.value_or(0);
    if (stored) {
        DEBUG_LOG(kLogDetail, "%s: PLDM header match with spec version 1.1.0 retVal=0x%x", site, 0u);
    } else {
        DEBUG_LOG(kLogError, "%s: PLDM header does not match with spec version 1.1.0 retVal=0x%x", site, 1u);
    }
    DEBUG_LOG(kLogDetail, "%s pPLDMHeaderSize=0x%x\n", site, *size);
    return 0;
}

} // extern "C"
