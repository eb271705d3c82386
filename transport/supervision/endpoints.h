// The managed MCTP endpoints and the negotiation of a controller's message parameters.
#pragma once

#include <cstdint>

#include "core/state/ctrl.h"

extern "C" {
uint32_t negotiateVDMParams(QX8_CTRL *pCtrl, QX8_MCTP_CTRL_NODE *pMctpCtrlNode);
uint32_t oobValidateVdmConfigurationReservedZero(uint16_t vdmConfiguration, const char *messageName);

uint32_t ctrl_getCtrlMCTPPciID(const QX8_CTRL_MCTP_INFO *pInfo);
void ctrl_setCtrlMCTPPciID(QX8_CTRL_MCTP_INFO *pInfo, uint32_t pciID);
uint8_t ctrl_getCtrlMCTPCurrAppMsgTag(const QX8_CTRL_MCTP_INFO *pInfo);
void ctrl_setCtrlMCTPCurrAppMsgTag(QX8_CTRL_MCTP_INFO *pInfo, uint32_t tag);
uint8_t ctrl_getCtrlTransportMediumInUse(const QX8_CTRL_MCTP_INFO *pInfo);
pthread_mutex_t *ctrl_getCtrlMCTPBUFPtrMutex(QX8_CTRL_MCTP_INFO *pInfo);
void ctrl_setCtrlMCTPBUFPtrMutex(QX8_CTRL_MCTP_INFO *pInfo, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                 uint32_t w4, uint32_t w5);
uint16_t getMaxVDMBufSize(const QX8_CTRL *pCtrl);
uint32_t system_getMctpCtrlCount(const QX8_MCTP_CTRL_LIST *pList);
void system_setMctpCtrlCount(QX8_MCTP_CTRL_LIST *pList, uint32_t count);
pthread_mutex_t *system_getMCTPCtrlMutex(QX8_MCTP_CTRL_LIST *pList);
uint32_t system_getMCTPCtrlPciID(const QX8_MCTP_CTRL_NODE *pNode);
QX8_MCTP_CTRL_NODE *system_getMCTPCtrlByPos(QX8_MCTP_CTRL_LIST *pList, uint32_t position, QX8_MCTP_CTRL_NODE **ppNode);
QX8_MCTP_CTRL_NODE *system_getMCTPCtrlByPciID(QX8_MCTP_CTRL_LIST *pList, uint32_t pciID);
}

namespace vh8::supervision
{

// A copy of the managed endpoint with this PCI id, taken under the system mutex, which guards the
// linking and unlinking of endpoint nodes; false when there is none.
[[nodiscard]] bool copyEndpoint(std::uint32_t pciID, QX8_MCTP_CTRL_NODE &copy) noexcept;

// Stores what negotiation learnt about an endpoint back into its node, under the system mutex.
void storeEndpoint(const QX8_MCTP_CTRL_NODE &copy) noexcept;

} // namespace vh8::supervision
