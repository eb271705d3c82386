// IOC facts: read through the configuration-page front end, since the request has the same shape.
#include "mpi3/ioc_facts.h"

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "mpi3/frames.h"
#include "mpi3/reply.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using namespace vh8::mpi3;

void logFacts(const MPI3_IOC_FACTS_DATA &f, std::uint32_t ctrlId)
{
    constexpr const char *kStars = "**********************************************************";
    DEBUG_LOG(kLogDetail, "%s", kStars);
    DEBUG_LOG(kLogDetail, "IOC Facts data - MPI Adapter 0x%x", ctrlId);
    DEBUG_LOG(kLogDetail, "%s", kStars);
    DEBUG_LOG(kLogDetail, "IOCFactsDataLength - 0x%X", f.IOCFactsDataLength);
    DEBUG_LOG(kLogDetail, "FW version - 0x%x.0x%x.0x%x.0x%x.0x%x.0x%x", f.fwVersionMajor, f.fwVersionMinor,
              f.fwVersionUnit, f.fwVersionDev, f.fwVersionBuild, f.fwVersionCustomer);
    DEBUG_LOG(kLogDetail, "IOCCapabilities - 0x%X ", f.IOCCapabilities);
    DEBUG_LOG(kLogDetail, "IOCNumber - 0x%X ", f.IOCNumber);
    DEBUG_LOG(kLogDetail, "WhoInit - 0x%X ", f.WhoInit);
    DEBUG_LOG(kLogDetail, "MaxMSIxVectors - 0x%X ", f.MaxMSIxVectors);
    DEBUG_LOG(kLogDetail, "MaxOutstandingRequest - 0x%X ", f.MaxOutstandingRequest);
    DEBUG_LOG(kLogDetail, "ProductID - 0x%X ", f.ProductID);
    DEBUG_LOG(kLogDetail, "IOCRequestFrameSize - 0x%X ", f.IOCRequestFrameSize);
    DEBUG_LOG(kLogDetail, "ReplyFrameSize - 0x%X ", f.ReplyFrameSize);
    DEBUG_LOG(kLogDetail, "IOCExceptions - 0x%X ", f.IOCExceptions);
    DEBUG_LOG(kLogDetail, "SGEModifierMask - 0x%X ", f.SGEModifierMask);
    DEBUG_LOG(kLogDetail, "SGEModifierValue - 0x%X ", f.SGEModifierValue);
    DEBUG_LOG(kLogDetail, "ProtocolFlags - 0x%X ", f.ProtocolFlags);
    DEBUG_LOG(kLogDetail, "MaxInitiators - 0x%X ", f.MaxInitiators);
    DEBUG_LOG(kLogDetail, "MaxAdvHostPDNsCount - 0x%X ", f.MaxAdvHostPDNsCount);
    DEBUG_LOG(kLogDetail, "MaxAdvHostPDs - 0x%X ", f.MaxAdvHostPDs);
    DEBUG_LOG(kLogDetail, "MaxHostPDNsCount - 0x%X ", f.MaxHostPDNsCount);
    DEBUG_LOG(kLogDetail, "MaxHostPDs - 0x%X ", f.MaxHostPDs);
    DEBUG_LOG(kLogDetail, "MaxSasExpanders - 0x%X ", f.MaxSasExpanders);
    DEBUG_LOG(kLogDetail, "MaxEnclosures - 0x%X ", f.MaxEnclosures);
    DEBUG_LOG(kLogDetail, "MinDevHandle - 0x%X ", f.MinDevHandle);
    DEBUG_LOG(kLogDetail, "MaxDevHandle - 0x%X ", f.MaxDevHandle);
    DEBUG_LOG(kLogDetail, "MaxOperationalRequestQueues - 0x%X ", f.MaxOperationalRequestQueues);
    DEBUG_LOG(kLogDetail, "MaxOperationalReplyQueues - 0x%X ", f.MaxOperationalReplyQueues);
    DEBUG_LOG(kLogDetail, "Personality - %d ", static_cast<int>(f.Flags & kIocFactsPersonalityMask));
    DEBUG_LOG(kLogDetail, "DiagDriverSize - %d ", static_cast<int>(f.DiagDriverSize));
    DEBUG_LOG(kLogDetail, "DiagFwSize - %d ", static_cast<int>(f.DiagFwSize));
    DEBUG_LOG(kLogDetail, "DiagTraceSize - %d ", static_cast<int>(f.DiagTraceSize));
    DEBUG_LOG(kLogDetail, "Flags - %d ", static_cast<int>(f.Flags));
}

} // namespace

extern "C" uint32_t getIOCFacts(uint32_t ctrlId, uint8_t *pIOCFactsData, uint64_t oemBufferAddress,
                                QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "getIOCFacts";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pIOCFactsData == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    vh8::Buffer descriptor = vh8::Buffer::allocate(kReplyDescriptorSize);
    if (!descriptor) {
        DEBUG_LOG(kLogError, "%s: [pStatusReplyDescriptor] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    auto request = vh8::Owned<IocFactsRequest>::allocate();
    if (!request) {
        DEBUG_LOG(kLogError, "%s: [pMpi3IOCFactsRequest] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    request->header.Function = kFunctionIocFacts;
    std::uint32_t status =
        getConfigurationPage(ctrlId, reinterpret_cast<std::uint8_t *>(request.get()), sizeof(IocFactsRequest),
                             pIOCFactsData, sizeof(MPI3_IOC_FACTS_DATA), descriptor.data(), oemBufferAddress, pCmdRsp);
    if (status == 0) {
        const auto reply = vh8::loadZeroExtended<ReplyDescriptor>(descriptor.span());
        const bool success = (reply.ReplyFlags >> kDescriptorKindShift) == kDescriptorKindSuccess;
        // Facts that the controller failed to give are zeroes, which callers would take as real.
        if (!success && (reply.IOCStatus & kIocStatusMask) != 0) {
            DEBUG_LOG(kLogError, "%s: failed, pStatusReplyDescriptor->IOCStatus=0x%x ", site, reply.IOCStatus);
            status = QX8_ERR_FW_FAILED;
        } else {
            logFacts(vh8::loadZeroExtended<MPI3_IOC_FACTS_DATA>(vh8::Bytes{pIOCFactsData, 112}), ctrlId);
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}
