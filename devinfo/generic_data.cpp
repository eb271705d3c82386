// Per-LUN generic data: one element of the buffer's own size per AU reference, each a header telling
// how much the drive offered and as much of it as fits.
#include "devinfo/generic_data.h"

#include <algorithm>
#include <cstring>

#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::GenericBuffer;
using vh8::GenericFill;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;
using vh8::writeArrayHeader;

constexpr std::size_t kHeader = 8;
constexpr std::uint32_t kLargestElement = 0xFFFF;
constexpr std::uint16_t kFirstInquiryBytes = 10;
constexpr std::uint8_t kDeviceIdentificationPage = 0x83;
constexpr std::uint32_t kLargestAllocation = 0xFFFF;
constexpr std::size_t kAtaIdentifyBytes = 512;
constexpr std::size_t kNvmeIdentifyBytes = 4096;
constexpr std::size_t kStoredInquiryBytes = 512;

// What one LUN gave: the status of the last command, the element's header and the data read.
struct LunData {
    std::uint32_t status = 0;
    std::uint8_t headerStatus = QX8_STATUS_NOT_FILLED;
    std::uint32_t available = 0;
    vh8::Buffer data;
    bool noMemory = false;
};

LunData failed(std::uint32_t status, std::uint32_t available = 0)
{
    LunData d;
    d.status = status;
    d.available = available;
    return d;
}

LunData outOfMemory(const char *text, const char *site)
{
    DEBUG_LOG(kLogError, text, site);
    LunData d;
    d.noMemory = true;
    return d;
}

ZR8_PD_AU_REF referenceAt(Bytes refs, std::size_t i)
{
    return vh8::loadZeroExtended<ZR8_PD_AU_REF>(refs, kHeader + sizeof(ZR8_PD_AU_REF) * i);
}

std::uint64_t inquiryLun(const GenericFill &fill, const ZR8_PD_AU_REF &ref)
{
    return fill.interfaceType == QX8_INTERFACE_NVME ? 0 : ref.lun;
}

// Standard INQUIRY in two steps: 10 bytes for the length, then what the drive offers.
LunData readInquiry(GenericFill &fill, std::uint64_t lun, const char *site)
{
    std::uint8_t first[kFirstInquiryBytes] = {};
    DEBUG_LOG(kLogDetail, "%s: lun 0x%llx", site, static_cast<unsigned long long>(lun));
    const std::uint32_t status = fill.drive.inquiry(fill.persistentId, 0, lun, MutableBytes{first});
    if (status != 0) {
        return failed(status);
    }
    const std::uint32_t available = first[4] != 0 ? first[4] + 5u : 0u;
    DEBUG_LOG(kLogDetail, "%s: [availableDataSize:allocatedDataSize] [0x%x:0x%x]", site, available, available);
    LunData d;
    d.available = available;
    if (available == 0) {
        d.headerStatus = QX8_STATUS_COMPLETE;
        return d;
    }
    d.data = vh8::Buffer::allocate(available);
    if (!d.data) {
        return outOfMemory("%s: [pTempGenericDataPerLun] memory allocation failed", site);
    }
    d.status = fill.drive.inquiry(fill.persistentId, 0, lun, d.data.span());
    d.headerStatus = d.status == 0 && d.data.data()[4] != 0 ? QX8_STATUS_COMPLETE : QX8_STATUS_NOT_FILLED;
    return d;
}

LunData readDeviceIdentification(GenericFill &fill, std::uint64_t lun)
{
    static constexpr const char *site = "fillVPDPage83";
    std::uint8_t first[kFirstInquiryBytes] = {};
    DEBUG_LOG(kLogDetail, "%s: lun 0x%llx", site, static_cast<unsigned long long>(lun));
    const std::uint32_t status =
        fill.drive.inquiry(fill.persistentId, kDeviceIdentificationPage, lun, MutableBytes{first});
    if (status != 0) {
        return failed(status);
    }
    const std::uint32_t pageLength = (first[2] << 8) | first[3];
    const std::uint32_t available = pageLength + 4;
    // The allocation length of INQUIRY has 16 bits.
    const std::uint32_t allocation = std::min(available, kLargestAllocation);
    DEBUG_LOG(kLogDetail, "%s: [availableDataSize:allocatedDataSize] [0x%x:0x%x]", site, available, allocation);
    LunData d;
    d.available = available;
    d.data = vh8::Buffer::allocate(allocation);
    if (!d.data) {
        return outOfMemory("%s: [pTempGenericDataPerLun] Memory allocation failed", site);
    }
    d.status = fill.drive.inquiry(fill.persistentId, kDeviceIdentificationPage, lun, d.data.span());
    d.headerStatus = d.status == 0 && pageLength != 0 ? QX8_STATUS_COMPLETE : QX8_STATUS_NOT_FILLED;
    return d;
}

