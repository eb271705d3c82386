// Command 265: the firmware the controller runs, read back component by component, and the
// library's own version.
#include <cstddef>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "images/ci_requests.h"
#include "images/commands.h"
#include "images/component_image.h"
#include "images/records.h"
#include "images/versions.h"
#include "vornhold8/images.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using namespace vh8::images;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;
using vh8::PacketBuffers;

constexpr std::uint32_t kDriverVersionSize = 72;
constexpr std::uint32_t kRunningComponents = 7;
constexpr std::uint32_t kRunningRecordSize = kDetailsHead + kCompInfoSize * kRunningComponents;
constexpr std::uint32_t kMinRunningBuffer = kDetailsHead + kCompInfoSize;
constexpr std::uint32_t kRunningHeaderRead = 512;
static_assert(kRunningRecordSize == 1884);

// The running components asked for, in the order they are listed; the manifest is read apart.
constexpr std::uint8_t kListedTypes[] = {kTypeApp, kTypeFmc, kTypeBsp, kTypeBios, kTypeHiim, kTypeHiia, kTypeOem};

// Each listed type has its own line, so a log search finds the component that failed.
void logComponentFailure(std::uint8_t type, std::uint32_t status, const char *site)
{
    switch (type) {
    case kTypeApp:
        DEBUG_LOG(kLogError, "%s: getComponentImage(APP) version failed status 0x%x", site, status);
        break;
    case kTypeFmc:
        DEBUG_LOG(kLogError, "%s: getComponentImage(FMC) version failed status 0x%x", site, status);
        break;
    case kTypeBsp:
        DEBUG_LOG(kLogError, "%s: getComponentImage(BSP) version failed status 0x%x", site, status);
        break;
    case kTypeBios:
        DEBUG_LOG(kLogError, "%s: getComponentImage(BIOS) version failed status 0x%x", site, status);
        break;
    case kTypeHiim:
        DEBUG_LOG(kLogError, "%s: getComponentImage(HIIM) version failed status 0x%x", site, status);
        break;
    case kTypeHiia:
        DEBUG_LOG(kLogError, "%s: getComponentImage(HIIA) version failed status 0x%x", site, status);
        break;
    case kTypeOem:
    default:
        DEBUG_LOG(kLogError, "%s: getComponentImage(OEM) version failed status 0x%x", site, status);
        break;
    }
}

std::uint32_t upload(std::uint32_t ctrlId, std::uint32_t signature1, std::uint8_t bootStatus, MutableBytes data,
                     std::uint64_t oem, const char *site)
{
    vh8::mpi3::ReplyDescriptor reply{};
    std::uint32_t comStatus = 0;
    const std::uint32_t status = uploadSegment(ctrlId, signature1, bootStatus, 0, data, oem, reply, comStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: status 0x%x IOCStatus 0x%x IOCLogInfo 0x%x", site, status, reply.IOCStatus,
                  reply.IOCLogInfo);
    }
    return status;
}

