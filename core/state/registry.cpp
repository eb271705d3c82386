/*
 * Keeps the controllers in one singly linked list and controls how long each record lives. Lookups
 * walk the list under the system mutex, and those that return a ControllerRef also raise the
 * record's use count, which the reference lowers again when it goes away. A controller that
 * disappears can stay linked as a dead record with an invalid id; adding a controller reuses such
 * a record once nothing uses it, and otherwise appends a new node. Removal unlinks and frees a
 * node only while its use count is 0.
 */
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/upcalls.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "vornhold8/status.h"

// Has static storage, so its fields are zero before any code runs. The list and both counts change
// under m_systemMutex, which initializeSystem does not create.
QX8_SYSTEM gQX8System;

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr vh8::LockTexts kSystemLockTextsById{"%s: [SYSTEM MUTEX] acquire failed 0x%x",
                                              "%s: [SYSTEM MUTEX] release failed 0x%x", nullptr, nullptr, kLogWarn};
constexpr vh8::LockTexts kAddLockTexts{"%s: [gQX8System.mutex] acquire Mutex failed mutexRetVal=0x%x",
                                       "%s: [gQX8System.mutex] release Mutex failed mutexRetVal=0x%x"};

constexpr QX8_CMD_TIMEOUT kDefaultTimeouts{
    {{1, 0, 0}, {0, 0, 0}, sizeof(QX8_CMD_TIMEOUT)}, 180, 180, 180, 180, 520, 180, {0, 0, 0, 0}};

// Dead records share the invalid id, so without the early return a search for that id would hand
// out a dead record. The caller holds the system mutex.
QX8_CTRL_NODE *findNodeById(std::uint32_t ctrlId)
{
    if (ctrlId == QX8_INVALID_CTRL_ID) {
        return nullptr;
    }
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (node->ctrl.m_id == ctrlId) {
            return node;
        }
    }
    return nullptr;
}

// Positions count dead records too, so they range up to m_ctrlEntryCount and not m_ctrlCount. In a
// list of three, position 3 walks off the end and gives null.
QX8_CTRL_NODE *findNodeByPosition(std::uint32_t position)
{
    QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode;
    for (std::uint32_t i = 0; node != nullptr && i < position; ++i) {
        node = node->next;
    }
    return node;
}

// Tests m_id as well, so a dead record is skipped even if its PCI id still matches. The caller
// holds the system mutex.
QX8_CTRL_NODE *findNodeByPciId(std::uint32_t pciID)
{
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (node->ctrl.m_id != QX8_INVALID_CTRL_ID && node->ctrl.ctrlMCTPInfo.pciID == pciID) {
            return node;
        }
    }
    return nullptr;
}

void destroyWithLog(pthread_mutex_t &mutex, const char *text)
{
    (void)vh8::destroyWithLog(mutex, kLogWarn, text, "ctrlCleanUp");
}

// Creates the record's five mutexes where the record will live; on failure destroys those made.
uint32_t createCtrlMutexes(QX8_CTRL &ctrl)
{
    struct Site {
        pthread_mutex_t *mutex;
        const char *failed;
    };
    const Site sites[] = {
        {&ctrl.m_mutex, "initMutex : [ptrCtrl->m_mutex] failed"},
        {&ctrl.aenCtrlMutex, "initMutex : [ptrCtrl->aenCtrlMutex] failed"},
        {&ctrl.dcmdTimeoutArryMutex, "initMutex : [ptrCtrl->dcmdTimeoutArryMutex] failed"},
        {&ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, "initMutex : [ptrCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] failed"},
        {&ctrl.pelTableMutex, "initMutex : [ptrCtrl->pelTableMutex] failed"},
        {&ctrl.nurvCtrlInfo.mutex, "initMutex : [ptrCtrl->nurvCtrlInfo.mutex] failed"},
    };
    // Stops at the first failure and undoes the earlier ones: if the third mutex fails, i is 2 and
    // entries 0 and 1 are destroyed.
    for (std::size_t i = 0; i < std::size(sites); ++i) {
        const uint32_t status = initMutex(sites[i].mutex);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s", sites[i].failed);
            for (std::size_t j = 0; j < i; ++j) {
                (void)destroyMutex(sites[j].mutex);
            }
            return status;
        }
    }
    // Set last, because tearDown and isCtrlDrainedLocked take it as proof that the mutexes can be
    // destroyed or locked.
    ctrl.mutexesReady = 1;
    return 0;
}