// A fixed-size identify answer: ATA IDENTIFY DEVICE or NVMe IDENTIFY.
template <class Ask> LunData readIdentify(std::size_t bytes, const char *site, Ask ask)
{
    LunData d;
    d.data = vh8::Buffer::allocate(bytes);
    if (!d.data) {
        return outOfMemory("%s: [pTempGenericDataPerLun] memory allocation failed", site);
    }
    d.status = ask(d.data.span());
    if (d.status == 0) {
        d.headerStatus = QX8_STATUS_COMPLETE;
        d.available = static_cast<std::uint32_t>(bytes);
    }
    return d;
}

void storeInquiryCopy(GenericFill &fill, std::size_t i, const LunData &d)
{
    if (d.status != 0 || !d.data) {
        return;
    }
    vh8::scsi_data entry{};
    entry.availableDataSize = d.available;
    entry.stored = 1;
    std::memcpy(entry.data, d.data.data(), std::min<std::size_t>(d.available, kStoredInquiryBytes));
    (void)vh8::store(fill.inquiryCopies, entry, sizeof entry * i);
}

QX8_ARRAY_HEADER arrayHeaderOf(MutableBytes bytes)
{
    return vh8::loadZeroExtended<QX8_ARRAY_HEADER>(bytes);
}

enum class Start { fill, leave };

// The opening of every filler: the element size written, then whether the library fills the buffer.
Start openBuffer(GenericBuffer &buffer, bool testNotUsed, const char *site)
{
    if (buffer.bytes.size() < kHeader) {
        setBufferStatus(&buffer.state, QX8_STATUS_NOT_FILLED, 0);
        return Start::leave;
    }
    QX8_ARRAY_HEADER header = arrayHeaderOf(buffer.bytes);
    if (buffer.elementSize <= kLargestElement) {
        header.sizeOfEachElementInBytes = static_cast<std::uint16_t>(buffer.elementSize);
        (void)vh8::store(buffer.bytes, header);
    }
    DEBUG_LOG(kLogDetail, "%s: [sizeOfEachElementInBytes:genDataArraySize:requiredDataSize] [%d:%d:%d]", site,
              static_cast<int>(buffer.elementSize), static_cast<int>(buffer.bytes.size()),
              static_cast<int>(static_cast<std::uint16_t>(buffer.elementSize - kHeader)));
    if (testNotUsed && header.info.status != QX8_STATUS_NOT_USED) {
        return Start::leave;
    }
    if (buffer.elementSize < kHeader || buffer.elementSize > kLargestElement) {
        setBufferStatus(&buffer.state, QX8_STATUS_NOT_FILLED, 0);
        return Start::leave;
    }
    return Start::fill;
}

// The common loop: one element per reference while the buffer has room for its header.
template <class Read> std::uint32_t fillElements(GenericFill &fill, GenericBuffer &buffer, const char *site, Read read)
{
    const auto refsHeader = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(fill.refs);
    const std::size_t held = fill.refs.size() > kHeader ? (fill.refs.size() - kHeader) / sizeof(ZR8_PD_AU_REF) : 0;
    const std::size_t refCount = std::min<std::size_t>(refsHeader.numberOfArrayElements, held);
    const std::uint32_t size = buffer.elementSize;
    if (refCount == 0) {
        writeArrayHeader(buffer.bytes, QX8_STATUS_NOT_FILLED, refsHeader.availableNumberOfElements, 0, size);
        setBufferStatus(&buffer.state, QX8_STATUS_NOT_FILLED, kHeader);
        return 0;
    }
    const std::uint64_t length = buffer.bytes.size();
    std::uint32_t last = 0;
    std::uint16_t attempted = 0;
    for (std::size_t i = 0; i < refCount; ++i) {
        const std::uint64_t at = kHeader + std::uint64_t{size} * i;
        if (at > length || length - at < kHeader) {
            DEBUG_LOG(kLogDetail, "%s: No more buffer available", site);
            break;
        }
        const std::uint64_t room = length - at;
        ++attempted;
        const LunData d = read(i, referenceAt(fill.refs, i));
        if (d.noMemory) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        last = d.status;
        QX8_API_HEADER header{};
        setAPIHeader(&header, d.headerStatus, d.available + kHeader);
        (void)vh8::store(buffer.bytes, header, static_cast<std::size_t>(at));
        const std::size_t copied =
            std::min<std::uint64_t>({d.available, size - kHeader, room - kHeader, d.data.size()});
        if (copied != 0) {
            std::memcpy(buffer.bytes.data() + at + kHeader, d.data.data(), copied);
        }
        DEBUG_LOG(kLogDetail, "%s: copied %d bytes", site, static_cast<int>(copied));
        if (room < size) {
            break;
        }
    }
    writeArrayHeader(buffer.bytes, QX8_STATUS_COMPLETE, refsHeader.availableNumberOfElements, attempted, size);
    setBufferStatus(&buffer.state, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(length));
    return last;
}

