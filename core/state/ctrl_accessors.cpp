// One getter and one setter per field of the controller record, without locking.
#include "core/state/ctrl.h"

extern "C" {

uint32_t getCtrlHandle(const QX8_CTRL *pCtrl)
{
    return pCtrl->handle;
}
void setCtrlHandle(QX8_CTRL *pCtrl, uint32_t handle)
{
    pCtrl->handle = handle;
}
// Returns the address of the mutex inside the record, so it must not be used after the record is
// freed or its mutexes are destroyed.
pthread_mutex_t *getCtrlMutex(QX8_CTRL *pCtrl)
{
    return &pCtrl->m_mutex;
}
uint32_t getCtrlId(const QX8_CTRL *pCtrl)
{
    return pCtrl->m_id;
}
// A plain store that leaves the registry's count of live records unchanged. Code that reads the id
// without the system mutex relies on the atomic store in markIdsDead instead.
void setCtrlId(QX8_CTRL *pCtrl, uint32_t ctrlId)
{
    pCtrl->m_id = ctrlId;
}
uint32_t getCtrlPortNum(const QX8_CTRL *pCtrl)
{
    return pCtrl->portNum;
}
void setCtrlPortNum(QX8_CTRL *pCtrl, uint32_t port)
{
    pCtrl->portNum = port;
}
// The value called eid here is the pciID field of the MCTP block, the same one that
// findNodeByPciId compares.
uint32_t getCtrlEid(const QX8_CTRL *pCtrl)
{
    return pCtrl->ctrlMCTPInfo.pciID;
}
void setCtrlEid(QX8_CTRL *pCtrl, uint32_t eid)
{
    pCtrl->ctrlMCTPInfo.pciID = eid;
}
uint8_t getCtrlAdapterType(const QX8_CTRL *pCtrl)
{
    return pCtrl->adapterType;
}
// Keeps the low byte only: a type of 0x102 is stored as 2.
void setCtrlAdapterType(QX8_CTRL *pCtrl, uint32_t type)
{
    pCtrl->adapterType = static_cast<uint8_t>(type);
}
uint8_t getCtrlFuncType(const QX8_CTRL *pCtrl)
{
    return pCtrl->funcType;
}
void setCtrlFuncType(QX8_CTRL *pCtrl, uint32_t type)
{
    pCtrl->funcType = static_cast<uint8_t>(type);
}
uint32_t getCtrlAdapterMode(const QX8_CTRL *pCtrl)
{
    return pCtrl->adapterMode;
}
void setCtrlAdapterMode(QX8_CTRL *pCtrl, uint32_t mode)
{
    pCtrl->adapterMode = mode;
}
uint32_t getCtrlDiagDriverSize(const QX8_CTRL *pCtrl)
{
    return pCtrl->diagDriverSize;
}
void setCtrlDiagDriverSize(QX8_CTRL *pCtrl, uint32_t size)
{
    pCtrl->diagDriverSize = size;
}
uint8_t getCtrlSSUTimeout(const QX8_CTRL *pCtrl)
{
    return pCtrl->ssuTimeout;
}
// The field is one byte wide, so a time-out above 255 wraps: 300 is stored as 44.
void SetCtrlSSUTimeout(QX8_CTRL *pCtrl, uint32_t timeout)
{
    pCtrl->ssuTimeout = static_cast<uint8_t>(timeout);
}
uint8_t getCtrlTURInterval(const QX8_CTRL *pCtrl)
{
    return pCtrl->turInterval;
}
void SetCtrlTURInterval(QX8_CTRL *pCtrl, uint32_t interval)
{
    pCtrl->turInterval = static_cast<uint8_t>(interval);
}
uint8_t getCtrlTURRetries(const QX8_CTRL *pCtrl)
{
    return pCtrl->turRetries;
}
void SetCtrlTURRetries(QX8_CTRL *pCtrl, uint32_t retries)
{
    pCtrl->turRetries = static_cast<uint8_t>(retries);
}
uint8_t getCtrlChangeCount(const QX8_CTRL *pCtrl)
{
    return pCtrl->changeCount;
}
// Stored modulo 256, so a caller that counts upwards sees 0 again after 255.
void setCtrlChangeCount(QX8_CTRL *pCtrl, uint32_t count)
{
    pCtrl->changeCount = static_cast<uint8_t>(count);
}

} // extern "C"
