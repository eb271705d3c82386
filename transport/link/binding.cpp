#include "transport/link/binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/completion.h"
#include "transport/link/control.h"
#include "transport/link/upcalls.h"
#include "vornhold8/status.h"

void *dllInstance7EDrvrIntfc = nullptr;
PFN_MCTP7E_SEND_RECV_MSG pfnMctp7ESendRecvMsg = nullptr;
PFN_MCTP7E_REGISTER pfnMctp7ERegister = nullptr;
PFN_MCTP7E_UNREGISTER pfnMctp7EUnregister = nullptr;
PFN_MCTP7E_OOB_PARAMS_SET pfnMctp7EOobParamsSet = nullptr;
PFN_MCTP7E_OOB_PARAMS_GET pfnMctp7EOobParamsGet = nullptr;
pid_t gParentPid = 0;

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr const char *kDriverName = "libmctp7edrvrintfc.so";
constexpr std::uint16_t kLibInterfaceVersion = 2;
constexpr std::uint32_t kUnregisterRetries = 10;
constexpr std::uint32_t kUnregisterPauseMs = 250;
constexpr std::uint32_t kCallbackWaitPauseMs = 100;

struct CompletionCodeRow {
    std::uint32_t code;
    const char *name;
    std::uint32_t status; // of a failing send-and-receive call
};

constexpr CompletionCodeRow gmctp7ECCStrings[] = {
    {MCTP_7E_CC_SUCCESS, "MCTP_7E_CC_SUCCESS", 0},
    {MCTP_7E_CC_INVALID_PARAMS, "MCTP_7E_CC_INVALID_PARAMS", QX8_ERR_MCTP_CC_INVALID_PARAMS},
    {MCTP_7E_CC_INVALID_PCIID, "MCTP_7E_CC_INVALID_PCIID", QX8_ERR_MCTP_CC_INVALID_PCIID},
    {MCTP_7E_CC_LENGTH_EXCEEDED, "MCTP_7E_CC_LENGTH_EXCEEDED", QX8_ERR_MCTP_CC_LENGTH_EXCEEDED},
    {MCTP_7E_CC_TIMEOUT, "MCTP_7E_CC_TIMEOUT", QX8_ERR_MCTP_CC_TIMEOUT},
    {MCTP_7E_CC_PCIID_BUSY, "MCTP_7E_CC_PCIID_BUSY", QX8_ERR_MCTP_CC_PCIID_BUSY},
    {MCTP_7E_CC_SEND_ERROR, "MCTP_7E_CC_SEND_ERROR", QX8_ERR_MCTP_CC_SEND_ERROR},
    {MCTP_7E_CC_RECV_OVERRUN, "MCTP_7E_CC_RECV_OVERRUN", QX8_ERR_MCTP_CC_RECV_OVERRUN},
    {MCTP_7E_CC_DRVR_FAULT, "MCTP_7E_CC_DRVR_FAULT", QX8_ERR_MCTP_CC_DRVR_FAULT},
    {MCTP_7E_CC_RECV_ERROR, "MCTP_7E_CC_RECV_ERROR", QX8_ERR_MCTP_CC_RECV_ERROR},
    {MCTP_7E_CC_INCOMPATIBLE_DRVR_INTFC_VERSION, "MCTP_7E_CC_INCOMPATIBLE_DRVR_INTFC_VERSION",
     QX8_ERR_MCTP_CC_INCOMPATIBLE_DRVR_INTFC_VERSION},
    {MCTP_7E_CC_OEM_ERROR, "MCTP_7E_CC_OEM_ERROR", QX8_ERR_MCTP_CC_OEM_ERROR},
    {MCTP_7E_CC_MAX, "MCTP_7E_CC_MAX", QX8_ERR_MCTP_CC_UNEXPECTED},
};

// Closing flag and running-callback count: plain statics, since exit destroys the library's
// mutexes while a driver thread may still look at these.
std::atomic<bool> gClosing{false};
std::mutex gCallbackMutex;
std::condition_variable gCallbacksDone;
unsigned gRunningCallbacks = 0;
thread_local unsigned tCallbackDepth = 0;