// The first `size` bytes of the component, in a buffer of their own.
std::uint32_t uploadInto(vh8::Buffer &image, std::size_t size, std::uint32_t ctrlId, std::uint32_t signature1,
                         std::uint8_t bootStatus, std::uint64_t oem, const char *site)
{
    image = vh8::Buffer::allocate(size);
    if (!image) {
        DEBUG_LOG(kLogError, "%s: [pImage] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    return upload(ctrlId, signature1, bootStatus, image.span(), oem, site);
}

// The flash copy the controller booted from, which an upload of `signature1` reads.
std::uint8_t bootCopyFor(std::uint32_t ctrlId, std::uint32_t signature1, std::uint64_t oem, std::uint32_t &status,
                         const char *site)
{
    BootFacts facts{};
    status = readBootFacts(ctrlId, oem, nullptr, facts);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getIOCFacts failed status= 0x%x", site, status);
        return facts.bootStatus;
    }
    DEBUG_LOG(kLogDetail, "%s: Signature1 0x%x, MsgFlags 0x%x, bootStatus 0x%x", site, signature1, facts.bootStatus,
              facts.bootStatus);
    return facts.bootStatus;
}

QX8_FLASH_COMP_INFO runningElement(const RunningComponent &running)
{
    const auto header = vh8::loadZeroExtended<MPI3_CI_IMAGE_HEADER>(running.header);
    QX8_FLASH_COMP_INFO info{};
    setComponentName(info, header.Signature1);
    info.FlashSize = header.FlashSize;
    setVersion(info.componentVersion, header.version);
    std::memcpy(info.buildDate, running.buildDate, sizeof info.buildDate);
    std::memcpy(info.buildTime, running.buildTime, sizeof info.buildTime);
    std::memcpy(info.versionString, running.versionString, sizeof info.versionString);
    info.flags = static_cast<std::uint8_t>(header.Flags & kFlagsReportedMask);
    info.SecurityVersion = header.SecurityVersion;
    return info;
}

// One listed buffer: not present is "not used"; any flags but output refuse the command.
std::uint32_t checkBuffer(PacketBuffers &buffers, std::uint32_t index, const char *badFlags, const char *site)
{
    if (!buffers.present(index)) {
        buffers.setStatus(index, QX8_STATUS_NOT_USED, 0);
    }
    if (buffers.flags(index) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, badFlags, site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

std::uint32_t checkBuffers(PacketBuffers &buffers, const char *site)
{
    constexpr const char *kBadFlags[] = {"%s: buffer[0] data flag is invalid", "%s: buffer[1] data flag is invalid",
                                         "%s: buffer[2] data flag is invalid"};
    for (std::uint32_t i = 0; i < 3 && buffers.has(i); ++i) {
        const std::uint32_t status = checkBuffer(buffers, i, kBadFlags[i], site);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

void fillLibraryVersion(PacketBuffers &buffers, const char *site)
{
    char version[QX8_LIBRARY_VERSION_SIZE];
    (void)getLibraryVersion(version);
    DEBUG_LOG(kLogDetail, "%s: getLibraryVersion success", site);
    const std::size_t copied =
        vh8::copyBounded(buffers.bytes(2), Bytes{reinterpret_cast<std::uint8_t *>(version), sizeof version});
    buffers.setStatus(2, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
}

std::uint32_t fillDriverVersion(PacketBuffers &buffers, std::uint32_t ctrlId, const char *site)
{
    std::uint8_t version[kDriverVersionSize] = {};
    const std::uint32_t status = getDriverVersion(ctrlId, version);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getDriverVersion failed retVal=0x%x", site, status);
        buffers.setStatus(1, status == QX8_ERR_UNSUPPORTED ? QX8_STATUS_NOT_USED : QX8_STATUS_NOT_FILLED, 0);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: getDriverVersion success", site);
    const std::size_t copied = vh8::copyBounded(buffers.bytes(1), Bytes{version, sizeof version});
    buffers.setStatus(1, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
    return 0;
}

std::uint32_t fillRunningFirmware(PacketBuffers &buffers, std::uint32_t ctrlId, std::uint64_t oem, const char *site)
{
    // The record stays in use for the whole read, so it cannot be freed under it.
    const vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
    const MutableBytes out = buffers.bytes(0);
    const std::uint32_t status =
        getFlashComponentVersion(ctrlId, static_cast<std::uint32_t>(out.size()), out.data(), oem);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getFlashComponentVersion failed retVal=0x%x", site, status);
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
    } else {
        DEBUG_LOG(kLogDetail, "%s: getFlashComponentVersion success", site);
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    }
    return status;
}

} // namespace

namespace vh8::images
{

std::uint32_t readRunningComponent(std::uint32_t ctrlId, std::uint8_t componentType, RunningComponent &out,
                                   std::uint64_t oem) noexcept
{
    static constexpr const char *site = "getComponentImage";
    out = {};
    if (componentType >= gComponentImage.size()) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    const std::uint32_t signature1 = gComponentImage[componentType];
    std::uint32_t status = 0;
    const std::uint8_t bootStatus = bootCopyFor(ctrlId, signature1, oem, status, site);
    if (status != 0) {
        return status;
    }
    vh8::Buffer image;
    status = uploadInto(image, kRunningHeaderRead, ctrlId, signature1, bootStatus, oem, site);
    if (status != 0) {
        return status;
    }
    std::memcpy(out.header, image.data(), sizeof out.header);
    const auto header = *vh8::load<MPI3_CI_IMAGE_HEADER>(image.span());
    // No string is read past the bytes received.
    (void)copyText(image.span(), header.BuildDateStringOffset, out.buildDate);
    (void)copyText(image.span(), header.BuildTimeStringOffset, out.buildTime);
    (void)copyText(image.span(), header.VersionStringOffset, out.versionString);
    DEBUG_LOG(kLogDetail, "%s: Exit status 0x%x", site, 0u);
    return 0;
}

std::uint32_t readPackageHead(std::uint32_t ctrlId, QX8_COMP_IMAGE_MANF_DETAILS &out, std::uint64_t oem) noexcept
{
    static constexpr const char *site = "getFirmwarePackageDeatils";
    const std::uint32_t signature1 = gComponentImage[kTypeManifest];
    std::uint32_t status = 0;
    const std::uint8_t bootStatus = bootCopyFor(ctrlId, signature1, oem, status, site);
    if (status != 0) {
        return status;
    }
    MPI3_CI_IMAGE_HEADER header{};
    status = upload(ctrlId, signature1, bootStatus, vh8::mutableBytesOf(header), oem, site);
    if (status != 0) {
        return status;
    }
    const vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    // A component larger than one command can carry is refused before anything is allocated for it.
    std::uint32_t payloadLimit = 0;
    {
        // Negotiation rewrites the limit from the transport's thread.
        QX8_CTRL &record = *ctrl.get();
        const vh8::ScopedLock lock{record.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        payloadLimit = record.ctrlMCTPInfo.keldVdmParams.MaxVdmPayloadSize;
    }
    if (header.FlashSize > payloadLimit) {
        DEBUG_LOG(kLogError, "%s: FlashSize 0x%x above MaxVdmPayloadSize 0x%x", site, header.FlashSize, payloadLimit);
        return QX8_ERR_MCTP_REQUEST_TOO_LARGE;
    }
    vh8::Buffer image;
    status = uploadInto(image, header.FlashSize, ctrlId, signature1, bootStatus, oem, site);
    if (status != 0) {
        return status;
    }
    const auto manifest = loadManifest(image.span(), header, kManifestPackageEnd);
    if (!manifest) {
        DEBUG_LOG(kLogError, "%s: manifest beyond FlashSize 0x%x", site, header.FlashSize);
        return QX8_ERR_INVALID_IMAGE_SIZE;
    }
    setVersion(out.packageVersion, manifest->packageVersion);
    (void)copyText(image.span(), manifest->PackageVersionStringOffset, out.packageVersionString);
    out.valid = 1;
    DEBUG_LOG(kLogDetail, "%s: Exit status 0x%x", site, 0u);
    return 0;
}

} // namespace vh8::images

extern "C" {

uint32_t getLibraryVersion(char *out)
{
    constexpr char kFields[QX8_LIBRARY_VERSION_SIZE] = {'0', '8', '.', 0,   '1', '8', 0,   0,   '1', '2',
                                                        '.', 0,   '0', '0', 0,   0,   '0', '0', 0,   0};
    std::memcpy(out, kFields, sizeof kFields);
    return 0;
}

uint32_t getComponentImage(uint32_t ctrlId, uint8_t componentType, uint8_t *header, char *buildDate, char *buildTime,
                           char *versionString, uint64_t oemBufferAddress)
{
    RunningComponent running{};
    const std::uint32_t status = readRunningComponent(ctrlId, componentType, running, oemBufferAddress);
    std::memcpy(header, running.header, sizeof running.header);
    std::memcpy(buildDate, running.buildDate, sizeof running.buildDate);
    std::memcpy(buildTime, running.buildTime, sizeof running.buildTime);
    std::memcpy(versionString, running.versionString, sizeof running.versionString);
    return status;
}

uint32_t getFirmwarePackageDeatils(uint32_t ctrlId, QX8_COMP_IMAGE_MANF_DETAILS *out, uint64_t oemBufferAddress)
{
    return readPackageHead(ctrlId, *out, oemBufferAddress);
}

uint32_t getFlashComponentVersion(uint32_t ctrlId, uint32_t length, void *out, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "getFlashComponentVersion";
    if (length < kMinRunningBuffer) {
        DEBUG_LOG(kLogError, "%s: Incorrect buffer size from apps 0x%x", site, length);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    vh8::Buffer record = vh8::Buffer::allocate(kRunningRecordSize);
    if (!record) {
        DEBUG_LOG(kLogError, "%s: [ptempCompImageDetls] memory allocation failed\n", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint16_t count = 0;
    for (const std::uint8_t type : kListedTypes) {
        RunningComponent running{};
        const std::uint32_t status = readRunningComponent(ctrlId, type, running, oemBufferAddress);
        if (status != 0) {
            logComponentFailure(type, status, site);
            continue;
        }
        if (vh8::loadZeroExtended<MPI3_CI_IMAGE_HEADER>(running.header).Signature1 == gComponentImage[type]) {
            (void)vh8::store(record.span(), runningElement(running), kDetailsHead + kCompInfoSize * count);
            ++count;
        }
    }
    QX8_COMP_IMAGE_MANF_DETAILS head{};
    const std::uint32_t status = readPackageHead(ctrlId, head, oemBufferAddress);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getFirmwarePackageDeatils(MANF) version failed status 0x%x", site, status);
    }
    head.arrayHeader = completeArray(count, arrayRoom(length, kDetailsHead));
    (void)vh8::store(record.span(), head);
    (void)vh8::copyBounded(MutableBytes{static_cast<std::uint8_t *>(out), length}, record.span());
    return status;
}

uint32_t getComponentInfo(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getComponentInfo";
    const vh8::TraceScope trace{site};
    std::memset(&plcp->cmdRsp, 0, offsetof(QX8_CMD_RSP, dataBufStatus));
    PacketBuffers buffers{*plcp};
    if (buffers.count() == 0) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is zero", site);
        return vh8::answer(*plcp, QX8_ERR_INVALID_PARAMETER);
    }
    buffers.publishCount();
    std::uint32_t status = checkBuffers(buffers, site);
    if (status != 0) {
        return vh8::answer(*plcp, status);
    }
    if (buffers.present(2)) {
        fillLibraryVersion(buffers, site);
    }
    // The exit line tells the status of the last buffer filled; each buffer's own status tells the rest.
    if (buffers.present(1)) {
        status = fillDriverVersion(buffers, plcp->ctrlId, site);
    }
    if (buffers.present(0)) {
        status = fillRunningFirmware(buffers, plcp->ctrlId, plcp->oemBufferAddress, site);
    }
    buffers.clearFrom(3);
    DEBUG_LOG(kLogDetail, "%s: Exit retVal=0x%x", site, status);
    return vh8::answer(*plcp, 0);
}

} // extern "C"