// Frees what the record owns and destroys its mutexes.
void tearDown(QX8_CTRL &ctrl)
{
    // The owned memory goes first and the mutexes last. The record itself is not freed, and the
    // pointers cleared on the way keep a later pass from freeing the same memory again.
    vh8::upcalls::freePrintStrings(ctrl);
    releaseNurvCaptureStore(ctrl.nurvCtrlInfo.target);
    if (ctrl.pDcmdCmdTimeoutArry != nullptr) {
        vh8::freeAllocation(ctrl.pDcmdCmdTimeoutArry);
        ctrl.pDcmdCmdTimeoutArry = nullptr;
        ctrl.dcmdTimeoutArrySize = 0;
    }
    for (QX8_REQ_COMPLETION_NODE *node = ctrl.ctrlMCTPInfo.pCompletionList; node != nullptr;) {
        // The link is read before the node that holds it is freed.
        QX8_REQ_COMPLETION_NODE *next = node->next;
        vh8::freeAllocation(node);
        node = next;
    }
    ctrl.ctrlMCTPInfo.pCompletionList = nullptr;
    // A record whose mutexes were never completed still had its memory freed above, but has
    // nothing to destroy.
    if (ctrl.mutexesReady == 0) {
        return;
    }
    destroyWithLog(ctrl.nurvCtrlInfo.mutex, "%s: [pCtrl->nurvCtrlInfo.mutex] destroyMutex failed %d");
    destroyWithLog(ctrl.pelTableMutex, "%s: [pCtrl->pelTableMutex] destroyMutex failed %d");
    destroyWithLog(ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex,
                   "%s: [pCtrl->ctrlMCTPInfo.mctpCtrlInfoMutex] destroyMutex failed %d");
    destroyWithLog(ctrl.m_mutex, "%s: [pCtrl->m_mutex] destroyMutex failed %d");
    destroyWithLog(ctrl.aenCtrlMutex, "%s: [pCtrl->aenCtrlMutex] destroyMutex failed %d");
    destroyWithLog(ctrl.dcmdTimeoutArryMutex, "%s: [pCtrl->dcmdTimeoutArryMutex] destroyMutex failed %d");
    ctrl.mutexesReady = 0;
}

// The tests run in this order so that a live record is turned down without locking its MCTP-info
// mutex. deadWorkerRunning is one answer for the whole registry: while it is true, no dead record
// is reused and the new controller gets a fresh node.
bool reusable(QX8_CTRL &ctrl, bool deadWorkerRunning)
{
    return ctrl.m_id == QX8_INVALID_CTRL_ID && !deadWorkerRunning && vh8::isCtrlDrainedLocked(ctrl);
}

// Unlinks `node` (whose predecessor is `previous`, none for the head) and frees it.
void unlinkAndFree(QX8_CTRL_NODE *previous, QX8_CTRL_NODE *node)
{
    if (previous == nullptr) {
        gQX8System.m_firstCtrlNode = node->next;
    } else {
        previous->next = node->next;
    }
    // A dead record is not part of m_ctrlCount, so only the entry count drops for it. With three
    // nodes of which one is dead, the counts are 2 and 3; removing the dead one leaves 2 and 2.
    if (node->ctrl.m_id != QX8_INVALID_CTRL_ID && gQX8System.m_ctrlCount > 0) {
        --gQX8System.m_ctrlCount;
    }
    if (gQX8System.m_ctrlEntryCount > 0) {
        --gQX8System.m_ctrlEntryCount;
    }
    // Runs after the node is unlinked and its id has been read, since nothing in the node may be
    // touched once it is freed.
    tearDown(node->ctrl);
    vh8::freeAllocation(node);
}

} // namespace

