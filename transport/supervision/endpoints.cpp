// The endpoint-list callback, the managed MCTP endpoints, and the negotiation of a controller's
// message parameters with the controller and with the driver-interface library.
#include "transport/supervision/endpoints.h"

#include <algorithm>
#include <cstring>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/device_ids.h"
#include "core/support/os.h"
#include "transport/link/binding.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "transport/link/upcalls.h"
#include "transport/supervision/discovery.h"
#include "vornhold8/status.h"

extern std::uint8_t gEventPollIntervalInSec;

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr vh8::LockTexts kListLockTexts{"%s: [mctpCtrlList.mutex] Failed to acquire mutex mutexRetVal=0x%x",
                                        "%s: [mctpCtrlList.mutex] Failed to release mutex mutexRetVal=0x%x", nullptr,
                                        nullptr, kLogWarn};

constexpr std::uint32_t kEndpointListDumpSize = 36;
constexpr std::uint16_t kVdmConfigReservedMask = 0xFFF8;
constexpr std::uint16_t kDriverThirdValue = 64;

// The smallest packet that carries data; a payload limit below the smallest header would refuse
// even the reset, for good.
constexpr auto kMinVdmMsgSize = static_cast<std::uint16_t>(kVdmSmallestMsgSize);
constexpr std::uint32_t kMinVdmPayloadSize = 18;
constexpr std::uint8_t kMinOutstandingCmds = 2;

// Valid-mask bits of an endpoint entry's configuration-space ids.
constexpr std::uint16_t kValidDeviceId = 1u << 0;
constexpr std::uint16_t kValidVendorId = 1u << 1;
constexpr std::uint16_t kValidSubsystemId = 1u << 2;
constexpr std::uint16_t kValidSubsystemVendorId = 1u << 3;

struct PciIds {
    std::uint16_t vendorID;
    std::uint16_t deviceID;
    std::uint16_t subsystemVendorID;
    std::uint16_t subsystemID;
};

MCTP7E_ENDPOINT_ENTRY &entryAt(MCTP7E_ENDPOINT_LIST &list, std::uint32_t i)
{
    return (&list.entry[0])[i];
}

bool listedInDriver(MCTP7E_ENDPOINT_LIST &list, std::uint32_t pciID, const char *site)
{
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const std::uint32_t listed = entryAt(list, i).pciID;
        DEBUG_LOG(kLogDetail, "%s: pCurMctpCtrlNode->mctpCtrl.pciID=0x%x pEndPointInfo->pciID=0x%x", site, pciID,
                  listed);
        if (listed == pciID) {
            DEBUG_LOG(kLogDetail, "%s: I am here", site);
            return true;
        }
    }
    return false;
}

// Unlinks and frees one managed endpoint, under the system mutex, since the asynchronous callback
// and recovery look endpoints up under it.
void unlinkEndpoint(QX8_MCTP_CTRL_NODE *previous, QX8_MCTP_CTRL_NODE *node, const char *site)
{
    QX8_MCTP_CTRL_LIST &managed = gQX8System.mctpCtrlList;
    QX8_MCTP_CTRL_NODE *const next = node->next;
    DEBUG_LOG(kLogDetail, previous == nullptr ? "%s: HeadNode" : (next == nullptr ? "%s: LastNode" : "%s: MiddleNode"),
              site);
    {
        const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts, site};
        if (previous == nullptr) {
            managed.pMctpCtrlNode = next;
        } else {
            previous->next = next;
        }
        if (managed.count > 0) {
            --managed.count;
        }
    }
    vh8::freeAllocation(node);
}

