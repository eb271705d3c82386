// The controller function list: which function is the one the library talks to, and where it sits.
#include "devinfo/function_list.h"

#include <algorithm>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/internal_pass.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Buffer;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::MutableBytes;

constexpr std::size_t kFirstArrayBytes = 104;
constexpr std::size_t kHeader = 8;
// Bytes of a function entry.
constexpr std::size_t kFunctionId = 8;
constexpr std::size_t kSegmentValue = 12;
constexpr std::size_t kBus = 14;
constexpr std::size_t kDeviceFunction = 15;
constexpr std::size_t kStatus = 24;
constexpr std::uint8_t kIsCurrent = 0x01;
constexpr std::uint8_t kDeviceBits = 0x1F;
constexpr std::uint8_t kFunctionBits = 0xE0;
// Bytes of the adapter record.
constexpr std::size_t kRecordDeviceFunction = 24;
constexpr std::size_t kRecordBus = 25;
constexpr std::size_t kRecordSegment = 28;

struct FunctionArrays {
    Buffer functions;
    Buffer populated;
};

// One function-list command with arrays of the given sizes; the firmware's own status wins.
std::uint32_t askFunctions(std::uint32_t ctrlId, vh8::Firmware &firmware, FunctionArrays &arrays,
                           std::size_t functionBytes, std::size_t populatedBytes)
{
    static constexpr const char *site = "getNVMeBDFForNSPF";
    vh8::DcmdPacket d =
        vh8::DcmdPacket::build(ctrlId, 4, ZR8_DCMD_CTRL_FUNC_LIST_GET, 0, site, "%s: [pQxcp] Memory allocation failed");
    if (!d) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    arrays.functions = Buffer::allocate(functionBytes);
    arrays.populated = Buffer::allocate(populatedBytes);
    if (!arrays.functions || !arrays.populated) {
        DEBUG_LOG(kLogError,
                  !arrays.functions ? "%s: [m_ctrlFuncArray] memory allocation failed"
                                    : "%s: [m_ctrlFuncPopuArray] memory allocation failed",
                  site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    d.packet.attach(2, arrays.functions.data(), static_cast<std::uint32_t>(functionBytes), QX8_DATA_FLAG_OUT);
    d.packet.attach(3, arrays.populated.data(), static_cast<std::uint32_t>(populatedBytes), QX8_DATA_FLAG_OUT);
    return d.outcome(firmware.passthru(*d.packet.get()));
}

QX8_ARRAY_HEADER headerOf(const Buffer &array)
{
    return vh8::loadZeroExtended<QX8_ARRAY_HEADER>(array.span());
}

bool isCurrent(Bytes entry)
{
    return (vh8::loadZeroExtended<std::uint8_t>(entry, kStatus) & kIsCurrent) != 0;
}

// Copies the fields that the populated entry marks as given.
void copyLocation(std::uint32_t ctrlId, Bytes entry, Bytes populated, MutableBytes record, bool single)
{
    static constexpr const char *site = "getNVMeBDFForNSPF";
    const auto byte = [](Bytes b, std::size_t at) { return vh8::loadZeroExtended<std::uint8_t>(b, at); };
    std::uint8_t deviceFunction = byte(record, kRecordDeviceFunction);
    if (byte(populated, kBus) != 0) {
        (void)vh8::store(record, byte(entry, kBus), kRecordBus);
    }
    if ((byte(populated, kDeviceFunction) & kDeviceBits) != 0) {
        deviceFunction =
            static_cast<std::uint8_t>((deviceFunction & ~kDeviceBits) | (byte(entry, kDeviceFunction) & kDeviceBits));
    }
    if ((byte(populated, kDeviceFunction) & kFunctionBits) != 0) {
        deviceFunction = static_cast<std::uint8_t>((deviceFunction & ~kFunctionBits) |
                                                   (byte(entry, kDeviceFunction) & kFunctionBits));
    }
    (void)vh8::store(record, deviceFunction, kRecordDeviceFunction);
    if (vh8::loadZeroExtended<std::uint16_t>(populated, kSegmentValue) != 0) {
        const std::uint32_t value = vh8::loadZeroExtended<std::uint16_t>(entry, kSegmentValue);
        (void)vh8::store(record, value, kRecordSegment);
    }
    DEBUG_LOG(kLogDetail,
              single ? "%s: nCtrlId =%d, pTempFuncInfo->ref.zrCtrlFuncRef.ctrlFuncId=%d"
                     : "%s: nCtrlId =%d, ctrlFuncId=%d",
              site, static_cast<int>(ctrlId), byte(entry, kFunctionId));
    DEBUG_LOG(kLogDetail, "%s: nCtrlId =%d, bus=0x%x, device=0x%x, function=0x%x", site, static_cast<int>(ctrlId),
              byte(entry, kBus), byte(entry, kDeviceFunction) & kDeviceBits, byte(entry, kDeviceFunction) >> 5);
    DEBUG_LOG(kLogDetail,
              "%s: nCtrlId =%d, pNVMeAdpInfo->pciBus=0x%x, pNVMeAdpInfo->pciDev=0x%x, "
              "pNVMeAdpInfo->pciFunc=0x%x",
              site, static_cast<int>(ctrlId), byte(record, kRecordBus),
              byte(record, kRecordDeviceFunction) & kDeviceBits, byte(record, kRecordDeviceFunction) >> 5);
}

} // namespace

namespace vh8
{

std::uint32_t currentFunctionLocation(std::uint32_t ctrlId, Firmware &firmware, MutableBytes record) noexcept
{
    static constexpr const char *site = "getNVMeBDFForNSPF";
    FunctionArrays arrays;
    std::uint32_t status = askFunctions(ctrlId, firmware, arrays, kFirstArrayBytes, kFirstArrayBytes);
    const std::uint16_t count = headerOf(arrays.functions).availableNumberOfElements;
    DEBUG_LOG(kLogDetail, "%s: funcCount =%d, funcPopCount=%d", site, count,
              headerOf(arrays.populated).availableNumberOfElements);
    if (status != 0 || count == 0) {
        return status;
    }
    if (count == 1) {
        const Bytes entry = arrays.functions.span().subspan(kHeader);
        const Bytes populated = arrays.populated.span().subspan(kHeader);
        if (isCurrent(entry) && isCurrent(populated)) {
            copyLocation(ctrlId, entry, populated, record, true);
        }
        return status;
    }
    const std::size_t size = std::max<std::size_t>(headerOf(arrays.functions).sizeOfEachElementInBytes, 1);
    const std::size_t populatedSize = std::max<std::size_t>(headerOf(arrays.populated).sizeOfEachElementInBytes, 1);
    const std::uint16_t populatedCount =
        std::max<std::uint16_t>(headerOf(arrays.populated).availableNumberOfElements, 1);
    status = askFunctions(ctrlId, firmware, arrays, size * count + kHeader, populatedSize * populatedCount + kHeader);
    DEBUG_LOG(kLogDetail, "%s: 2nd retVal :%d", site, static_cast<int>(status));
    if (status != 0) {
        return status;
    }
    // The second answer's count never passes the arrays sized by the first.
    const std::size_t held =
        std::min((arrays.functions.size() - kHeader) / size, (arrays.populated.size() - kHeader) / size);
    const std::size_t walk = std::min<std::size_t>(headerOf(arrays.functions).numberOfArrayElements, held);
    DEBUG_LOG(kLogDetail, "%s: 2nd funcCount :%d", site, static_cast<int>(walk));
    for (std::size_t i = 0; i < walk; ++i) {
        const Bytes entry = arrays.functions.span().subspan(kHeader + size * i, size);
        const Bytes populated = arrays.populated.span().subspan(kHeader + size * i, size);
        DEBUG_LOG(kLogDetail, "%s: pTempFuncInfo->status.isCurrentCtrlFunc :%d", site, isCurrent(entry) ? 1 : 0);
        if (isCurrent(entry) && isCurrent(populated)) {
            copyLocation(ctrlId, entry, populated, record, false);
            break;
        }
    }
    return status;
}

} // namespace vh8

extern "C" uint32_t getNVMeBDFForNSPF(uint32_t ctrlId, uint8_t *pNVMeAdpInfo)
{
    static constexpr const char *site = "getNVMeBDFForNSPF";
    if (pNVMeAdpInfo == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    if (!vh8::ControllerRef::find(ctrlId)) {
        DEBUG_LOG(kLogError, "%s: pCtrl is NULL for nCtrlId 0x%x", site, ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    vh8::ControllerFirmware firmware;
    const std::uint32_t status =
        vh8::currentFunctionLocation(ctrlId, firmware, {pNVMeAdpInfo, vh8::kNvmeAdapterRecordBytes});
    DEBUG_LOG(vh8::kLogTrace, "%s: Exit retVal 0x%x", site, status);
    return status;
}
