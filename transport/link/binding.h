// The binding to the driver-interface library: loading, registration, one packet out and one back,
// message parameters, and the two callbacks' entries.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"
#include "transport/link/driver.h"

extern "C" {
extern void *dllInstance7EDrvrIntfc;
extern PFN_MCTP7E_SEND_RECV_MSG pfnMctp7ESendRecvMsg;
extern PFN_MCTP7E_REGISTER pfnMctp7ERegister;
extern PFN_MCTP7E_UNREGISTER pfnMctp7EUnregister;
extern PFN_MCTP7E_OOB_PARAMS_SET pfnMctp7EOobParamsSet;
extern PFN_MCTP7E_OOB_PARAMS_GET pfnMctp7EOobParamsGet;

uint32_t verifyMCTP7EDriverIntfcAvailability(void);
uint32_t initializeOSResources(uint32_t *pStatusPair);
void uninitializeOSResources(void);
uint32_t mctp_init(uint32_t *pStatusPair);
uint32_t mctp_uninit(void);
uint32_t transp_initTL(uint32_t *pRegisteredID, uint16_t vendorID, uint32_t *pStatusPair);
uint32_t transp_uninitTL(uint32_t registeredID);
uint32_t transp_sendReqRecvRsp(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pResponse,
                               uint32_t *pResponseLength, uint64_t oemBufferAddress);
uint32_t transp_setOOBParams(uint32_t pciID, uint16_t msgTimeoutInSec, uint16_t maxMsgSize, uint16_t thirdValue,
                             uint32_t *pStatusPair);
uint32_t transp_getOOBParams(uint32_t pciID, uint8_t *pParams, uint32_t *pStatusPair);
uint32_t system_addMCTPCtrl(const QX8_MCTP_CTRL *pMctpCtrl);
void mctpCtrlListCleanUp(void);
const char *transp_getMctp7ECCString(uint32_t code);
uint32_t system_getMCTPDrvrRegisteredID(void);
void system_setMCTPDrvrRegisteredID(uint32_t registeredID);
uint8_t transpMCTP7ERecvAsyncReq(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd);
}

namespace vh8::link
{

// The controller a packet goes to: the caller's hold on its record, or none, and then the record is
// looked up by id for each step. Either way a record that no longer answers to the id is refused,
// with the same statuses and logs.
struct Link {
    QX8_CTRL *held;
    std::uint32_t ctrlId;
};

// One packet out and its answer back, as transp_sendReqRecvRsp.
[[nodiscard]] std::uint32_t transmit(const Link &link, std::uint8_t *pRequest, std::uint32_t requestLength,
                                     std::uint8_t *pResponse, std::uint32_t *pResponseLength,
                                     std::uint64_t oemBufferAddress) noexcept;

// Shut-down: from this call on, both driver callbacks return at once and every transport wait ends
// with QX8_ERR_INVALID_CTRL, without abort, retry or new recovery. Initialisation clears it again.
void beginClosing() noexcept;
[[nodiscard]] bool isClosing() noexcept;
// Returns once no driver callback of either kind is running.
void waitForCallbacks() noexcept;

// Marks one driver callback as running for its scope; `admitted()` is false while closing, and then
// the callback must return at once.
class CallbackScope
{
public:
    CallbackScope() noexcept;
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
    bool admitted() const noexcept { return admitted_; }

private:
    bool admitted_;
};

// True while the calling thread runs inside a driver callback.
[[nodiscard]] bool inDriverCallback() noexcept;

} // namespace vh8::link