// Drops the managed endpoints that the driver no longer lists.
void dropVanishedEndpoints(MCTP7E_ENDPOINT_LIST &list, const char *site)
{
    QX8_MCTP_CTRL_LIST &managed = gQX8System.mctpCtrlList;
    QX8_MCTP_CTRL_NODE *previous = nullptr;
    QX8_MCTP_CTRL_NODE *node = managed.pMctpCtrlNode;
    while (node != nullptr) {
        QX8_MCTP_CTRL_NODE *const next = node->next;
        if (listedInDriver(list, node->mctpCtrl.pciID, site)) {
            previous = node;
            node = next;
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: pciID=0x%x REMOVED", site, node->mctpCtrl.pciID);
        unlinkEndpoint(previous, node, site);
        node = next;
    }
    for (node = managed.pMctpCtrlNode; node != nullptr; node = node->next) {
        DEBUG_LOG(kLogDetail, "%s: pCurMctpCtrlNode->mctpCtrl.pciID=0x%x ", site, node->mctpCtrl.pciID);
    }
}

// The endpoint's PCI ids: element 0 of its vendor-id list, then each valid configuration-space id.
PciIds endpointIds(const MCTP7E_ENDPOINT_ENTRY &entry, std::uint32_t i, const char *site)
{
    PciIds ids{};
    const MCTP7E_VENDOR_ID_INFO_LIST *vendorList = entry.ptrMctp7EVendorIDInfoList;
    if (vendorList != nullptr && vendorList->numberOfArrayElements >= 1) {
        const MCTP7E_VENDOR_ID_INFO &first = vendorList->element[0];
        DEBUG_LOG(kLogDetail, "%s: Copy from GET VDM ", site);
        ids.deviceID = first.deviceID;
        ids.vendorID = first.vendorID;
        DEBUG_LOG(kLogDetail,
                  "%s: EndpointEntry:[%d] : GET VENDOR DEFINED MESSAGE SUPPORT Response : VendorIDSet=0x%x "
                  "vendorID=0x%x  deviceID=0x%x listsubVendorID=0x%x listsubDeviceID=0x%x "
                  "pEndPointInfo->ptrMctp7EVendorIDInfoList->arrayHeader.numberOfArrayElements=0x%x",
                  site, static_cast<int>(i), first.VendorIDSet, ids.vendorID, ids.deviceID, ids.subsystemVendorID,
                  ids.subsystemID, vendorList->numberOfArrayElements);
    }
    DEBUG_LOG(kLogDetail,
              "%s: EndpointEntry:[%d] : PCI CONFIG SPACE Values : vendorID=0x%x  deviceID=0x%x listsubVendorID=0x%x "
              "listsubDeviceID=0x%x",
              site, static_cast<int>(i), entry.vendorID, entry.deviceID, entry.subsystemVendorID, entry.subsystemID);
    if ((entry.validMask & kValidDeviceId) != 0) {
        ids.deviceID = entry.deviceID;
    }
    if ((entry.validMask & kValidVendorId) != 0) {
        ids.vendorID = entry.vendorID;
    }
    if ((entry.validMask & kValidSubsystemId) != 0) {
        ids.subsystemID = entry.subsystemID;
    }
    if ((entry.validMask & kValidSubsystemVendorId) != 0) {
        ids.subsystemVendorID = entry.subsystemVendorID;
    }
    DEBUG_LOG(kLogDetail,
              "%s: EndpointEntry:[%d] : vendorID=0x%x  deviceID=0x%x listsubVendorID=0x%x listsubDeviceID=0x%x "
              "numDeviceIDs=0x%x",
              site, static_cast<int>(i), ids.vendorID, ids.deviceID, ids.subsystemVendorID, ids.subsystemID,
              getDeviceIDCount());
    return ids;
}

bool matchesDeviceList(const PciIds &ids, const char *site)
{
    bool matched = false;
    vh8::forEachDeviceId([&](const QX8_PCIE_DEVICE_ID &known) {
        DEBUG_LOG(kLogDetail,
                  "%s: Internal cache : vendorID:0x%x deviceID=0x%x subsystemVendorID=0x%x subsystemID=0x%x "
                  "subSystemInfoValid=0x%x",
                  site, known.vendorID, known.deviceID, known.subsystemVendorID, known.subsystemID,
                  known.subSystemInfoValid);
        matched = known.vendorID == ids.vendorID && known.deviceID == ids.deviceID &&
                  (known.subSystemInfoValid == 0 ||
                   (known.subsystemVendorID == ids.subsystemVendorID && known.subsystemID == ids.subsystemID));
        return !matched;
    });
    return matched;
}

bool isManaged(std::uint32_t pciID)
{
    // Recovery rewrites nodes under the system mutex.
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    for (const QX8_MCTP_CTRL_NODE *node = gQX8System.mctpCtrlList.pMctpCtrlNode; node != nullptr; node = node->next) {
        if (node->mctpCtrl.pciID == pciID) {
            return true;
        }
    }
    return false;
}

// Appends a node for a newly matched endpoint; false when it cannot be added.
bool addEndpoint(std::uint32_t pciID, const PciIds &ids, const char *site)
{
    QX8_MCTP_CTRL endpoint{};
    endpoint.pciID = pciID;
    endpoint.vendorID = ids.vendorID;
    endpoint.deviceID = ids.deviceID;
    endpoint.subsystemID = ids.subsystemID;
    endpoint.subsystemVendorID = ids.subsystemVendorID;
    {
        const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts, site};
        if (system_addMCTPCtrl(&endpoint) != 0) {
            return false;
        }
    }
    DEBUG_LOG(kLogDetail, "%s Added PCIID=0x%x mctpCtrl.maxMctpMsgSizeInBytes=0x%x", site, pciID,
              endpoint.maxMctpMsgSizeInBytes);
    MCTP7E_GET_OOB_PARAMS params{};
    uint32_t pair[2] = {0, 0};
    (void)transp_getOOBParams(pciID, vh8::mutableBytesOf(params).data(), pair);
    DEBUG_LOG(kLogDetail,
              "%s: MCTP 7E DRIVER => mctpCtrl.asyncCmdMode=0x%x mctpCtrl.asyncEventMode=0x%x "
              "mctpCtrl.transportMedium=0x%x mctpCtrl->maxMctpMsgSizeInBytes=0x%x",
              site, params.asyncCmdMode, params.asyncEventMode, params.transportMedium, params.maxMctpMsgSizeInBytes);
    return true;
}

