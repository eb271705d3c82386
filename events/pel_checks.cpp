/*
 * Checks the data buffers of a command and returns 0 or the status of the first check that fails,
 * logged under the caller's `site`. Both larger checks begin with checkPresent, so their later
 * steps can rely on an address and a length. They go from size to flags, and the event filter is
 * copied out only once all its checks have passed. clearResponse is separate from them and resets
 * the packet's response and buffer states.
 */
#include "events/pel_checks.h"

#include <cstring>

#include "core/state/response.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace vh8::events
{

std::uint32_t checkPresent(QX8_LIB_CMD_PARAM &packet, std::uint32_t index, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (buffers.present(index)) {
        return 0;
    }
    // The descriptor is read only if the packet has one at this index. A nonzero address in the
    // log means the length was what failed.
    const std::uint64_t address = buffers.has(index) ? buffers.descriptor(index).u.address : 0;
    if (address != 0) {
        DEBUG_LOG(kLogError, "%s: databuf[%u] address 0x%llx", site, index, static_cast<unsigned long long>(address));
    }
    DEBUG_LOG(kLogError, "%s: databuf[%u] length 0x%x", site, index, buffers.length(index));
    return QX8_ERR_INVALID_DATA_BUFFER;
}

std::uint32_t checkOutputBuffer(QX8_LIB_CMD_PARAM &packet, const OutputCheck &check, const char *site) noexcept
{
    if (const std::uint32_t status = checkPresent(packet, check.index, site); status != 0) {
        return status;
    }
    const PacketBuffers buffers{packet};
    if (buffers.length(check.index) < check.minimum) {
        // shortText is used as the format, so it must take a string, an unsigned int and an
        // unsigned long, in that order.
        DEBUG_LOG(kLogError, check.shortText, site, buffers.length(check.index),
                  static_cast<unsigned long>(check.minimum));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    // The flags must equal the output flag exactly; a descriptor with further bits set is refused.
    if (buffers.flags(check.index) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[%u] data flag is invalid", site, check.index);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

std::uint32_t checkEventInBuffer(QX8_LIB_CMD_PARAM &packet, eventIn &filter, const char *incorrectText,
                                 const char *site, bool *headerRefused) noexcept
{
    if (const std::uint32_t status = checkPresent(packet, 0, site); status != 0) {
        return status;
    }
    const PacketBuffers buffers{packet};
    const Bytes bytes = buffers.bytes(0);
    // Too short to hold a header: refused before anything of it is read.
    const auto header = load<QX8_API_HEADER>(bytes);
    if (!header) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [eventInSize:actualSize] [%u:%lu]", site, buffers.length(0),
                  static_cast<unsigned long>(sizeof(eventIn)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    // Comes before the header's size field is used. `headerRefused` is only ever set to true here,
    // so the caller must start it as false.
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&*header); status != 0) {
        if (headerRefused != nullptr) {
            *headerRefused = true;
        }
        return status;
    }
    if (header->availableSizeInBytes == 0) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [%u]", site, header->availableSizeInBytes);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.length(0) < sizeof(eventIn)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [eventInSize:actualSize] [%u:%lu]", site, buffers.length(0),
                  static_cast<unsigned long>(sizeof(eventIn)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    // The filter may claim less than its buffer holds, but not more: a claim of 64 bytes in a
    // buffer of 40 is refused.
    if (buffers.length(0) < header->availableSizeInBytes) {
        DEBUG_LOG(kLogError, incorrectText, site, buffers.length(0), header->availableSizeInBytes);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    // Dereferenced without a test because the length was found to cover a whole eventIn above. On
    // failure `filter` keeps its old content.
    filter = *load<eventIn>(bytes);
    return 0;
}

void clearResponse(QX8_LIB_CMD_PARAM &packet) noexcept
{
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    buffers.publishCount();
}

} // namespace vh8::events