// The status of a failing parameter or registration call: only two codes have their own.
std::uint32_t mapControlCode(std::uint32_t code, std::uint32_t unexpectedFlag, const char *site)
{
    if (code == MCTP_7E_CC_INVALID_PARAMS) {
        return QX8_ERR_MCTP_CC_INVALID_PARAMS;
    }
    if (code == MCTP_7E_CC_DRVR_FAULT) {
        return QX8_ERR_MCTP_CC_DRVR_FAULT;
    }
    DEBUG_LOG(unexpectedFlag, "%s Unexpected failure value", site);
    return QX8_ERR_MCTP_CC_UNEXPECTED;
}

// The status of a failing send-and-receive call.
std::uint32_t mapSendCode(std::uint32_t code, const char *site)
{
    if (code < MCTP_7E_CC_MAX) {
        return gmctp7ECCStrings[code].status;
    }
    DEBUG_LOG(kLogError, "%s: Unexpected failure value mctp7ECC=%d", site, static_cast<int>(code));
    return QX8_ERR_MCTP_CC_UNEXPECTED;
}

void storePair(std::uint32_t *pStatusPair, std::uint32_t status, std::uint32_t code)
{
    if (pStatusPair != nullptr) {
        pStatusPair[0] = status;
        pStatusPair[1] = code;
    }
}

