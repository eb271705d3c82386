// Library start-up (command 0) and shut-down (command 6).
#include <cstring>

#include "core/commands/handlers.h"
#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "mpi3/dcmd_exceptions.h"
#include "transport/link/binding.h"
#include "transport/supervision/recovery.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr std::uint8_t kWhoInitWithArguments = 2;
constexpr vh8::BufferNeeds kArgumentNeeds{.minimum = 4,
                                          .flags = QX8_DATA_FLAG_IN,
                                          .lengthText = "%s: Insufficient length [argSize:actualSize] [%u:%lu]",
                                          .flagText = "%s: buffer[0] data flag is invalid"};
constexpr vh8::BufferNeeds kCtrlListNeeds{.minimum = 40,
                                          .flags = QX8_DATA_FLAG_OUT,
                                          .lengthText = "%s: Insufficient length [ctrlListSize:actualSize] [%u:%lu]",
                                          .flagText = "%s: buffer[1] data flag is invalid"};

std::uint32_t failInit(QX8_LIB_CMD_PARAM &packet, std::uint32_t status)
{
    return vh8::answer(packet, status);
}

// Steps 3 to 6 of initialisation: the packet's buffers.
std::uint32_t checkInitBuffers(QX8_LIB_CMD_PARAM &packet, vh8::PacketBuffers &buffers)
{
    static constexpr const char *site = "initLib";
    if (buffers.count() >= 3) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is %d", site, static_cast<int>(buffers.count()));
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    const std::uint8_t whoInit = packet.cmdParam.whoInit;
    if (whoInit == 0) {
        DEBUG_LOG(kLogError, "%s: WHO INIT is zero", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (whoInit == kWhoInitWithArguments) {
        if (!buffers.present(0)) {
            const std::uint64_t address = buffers.has(0) ? buffers.descriptor(0).u.address : 0;
            if (address != 0) {
                DEBUG_LOG(kLogError, "%s: databuf[0] address 0x%llx", site, static_cast<unsigned long long>(address));
            }
            DEBUG_LOG(kLogError, "%s: databuf[0] length 0x%x", site, buffers.length(0));
            return QX8_ERR_INVALID_DATA_BUFFER;
        }
        const std::uint32_t status = vh8::checkLengthThenFlags(buffers, 0, kArgumentNeeds, site);
        if (status != 0) {
            return status;
        }
    }
    if (buffers.count() == 2 && buffers.present(1)) {
        return vh8::checkLengthThenFlags(buffers, 1, kCtrlListNeeds, site);
    }
    return 0;
}

uint32_t destroyWithLog(pthread_mutex_t &mutex, const char *text)
{
    return vh8::destroyWithLog(mutex, kLogError, text, "destroyMutexes");
}

} // namespace

extern "C" {

uint32_t initializeMutexes(void)
{
    static constexpr const char *site = "initializeMutexes";
    bool created = false;
    uint32_t status = vh8::createDebugMutex(created);
    if (status != 0) {
        return status;
    }
    if (created) {
        DEBUG_LOG(kLogDetail, "%s: [gQX8Debug.m_mutex] created", site);
    }
    status = initMutex(&gQX8System.m_systemMutex);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: [gQX8System.m_systemMutex] init Mutex failed, retVal=0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: [gQX8Debug.m_systemMutex] created", site);
    status = vh8::initAenMutex();
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: [gQX8Aen.regMutex] init mutex failed, retVal=0x%x", site, status);
        return status;
    }
    DEBUG_LOG(kLogDetail, "%s: [gQX8Aen.regMutex] created", site);
    status = initMutex(&gQX8System.mctpCtrlList.mutex);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: [gQX8System.mctpCtrlList.mutex] init mutex failed, retVal=0x%x", site, status);
    } else {
        DEBUG_LOG(kLogDetail, "%s: [gQX8System.mctpCtrlList.mutex] created", site);
    }
    return status;
}

uint32_t destroyMutexes(void)
{
    if (destroyMutex(&gQX8Debug.m_mutex) != 0) {
        handleMutexFailure(QX8_ERR_MUTEX_DESTROY_FAILED);
    }
    gQX8Debug.mutexCreated.store(0);
    destroyWithLog(gQX8System.m_systemMutex, "%s: [gQX8System.m_systemMutex] destroyMutex Mutex failed, retVal=0x%x");
    const uint32_t aenStatus = vh8::destroyAenMutex();
    if (aenStatus != 0) {
        DEBUG_LOG(kLogError, "%s: [gQX8Aen.regMutex] destroyMutex failed, retVal=0x%x", "destroyMutexes", aenStatus);
        handleMutexFailure(aenStatus);
    }
    destroyWithLog(gQX8System.mctpCtrlList.mutex,
                   "%s: [gQX8System.mctpCtrlList.mutex] destroyMutex failed, retVal=0x%x");
    return 0;
}

