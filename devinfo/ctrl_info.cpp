// ZR8_DCMD_CTRL_INFO_GET answered by the library: the firmware's record, completed with the serial
// number from the manufacturing pages when the firmware did not fill it.
#include "devinfo/ctrl_info.h"

#include <algorithm>
#include <cstring>

#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/config_pages.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::size_t kSerialBytes = sizeof(ZR8_CTRL_STATIC_INFO::serialNumber);
constexpr std::uint8_t kMarked = 0xFF;

// Manufacturing page 1: the page length in words at 4, the VPD area from 16, at most 512 bytes read.
constexpr std::size_t kManPageLengthOffset = 4;
constexpr std::size_t kVpdOffset = 16;
constexpr std::size_t kVpdMaxBytes = 512;
constexpr std::uint8_t kVpdIdentifierString = 0x82;
constexpr std::uint8_t kVpdDataResourceTag = 0x80; // tags at or below end the search
constexpr std::size_t kVpdResourceHeader = 3;      // tag and a 16-bit length
constexpr std::size_t kVpdKeywordHeader = 3;       // two characters and a length byte
constexpr std::size_t kManPage0SerialOffset = 112;

std::size_t readLength16(Bytes bytes, std::size_t at)
{
    return vh8::loadZeroExtended<std::uint16_t>(bytes, at);
}

bool isSerialKeyword(std::uint8_t first, std::uint8_t second)
{
    return first == 'S' && (second == 'N' || second == '2');
}

// The serial-number keyword inside one resource's data.
std::optional<Bytes> findInResource(Bytes resource)
{
    static constexpr const char *site = "getControllerSerialNumber";
    std::size_t at = 0;
    while (vh8::fits(resource.size(), at, kVpdKeywordHeader)) {
        const std::size_t length = resource[at + 2];
        if (isSerialKeyword(resource[at], resource[at + 1])) {
            if (!vh8::fits(resource.size(), at + kVpdKeywordHeader, length)) {
                return std::nullopt;
            }
            DEBUG_LOG(kLogDetail, "%s: FOUND pVpdData[index]=%c pVpdData[index + 1]=%c ", site, resource[at],
                      resource[at + 1]);
            return resource.subspan(at + kVpdKeywordHeader, length);
        }
        at += kVpdKeywordHeader + length;
    }
    return std::nullopt;
}

// The VPD area of a manufacturing page 1 that the page length covers.
Bytes vpdArea(Bytes page)
{
    const std::size_t pageBytes = readLength16(page, kManPageLengthOffset) * 4;
    if (pageBytes <= kVpdOffset || page.size() <= kVpdOffset) {
        return {};
    }
    return page.subspan(kVpdOffset, std::min({pageBytes - kVpdOffset, kVpdMaxBytes, page.size() - kVpdOffset}));
}

void logSerial(const char *format, Bytes serial)
{
    char text[kSerialBytes + 1] = {};
    std::memcpy(text, serial.data(), std::min(serial.size(), kSerialBytes));
    DEBUG_LOG(kLogDetail, format, "getControllerSerialNumber", text);
}

std::uint32_t readManPage(std::uint32_t (*reader)(uint32_t, uint8_t **, uint64_t, QX8_CMD_RSP *), std::uint32_t ctrlId,
                          vh8::Buffer &page, std::uint64_t oem)
{
    QX8_CMD_RSP rsp{};
    std::uint8_t *data = page.data();
    return reader(ctrlId, &data, oem, &rsp);
}

// Which of buffers 2, 5, 6 and 7 the packet carries, and the work record each is copied through.
struct CarriedRecord {
    std::uint32_t index;
    std::size_t size;
    bool copiedBack;
};
constexpr CarriedRecord kCarried[] = {
    {2, sizeof(ZR8_CTRL_STATIC_INFO), true},
    {5, 48, true},
    {6, sizeof(ZR8_CTRL_STATIC_INFO), true},
    {7, 216, false},
};

struct WorkRecords {
    ZR8_CTRL_STATIC_INFO info;
    std::uint8_t oem[48];
    ZR8_CTRL_STATIC_INFO populated;
    std::uint8_t dynamicPopulated[216];

    vh8::MutableBytes of(std::uint32_t index) noexcept
    {
        switch (index) {
        case 2:
            return vh8::mutableBytesOf(info);
        case 5:
            return vh8::MutableBytes{oem};
        case 6:
            return vh8::mutableBytesOf(populated);
        default:
            return vh8::MutableBytes{dynamicPopulated};
        }
    }
};

} // namespace