void acceptNewEndpoints(MCTP7E_ENDPOINT_LIST &list, const char *site)
{
    for (std::uint32_t i = 0; i < list.count; ++i) {
        MCTP7E_ENDPOINT_ENTRY &entry = entryAt(list, i);
        DEBUG_LOG(kLogDetail, "%s: EndpointEntry:[%d] : pciID=0x%x", site, static_cast<int>(i), entry.pciID);
        const PciIds ids = endpointIds(entry, i, site);
        if (!matchesDeviceList(ids, site)) {
            entry.accepted = 0;
            continue;
        }
        DEBUG_LOG(kLogDetail, "%s: Adding PCIID=0x%x", site, entry.pciID);
        if (isManaged(entry.pciID)) {
            DEBUG_LOG(kLogDetail, "%s: Skipped adding PCIID=0x%x as it is already in the list", site, entry.pciID);
            entry.accepted = 1;
            continue;
        }
        entry.accepted = addEndpoint(entry.pciID, ids, site) ? 1 : 0;
    }
}

// An accepted endpoint that discovery could not give a record (it ran out of memory) would wait
// for a list that may never come: it is handed back as not accepted and forgotten, so that the
// driver's next list offers it afresh.
void refuseUnrecordedEndpoints(MCTP7E_ENDPOINT_LIST &list, const char *site)
{
    for (std::uint32_t i = 0; i < list.count; ++i) {
        MCTP7E_ENDPOINT_ENTRY &entry = entryAt(list, i);
        if (entry.accepted == 0 || vh8::supervision::hasRecord(entry.pciID)) {
            continue;
        }
        QX8_MCTP_CTRL_NODE *previous = nullptr;
        for (QX8_MCTP_CTRL_NODE *node = gQX8System.mctpCtrlList.pMctpCtrlNode; node != nullptr; node = node->next) {
            if (node->mctpCtrl.pciID == entry.pciID) {
                DEBUG_LOG(kLogWarn, "%s: PCIID=0x%x has no controller record, not accepted", site, entry.pciID);
                unlinkEndpoint(previous, node, site);
                entry.accepted = 0;
                break;
            }
            previous = node;
        }
    }
}

void emptyManagedList()
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    mctpCtrlListCleanUp();
}

// Takes the controller's next free tag and holds it until the command's exchange has ended.
std::uint32_t takeTag(QX8_CTRL &ctrl, vh8::link::TagLease &lease, const char *site)
{
    const std::uint32_t status = lease.take(ctrl);
    std::uint8_t state = 0;
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        state = ctrl.ctrlMCTPInfo.oobCtrlState;
    }
    DEBUG_LOG(kLogDetail, "%s: pciID:0x%x ctrlState:0x%x appMsgTag=0x%x", site, ctrl.ctrlMCTPInfo.pciID, state,
              lease.tag());
    return status;
}