uint32_t initLib(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "initLib";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    if (isSystemInitDone() != 0) {
        (void)fillCtrlList(plcp, 0);
        return vh8::answer(packet, 0);
    }
    vh8::PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    std::uint32_t status = checkInitBuffers(packet, buffers);
    if (status != 0) {
        return failInit(packet, status);
    }
    if (gQX8Debug.libParamsSet == 0) {
        initializeDebug();
        readIniFile();
    }
    if ((gQX8Debug.oobParamsSet & kOobDeviceListStored) == 0) {
        return failInit(packet, QX8_ERR_OOB_PARAMS_NOT_SET);
    }
    initializeSystem();
    status = initializeMutexes();
    if (status != 0) {
        return failInit(packet, status);
    }
    // The driver may call back from inside its registration, so everything the callbacks use must
    // exist before it: the exception tree is built first, its log lines stay where they were.
    QX8_EXCEPTION_NODE *exceptionTree = vh8::buildExceptionTree();
    gQX8System.pExceptionTreeRoot = exceptionTree;
    status = initializeOSResources(&packet.cmdRsp.QXStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: initializeOSResources() failed, retVal=0x%x", site, status);
        gQX8System.pExceptionTreeRoot = nullptr;
        vh8::freeExceptionTree(exceptionTree);
        packet.cmdRsp.QXStatus = status;
        destroyMutexes();
        return status;
    }
    printVersions();
    DEBUG_LOG(kLogDetail,
              "%s: gQX8System.cmdResponsePollIntervalInMilliSeconds=%d, gQX8System.cmdResponsePollRetryCount=%d", site,
              static_cast<int>(gQX8System.cmdResponsePollIntervalInMilliSeconds), gQX8System.cmdResponsePollRetryCount);
    gQX8System.whoInit = packet.cmdParam.whoInit;
    DEBUG_LOG(kLogDetail, "%s: Controller disovery pending, disjointed from INIT LIB API ", site);
    DEBUG_LOG(kLogDetail, "%s: Building BST of exception list ", site);
    setSystemInitDone(1);
    packet.cmdRsp.QXStatus = 0;
    buffers.publishCount();
    if (packet.cmdParam.whoInit == kWhoInitWithArguments) {
        buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    } else {
        buffers.setStatus(0, QX8_STATUS_NOT_USED, 0);
    }
    if (buffers.has(1)) {
        buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    }
    return 0;
}

uint32_t systemCleanUp(void)
{
    static constexpr const char *site = "systemCleanUp";
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        recoveryThreadCleanUp(&node->ctrl);
    }
    if (acquireMutex(&gQX8System.m_systemMutex) != 0) {
        DEBUG_LOG(kLogWarn, "%s: failed to acquire regular mutex %d", site, QX8_ERR_MUTEX_LOCK_FAILED);
        handleMutexFailure(QX8_ERR_MUTEX_LOCK_FAILED);
    }
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr;) {
        QX8_CTRL_NODE *next = node->next;
        ctrlCleanUp(&node->ctrl);
        vh8::freeAllocation(node);
        node = next;
    }
    gQX8System.m_firstCtrlNode = nullptr;
    vh8::freeExceptionTree(gQX8System.pExceptionTreeRoot);
    initializeSystem();
    uint32_t status = destroyMutex(&gQX8System.mctpCtrlList.mutex);
    if (status != 0) {
        DEBUG_LOG(kLogWarn, "%s: [gQX8System.mctpCtrlList.>mutex ] destroyMutex failed %d", site, status);
        handleMutexFailure(status);
    }
    status = releaseMutex(&gQX8System.m_systemMutex);
    if (status != 0) {
        DEBUG_LOG(kLogWarn, "%s: failed to release regular mutex %d", site, status);
        handleMutexFailure(status);
    }
    const uint32_t destroyStatus = destroyMutex(&gQX8System.m_systemMutex);
    if (destroyStatus != 0) {
        DEBUG_LOG(kLogWarn, "%s: destroyMutex failed %d", site, destroyStatus);
        handleMutexFailure(destroyStatus);
    }
    if (vh8::destroyAenMutex() != 0) {
        DEBUG_LOG(kLogError, "%s: destroyMutex failed", site);
        handleMutexFailure(QX8_ERR_MUTEX_DESTROY_FAILED);
    }
    return destroyStatus;
}

void exitLib(void)
{
    static constexpr const char *site = "exitLib";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    cleanUpAenRegistration();
    // From here the driver's callbacks return at once and every transport wait ends; the recovery
    // threads are joined before the driver is unloaded, so that none of them runs into a closed
    // component.
    vh8::link::beginClosing();
    vh8::link::waitForCallbacks();
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        recoveryThreadCleanUp(&node->ctrl);
    }
    vh8::supervision::joinRecoveryThreads();
    uninitializeOSResources();
    systemCleanUp();
    DEBUG_LOG(kLogTrace, "%s: Exit", site);
    debugCleanUp();
}

} // extern "C"