LunData copiedInquiry(GenericFill &fill, std::size_t i, const ZR8_PD_AU_REF &ref, const char *site)
{
    const auto entry = vh8::loadZeroExtended<vh8::scsi_data>(fill.inquiryCopies, sizeof(vh8::scsi_data) * i);
    if (entry.stored == 0) {
        // No stored answer for this LUN: it is asked itself.
        return readInquiry(fill, inquiryLun(fill, ref), site);
    }
    LunData d;
    d.headerStatus = QX8_STATUS_COMPLETE;
    d.available = entry.availableDataSize;
    const std::size_t bytes = std::min<std::size_t>(entry.availableDataSize, kStoredInquiryBytes);
    d.data = vh8::Buffer::allocate(bytes);
    if (!d.data) {
        return outOfMemory("%s: [pTempGenericDataPerLun] memory allocation failed", site);
    }
    std::memcpy(d.data.data(), entry.data, bytes);
    return d;
}

} // namespace

namespace vh8
{

std::uint32_t fillSCSIInquiry(GenericFill &fill, GenericBuffer buffer, bool &filled) noexcept
{
    static constexpr const char *site = "fillSCSIInquiry";
    filled = false;
    if (openBuffer(buffer, true, site) == Start::leave) {
        return 0;
    }
    filled = true;
    return fillElements(fill, buffer, site, [&](std::size_t i, const ZR8_PD_AU_REF &ref) {
        LunData d = readInquiry(fill, inquiryLun(fill, ref), site);
        storeInquiryCopy(fill, i, d);
        return d;
    });
}

std::uint32_t fillVPDPage83(GenericFill &fill, GenericBuffer buffer) noexcept
{
    static constexpr const char *site = "fillVPDPage83";
    DEBUG_LOG(kLogDetail, "%s: VPD PAGE 0x83", site);
    if (openBuffer(buffer, true, site) == Start::leave) {
        return 0;
    }
    return fillElements(fill, buffer, site, [&](std::size_t, const ZR8_PD_AU_REF &ref) {
        return readDeviceIdentification(fill, inquiryLun(fill, ref));
    });
}

std::uint32_t fillGenDataByInterfaceType(GenericFill &fill, bool ses, bool inquiryDone, GenericBuffer buffer) noexcept
{
    static constexpr const char *site = "fillGenDataByInterfaceType";
    DEBUG_LOG(kLogDetail, "%s: SCSI INQUIRY/SATA IDENTIFY/NVME IDENTIFY", site);
    if (ses && buffer.bytes.size() >= kHeader) {
        DEBUG_LOG(kLogDetail, "%s: SES device skipping buffer", site);
        writeArrayHeader(buffer.bytes, QX8_STATUS_NOT_USED, 0, 0, buffer.elementSize);
        setBufferStatus(&buffer.state, QX8_STATUS_NOT_USED, 0);
        return 0;
    }
    const bool fromCopies = fill.interfaceType == QX8_INTERFACE_SCSI && inquiryDone;
    if (fromCopies) {
        DEBUG_LOG(kLogDetail, "%s: Copied Genaric SCSI data from Buffer5 to Buffer6 to aviod SCSI calls", site);
    }
    if (openBuffer(buffer, !fromCopies, site) == Start::leave) {
        return 0;
    }
    switch (fill.interfaceType) {
    case QX8_INTERFACE_SCSI:
        return fillElements(fill, buffer, site, [&](std::size_t i, const ZR8_PD_AU_REF &ref) {
            return fromCopies ? copiedInquiry(fill, i, ref, site) : readInquiry(fill, inquiryLun(fill, ref), site);
        });
    case QX8_INTERFACE_SATA:
        return fillElements(fill, buffer, site, [&](std::size_t, const ZR8_PD_AU_REF &ref) {
            return readIdentify(kAtaIdentifyBytes, site, [&](MutableBytes data) {
                return fill.drive.ataIdentify(fill.persistentId, ref.lun, data);
            });
        });
    case QX8_INTERFACE_NVME:
        return fillElements(fill, buffer, site, [&](std::size_t, const ZR8_PD_AU_REF &ref) {
            return readIdentify(kNvmeIdentifyBytes, site, [&](MutableBytes data) {
                return fill.drive.nvmeIdentify(fill.persistentId, ref.nsId, data);
            });
        });
    default:
        writeArrayHeader(buffer.bytes, QX8_STATUS_NOT_FILLED, arrayHeaderOf(buffer.bytes).availableNumberOfElements,
                         arrayHeaderOf(buffer.bytes).numberOfArrayElements, buffer.elementSize);
        setBufferStatus(&buffer.state, QX8_STATUS_NOT_FILLED, kHeader);
        return 0;
    }
}

} // namespace vh8
