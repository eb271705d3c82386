// The controller reads that the image checks and commands share.
#include "images/ci_requests.h"

#include "core/support/debug.h"
#include "mpi3/config_pages.h"
#include "mpi3/ioc_facts.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace vh8::images
{

namespace
{

constexpr std::uint16_t kBootCopyBit = 0x1;
constexpr std::uint32_t kFactsSignedNvdata = 1u << 16;

// IOC page 0, as far as the library reads it.
struct MPI3_IOC_PAGE0 {
    std::uint8_t header[12];
    std::uint16_t VendorID;
    std::uint16_t DeviceID;
    std::uint8_t reserved10[8];
    std::uint16_t SubsystemVendorID;
    std::uint16_t SubsystemID;
};
VH8_ASSERT_SIZE(MPI3_IOC_PAGE0, 28);
VH8_ASSERT_OFFSET(MPI3_IOC_PAGE0, VendorID, 0x0C, vendor);
VH8_ASSERT_OFFSET(MPI3_IOC_PAGE0, SubsystemVendorID, 0x18, subsystem_vendor);

// The request layer fills a response block; callers that keep none lend it this one.
QX8_CMD_RSP *orOwn(QX8_CMD_RSP *rsp, QX8_CMD_RSP &own)
{
    return rsp != nullptr ? rsp : &own;
}

} // namespace

std::uint32_t readBootFacts(std::uint32_t ctrlId, std::uint64_t oem, QX8_CMD_RSP *rsp, BootFacts &out) noexcept
{
    MPI3_IOC_FACTS_DATA facts{};
    QX8_CMD_RSP own{};
    const std::uint32_t status = getIOCFacts(ctrlId, reinterpret_cast<std::uint8_t *>(&facts), oem, orOwn(rsp, own));
    if (status != 0) {
        return status;
    }
    out.bootStatus = static_cast<std::uint8_t>(facts.IOCExceptions & kBootCopyBit);
    out.requiresSignedNvdata = (facts.Flags & kFactsSignedNvdata) != 0;
    return 0;
}

std::uint32_t uploadSegment(std::uint32_t ctrlId, std::uint32_t signature1, std::uint8_t msgFlags,
                            std::uint32_t imageOffset, MutableBytes data, std::uint64_t oem,
                            vh8::mpi3::ReplyDescriptor &reply, std::uint32_t &comStatus) noexcept
{
    MPI3_CI_REQUEST request{};
    request.header.Function = kFunctionCiUpload;
    request.header.MsgFlags = msgFlags;
    request.Signature1 = signature1;
    request.ImageOffset = imageOffset;
    request.SegmentSize = static_cast<std::uint32_t>(data.size());
    reply = {};
    return sendMpiUploadCI(ctrlId, reinterpret_cast<std::uint8_t *>(&request), sizeof request,
                           reinterpret_cast<std::uint8_t *>(&reply), sizeof reply, data.data(), oem, &comStatus);
}

std::uint32_t readPciIds(std::uint32_t ctrlId, std::uint64_t oem, QX8_CMD_RSP *rsp, PciIds &out,
                         const char *site) noexcept
{
    MPI3_IOC_PAGE0 page{};
    QX8_CMD_RSP own{};
    std::uint8_t *pagePointer = reinterpret_cast<std::uint8_t *>(&page);
    if (getIOCPage0(ctrlId, &pagePointer, oem, orOwn(rsp, own)) != 0) {
        DEBUG_LOG(kLogError, "%s: MPI3_IOC_PAGE0 is failed", site);
        return QX8_ERR_IOC_PAGE0_FAILED;
    }
    out = {page.VendorID, page.DeviceID, page.SubsystemVendorID, page.SubsystemID};
    return 0;
}

} // namespace vh8::images
