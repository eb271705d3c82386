// Two small IO unit control exchanges of the carriage: a drive's persistent id to its device handle,
// and the controller's change count.
#include <cstring>

#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "transport/link/carriage.h"
#include "transport/link/upcalls.h"
#include "vornhold8/layout.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogTrace;

constexpr std::uint8_t kFunctionIoUnitControl = 0x08;
constexpr std::uint8_t kOperationLookupMapping = 2;
constexpr std::uint8_t kOperationChangeCount = 6;
constexpr std::uint8_t kLookupByPersistentId = 4;

struct __attribute__((packed)) IoUnitControlRequest {
    std::uint8_t reserved0[3];
    std::uint8_t Function;
    std::uint8_t reserved4[7];
    std::uint8_t Operation;
    std::uint8_t reserved12[36];
    std::uint16_t Param16[4];
    std::uint8_t Param8[8];
};
VH8_ASSERT_SIZE(IoUnitControlRequest, 64);
VH8_ASSERT_OFFSET(IoUnitControlRequest, Operation, 11, operation);
VH8_ASSERT_OFFSET(IoUnitControlRequest, Param16, 48, param16);
VH8_ASSERT_OFFSET(IoUnitControlRequest, Param8, 56, param8);

struct __attribute__((packed)) IoUnitControlReply {
    std::uint8_t reserved0[48];
    std::uint16_t Value16[4];
    std::uint8_t reserved56[8];
};
VH8_ASSERT_SIZE(IoUnitControlReply, 64);
VH8_ASSERT_OFFSET(IoUnitControlReply, Value16, 48, value16);

// Sends one request and, on success, gives the reply's first 16-bit value.
std::uint32_t control(std::uint32_t ctrlId, const IoUnitControlRequest &request, std::uint64_t oem,
                      std::uint32_t *pComStatus, std::uint16_t &value, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Function 0x%x", site, request.Function);
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Operation 0x%x", site, request.Operation);
    IoUnitControlReply reply{};
    const std::uint32_t status =
        sendIOUnitControlReq(ctrlId, reinterpret_cast<const std::uint8_t *>(&request),
                             reinterpret_cast<std::uint8_t *>(&reply), sizeof reply, oem, pComStatus);
    if (status == 0) {
        value = reply.Value16[0];
    }
    return status;
}

} // namespace

extern "C" {

uint32_t callDriverforTargetDeviceInfo(uint32_t ctrlId, QX8_TARGET_INFO *pTargetInfo, uint64_t oemBufferAddress,
                                       uint32_t *pComStatus)
{
    static constexpr const char *site = "callDriverforTargetDeviceInfo";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    IoUnitControlRequest request{};
    request.Function = kFunctionIoUnitControl;
    request.Operation = kOperationLookupMapping;
    request.Param8[0] = kLookupByPersistentId;
    request.Param16[1] = pTargetInfo->persistentId;
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Param8[0] 0x%x", site, request.Param8[0]);
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Param16[1] 0x%x", site, request.Param16[1]);
    std::uint16_t handle = 0;
    const std::uint32_t status = control(ctrlId, request, oemBufferAddress, pComStatus, handle, site);
    if (status == 0) {
        pTargetInfo->devHandle = handle;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x, pTargetInfo->devHandle=0x%x", site, status, pTargetInfo->devHandle);
    return status;
}

uint32_t getIOCChangeCountFunc(uint32_t ctrlId, uint16_t *pChangeCount, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "getIOCChangeCountFunc";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    IoUnitControlRequest request{};
    request.Function = kFunctionIoUnitControl;
    request.Operation = kOperationChangeCount;
    std::uint32_t comStatus = 0;
    std::uint16_t count = 0;
    const std::uint32_t status = control(ctrlId, request, oemBufferAddress, &comStatus, count, site);
    if (status == 0) {
        *pChangeCount = count;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

} // extern "C"