template <class Function> bool resolve(const char *name, Function &entry)
{
    void *address = dlsym(dllInstance7EDrvrIntfc, name);
    if (address == nullptr) {
        DEBUG_LOG(kLogError, "%s: Unable to get %s entry point function address, exiting...",
                  "verifyMCTP7EDriverIntfcAvailability", name);
        return false;
    }
    entry = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

namespace vh8::link
{

void beginClosing() noexcept
{
    gClosing.store(true);
    gCallbacksDone.notify_all();
    wakeWaiters();
}

bool isClosing() noexcept
{
    return gClosing.load();
}

void waitForCallbacks() noexcept
{
    std::unique_lock lock{gCallbackMutex};
    gCallbacksDone.wait(lock, [] { return gRunningCallbacks == 0; });
}

CallbackScope::CallbackScope() noexcept
{
    const std::lock_guard lock{gCallbackMutex};
    admitted_ = !gClosing.load();
    ++gRunningCallbacks;
    ++tCallbackDepth;
}

CallbackScope::~CallbackScope()
{
    const std::lock_guard lock{gCallbackMutex};
    --tCallbackDepth;
    if (--gRunningCallbacks == 0) {
        gCallbacksDone.notify_all();
    }
}

bool inDriverCallback() noexcept
{
    return tCallbackDepth != 0;
}

} // namespace vh8::link

namespace
{

// The send itself, to a record that the caller holds and that answers to its id.
std::uint32_t sendToHeld(QX8_CTRL &ctrl, std::uint8_t *pRequest, std::uint32_t requestLength, std::uint8_t *pResponse,
                         std::uint32_t *pResponseLength, std::uint32_t capacity, std::uint64_t oemBufferAddress)
{
    static constexpr const char *site = "transp_sendReqRecvRsp";
    const uint32_t pciID = vh8::heldPciId(ctrl);
    if (pciID == QX8_INVALID_PCI_ID) {
        DEBUG_LOG(kLogError, "%s: Error: Invalid PCIID : %d", site, static_cast<int>(pciID));
        return QX8_ERR_INVALID_CTRL;
    }
    MCTP7E_SEND_RECV_MSG_CMD command{requestLength, capacity, pRequest, pResponse, oemBufferAddress};
    DEBUG_LOG(kLogDetail, "%s: ptrMctp7ESendRecvMsgCmd->oemBufferAddress 0x%llx", site,
              static_cast<unsigned long long>(oemBufferAddress));
    uint32_t status = 0;
    std::uint8_t state = 0;
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        status = checkControllerState(&ctrl, pRequest);
        state = ctrl.ctrlMCTPInfo.oobCtrlState;
    }
    if (status != 0) {
        DEBUG_LOG(kLogDetail, "%s: Not sending the command, incorrect OOBControllerState=0x%x ", site, state);
        DEBUG_LOG(kLogTrace, "%s: Exit, status=0x%x", site, status);
        return status;
    }
    const uint32_t code = pfnMctp7ESendRecvMsg(pciID, &command);
    if (code != MCTP_7E_CC_SUCCESS) {
        DEBUG_LOG(kLogWarn, "%s: mctp7ECC=[%s] errno=%d", site, transp_getMctp7ECCString(code), static_cast<int>(code));
        status = mapSendCode(code, site);
    } else if (command.rspSizeInBytes > capacity) {
        // A component that reports more than the room it was given has overrun the buffer.
        status = QX8_ERR_MCTP_CC_RECV_OVERRUN;
    }
    if (pResponseLength != nullptr) {
        *pResponseLength = std::min(command.rspSizeInBytes, capacity);
        DEBUG_LOG(kLogDetail, "%s: *PtrResponseLen=0x%x", site, *pResponseLength);
    }
    DEBUG_LOG(kLogDetail, "%s: ptrMctp7ESendRecvMsgCmd->rspSizeInBytes=0x%x", site, command.rspSizeInBytes);
    {
        const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
        if (ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED) {
            status = QX8_ERR_INVALID_CTRL;
            DEBUG_LOG(kLogDetail, "%s: QX8_ERR_MCTP_CTRL_REMOVED", site);
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

} // namespace

namespace vh8::link
{

std::uint32_t transmit(const Link &link, std::uint8_t *pRequest, std::uint32_t requestLength, std::uint8_t *pResponse,
                       std::uint32_t *pResponseLength, std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = "transp_sendReqRecvRsp";
    const uint32_t capacity = pResponseLength != nullptr ? *pResponseLength : 0;
    DEBUG_LOG(kLogTrace, "%s: Entry CtrlId=0x%x ReqLen=0x%x, RspLen=0x%x", site, link.ctrlId, requestLength, capacity);
    ControllerRef found;
    QX8_CTRL *ctrl = link.held;
    if (ctrl == nullptr) {
        found = ControllerRef::find(link.ctrlId);
        ctrl = found.get();
    } else if (!answersTo(*ctrl, link.ctrlId)) {
        ctrl = nullptr;
    }
    if (ctrl == nullptr) {
        DEBUG_LOG(kLogError, "%s: Error: Invalid ctrlId : %d", site, static_cast<int>(link.ctrlId));
        return QX8_ERR_INVALID_CTRL;
    }
    return sendToHeld(*ctrl, pRequest, requestLength, pResponse, pResponseLength, capacity, oemBufferAddress);
}

} // namespace vh8::link

extern "C" {

const char *transp_getMctp7ECCString(uint32_t code)
{
    return code <= MCTP_7E_CC_MAX ? gmctp7ECCStrings[code].name : "Invalid";
}

uint32_t system_getMCTPDrvrRegisteredID(void)
{
    return gQX8System.mctpDrvrRegisteredID;
}

void system_setMCTPDrvrRegisteredID(uint32_t registeredID)
{
    gQX8System.mctpDrvrRegisteredID = registeredID;
}

uint32_t verifyMCTP7EDriverIntfcAvailability(void)
{
    static constexpr const char *site = "verifyMCTP7EDriverIntfcAvailability";
    // A component kept loaded after a failed unregistration is used again rather than opened twice.
    if (dllInstance7EDrvrIntfc == nullptr) {
        dllInstance7EDrvrIntfc = dlopen(kDriverName, RTLD_LAZY);
    }
    if (dllInstance7EDrvrIntfc == nullptr) {
        const char *error = dlerror();
        DEBUG_LOG(kLogError, "%s: Failed to load mctp7EDrvrIntfc.so library dlerror=%s", site,
                  error != nullptr ? error : "");
        return QX8_ERR_MCTP_DRVR_LOAD_FAILED;
    }
    DEBUG_LOG(kLogDetail, "%s: Library libmctp7edrvrintfc.so loaded.", site);
    const bool resolved =
        resolve("mctp7ESendRecvMsg", pfnMctp7ESendRecvMsg) && resolve("mctp7ERegister", pfnMctp7ERegister) &&
        resolve("mctp7EUnregister", pfnMctp7EUnregister) && resolve("mctp7EOobParamsSet", pfnMctp7EOobParamsSet) &&
        resolve("mctp7EOobParamsGet", pfnMctp7EOobParamsGet);
    if (!resolved) {
        dlclose(dllInstance7EDrvrIntfc);
        dllInstance7EDrvrIntfc = nullptr;
        return QX8_ERR_MCTP_DRVR_ENTRY_MISSING;
    }
    return 0;
}

uint32_t initializeOSResources(uint32_t *pStatusPair)
{
    static constexpr const char *site = "initializeOSResources";
    vh8::upcalls::clearRecoveryStop();
    gParentPid = getpid();
    DEBUG_LOG(kLogTrace, "%s: Main Thread ID:%d", site, static_cast<int>(gParentPid));
    const uint32_t status = verifyMCTP7EDriverIntfcAvailability();
    if (status != 0) {
        DEBUG_LOG(kLogDetail, "%s: Main Thread ID:%d Unable to find the MCTP 7E driver interface module status=0x%x",
                  site, static_cast<int>(gParentPid), status);
        if (pStatusPair != nullptr) {
            pStatusPair[0] = status;
        }
        return status;
    }
    const uint32_t initStatus = mctp_init(pStatusPair);
    DEBUG_LOG(kLogTrace, "%s: mctp_init() status:0x%x", site, initStatus);
    return initStatus;
}

void uninitializeOSResources(void)
{
    (void)mctp_uninit();
}

uint32_t mctp_init(uint32_t *pStatusPair)
{
    static constexpr const char *site = "mctp_init";
    const uint16_t vendorID = getVendorID();
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    DEBUG_LOG(kLogTrace, "%s: vendorID=0x%x", site, vendorID);
    uint32_t registeredID = 0;
    const uint32_t status = transp_initTL(&registeredID, vendorID, pStatusPair);
    if (status == 0) {
        system_setMCTPDrvrRegisteredID(registeredID);
        DEBUG_LOG(kLogTrace, "%s: RegisteredID=0x%x", site, registeredID);
    } else {
        DEBUG_LOG(kLogError, "%s: Failed to register with the MCTP driver status=0x%x", site, status);
        (void)mctp_uninit();
    }
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

uint32_t mctp_uninit(void)
{
    static constexpr const char *site = "mctp_uninit";
    const uint32_t registeredID = system_getMCTPDrvrRegisteredID();
    if (registeredID == 0) {
        return 0;
    }
    while (gQX8System.endpointCbInProgress != 0 && !vh8::link::isClosing()) {
        DEBUG_LOG(kLogDetail, "%s: mctpCbThread is in progress...\n", site);
        sleepInMs(kCallbackWaitPauseMs);
    }
    vh8::link::waitForCallbacks();
    DEBUG_LOG(kLogDetail, "%s Unregistering with the MCTP VDM Driver\n", site);
    const uint32_t status = transp_uninitTL(registeredID);
    // The component's thread may outlive a failed unregistration, so the component stays loaded;
    // the managed endpoints are forgotten either way.
    mctpCtrlListCleanUp();
    if (status == 0) {
        system_setMCTPDrvrRegisteredID(0);
    }
    return status;
}

uint32_t transp_initTL(uint32_t *pRegisteredID, uint16_t vendorID, uint32_t *pStatusPair)
{
    static constexpr const char *site = "transp_initTL";
    DEBUG_LOG(kLogTrace, "%s: Calling pfnMctpRegister(...)", site);
    auto command = vh8::Owned<MCTP7E_REGISTER_CMD>::allocate();
    if (!command) {
        DEBUG_LOG(kLogError, "%s: [ptrMctp7ERegisterCmd] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    command->vendorID = vendorID;
    command->libIntfcVersion = kLibInterfaceVersion;
    command->pfnEndpointList = transpMctp7EEndpointList;
    command->pfnRecvAsyncReq = transpMCTP7ERecvAsyncReq;
    // Callbacks may arrive from inside the registration itself.
    gClosing.store(false);
    const uint32_t code = pfnMctp7ERegister(command.get());
    uint32_t status = 0;
    if (code != MCTP_7E_CC_SUCCESS) {
        DEBUG_LOG(kLogDetail, "%s: mctp7ECC=%s errno=%d", site, transp_getMctp7ECCString(code), errno);
        status = code == MCTP_7E_CC_INCOMPATIBLE_DRVR_INTFC_VERSION ? QX8_ERR_MCTP_DRVR_INTFC_INCOMPATIBLE
                                                                    : mapControlCode(code, kLogError, site);
    } else {
        if (command->drvrIntfcVersion != kLibInterfaceVersion) {
            DEBUG_LOG(kLogWarn, "%s MCTP 7E Driver Interface version mismatch QX8 Version=0x%x Driver Version=0x%x",
                      site, kLibInterfaceVersion, command->drvrIntfcVersion);
        }
        *pRegisteredID = command->registeredID;
    }
    storePair(pStatusPair, status, code);
    return status;
}

uint32_t transp_uninitTL(uint32_t registeredID)
{
    static constexpr const char *site = "transp_uninitTL";
    uint32_t code = MCTP_7E_CC_SUCCESS;
    if (registeredID != 0) {
        uint32_t calls = 0;
        do {
            code = pfnMctp7EUnregister(registeredID);
            sleepInMs(kUnregisterPauseMs);
            ++calls;
        } while (code == MCTP_7E_CC_PCIID_BUSY && calls <= kUnregisterRetries);
    }
    if (code == MCTP_7E_CC_PCIID_BUSY) {
        DEBUG_LOG(kLogWarn, "%s: Maximum unregister retries:%d", site, static_cast<int>(kUnregisterRetries));
    }
    if (code != MCTP_7E_CC_SUCCESS) {
        DEBUG_LOG(kLogError, "%s: Failed to unregister with driver mctp7ECC=%s", site, transp_getMctp7ECCString(code));
        return QX8_ERR_MCTP_UNREGISTER_FAILED;
    }
    if (dllInstance7EDrvrIntfc != nullptr) {
        dlclose(dllInstance7EDrvrIntfc);
        dllInstance7EDrvrIntfc = nullptr;
    }
    return 0;
}

uint32_t transp_sendReqRecvRsp(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pResponse,
                               uint32_t *pResponseLength, uint64_t oemBufferAddress)
{
    return vh8::link::transmit({nullptr, ctrlId}, pRequest, requestLength, pResponse, pResponseLength,
                               oemBufferAddress);
}

uint32_t transp_setOOBParams(uint32_t pciID, uint16_t msgTimeoutInSec, uint16_t maxMsgSize, uint16_t thirdValue,
                             uint32_t *pStatusPair)
{
    static constexpr const char *site = "transp_setOOBParams";
    DEBUG_LOG(kLogTrace, "%s: Entry Send OOB Pramaters to MCTP 7E Drirver", site);
    auto command = vh8::Owned<MCTP7E_SET_OOB_PARAMS_CMD>::allocate();
    if (!command) {
        DEBUG_LOG(kLogError, "%s: [ptrSetMctp7EOobParamCmd] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    command->maxMctpMsgSizeInBytes = maxMsgSize;
    command->thirdValue = thirdValue;
    command->msgTimeoutInSec = msgTimeoutInSec;
    const uint32_t code = pfnMctp7EOobParamsSet(pciID, command.get());
    uint32_t status = 0;
    if (code != MCTP_7E_CC_SUCCESS) {
        DEBUG_LOG(kLogDetail, "%s: mctp7ECC=%s errno=%d", site, transp_getMctp7ECCString(code), errno);
        status = mapControlCode(code, kLogWarn, site);
    }
    storePair(pStatusPair, status, code);
    DEBUG_LOG(kLogTrace, "%s: Exit status=0x%x", site, status);
    return status;
}

uint32_t transp_getOOBParams(uint32_t pciID, uint8_t *pParams, uint32_t *pStatusPair)
{
    static constexpr const char *site = "transp_getOOBParams";
    DEBUG_LOG(kLogTrace, "%s: Entry Get OOB Pramaters to MCTP 7E Drirver", site);
    auto params = vh8::Owned<MCTP7E_GET_OOB_PARAMS>::allocate();
    if (!params) {
        DEBUG_LOG(kLogError, "%s: [ptrSetMctp7EOobParamCmd] Memory Alloc failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const uint32_t code = pfnMctp7EOobParamsGet(pciID, params.get());
    uint32_t status = 0;
    if (code != MCTP_7E_CC_SUCCESS) {
        DEBUG_LOG(kLogDetail, "%s: mctp7ECC=%s errno=%d", site, transp_getMctp7ECCString(code), errno);
        status = mapControlCode(code, kLogError, site);
    } else {
        std::memcpy(pParams, params.get(), sizeof(MCTP7E_GET_OOB_PARAMS));
    }
    const auto copied =
        vh8::loadZeroExtended<MCTP7E_GET_OOB_PARAMS>(vh8::Bytes{pParams, sizeof(MCTP7E_GET_OOB_PARAMS)});
    DEBUG_LOG(kLogDetail,
              "%s: asyncCmdMode=0x%x, asyncEventMode=0x%x, maxMctpMsgSizeInBytes=0x%x, transportMedium=0x%x", site,
              copied.asyncCmdMode, copied.asyncEventMode, copied.maxMctpMsgSizeInBytes, copied.transportMedium);
    storePair(pStatusPair, status, code);
    return status;
}

uint32_t system_addMCTPCtrl(const QX8_MCTP_CTRL *pMctpCtrl)
{
    static constexpr const char *site = "system_addMCTPCtrl";
    auto node = vh8::Owned<QX8_MCTP_CTRL_NODE>::allocate();
    if (!node) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    node->mctpCtrl = *pMctpCtrl;
    DEBUG_LOG(kLogTrace, "%s newNode : newNode->mctpCtrl.pciID=0x%x", site, node->mctpCtrl.pciID);
    QX8_MCTP_CTRL_NODE **tail = &gQX8System.mctpCtrlList.pMctpCtrlNode;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node.release();
    ++gQX8System.mctpCtrlList.count;
    DEBUG_LOG(kLogTrace, "%s Exit: gQX8System.mctpCtrlList.count=0x%x", site, gQX8System.mctpCtrlList.count);
    return 0;
}

void mctpCtrlListCleanUp(void)
{
    static constexpr const char *site = "mctpCtrlListCleanUp";
    QX8_MCTP_CTRL_NODE *node = gQX8System.mctpCtrlList.pMctpCtrlNode;
    while (node != nullptr) {
        QX8_MCTP_CTRL_NODE *next = node->next;
        DEBUG_LOG(kLogDetail, "%s: Deleting entry for mctpCtrl.pciID=0x%x ", site, node->mctpCtrl.pciID);
        vh8::freeAllocation(node);
        if (gQX8System.mctpCtrlList.count > 0) {
            --gQX8System.mctpCtrlList.count;
        }
        DEBUG_LOG(kLogDetail, "%s: gQX8System.mctpCtrlList.count=0x%x", site, gQX8System.mctpCtrlList.count);
        node = next;
    }
    gQX8System.mctpCtrlList.pMctpCtrlNode = nullptr;
    gQX8System.mctpCtrlList.count = 0;
}

uint8_t transpMCTP7ERecvAsyncReq(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd)
{
    static constexpr const char *site = "transpMCTP7ERecvAsyncReq";
    const vh8::link::CallbackScope scope;
    if (!scope.admitted()) {
        return MCTP_7E_CC_INVALID_PCIID;
    }
    DEBUG_LOG(kLogTrace, "%s ********* ASYNC NOTIFICATION RECEIVED FROM PCI ID 0x%x *********", site, pciID);
    uint8_t result = MCTP_7E_CC_SUCCESS;
    if (pCmd == nullptr || pCmd->pReqData == nullptr || pCmd->reqSizeInBytes == 0) {
        result = MCTP_7E_CC_INVALID_PARAMS;
    } else {
        DEBUG_HEX_DUMP("pReqData", pCmd->pReqData, pCmd->reqSizeInBytes);
        const uint32_t status = mctp_verifyRecvedAsyncMsg(pciID, pCmd);
        DEBUG_LOG(kLogTrace, "%s Received status=0x%x from MPI MCTP layer", site, status);
        if (status == QX8_ERR_MCTP_MSG_SIZE_TOO_SMALL || status == QX8_ERR_MCTP_DRVR_EXCESS_REQUEST_SIZE) {
            result = MCTP_7E_CC_INVALID_PARAMS;
        } else if (status == QX8_ERR_INVALID_CTRL || status == QX8_ERR_MCTP_PCIID_NOT_FOUND) {
            result = MCTP_7E_CC_INVALID_PCIID;
        }
    }
    DEBUG_LOG(kLogTrace, "%s Exit mctp7ECC=0x%x", site, result);
    return result;
}

} // extern "C"