// A payload limit below the parameter record itself would refuse every later exchange, the reset
// included; it is checked as reported and as agreed.
std::uint32_t checkPayloadLimit(const KELD_VDM_PARAMS &params, const char *site)
{
    if (params.MaxVdmPayloadSize < kMinVdmPayloadSize) {
        DEBUG_LOG(kLogError, "%s: MaxVdmPayloadSize=0x%x is too small", site, params.MaxVdmPayloadSize);
        return QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL;
    }
    return 0;
}

// Steps 1-3: the controller's own parameters.
std::uint32_t askControllerParams(QX8_CTRL &ctrl, KELD_VDM_PARAMS &reported, const char *site)
{
    vh8::link::TagLease lease;
    std::uint32_t status = takeTag(ctrl, lease, site);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: Issuing Get VDM Params to FW", site);
    status = mctp_getVDMBufSize(ctrl.m_id, lease.tag(), vh8::mutableBytesOf(reported).data());
    DEBUG_LOG(kLogDetail,
              "%s: FW -> Get MCTP VDM PARAMS status=0x%x keldVdmParams.u.Bits.MaxVdmPayloadSize=0x%x, "
              "keldVdmParams.u.Bits.MaxVdmMsgSize=0x%x",
              site, status, reported.MaxVdmPayloadSize, reported.MaxVdmMsgSize);
    if (status != 0) {
        const std::uint32_t abortStatus = mctp_issueAbort(ctrl.m_id, lease.tag());
        if (abortStatus != 0) {
            DEBUG_LOG(kLogWarn,
                      "%s: *** Unable to abort the timed out command status=0x%x: No retries, continue to next "
                      "endpoint entry",
                      site, abortStatus);
        }
        return status;
    }
    status = oobValidateVdmConfigurationReservedZero(reported.VdmConfiguration, "GET_VDM_PARAMETERS");
    return status != 0 ? status : checkPayloadLimit(reported, site);
}

