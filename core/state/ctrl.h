// The controller record, the registry of records and the system record.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/state/nurv_block.h"
#include "core/state/oob_info.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "vornhold8/params.h"

struct QX8_PRINT_STRING_NODE;
struct QX8_PRINT_STRING_TREE_NODE;
struct QX8_EXCEPTION_NODE;

struct QX8_CTRL {
    std::uint32_t handle;
    pthread_mutex_t m_mutex;
    std::uint32_t m_id; // QX8_INVALID_CTRL_ID marks a dead record
    std::uint32_t portNum;
    std::uint32_t adapterMode;
    std::uint32_t m_deviceID;
    std::uint16_t replyFrameSize;
    std::uint8_t bus;
    std::uint8_t device;
    std::uint8_t function;
    std::uint8_t segment;
    std::uint8_t adapterType;
    std::uint8_t ssuTimeout;
    std::uint32_t diagDriverSize;
    std::uint8_t changeCount;
    pthread_mutex_t pelTableMutex;
    std::uint8_t turRetries;
    std::uint8_t turInterval;
    std::uint16_t requestFrameSize; // in 4-byte words
    std::uint8_t funcType;
    std::uint8_t IOCNumber;
    struct {
        std::uint8_t state;
        std::uint16_t condition;
    } adapterStat;
    QX8_CTRL_MCTP_INFO ctrlMCTPInfo;
    QX8_PRINT_STRING_NODE *printStringListNode;
    QX8_PRINT_STRING_TREE_NODE *pPrintStringTreeRoot;
    QX8_CMD_TIMEOUT defaultCmdTimeout;
    QX8_CMD_TIMEOUT cmdTimeout;
    std::uint32_t dcmdTimeoutArrySize;
    ZR8_DCMD_TIMEOUT_INFO_ARRAY *pDcmdCmdTimeoutArry;
    pthread_mutex_t dcmdTimeoutArryMutex;
    pthread_mutex_t aenCtrlMutex;
    std::uint32_t recoveryEventThreadID;
    NURV_CTRL_INFO nurvCtrlInfo;
    // Lookups that hand the record to code running without the system mutex raise this, under that
    // mutex; the record is freed or reused only while it is 0 (see ControllerRef).
    std::uint32_t useCount;
    // Set once all six mutexes exist in the record's final place.
    std::uint8_t mutexesReady;
};

struct QX8_CTRL_NODE {
    QX8_CTRL ctrl;
    QX8_CTRL_NODE *next;
};

// One managed MCTP endpoint.
struct QX8_MCTP_CTRL {
    std::uint32_t pciID;
    std::uint16_t maxMctpMsgSizeInBytes;
    std::uint8_t asyncCmdMode;
    std::uint8_t asyncEventMode;
    std::uint8_t driverByte4;
    std::uint8_t transportMedium;
    std::uint16_t vendorID;
    std::uint16_t deviceID;
    std::uint16_t subsystemID;
    std::uint16_t subsystemVendorID;
    std::uint8_t reserved[6];
};
static_assert(sizeof(QX8_MCTP_CTRL) == 24);

struct QX8_MCTP_CTRL_NODE {
    QX8_MCTP_CTRL mctpCtrl;
    QX8_MCTP_CTRL_NODE *next;
};

struct QX8_MCTP_CTRL_LIST {
    pthread_mutex_t mutex;
    std::uint32_t count;
    QX8_MCTP_CTRL_NODE *pMctpCtrlNode;
};

struct QX8_SYSTEM {
    pthread_mutex_t m_systemMutex;
    std::uint32_t m_ctrlCount;      // nodes whose m_id is valid
    std::uint32_t m_ctrlEntryCount; // all nodes, dead ones included
    std::uint32_t m_oobCtrlUniqueID;
    std::uint8_t m_initDone;
    std::uint8_t whoInit;
    // Read by the analyzer gate on any thread while an analyzer Initialize or Exit writes it.
    std::atomic<std::uint8_t> m_nurvInitalized;
    std::uint8_t cmdResponsePollRetryCount;
    std::uint32_t cmdResponsePollIntervalInMilliSeconds;
    std::uint32_t mctpDrvrRegisteredID;
    // Written by the driver's thread and read by others without a lock.
    std::atomic<std::uint8_t> libEventPending;
    std::atomic<std::uint8_t> endpointCbInProgress;
    QX8_MCTP_CTRL_LIST mctpCtrlList;
    QX8_CTRL_NODE *m_firstCtrlNode;
    QX8_EXCEPTION_NODE *pExceptionTreeRoot;
};