namespace vh8
{

std::optional<Bytes> findVpdSerialNumber(Bytes manPage1) noexcept
{
    static constexpr const char *site = "getControllerSerialNumber";
    const Bytes vpd = vpdArea(manPage1);
    DEBUG_LOG(kLogDetail, "%s: vpdLength=0x%x pManPage1->VPD[0]=0x%x", site, static_cast<unsigned>(vpd.size()),
              vpd.empty() ? 0u : vpd[0]);
    if (vpd.empty() || vpd[0] != kVpdIdentifierString) {
        return std::nullopt;
    }
    std::size_t at = kVpdResourceHeader + readLength16(vpd, 1);
    DEBUG_LOG(kLogDetail, "%s: tmpVpdDataIndex=%d  sizeof(pCtrlStaticInfo->serialNumber)=%lu", site,
              static_cast<int>(at), static_cast<unsigned long>(kSerialBytes));
    while (fits(vpd.size(), at, kVpdResourceHeader)) {
        const std::uint8_t tag = vpd[at];
        DEBUG_LOG(kLogDetail, "%s: currentByte=0x%x tmpVpdDataIndex=0x%x", site, tag, static_cast<unsigned>(at));
        if (tag <= kVpdDataResourceTag) {
            DEBUG_LOG(kLogDetail, "%s: currentByte=0x%x less than QX8_VPD_DATA_RESOURCE_TAG(0x80)", site, tag);
            return std::nullopt;
        }
        const std::size_t length = readLength16(vpd, at + 1);
        DEBUG_LOG(kLogDetail, "%s: vpdDataLength=%d tmpVpdDataIndex=%d ", site, static_cast<int>(length),
                  static_cast<int>(at));
        const std::size_t start = at + kVpdResourceHeader;
        if (auto serial = findInResource(vpd.subspan(start, std::min(length, vpd.size() - start)))) {
            return serial;
        }
        at = start + length;
    }
    return std::nullopt;
}

std::optional<Bytes> manPage0SerialNumber(Bytes manPage0) noexcept
{
    if (!fits(manPage0.size(), kManPage0SerialOffset, kSerialBytes) || manPage0[kManPage0SerialOffset] == 0) {
        return std::nullopt;
    }
    return manPage0.subspan(kManPage0SerialOffset, kSerialBytes);
}

void storeSerialNumber(ZR8_CTRL_STATIC_INFO &info, ZR8_CTRL_STATIC_INFO &bitmap, Bytes serial) noexcept
{
    std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), kSerialBytes));
    std::memset(bitmap.serialNumber, kMarked, kSerialBytes);
}

} // namespace vh8

