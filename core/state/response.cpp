#include "core/state/response.h"

#include <cstring>

#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace
{

uint32_t validateType(const QX8_HEADER_INFO &info, std::uint8_t expected, const char *site)
{
    if (info.type == expected) {
        return 0;
    }
    DEBUG_LOG(vh8::kLogError, "%s: Invalid type or status [type:status] [%d:%d]", site, info.type, info.status);
    return QX8_ERR_INVALID_PARAMETER;
}

} // namespace

extern "C" {

uint32_t validateQX8APIHeaderInfo(const QX8_API_HEADER *header)
{
    return validateType(header->info, QX8_HEADER_TYPE_API, __func__);
}

uint32_t validateQX8ArrayHeaderInfo(const QX8_ARRAY_HEADER *header)
{
    return validateType(header->info, QX8_HEADER_TYPE_ARRAY, __func__);
}

void setAPIHeader(QX8_API_HEADER *header, uint8_t status, uint32_t availableSizeInBytes)
{
    header->info.type = QX8_HEADER_TYPE_API;
    header->info.status = status & 7u;
    header->availableSizeInBytes = availableSizeInBytes;
}

void setArrayHeader(QX8_ARRAY_HEADER *header, uint8_t status, uint16_t availableNumberOfElements,
                    uint16_t numberOfArrayElements, uint16_t sizeOfEachElementInBytes)
{
    header->info.type = QX8_HEADER_TYPE_ARRAY;
    header->info.status = status & 7u;
    header->availableNumberOfElements = availableNumberOfElements;
    header->numberOfArrayElements = numberOfArrayElements;
    header->sizeOfEachElementInBytes = sizeOfEachElementInBytes;
}

void setBufferStatus(QX8_DATA_BUF_STATUS *bufferStatus, uint8_t status, uint32_t length)
{
    bufferStatus->status = status & 7u;
    bufferStatus->length = length;
    DEBUG_LOG(vh8::kLogDetail, "%s: status 0x%x, bufferLength 0x%x", __func__, status, length);
}

} // extern "C"

namespace vh8
{

void PacketBuffers::setAll(std::uint8_t status) noexcept
{
    for (std::uint32_t i = 0; has(i); ++i) {
        setStatus(i, status, 0);
    }
}

std::uint32_t checkLengthThenFlags(const PacketBuffers &buffers, std::uint32_t index, const BufferNeeds &needs,
                                   const char *site) noexcept
{
    if (buffers.length(index) < needs.minimum) {
        DEBUG_LOG(kLogError, needs.lengthText, site, buffers.length(index),
                  static_cast<unsigned long>(needs.logged != 0 ? needs.logged : needs.minimum));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(index) != needs.flags) {
        DEBUG_LOG(kLogError, needs.flagText, site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

void PacketBuffers::clearFrom(std::uint32_t first) noexcept
{
    for (std::uint32_t i = first; i < QX8_MAX_DATA_BUFFERS; ++i) {
        std::memset(&packet_.cmdRsp.dataBufStatus.dataBuffer[i], 0, sizeof(QX8_DATA_BUF_STATUS));
    }
}

void logBufferStates(const QX8_LIB_CMD_PARAM &packet, const char *site)
{
    const QX8_CMD_RSP &rsp = packet.cmdRsp;
    for (std::uint32_t i = 0; i < packet.numDataBufElements && i < QX8_MAX_DATA_BUFFERS; ++i) {
        DEBUG_LOG(kLogDetail, "%s: QX8 dataBufStatus  dataBuffer[%d] status:length = 0x%x:0x%x", site,
                  static_cast<int>(i), rsp.dataBufStatus.dataBuffer[i].status, rsp.dataBufStatus.dataBuffer[i].length);
    }
}

void writeArrayHeader(MutableBytes bytes, std::uint8_t status, std::uint16_t available, std::uint16_t number,
                      std::uint32_t size) noexcept
{
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, status, available, number, static_cast<std::uint16_t>(size));
    (void)store(bytes, header);
}

} // namespace vh8
