// Writers of the response block and of the headers inside caller buffers, and the view of a
// packet's data buffers that every handler uses.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "vornhold8/packet.h"

extern "C" {
uint32_t validateQX8APIHeaderInfo(const QX8_API_HEADER *header);
uint32_t validateQX8ArrayHeaderInfo(const QX8_ARRAY_HEADER *header);
void setAPIHeader(QX8_API_HEADER *header, uint8_t status, uint32_t availableSizeInBytes);
void setArrayHeader(QX8_ARRAY_HEADER *header, uint8_t status, uint16_t availableNumberOfElements,
                    uint16_t numberOfArrayElements, uint16_t sizeOfEachElementInBytes);
void setBufferStatus(QX8_DATA_BUF_STATUS *bufferStatus, uint8_t status, uint32_t length);
}

namespace vh8
{

// A packet's descriptors and their statuses. Indexes are always checked against both the
// descriptor count and the 35 status slots.
class PacketBuffers
{
public:
    explicit PacketBuffers(QX8_LIB_CMD_PARAM &packet) noexcept : packet_{packet} {}

    std::uint32_t count() const noexcept { return packet_.numDataBufElements; }
    bool has(std::uint32_t index) const noexcept { return index < count() && index < QX8_MAX_DATA_BUFFERS; }
    const QX8_DATA_BUF &descriptor(std::uint32_t index) const noexcept { return packet_.databuf[index]; }
    std::uint32_t length(std::uint32_t index) const noexcept { return has(index) ? descriptor(index).length : 0; }
    std::uint32_t flags(std::uint32_t index) const noexcept { return has(index) ? descriptor(index).flags : 0; }
    // Present: the descriptor exists with a non-null address and a non-zero length.
    bool present(std::uint32_t index) const noexcept
    {
        return has(index) && addressToPointer(descriptor(index).u.address) != nullptr && descriptor(index).length != 0;
    }
    // The buffer's bytes, empty when it is not present.
    MutableBytes bytes(std::uint32_t index) const noexcept
    {
        if (!present(index)) {
            return {};
        }
        return {addressToPointer(descriptor(index).u.address), descriptor(index).length};
    }

    void setStatus(std::uint32_t index, std::uint8_t status, std::uint32_t length) noexcept
    {
        if (index < QX8_MAX_DATA_BUFFERS) {
            setBufferStatus(&packet_.cmdRsp.dataBufStatus.dataBuffer[index], status, length);
        }
    }
    // Every descriptor's status set to `status` with length 0.
    void setAll(std::uint8_t status) noexcept;
    // Statuses from `first` to the last slot cleared to 0.
    void clearFrom(std::uint32_t first) noexcept;
    void publishCount() noexcept { packet_.cmdRsp.dataBufStatus.numberOfElements = packet_.numDataBufElements; }

private:
    QX8_LIB_CMD_PARAM &packet_;
};

// What a command needs of one of its buffers, checked in this order: at least `minimum` bytes, else
// QX8_ERR_INSUFFICIENT_LENGTH logged with `lengthText` (the site, the length and `logged`: the size
// of the record where the message names that rather than the minimum), then the direction `flags`,
// else QX8_ERR_INVALID_DATA_FLAG logged with `flagText` (the site).
struct BufferNeeds {
    std::uint32_t minimum;
    std::uint32_t flags;
    const char *lengthText;
    const char *flagText;
    std::uint32_t logged = 0; // 0: the minimum
};
std::uint32_t checkLengthThenFlags(const PacketBuffers &buffers, std::uint32_t index, const BufferNeeds &needs,
                                   const char *site) noexcept;

// An array header stored at the start of `bytes`, when they hold one.
void writeArrayHeader(MutableBytes bytes, std::uint8_t status, std::uint16_t available, std::uint16_t number,
                      std::uint32_t size) noexcept;

// Logs, under the site's name, the state and length that the response block gives each buffer.
void logBufferStates(const QX8_LIB_CMD_PARAM &packet, const char *site);

// Stores a status in the response block and returns it.
inline std::uint32_t answer(QX8_LIB_CMD_PARAM &packet, std::uint32_t status) noexcept
{
    packet.cmdRsp.QXStatus = status;
    return status;
}

} // namespace vh8
