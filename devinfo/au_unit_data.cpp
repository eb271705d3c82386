// The allocation-unit answer's per-unit data: each LUN's INQUIRY (buffer 5), its identify data
// (buffer 6) and its device identification page (buffer 7), in the element sizes buffer 4 gives.
#include <algorithm>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/au_answer.h"
#include "devinfo/au_fill.h"
#include "vornhold8/status.h"

namespace vh8::au
{

std::uint32_t fillPerUnitData(QX8_LIB_CMD_PARAM &packet, Drive &drive, std::uint16_t pid, std::uint8_t interfaceType,
                              bool ses, Bytes refs, bool contract, PerUnitRoad road)
{
    const bool full = road == PerUnitRoad::full;
    const char *const site = full ? "getPdAUInfo" : "fillLimitedPDAUInfoForNSPF";
    PacketBuffers buffers{packet};
    const auto refsHeader = loadZeroExtended<QX8_ARRAY_HEADER>(refs);
    const std::size_t held = elementsHeld(refs, kRefSize);
    Buffer copies = Buffer::allocate(
        sizeof(scsi_data) * std::max<std::size_t>(1, std::min<std::size_t>(refsHeader.numberOfArrayElements, held)));
    if (!copies) {
        DEBUG_LOG(kLogError, "%s: [pScsiDataEntryList] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (full) {
        DEBUG_HEX_DUMP("pTempPDAURefArray", refs.data(), static_cast<std::uint32_t>(refs.size()));
    }
    // Every unit of the list belongs to the drive that its first reference names; the library's own
    // references name the drive asked about.
    const std::uint16_t drivePid = held == 0 ? pid : loadZeroExtended<ZR8_PD_AU_REF>(refs, kHeader).persistentId;
    GenericFill fill{drive, drivePid, interfaceType, refs, copies.span()};
    const Bytes sizes = buffers.bytes(kSizes);
    bool inquiryDone = false;
    std::uint32_t last = 0;
    // The full answer marks the per-unit buffers it was not given as unused; the reduced answer leaves
    // them as its cleared response block has them. Neither writes an entry beyond the packet's buffers.
    const auto markUnused = [&](std::uint32_t index) {
        if (full && buffers.has(index)) {
            buffers.setStatus(index, QX8_STATUS_NOT_USED, 0);
        }
    };
    if (!buffers.present(kSizes)) {
        markUnused(kSizes);
    }
    for (const GenericSlot &slot : kGenericSlots) {
        if (slot.index == kDeviceId && !full) {
            continue;
        }
        if (!buffers.present(slot.index)) {
            markUnused(slot.index);
            continue;
        }
        const auto size = elementSizeOf(sizes, slot.sizeField);
        if (contract || !buffers.present(kSizes) || !size) {
            buffers.setStatus(slot.index, QX8_STATUS_NOT_USED, 0);
            continue;
        }
        QX8_DATA_BUF_STATUS &state = packet.cmdRsp.dataBufStatus.dataBuffer[slot.index];
        const GenericBuffer target{buffers.bytes(slot.index), *size, state};
        std::uint32_t status = 0;
        if (slot.index == kInquiry) {
            bool filled = false;
            status = fillSCSIInquiry(fill, target, filled);
            inquiryDone = status == 0 && filled;
            if (full && status != 0) {
                DEBUG_LOG(kLogWarn, "%s: fillSCSIInquiry failed status 0x%x", site, status);
            }
        } else if (slot.index == kIdentify) {
            status = fillGenDataByInterfaceType(fill, ses, inquiryDone, target);
            if (full) {
                DEBUG_LOG(kLogWarn, "%s: fillGenDataByInterfaceType failed status 0x%x", site, status);
            }
        } else {
            status = fillVPDPage83(fill, target);
            DEBUG_LOG(kLogWarn, "%s: fillVPDPage83 failed status 0x%x", site, status);
        }
        if (status != 0) {
            setBufferStatus(&state, QX8_STATUS_NOT_FILLED, 0);
        }
        last = status;
    }
    if (contract && buffers.present(kSizes)) {
        buffers.setStatus(kSizes, QX8_STATUS_NOT_USED, 0);
    }
    return last == QX8_ERR_MEM_ALLOC_FAILED ? last : 0;
}

} // namespace vh8::au
