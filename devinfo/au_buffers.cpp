// The allocation-unit answer's arrays as the application receives them: copied out of the work
// arrays, or empty ones for a drive without units.
#include <algorithm>

#include "core/support/debug.h"
#include "devinfo/au_answer.h"
#include "vornhold8/status.h"

namespace
{

// Hands finished work arrays to the application, or writes empty arrays when the drive has no
// units. copyArray serves one buffer per call, while fillPDAUInfoActualBuffersForLUNZero walks
// buffers 2 to 9. Both report a buffer too short for an array header through its status entry and
// return nothing to the caller.
constexpr std::uint32_t kLargestElement = 0xFFFF;

} // namespace

namespace vh8::au
{

void copyArray(PacketBuffers &buffers, std::uint32_t index, Bytes array, std::size_t elementSize, const char *title)
{
    if (!buffers.present(index)) {
        buffers.setStatus(index, QX8_STATUS_NOT_USED, 0);
        return;
    }
    const MutableBytes out = buffers.bytes(index);
    if (out.size() < kHeader) {
        buffers.setStatus(index, QX8_STATUS_NOT_FILLED, 0);
        return;
    }
    const std::size_t copied = copyBounded(out, array);
    if (copied < array.size()) {
        // A cut copy must not promise elements the application cannot read, so the count drops to
        // the whole ones that arrived: room for the header and two and a half elements gives 2.
        // The available count stays as it was.
        auto header = loadZeroExtended<QX8_ARRAY_HEADER>(out);
        header.numberOfArrayElements = static_cast<std::uint16_t>(
            std::min<std::size_t>(header.numberOfArrayElements, (copied - kHeader) / elementSize));
        (void)store(out, header);
    }
    DEBUG_HEX_DUMP(title, out.data(), static_cast<std::uint32_t>(copied));
    buffers.setStatus(index, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
}

void fillPDAUInfoActualBuffersForLUNZero(QX8_LIB_CMD_PARAM &packet)
{
    PacketBuffers buffers{packet};
    const Bytes sizes = buffers.bytes(kSizes);
    for (std::uint32_t index = kRefs; index <= kSecondBitmap; ++index) {
        std::optional<std::uint32_t> size;
        if (index == kRefs) {
            size = kRefSize;
        } else if (index == kInfos || index == kPopulated || index == kSecondBitmap) {
            size = kInfoSize;
        } else if (index == kSizes) {
            size = 4;
        } else if (buffers.present(kSizes)) {
            for (const GenericSlot &slot : kGenericSlots) {
                if (slot.index == index) {
                    size = elementSizeOf(sizes, slot.sizeField);
                }
            }
        }
        const MutableBytes out = buffers.bytes(index);
        if (!buffers.has(index)) {
            continue; // no buffer of the packet: its entry stays cleared
        }
        if (!buffers.present(index) || !size) {
            // For buffers 5 to 7 the size is empty when buffer 4 is absent or too short to hold
            // their field.
            buffers.setStatus(index, QX8_STATUS_NOT_USED, 0);
        } else if (out.size() < kHeader || (index != kSizes && (*size < kHeader || *size > kLargestElement))) {
            // The sizes for buffers 5 to 7 come from the application and must fit the header's
            // 16-bit field. Buffer 4 is exempt because its 4-byte elements may be smaller than a
            // header.
            buffers.setStatus(index, QX8_STATUS_NOT_FILLED, 0);
        } else {
            writeArrayHeader(out, QX8_STATUS_COMPLETE, 0, 0, static_cast<std::uint16_t>(*size));
            buffers.setStatus(index, QX8_STATUS_COMPLETE, 0);
        }
    }
}

} // namespace vh8::au