namespace vh8
{

bool isCtrlDrainedLocked(QX8_CTRL &ctrl) noexcept
{
    if (ctrl.useCount != 0) {
        return false;
    }
    // A record whose mutexes could not be made was never visible to anyone.
    if (ctrl.mutexesReady == 0) {
        return true;
    }
    // Nests the MCTP-info mutex inside the system mutex. Code that takes both must keep this
    // order, or two threads can deadlock.
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts};
    return ctrl.ctrlMCTPInfo.maxCmdOutstanding == 0 && ctrl.ctrlMCTPInfo.recoveryThreadInProg == 0;
}

ControllerRef ControllerRef::find(std::uint32_t ctrlId) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    QX8_CTRL_NODE *node = findNodeById(ctrlId);
    if (node == nullptr) {
        return {};
    }
    // Raised under the same lock as the search; otherwise the record could be removed between
    // being found and being held. The private constructor does not count, so each path that
    // creates a reference does it itself.
    ++node->ctrl.useCount;
    return ControllerRef{&node->ctrl};
}

ControllerRef ControllerRef::findOrLog(std::uint32_t ctrlId, const char *site) noexcept
{
    // find has released the system mutex by the time it returns, so the message is logged outside
    // the lock.
    ControllerRef ctrl = find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Invalid ctrlID 0x%x ", site, ctrlId);
    }
    return ctrl;
}

ControllerRef ControllerRef::findByPciId(std::uint32_t pciID) noexcept
{
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    QX8_CTRL_NODE *node = findNodeByPciId(pciID);
    if (node == nullptr) {
        return {};
    }
    ++node->ctrl.useCount;
    return ControllerRef{&node->ctrl};
}

// Unlike the lookups, this does not check that the record is still in the list, so the caller's
// existing hold must last until the count is raised.
ControllerRef ControllerRef::hold(QX8_CTRL *pCtrl) noexcept
{
    if (pCtrl == nullptr) {
        return {};
    }
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    ++pCtrl->useCount;
    return ControllerRef{pCtrl};
}

// The hold passes over with the pointer: the use count stays the same and the source becomes
// empty, so its destructor releases nothing.
ControllerRef::ControllerRef(ControllerRef &&other) noexcept : ctrl_{std::exchange(other.ctrl_, nullptr)} {}

ControllerRef &ControllerRef::operator=(ControllerRef &&other) noexcept
{
    // Without this test a self-move would release the hold and then take back a null pointer.
    if (this != &other) {
        reset();
        ctrl_ = std::exchange(other.ctrl_, nullptr);
    }
    return *this;
}

ControllerRef::~ControllerRef()
{
    reset();
}

void ControllerRef::reset() noexcept
{
    // An empty or moved-from reference returns before the lock. A non-empty one locks the system
    // mutex, so it should not be dropped by code that already holds that mutex.
    if (ctrl_ == nullptr) {
        return;
    }
    const ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    // Dropping the last hold frees nothing. A dead record stays linked until addSystemCtrl reuses
    // it or a removal call takes it out.
    --ctrl_->useCount;
    ctrl_ = nullptr;
}

} // namespace vh8

extern "C" {

// Returns 0 even when nothing matches; the caller must test *ppCtrl for null. The use count is not
// raised, so code that keeps the record beyond the lock needs ControllerRef::find.
uint32_t getSystemCtrl(uint32_t ctrlId, QX8_CTRL **ppCtrl)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    QX8_CTRL_NODE *node = findNodeById(ctrlId);
    *ppCtrl = node != nullptr ? &node->ctrl : nullptr;
    return 0;
}

