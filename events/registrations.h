// Asynchronous event registrations: the registry, its records and the calls that discovery, recovery
// and shut-down make into it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/support/debug.h"
#include "events/reg_lock.h"
#include "vornhold8/events.h"
#include "vornhold8/packet.h"

// One registration. Fields that a worker or the driver's thread read without regMutex are atomic.
struct QX8_AEN_REG_ENTRY {
    std::uint32_t registerId;
    std::atomic<std::uint32_t> currentSequenceNum; // next controller sequence number to deliver
    std::atomic<std::uint8_t> workerThreadInProg;
    std::atomic<std::uint8_t> unregisterFlag;
    std::uint8_t eventType;
    std::atomic<std::uint8_t> isDirty; // the controller was removed
    std::atomic<std::uint8_t> haltAEN; // the controller is in recovery
    // A notice or pass that could not deliver: the handler's next pass starts a worker.
    std::atomic<std::uint8_t> pending;
    std::uint64_t lastPollTime;  // seconds
    std::uint64_t lastCheckTime; // seconds
    std::uint64_t oemBufferAddress;
    QX8_AEN_CB_PARAMS cbParams;
    QX8_AEN_CALLBACK ptrFunc;
    std::atomic<std::uint32_t> ctrlId;
    std::uint32_t evtSeqNum;
    std::uint16_t evtLocale;
    std::uint16_t evtClass;
    std::atomic<std::uint32_t> eventThreadId;
    pthread_t worker; // the last worker started, joined before the next one or the record's end
    bool workerJoinable;
    QX8_AEN_REG_ENTRY *next;
};

struct QX8_AEN {
    std::uint32_t nextRegId;
    std::uint16_t regCount;
    std::atomic<std::uint8_t> aenHandlerActive;
    pthread_mutex_t regMutex;
    QX8_AEN_REG_ENTRY *pFirst;
};

extern QX8_AEN gQX8Aen;

extern "C" {
// Removes every event registration and stops and waits for the event threads (shut-down).
void cleanUpAenRegistration(void);
uint32_t registerAENs(QX8_LIB_CMD_PARAM *plcp);
uint32_t unRegisterAENs(QX8_LIB_CMD_PARAM *plcp);
// Enables a controller's event notifications (at registration and after recovery).
uint32_t enableAEN(uint32_t ctrlId, uint64_t oemBufferAddress);
// The transport's event notice, on the driver's thread; never waits for regMutex.
void asyncNotifyEvents(uint32_t ctrlId);
uint32_t removeAenRegistrationByCtrlID(QX8_AEN *pAen, uint32_t ctrlId);
}

namespace vh8
{
// The event-registration mutex, created and destroyed with the library-wide mutexes.
std::uint32_t initAenMutex() noexcept;
std::uint32_t destroyAenMutex() noexcept;
} // namespace vh8

namespace vh8::events
{

// For discovery and recovery.
[[nodiscard]] bool handlerActive() noexcept;
// The controller registrations bound to a controller id; the caller holds regMutex.
void markDirtyLocked(std::uint32_t ctrlId) noexcept;
void unbindLocked(std::uint32_t ctrlId) noexcept;
[[nodiscard]] bool workerRunningLocked(std::uint32_t ctrlId) noexcept;
// Halts the controller's registrations for a recovery, asking `stop` after each; false when it
// said so or regMutex could not be taken. Resuming re-enables notifications and marks each resumed
// registration pending, so that the events of the recovery are delivered. Both log under the
// recovery's `site`, with its texts for a failed lock.
[[nodiscard]] bool haltForRecovery(std::uint32_t ctrlId, bool (*stop)(std::uint32_t ctrlId), const LockTexts &lockTexts,
                                   const char *site) noexcept;
[[nodiscard]] std::uint32_t resumeAfterRecovery(std::uint32_t ctrlId, const LockTexts &lockTexts,
                                                const char *site) noexcept;

// Starts a worker for the registration unless one runs or it is being removed. Under regMutex.
// A failed start is logged with `failFlag`.
[[nodiscard]] std::uint32_t startWorker(QX8_AEN_REG_ENTRY &reg, const char *site,
                                        std::uint32_t failFlag = kLogWarn) noexcept;
// Waits until the registration's worker has cleared its flag, giving up this thread's holds on regMutex
// meanwhile; false on time-out. The caller has set the record's unregisterFlag, so no one else frees it.
bool waitForWorker(QX8_AEN_REG_ENTRY &reg, std::uint32_t timeoutSeconds) noexcept;
QX8_AEN_REG_ENTRY *getAenRegistrationbyRegId(std::uint32_t regId) noexcept;
// Joins the registration's last worker, which has ended or is about to.
void joinWorker(QX8_AEN_REG_ENTRY &reg) noexcept;
// Marks the calling thread as an event worker: its unregisters answer at once for a running worker.
void markWorkerThread() noexcept;

// The handler thread and its stop flag (delivery).
extern std::atomic<std::uint8_t> gQuitAEN;
[[nodiscard]] std::uint32_t createAenHandler() noexcept;
void cleanUpAenHandler() noexcept;
// Called by a worker as its very last access to shared state.
void finishWorker(QX8_AEN_REG_ENTRY &reg) noexcept;

} // namespace vh8::events