extern "C" {
extern QX8_SYSTEM gQX8System;

uint32_t getSystemCtrl(uint32_t ctrlId, QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlWithoutMutex(uint32_t ctrlId, QX8_CTRL **ppCtrl);
uint8_t isCtrlIdValid(uint32_t ctrlId);
uint32_t getSystemCtrlByPosition(uint32_t position, QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlByPositionWithoutMutex(uint32_t position, QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlByPortNum(uint32_t port, QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlIndex(uint32_t ctrlId, uint32_t *unused);
uint32_t system_getCtrlByPciID(uint32_t pciID, QX8_CTRL **ppCtrl);
uint32_t addSystemCtrl(QX8_CTRL *pCtrl);
uint32_t removeSystemCtrl(uint32_t ctrlId);
uint32_t removeSystemCtrlByPos(uint32_t position);
void initializeCtrl(QX8_CTRL *pCtrl);
void ctrlCleanUp(QX8_CTRL *pCtrl);
void initializeSystem(void);

pthread_mutex_t *getSystemMutex(void);
uint32_t getSystemCtrlCount(void);
void setSystemCtrlCount(uint32_t count);
uint32_t getSystemCtrlUniqueID(void);
uint8_t isSystemInitDone(void);
void setSystemInitDone(uint8_t done);
uint16_t getVendorID(void);
void setVendorID(uint16_t vendorId);

uint32_t getCtrlHandle(const QX8_CTRL *pCtrl);
void setCtrlHandle(QX8_CTRL *pCtrl, uint32_t handle);
pthread_mutex_t *getCtrlMutex(QX8_CTRL *pCtrl);
uint32_t getCtrlId(const QX8_CTRL *pCtrl);
void setCtrlId(QX8_CTRL *pCtrl, uint32_t ctrlId);
uint32_t getCtrlPortNum(const QX8_CTRL *pCtrl);
void setCtrlPortNum(QX8_CTRL *pCtrl, uint32_t port);
uint32_t getCtrlEid(const QX8_CTRL *pCtrl);
void setCtrlEid(QX8_CTRL *pCtrl, uint32_t eid);
uint8_t getCtrlAdapterType(const QX8_CTRL *pCtrl);
void setCtrlAdapterType(QX8_CTRL *pCtrl, uint32_t type);
uint8_t getCtrlFuncType(const QX8_CTRL *pCtrl);
void setCtrlFuncType(QX8_CTRL *pCtrl, uint32_t type);
uint32_t getCtrlAdapterMode(const QX8_CTRL *pCtrl);
void setCtrlAdapterMode(QX8_CTRL *pCtrl, uint32_t mode);
uint32_t getCtrlDiagDriverSize(const QX8_CTRL *pCtrl);
void setCtrlDiagDriverSize(QX8_CTRL *pCtrl, uint32_t size);
uint8_t getCtrlSSUTimeout(const QX8_CTRL *pCtrl);
void SetCtrlSSUTimeout(QX8_CTRL *pCtrl, uint32_t timeout);
uint8_t getCtrlTURInterval(const QX8_CTRL *pCtrl);
void SetCtrlTURInterval(QX8_CTRL *pCtrl, uint32_t interval);
uint8_t getCtrlTURRetries(const QX8_CTRL *pCtrl);
void SetCtrlTURRetries(QX8_CTRL *pCtrl, uint32_t retries);
uint8_t getCtrlChangeCount(const QX8_CTRL *pCtrl);
void setCtrlChangeCount(QX8_CTRL *pCtrl, uint32_t count);
}

namespace vh8
{

// The texts of every site that holds the system mutex for a registry walk.
inline constexpr LockTexts kSystemLockTexts{"%s: failed to acquire regular mutex %d",
                                            "%s: failed to release regular mutex %d", nullptr, nullptr, kLogWarn};

// A held record may be marked dead meanwhile: its id and PCI id become invalid, written under the
// system mutex with markIdsDead. Holders that do not take that mutex read them with these instead.
[[nodiscard]] inline bool answersTo(QX8_CTRL &ctrl, std::uint32_t ctrlId) noexcept
{
    return ctrlId != QX8_INVALID_CTRL_ID && std::atomic_ref{ctrl.m_id}.load(std::memory_order_acquire) == ctrlId;
}
[[nodiscard]] inline std::uint32_t heldId(QX8_CTRL &ctrl) noexcept
{
    return std::atomic_ref{ctrl.m_id}.load(std::memory_order_acquire);
}
[[nodiscard]] inline std::uint32_t heldPciId(QX8_CTRL &ctrl) noexcept
{
    return std::atomic_ref{ctrl.ctrlMCTPInfo.pciID}.load(std::memory_order_acquire);
}
inline void markIdsDead(QX8_CTRL &ctrl) noexcept
{
    std::atomic_ref{ctrl.ctrlMCTPInfo.pciID}.store(QX8_INVALID_PCI_ID, std::memory_order_release);
    std::atomic_ref{ctrl.m_id}.store(QX8_INVALID_CTRL_ID, std::memory_order_release);
}

// Holds a controller record for as long as it lives: the record cannot be freed or reused while any
// ControllerRef to it exists. Found by id (never 0xFFFFFFFF) or, for the transport, by PCI id.
class ControllerRef
{
public:
    ControllerRef() noexcept = default;
    [[nodiscard]] static ControllerRef find(std::uint32_t ctrlId) noexcept;
    // find, logging "<site>: Invalid ctrlID 0x<id> " as an error when there is no such controller.
    [[nodiscard]] static ControllerRef findOrLog(std::uint32_t ctrlId, const char *site) noexcept;
    [[nodiscard]] static ControllerRef findByPciId(std::uint32_t pciID) noexcept;
    // Takes a further hold on a record that the caller already holds by other means.
    [[nodiscard]] static ControllerRef hold(QX8_CTRL *pCtrl) noexcept;
    ControllerRef(ControllerRef &&other) noexcept;
    ControllerRef &operator=(ControllerRef &&other) noexcept;
    ControllerRef(const ControllerRef &) = delete;
    ControllerRef &operator=(const ControllerRef &) = delete;
    ~ControllerRef();

    explicit operator bool() const noexcept { return ctrl_ != nullptr; }
    QX8_CTRL *get() const noexcept { return ctrl_; }
    QX8_CTRL *operator->() const noexcept { return ctrl_; }

private:
    explicit ControllerRef(QX8_CTRL *ctrl) noexcept : ctrl_{ctrl} {}
    void reset() noexcept;
    QX8_CTRL *ctrl_ = nullptr;
};

// True when nothing uses the record any more: its outstanding-command count, recovery flag and use
// count are all 0. The caller holds the system mutex.
bool isCtrlDrainedLocked(QX8_CTRL &ctrl) noexcept;

} // namespace vh8