// For callers that already hold the system mutex, such as a walk that looks up several records
// under one lock.
uint32_t getSystemCtrlWithoutMutex(uint32_t ctrlId, QX8_CTRL **ppCtrl)
{
    DEBUG_LOG(kLogTrace, "%s: ctrlID=0x%x", __func__, ctrlId);
    QX8_CTRL_NODE *node = findNodeById(ctrlId);
    if (node != nullptr) {
        DEBUG_LOG(kLogTrace, "%s: Matched ctrlID=0x%x, pciID=0x%x", __func__, ctrlId, node->ctrl.ctrlMCTPInfo.pciID);
    }
    *ppCtrl = node != nullptr ? &node->ctrl : nullptr;
    return 0;
}

uint8_t isCtrlIdValid(uint32_t ctrlId)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, kSystemLockTextsById};
    return findNodeById(ctrlId) != nullptr ? 1 : 0;
}

uint32_t getSystemCtrlByPosition(uint32_t position, QX8_CTRL **ppCtrl)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    QX8_CTRL_NODE *node = findNodeByPosition(position);
    *ppCtrl = node != nullptr ? &node->ctrl : nullptr;
    return 0;
}

uint32_t getSystemCtrlByPositionWithoutMutex(uint32_t position, QX8_CTRL **ppCtrl)
{
    DEBUG_LOG(kLogTrace, "%s: Entry index=%d", __func__, static_cast<int>(position));
    QX8_CTRL_NODE *node = findNodeByPosition(position);
    if (node != nullptr) {
        DEBUG_LOG(kLogTrace, "%s: Macthed ctrlID=0x%x, pciID=0x%x", __func__, node->ctrl.m_id,
                  node->ctrl.ctrlMCTPInfo.pciID);
    }
    *ppCtrl = node != nullptr ? &node->ctrl : nullptr;
    return 0;
}

uint32_t getSystemCtrlByPortNum(uint32_t port, QX8_CTRL **ppCtrl)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    *ppCtrl = nullptr;
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        // Only the low byte of port is compared, so 0x102 finds the record with portNum 2. The
        // first match in list order wins, and m_id is not looked at.
        if (node->ctrl.portNum == (port & 0xFFu)) {
            *ppCtrl = &node->ctrl;
            break;
        }
    }
    return 0;
}

// Reports only whether the id exists: 0 if it does, an error status if not. No index is delivered
// and the second argument is ignored.
uint32_t getSystemCtrlIndex(uint32_t ctrlId, uint32_t * /*unused*/)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    return findNodeById(ctrlId) != nullptr ? 0 : QX8_ERR_INVALID_CTRL;
}

// Takes no lock, so the caller must hold the system mutex. Here a miss also shows in the return
// value, as 1.
uint32_t system_getCtrlByPciID(uint32_t pciID, QX8_CTRL **ppCtrl)
{
    QX8_CTRL_NODE *node = findNodeByPciId(pciID);
    *ppCtrl = node != nullptr ? &node->ctrl : nullptr;
    return node != nullptr ? 0 : 1;
}