// Steps 4-5: the driver-interface library's side of the endpoint.
std::uint32_t settleDriverParams(const KELD_VDM_PARAMS &reported, QX8_MCTP_CTRL &endpoint, const char *site)
{
    DEBUG_LOG(kLogDetail, "%s: Sending FW VDM Params to MCTP 7E driver", site);
    uint32_t pair[2] = {0, 0};
    // The driver must carry the packets the engine will send, which are never below the smallest.
    const std::uint16_t msgSize = std::max(reported.MaxVdmMsgSize, kMinVdmMsgSize);
    std::uint32_t status = transp_setOOBParams(endpoint.pciID, reported.DefMsgToS, msgSize, kDriverThirdValue, pair);
    DEBUG_LOG(kLogDetail, "%s: SET OOB PARAMS in MCTP 7E Driver status=0x%x", site, status);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: Reading VDM Params from MCTP 7E driver", site);
    MCTP7E_GET_OOB_PARAMS params{};
    status = transp_getOOBParams(endpoint.pciID, vh8::mutableBytesOf(params).data(), pair);
    if (status != 0) {
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: GET OOB PARAMS in MCTP 7E Driver status=0x%x", site, status);
    endpoint.asyncCmdMode = params.asyncCmdMode;
    endpoint.asyncEventMode = params.asyncEventMode;
    endpoint.maxMctpMsgSizeInBytes = params.maxMctpMsgSizeInBytes;
    endpoint.transportMedium = params.transportMedium;
    return 0;
}

KELD_SET_VDM_PARAMS_REQ buildSetRequest(const KELD_VDM_PARAMS &reported, const QX8_MCTP_CTRL &endpoint)
{
    std::uint16_t config = reported.VdmConfiguration & ~(kVdmConfigAsyncCmdRspNotify | kVdmConfigAsyncEventNotify);
    if ((endpoint.asyncCmdMode & 1u) != 0) {
        config |= kVdmConfigAsyncCmdRspNotify;
    }
    if ((endpoint.asyncEventMode & 1u) != 0) {
        config |= kVdmConfigAsyncEventNotify;
    }
    // The controller is asked for the packet size the engine will use, never below the smallest.
    return {config, reported.DefMsgToS, 0, reported.MaxVdmPayloadSize,
            std::max(endpoint.maxMctpMsgSizeInBytes, kMinVdmMsgSize)};
}

// Steps 6-8: the parameters the library will use, as the controller accepted them.
std::uint32_t agreeParams(QX8_CTRL &ctrl, const KELD_VDM_PARAMS &reported, const QX8_MCTP_CTRL &endpoint,
                          KELD_VDM_PARAMS &agreed, const char *site)
{
    vh8::link::TagLease lease;
    const std::uint32_t tagStatus = takeTag(ctrl, lease, site);
    if (tagStatus != 0) {
        return tagStatus;
    }
    DEBUG_LOG(kLogDetail, "%s: Issuing Set VDM Params to FW", site);
    const KELD_SET_VDM_PARAMS_REQ request = buildSetRequest(reported, endpoint);
    DEBUG_LOG(kLogDetail,
              "%s: [MaxVdmPayloadSize:DefMsgToS:MaxVdmMsgSize:AsyncCmdRspNotifyMode:AsyncEventNotificationMode:"
              "IsSasAddrInPdEvtInfo] [0x%x:0x%x:0x%x:0x%x:0x%x:0x%x]",
              site, request.MaxVdmPayloadSize, request.DefMsgToS, request.MaxVdmMsgSize,
              request.VdmConfiguration & kVdmConfigAsyncCmdRspNotify,
              (request.VdmConfiguration & kVdmConfigAsyncEventNotify) >> 1,
              (request.VdmConfiguration & kVdmConfigSasAddrInPdEvtInfo) >> 2);
    const std::uint32_t status =
        mctp_setVDMBufSize(ctrl.m_id, lease.tag(), vh8::bytesOf(request).data(), vh8::mutableBytesOf(agreed).data());
    DEBUG_LOG(kLogDetail, "%s: Set MCTP VDM status=0x%x MaxVdmPayloadSize=0x%x DefCmdToS=0x%x", site, status,
              agreed.MaxVdmPayloadSize, agreed.DefCmdToS);
    if (status != 0) {
        return status;
    }
    return oobValidateVdmConfigurationReservedZero(agreed.VdmConfiguration, "SET_VDM_PARAMETERS_RSP");
}

// Step 9: values the engine cannot work with are raised to the least it can.
std::uint32_t clampAgreed(KELD_VDM_PARAMS &agreed, const char *site)
{
    if (const std::uint32_t status = checkPayloadLimit(agreed, site); status != 0) {
        return status;
    }
    agreed.MaxVdmMsgSize = std::max(agreed.MaxVdmMsgSize, kMinVdmMsgSize);
    agreed.MaxOutstandingCmds = std::max(agreed.MaxOutstandingCmds, kMinOutstandingCmds);
    agreed.DefCmdToS = std::max<std::uint8_t>(agreed.DefCmdToS, 1);
    agreed.abortTimeout = std::max<std::uint8_t>(agreed.abortTimeout, 1);
    agreed.minCmdPollInterval = std::max<std::uint16_t>(agreed.minCmdPollInterval, 1);
    return 0;
}

void applyAgreed(QX8_CTRL &ctrl, const KELD_VDM_PARAMS &agreed, const QX8_MCTP_CTRL &endpoint, const char *site)
{
    QX8_CTRL_MCTP_INFO &info = ctrl.ctrlMCTPInfo;
    const auto minimum = static_cast<std::uint8_t>(std::min<std::uint16_t>(agreed.MinEventPollInterval, 0xFF));
    {
        // The engine, the parameter report and the event layer read these under this mutex.
        const vh8::ScopedLock lock{info.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        info.keldVdmParams = agreed;
        info.eventPollIntervalInSec = std::max(gEventPollIntervalInSec, minimum);
        info.transportMediumInUse = endpoint.transportMedium;
        info.asyncEventMode = endpoint.asyncEventMode;
    }
    DEBUG_HEX_DUMP("LAST: VDM PARAMS FROM FW", &agreed, sizeof agreed);
    DEBUG_LOG(kLogDetail,
              "%s: pCtrl params [eventPollIntervalInSec:transportMediumInUse:asyncEventMode:DefCmdToS] "
              "[0x%x:0x%x:0x%x:0x%x]",
              site, info.eventPollIntervalInSec, info.transportMediumInUse, info.asyncEventMode, agreed.DefCmdToS);
    DEBUG_LOG(kLogDetail,
              "%s: pMCTPCtrl params [asyncCmdMode:asyncEventMode:maxMctpMsgSizeInBytes:transportMedium]"
              "[0x%x:0x%x:0x%x:0x%x]",
              site, endpoint.asyncCmdMode, endpoint.asyncEventMode, endpoint.maxMctpMsgSizeInBytes,
              endpoint.transportMedium);
}

} // namespace

namespace vh8::supervision
{

bool copyEndpoint(std::uint32_t pciID, QX8_MCTP_CTRL_NODE &copy) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    const QX8_MCTP_CTRL_NODE *node = system_getMCTPCtrlByPciID(&gQX8System.mctpCtrlList, pciID);
    if (node == nullptr) {
        return false;
    }
    copy = *node;
    copy.next = nullptr;
    return true;
}

void storeEndpoint(const QX8_MCTP_CTRL_NODE &copy) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    QX8_MCTP_CTRL_NODE *node = system_getMCTPCtrlByPciID(&gQX8System.mctpCtrlList, copy.mctpCtrl.pciID);
    if (node != nullptr) {
        // Only what negotiation learnt: discovery reads a node's PCI id without this mutex, since it
        // alone links, unlinks and names nodes.
        QX8_MCTP_CTRL &endpoint = node->mctpCtrl;
        endpoint.maxMctpMsgSizeInBytes = copy.mctpCtrl.maxMctpMsgSizeInBytes;
        endpoint.asyncCmdMode = copy.mctpCtrl.asyncCmdMode;
        endpoint.asyncEventMode = copy.mctpCtrl.asyncEventMode;
        endpoint.transportMedium = copy.mctpCtrl.transportMedium;
    }
}

} // namespace vh8::supervision

