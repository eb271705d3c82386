// The two IO unit control exchanges the transport offers: a drive's device handle from its
// persistent id, and the controller's change count. They live here, beside the issuer they use.
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/requests.h"
#include "transport/link/carriage.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogTrace;
using namespace vh8::mpi3;

constexpr std::uint8_t kOperationLookUpMapping = 2;
constexpr std::uint8_t kOperationChangeCount = 6;
constexpr std::uint8_t kLookUpByPersistentId = 4;

void logRequest(const MPI3_IOUNIT_CONTROL_REQUEST &request, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Function 0x%x", site, request.header.Function);
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Operation 0x%x", site, request.Operation);
}

// Sends the request; the answer, the reply's first 16-bit value, is written only on success.
std::uint32_t exchange(std::uint32_t ctrlId, const MPI3_IOUNIT_CONTROL_REQUEST &request, std::uint64_t oemBufferAddress,
                       std::uint32_t *pComStatus, std::uint16_t &answer)
{
    MPI3_IOUNIT_CONTROL_REPLY reply{};
    const std::uint32_t status =
        sendIOUnitControlReq(ctrlId, reinterpret_cast<const std::uint8_t *>(&request),
                             reinterpret_cast<std::uint8_t *>(&reply), sizeof reply, oemBufferAddress, pComStatus);
    if (status == 0) {
        answer = reply.Value16[0];
    }
    return status;
}

} // namespace

extern "C" {

uint32_t callDriverforTargetDeviceInfo(uint32_t ctrlId, QX8_TARGET_DEVICE_INFO *pTargetInfo, uint64_t oemBufferAddress,
                                       uint32_t *pComStatus)
{
    static constexpr const char *site = "callDriverforTargetDeviceInfo";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pTargetInfo == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    MPI3_IOUNIT_CONTROL_REQUEST request{};
    request.header.Function = kFunctionIoUnitControl;
    request.Operation = kOperationLookUpMapping;
    request.Param8[0] = kLookUpByPersistentId;
    request.Param16[1] = pTargetInfo->persistentId;
    logRequest(request, site);
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Param8[0] 0x%x", site, request.Param8[0]);
    DEBUG_LOG(kLogDetail, "%s: ioUnitControlReq.Param16[1] 0x%x", site, request.Param16[1]);
    const std::uint32_t status = exchange(ctrlId, request, oemBufferAddress, pComStatus, pTargetInfo->devHandle);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x, pTargetInfo->devHandle=0x%x", site, status, pTargetInfo->devHandle);
    return status;
}

uint32_t getIOCChangeCountFunc(uint32_t ctrlId, uint16_t *pChangeCount, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "getIOCChangeCountFunc";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pChangeCount == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    MPI3_IOUNIT_CONTROL_REQUEST request{};
    request.header.Function = kFunctionIoUnitControl;
    request.Operation = kOperationChangeCount;
    logRequest(request, site);
    std::uint32_t comStatus = 0;
    const std::uint32_t status = exchange(ctrlId, request, oemBufferAddress, &comStatus, *pChangeCount);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

} // extern "C"