uint32_t addSystemCtrl(QX8_CTRL *pCtrl)
{
    // The registration mutex is never taken while the system mutex is held, so ask first.
    const bool deadWorkerRunning = vh8::upcalls::eventWorkerRunningForDeadCtrl();
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, kAddLockTexts};
    QX8_CTRL_NODE *reuse = nullptr;
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; node = node->next) {
        if (reusable(node->ctrl, deadWorkerRunning)) {
            reuse = node;
            break;
        }
    }
    // The first dead and drained record is taken over in place, which keeps its position and
    // leaves m_ctrlEntryCount as it is.
    if (reuse != nullptr) {
        DEBUG_LOG(kLogDetail, "%s: pCurCtrlNode valid but m_id is Invalid and maxCmdOutstanding is 0", __func__);
        QX8_CTRL_NODE *const next = reuse->next;
        // Must come before the copy, which would overwrite the old record's pointers and its still
        // existing mutexes.
        tearDown(reuse->ctrl);
        // A member-by-member copy: pointers in *pCtrl are now shared with the registry's record.
        // The copied mutexes are not usable as such, and createCtrlMutexes initializes them at
        // their final address.
        reuse->ctrl = *pCtrl;
        // The copied count describes holds on the caller's record, not on this one.
        reuse->ctrl.useCount = 0;
        // In the intermediate state commandStateStatusLocked answers invalid controller, so
        // ordinary commands are refused until the state changes.
        reuse->ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_INTERMEDIATE;
        const uint32_t status = createCtrlMutexes(reuse->ctrl);
        if (status != 0) {
            // Leave a dead, drained record behind for a later pass.
            reuse->ctrl.m_id = QX8_INVALID_CTRL_ID;
            reuse->ctrl.ctrlMCTPInfo.pciID = QX8_INVALID_PCI_ID;
            return status;
        }
        reuse->next = next;
        ++gQX8System.m_ctrlCount;
        return 0;
    }
    auto node = vh8::Owned<QX8_CTRL_NODE>::allocate();
    if (!node) {
        DEBUG_LOG(kLogError, "%s: [pNewNode] Memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    node->ctrl = *pCtrl;
    node->ctrl.useCount = 0;
    node->ctrl.ctrlMCTPInfo.oobCtrlState = QX8_OOB_INT_CTRL_STATE_INTERMEDIATE;
    node->next = nullptr;
    // Done before linking, so a failure returns with the list and both counts unchanged.
    const uint32_t status = createCtrlMutexes(node->ctrl);
    if (status != 0) {
        return status;
    }
    QX8_CTRL_NODE **tail = &gQX8System.m_firstCtrlNode;
    // tail points at the link to fill, either the list head or the last node's next, so an empty
    // list needs no special case.
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node.release();
    ++gQX8System.m_ctrlCount;
    ++gQX8System.m_ctrlEntryCount;
    return 0;
}

// Returns 1 only for an empty list. An unknown id and a record still in use both give 0, so 0 does
// not prove that the record is gone.
uint32_t removeSystemCtrl(uint32_t ctrlId)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    if (gQX8System.m_firstCtrlNode == nullptr) {
        return 1;
    }
    QX8_CTRL_NODE *previous = nullptr;
    for (QX8_CTRL_NODE *node = gQX8System.m_firstCtrlNode; node != nullptr; previous = node, node = node->next) {
        if (node->ctrl.m_id != ctrlId) {
            continue;
        }
        if (node->ctrl.useCount != 0) {
            break; // still held: its holder's use ends before it can go
        }
        if (previous == nullptr) {
            DEBUG_LOG(kLogDetail, "%s: Deleting ctrlId=0x%x", __func__, ctrlId);
            DEBUG_LOG(kLogDetail,
                      node->next != nullptr ? "%s: Setting m_firstCtrlNode to pHead"
                                            : "%s: Setting m_firstCtrlNode to NULL",
                      __func__);
        } else {
            DEBUG_LOG(kLogDetail, "%s: 1. Deleting ctrlId=0x%x", __func__, ctrlId);
        }
        unlinkAndFree(previous, node);
        break;
    }
    return 0;
}