extern "C" {

uint32_t transpMctp7EEndpointList(MCTP7E_ENDPOINT_LIST *pEndpointList)
{
    static constexpr const char *site = "transpMctp7EEndpointList";
    const vh8::link::CallbackScope scope;
    if (!scope.admitted()) {
        return 0;
    }
    if (pEndpointList == nullptr) {
        DEBUG_LOG(kLogError, "%s pMctp7EEndpointList is NULL", site);
        return 1;
    }
    MCTP7E_ENDPOINT_LIST &list = *pEndpointList;
    // Discovery's exchanges poll while this runs: a notice would need this very thread.
    const vh8::link::EndpointListScope discovering;
    gQX8System.endpointCbInProgress.store(1);
    DEBUG_LOG(kLogDetail, "%s: count=%d PtrEIDList=%p", site, static_cast<int>(list.count),
              static_cast<void *>(pEndpointList));
    {
        const vh8::ScopedLock lock{gQX8System.mctpCtrlList.mutex, kListLockTexts, site};
        if (list.count == 0) {
            DEBUG_LOG(kLogWarn, "%s No MCTP 7E Endpoints", site);
            emptyManagedList();
        } else {
            DEBUG_HEX_DUMP("pMctp7EEndpointList", pEndpointList, kEndpointListDumpSize);
            dropVanishedEndpoints(list, site);
            acceptNewEndpoints(list, site);
        }
        const std::uint32_t status = discoverCtrlInOOB();
        if (status != 0) {
            DEBUG_LOG(kLogWarn, "%s: discoverCtrlInOOB failed, retVal=0x%x", site, status);
        }
        refuseUnrecordedEndpoints(list, site);
    }
    gQX8System.endpointCbInProgress.store(0);
    DEBUG_LOG(kLogTrace, "%s Exit", site);
    return 0;
}

uint32_t negotiateVDMParams(QX8_CTRL *pCtrl, QX8_MCTP_CTRL_NODE *pMctpCtrlNode)
{
    static constexpr const char *site = "negotiateVDMParams";
    QX8_CTRL &ctrl = *pCtrl;
    QX8_MCTP_CTRL &endpoint = pMctpCtrlNode->mctpCtrl;
    KELD_VDM_PARAMS reported{};
    std::uint32_t status = askControllerParams(ctrl, reported, site);
    if (status == 0) {
        status = settleDriverParams(reported, endpoint, site);
    }
    KELD_VDM_PARAMS agreed{};
    if (status == 0) {
        status = agreeParams(ctrl, reported, endpoint, agreed, site);
    }
    if (status == 0) {
        status = clampAgreed(agreed, site);
    }
    if (status != 0) {
        return status;
    }
    applyAgreed(ctrl, agreed, endpoint, site);
    return 0;
}

uint32_t oobValidateVdmConfigurationReservedZero(uint16_t vdmConfiguration, const char *messageName)
{
    if ((vdmConfiguration & kVdmConfigReservedMask) == 0) {
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: %s: VdmConfiguration reserved bits (15:3) must be zero, word=0x%x", __func__, messageName,
              vdmConfiguration);
    return QX8_ERR_MCTP_VDM_CONFIG_RESERVED;
}

uint32_t ctrl_getCtrlMCTPPciID(const QX8_CTRL_MCTP_INFO *pInfo)
{
    return pInfo->pciID;
}

void ctrl_setCtrlMCTPPciID(QX8_CTRL_MCTP_INFO *pInfo, uint32_t pciID)
{
    pInfo->pciID = pciID;
}

uint8_t ctrl_getCtrlMCTPCurrAppMsgTag(const QX8_CTRL_MCTP_INFO *pInfo)
{
    return pInfo->currAppMsgTag;
}

void ctrl_setCtrlMCTPCurrAppMsgTag(QX8_CTRL_MCTP_INFO *pInfo, uint32_t tag)
{
    pInfo->currAppMsgTag = static_cast<std::uint8_t>(tag);
}

uint8_t ctrl_getCtrlTransportMediumInUse(const QX8_CTRL_MCTP_INFO *pInfo)
{
    return pInfo->transportMediumInUse;
}

pthread_mutex_t *ctrl_getCtrlMCTPBUFPtrMutex(QX8_CTRL_MCTP_INFO *pInfo)
{
    return &pInfo->mctpCtrlInfoMutex;
}

void ctrl_setCtrlMCTPBUFPtrMutex(QX8_CTRL_MCTP_INFO *pInfo, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                 uint32_t w4, uint32_t w5)
{
    const uint32_t words[] = {w0, w1, w2, w3, w4, w5};
    std::memcpy(static_cast<void *>(&pInfo->mctpCtrlInfoMutex), words,
                std::min(sizeof words, sizeof pInfo->mctpCtrlInfoMutex));
}

uint16_t getMaxVDMBufSize(const QX8_CTRL *pCtrl)
{
    return pCtrl->ctrlMCTPInfo.keldVdmParams.MaxVdmMsgSize;
}

uint32_t system_getMctpCtrlCount(const QX8_MCTP_CTRL_LIST *pList)
{
    return pList->count;
}

void system_setMctpCtrlCount(QX8_MCTP_CTRL_LIST *pList, uint32_t count)
{
    pList->count = count;
}

pthread_mutex_t *system_getMCTPCtrlMutex(QX8_MCTP_CTRL_LIST *pList)
{
    return &pList->mutex;
}

uint32_t system_getMCTPCtrlPciID(const QX8_MCTP_CTRL_NODE *pNode)
{
    return pNode->mctpCtrl.pciID;
}

QX8_MCTP_CTRL_NODE *system_getMCTPCtrlByPos(QX8_MCTP_CTRL_LIST *pList, uint32_t position, QX8_MCTP_CTRL_NODE **ppNode)
{
    DEBUG_LOG(kLogTrace, "%s: Entry Pos %d pMctpCtrlList->count %d", __func__, static_cast<int>(position),
              static_cast<int>(pList->count));
    QX8_MCTP_CTRL_NODE *node = pList->pMctpCtrlNode;
    for (uint32_t i = 0; node != nullptr && i < position; ++i) {
        node = node->next;
    }
    if (ppNode != nullptr) {
        *ppNode = node;
    }
    return node;
}

QX8_MCTP_CTRL_NODE *system_getMCTPCtrlByPciID(QX8_MCTP_CTRL_LIST *pList, uint32_t pciID)
{
    for (QX8_MCTP_CTRL_NODE *node = pList->pMctpCtrlNode; node != nullptr; node = node->next) {
        if (node->mctpCtrl.pciID == pciID) {
            return node;
        }
    }
    return nullptr;
}

} // extern "C"