extern "C" {

uint32_t getControllerSerialNumber(uint32_t ctrlId, ZR8_CTRL_STATIC_INFO *pCtrlStaticInfo, void * /*pCtrlOEMInfo*/,
                                   ZR8_CTRL_STATIC_INFO *pPopulatedBitmap, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "getControllerSerialNumber";
    vh8::Buffer page1 = vh8::Buffer::allocate(vh8::mpi3::kManPage1Bytes);
    if (!page1) {
        DEBUG_LOG(kLogError, "%s: [pMpiManPage1] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint32_t status = readManPage(getManPage1, ctrlId, page1, oemBufferAddress);
    if (status == 0) {
        if (const auto serial = vh8::findVpdSerialNumber(page1.span())) {
            vh8::storeSerialNumber(*pCtrlStaticInfo, *pPopulatedBitmap, *serial);
            DEBUG_HEX_DUMP("serialNumber", pCtrlStaticInfo->serialNumber, kSerialBytes);
            return status;
        }
    }
    vh8::Buffer page0 = vh8::Buffer::allocate(vh8::mpi3::kManPage0Bytes);
    if (!page0) {
        DEBUG_LOG(kLogError, "%s: [pManPage0] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    status = readManPage(getManPage0, ctrlId, page0, oemBufferAddress);
    if (status == 0) {
        if (const auto serial = vh8::manPage0SerialNumber(page0.span())) {
            vh8::storeSerialNumber(*pCtrlStaticInfo, *pPopulatedBitmap, *serial);
            DEBUG_HEX_DUMP("serialNumber 2", pCtrlStaticInfo->serialNumber, kSerialBytes);
        }
        logSerial("%s: (MANPAGE_0)SerialNum: %s", vh8::Bytes{pCtrlStaticInfo->serialNumber});
    }
    return status;
}

uint32_t getControllerInfo(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getControllerInfo";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    vh8::PacketBuffers buffers{packet};
    buffers.setAll(0);
    if (packet.numDataBufElements == 0) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is zero", site);
        return vh8::answer(packet, QX8_ERR_INVALID_PARAMETER);
    }
    if (packet.numDataBufElements == 1) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x, plcp->numDataBufElements=0x%x", site,
                  QX8_ERR_INVALID_NUM_DATA_BUFS, packet.numDataBufElements);
        return vh8::answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    WorkRecords work{};
    std::uint32_t status = sendDCMD(&packet);
    std::size_t copied[std::size(kCarried)] = {};
    for (std::size_t i = 0; i < std::size(kCarried); ++i) {
        copied[i] = vh8::copyBounded(work.of(kCarried[i].index), buffers.bytes(kCarried[i].index));
    }
    const std::uint16_t fwStatus = packet.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
    if (status != 0 || fwStatus != 0) {
        DEBUG_LOG(kLogError, "%s: sendDCMD failed with nRetValue 0x%x, fwStatus=0x%x", site, status, fwStatus);
        packet.cmdRsp.QXExtStat = QX8_EXT_STAT_DCMD;
        return vh8::answer(packet, status);
    }
    DEBUG_LOG(kLogDetail, "pLocalFwPopulatedCtrlStaticInfo->serialNumber[0]:%d", work.populated.serialNumber[0]);
    if (work.populated.serialNumber[0] == 0) {
        const std::uint32_t serialStatus =
            getControllerSerialNumber(packet.ctrlId, &work.info, work.oem, &work.populated, packet.oemBufferAddress);
        if (serialStatus != 0) {
            DEBUG_LOG(kLogError, "%s: Controller serial number not found nRetValue 0x%x, ", site, serialStatus);
        }
    }
    for (std::size_t i = 0; i < std::size(kCarried); ++i) {
        if (kCarried[i].copiedBack) {
            (void)vh8::copyBounded(buffers.bytes(kCarried[i].index), work.of(kCarried[i].index).first(copied[i]));
        }
    }
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, packet.databuf[0].length);
    DEBUG_LOG(kLogTrace, "%s: Exit QXStatus=0x%x", site, 0u);
    return vh8::answer(packet, 0);
}

uint32_t getCtrlInfo(uint32_t ctrlId, ZR8_CTRL_STATIC_INFO *pCtrlStaticInfo, ZR8_CTRL_STATIC_INFO *pPopulatedBitmap,
                     QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "getCtrlInfo";
    constexpr std::uint32_t kBuffers = 8;
    constexpr std::uint32_t kFrameBytes = 112;
    if (pCtrlStaticInfo == nullptr || pPopulatedBitmap == nullptr || pCmdRsp == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    vh8::Buffer packetBytes = vh8::Buffer::allocate(QX8_LIB_CMD_PARAM_SIZE(kBuffers));
    vh8::Buffer frameBytes = vh8::Buffer::allocate(kFrameBytes);
    if (!packetBytes || !frameBytes) {
        DEBUG_LOG(kLogError, "%s: memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_DCMD_PASSTHRU_T frame{};
    setAPIHeader(&frame.header, 0, kFrameBytes);
    frame.opcode = ZR8_DCMD_CTRL_INFO_GET;
    (void)vh8::store(frameBytes.span(), frame);
    auto *packet = static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(packetBytes.data()));
    packet->ctrlId = ctrlId;
    packet->numDataBufElements = kBuffers;
    packet->cmd = QX8_CMD_DCMD_PASSTHRU;
    packet->cmdType = QX8_CMD_TYPE_PASSTHRU;
    for (std::uint32_t i = 0; i < kBuffers; ++i) {
        packet->databuf[i].flags = i < 2 ? QX8_DATA_FLAG_IN : QX8_DATA_FLAG_OUT;
    }
    packet->databuf[0].u.address = vh8::pointerToAddress(frameBytes.data());
    packet->databuf[0].length = kFrameBytes;
    packet->databuf[2].u.address = vh8::pointerToAddress(pCtrlStaticInfo);
    packet->databuf[2].length = sizeof(ZR8_CTRL_STATIC_INFO);
    packet->databuf[6].u.address = vh8::pointerToAddress(pPopulatedBitmap);
    packet->databuf[6].length = sizeof(ZR8_CTRL_STATIC_INFO);
    const std::uint32_t status = getControllerInfo(packet);
    std::memcpy(pCmdRsp, &packet->cmdRsp, sizeof *pCmdRsp);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: ZR8_CTRL_STATIC_INFO buffer status = %d, supportManualPDPowerState %d, bitmap %d",
                  site, pCtrlStaticInfo->header.info.status, pCtrlStaticInfo->supportManualPDPowerState,
                  pPopulatedBitmap->supportManualPDPowerState);
    }
    return status;
}

} // extern "C"