uint32_t removeSystemCtrlByPos(uint32_t position)
{
    const vh8::ScopedLock lock{gQX8System.m_systemMutex, vh8::kSystemLockTexts};
    if (gQX8System.m_firstCtrlNode == nullptr) {
        return 1;
    }
    // Position 0 is handled apart because position - 1 would wrap to 0xFFFFFFFF. For position 2
    // the predecessor is node 1 and the target is its next; one past the end gives a predecessor
    // but a null target.
    QX8_CTRL_NODE *previous = position == 0 ? nullptr : findNodeByPosition(position - 1);
    QX8_CTRL_NODE *node = position == 0 ? gQX8System.m_firstCtrlNode : (previous ? previous->next : nullptr);
    if (node == nullptr || node->ctrl.useCount != 0) {
        return 0;
    }
    unlinkAndFree(previous, node);
    if (gQX8System.m_firstCtrlNode == nullptr) {
        DEBUG_LOG(kLogDetail, "%s: 1 Setting m_firstCtrlNode to NULL", __func__);
    }
    if (previous == nullptr) {
        DEBUG_LOG(kLogDetail, "%s: Exit gQX8System.m_ctrlCount=0x%x, gQX8System.m_ctrlEntryCount=0x%x", __func__,
                  gQX8System.m_ctrlCount, gQX8System.m_ctrlEntryCount);
    }
    return 0;
}

void initializeCtrl(QX8_CTRL *pCtrl)
{
    // Zeroing also clears mutexesReady and the owned pointers, so tearDown is harmless on a record
    // that was initialized but never added.
    std::memset(static_cast<void *>(pCtrl), 0, sizeof *pCtrl);
    pCtrl->bus = 0xFF;
    pCtrl->device = 0xFF;
    pCtrl->function = 0xFF;
    pCtrl->segment = 0;
    pCtrl->defaultCmdTimeout = kDefaultTimeouts;
    pCtrl->cmdTimeout = kDefaultTimeouts;
    pCtrl->ctrlMCTPInfo.currAppMsgTag = 3;
    pCtrl->ctrlMCTPInfo.keldVdmParams.DefCmdToS = 120;
}

// For a record that the caller manages: it is neither unlinked from the registry nor freed, and
// the counts do not change.
void ctrlCleanUp(QX8_CTRL *pCtrl)
{
    tearDown(*pCtrl);
}

// Only resets the list heads and does not free nodes, so the lists have to be emptied beforehand.
// The system mutex and m_oobCtrlUniqueID are left alone.
void initializeSystem(void)
{
    gQX8System.m_initDone = 0;
    gQX8System.m_ctrlCount = 0;
    gQX8System.m_ctrlEntryCount = 0;
    gQX8System.m_firstCtrlNode = nullptr;
    gQX8System.mctpCtrlList.count = 0;
    gQX8System.mctpCtrlList.pMctpCtrlNode = nullptr;
    gQX8System.libEventPending = 0;
    gQX8System.whoInit = 0;
    gQX8System.pExceptionTreeRoot = nullptr;
    gQX8System.m_nurvInitalized = 0;
    // Polling values that were set earlier survive initialization; the defaults apply only while
    // pollParamsSet is 0.
    if (gQX8Debug.pollParamsSet == 0) {
        gQX8System.cmdResponsePollIntervalInMilliSeconds = 10;
        gQX8System.cmdResponsePollRetryCount = 0;
    }
}

pthread_mutex_t *getSystemMutex(void)
{
    return &gQX8System.m_systemMutex;
}

uint32_t getSystemCtrlCount(void)
{
    return gQX8System.m_ctrlCount;
}

// Overwrites the number that adding and removing keep in step with the list, without locking or
// touching a node.
void setSystemCtrlCount(uint32_t count)
{
    gQX8System.m_ctrlCount = count;
}

uint32_t getSystemCtrlUniqueID(void)
{
    return gQX8System.m_oobCtrlUniqueID;
}

uint8_t isSystemInitDone(void)
{
    return gQX8System.m_initDone;
}

void setSystemInitDone(uint8_t done)
{
    gQX8System.m_initDone = done;
}

// The vendor id lives in gQX8Debug and not in the system record, so initializeSystem does not
// reset it.
uint16_t getVendorID(void)
{
    return gQX8Debug.vendorID;
}

void setVendorID(uint16_t vendorId)
{
    gQX8Debug.vendorID = vendorId;
}

} // extern "C"
