#include "transport/link/completion.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/state/outstanding.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "transport/link/binding.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogTrace;

// Every change a wait looks at signals the condition: a notice, a removal, a recovery's change of
// state, an endpoint-list callback, shut-down. The slice is only a net under that rule, long enough
// that a change left unsignalled shows as a slow wait instead of hiding behind frequent looks.
constexpr auto kWaitSlice = std::chrono::seconds{60};
constexpr unsigned kOrdinaryTags = kLastAppMsgTag - kFirstAppMsgTag + 1;

// Plain statics: shut-down destroys the library's mutexes while waits may still be ending.
std::mutex gWakeMutex;
std::condition_variable gWake;
std::atomic<std::uint64_t> gWakeGeneration{0};
std::atomic<unsigned> gEndpointListsRunning{0};

QX8_REQ_COMPLETION_NODE *findNode(QX8_CTRL &ctrl, std::uint8_t tag)
{
    for (QX8_REQ_COMPLETION_NODE *node = ctrl.ctrlMCTPInfo.pCompletionList; node != nullptr; node = node->next) {
        if (node->tag == tag) {
            return node;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

uint32_t mctp_addReqCompletionAsyncMsgNode(QX8_CTRL *pCtrl, const QX8_REQ_COMPLETION_NODE *pTemplate)
{
    auto node = vh8::Owned<QX8_REQ_COMPLETION_NODE>::allocate();
    if (!node) {
        DEBUG_LOG(vh8::kLogError, "%s: Memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    *node = *pTemplate;
    node->next = nullptr;
    QX8_REQ_COMPLETION_NODE **tail = &pCtrl->ctrlMCTPInfo.pCompletionList;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node.release();
    return 0;
}

uint32_t mctp_getReqCompletionAsyncMsgNode(uint8_t tag, QX8_CTRL *pCtrl, QX8_REQ_COMPLETION_NODE **ppNode)
{
    if (QX8_REQ_COMPLETION_NODE *node = findNode(*pCtrl, tag)) {
        *ppNode = node;
        DEBUG_LOG(kLogTrace, "%s: Found [AMT:async:payloadID] [0x%x:0x%x:0x%x]", __func__, node->tag, node->received,
                  node->payloadId);
    }
    return 0;
}

void mctp_removeReqCompletionAsyncMsgNode(uint8_t tag, QX8_CTRL *pCtrl)
{
    for (QX8_REQ_COMPLETION_NODE **link = &pCtrl->ctrlMCTPInfo.pCompletionList; *link != nullptr;
         link = &(*link)->next) {
        if ((*link)->tag == tag) {
            QX8_REQ_COMPLETION_NODE *const node = *link;
            *link = node->next;
            DEBUG_LOG(kLogTrace, "%s: Cleared [AMT:async] [0x%x:0x%x]", __func__, node->tag, node->received);
            vh8::freeAllocation(node);
            return;
        }
    }
}

void mctp_setAsyncRecvdFlagForSpecifiedAMT(uint8_t tag, QX8_CTRL *pCtrl, uint8_t payloadId, uint8_t abortStatus)
{
    if (QX8_REQ_COMPLETION_NODE *node = findNode(*pCtrl, tag)) {
        node->received = 1;
        node->payloadId = payloadId;
        node->abortStatus = abortStatus;
        DEBUG_LOG(kLogTrace, "%s: [amt:async:payloadID:abortStatus] [0x%x:0x%x:0x%x:0x%x]", __func__, tag,
                  node->received, payloadId, abortStatus);
    }
}

} // extern "C"

namespace vh8::link
{

std::uint32_t addNodeUnlessPresent(QX8_CTRL &ctrl, std::uint8_t tag, bool &added, const char *site) noexcept
{
    added = false;
    QX8_REQ_COMPLETION_NODE *node = nullptr;
    (void)mctp_getReqCompletionAsyncMsgNode(tag, &ctrl, &node);
    if (node != nullptr) {
        return 0;
    }
    const QX8_REQ_COMPLETION_NODE fresh{tag, 0, 0, 0, nullptr};
    const std::uint32_t status = mctp_addReqCompletionAsyncMsgNode(&ctrl, &fresh);
    if (status != 0) {
        DEBUG_LOG(vh8::kLogError, "%s: [mctp_addReqCompletionAsyncMsgNode] failed status=0x%x", site, status);
        return status;
    }
    added = true;
    return 0;
}

void wakeWaiters() noexcept
{
    {
        const std::lock_guard lock{gWakeMutex};
        gWakeGeneration.fetch_add(1);
    }
    gWake.notify_all();
}

namespace detail
{
std::uint64_t wakeGeneration() noexcept
{
    return gWakeGeneration.load();
}

void sleepUntilWoken(std::uint64_t generation, clock::Duration timeout) noexcept
{
    std::unique_lock lock{gWakeMutex};
    (void)clock::waitFor(gWake, lock, std::min<clock::Duration>(timeout, kWaitSlice),
                         [&] { return gWakeGeneration.load() != generation; });
}
} // namespace detail

EndpointListScope::EndpointListScope() noexcept
{
    gEndpointListsRunning.fetch_add(1);
    // A wait already begun changes to polling.
    wakeWaiters();
}

EndpointListScope::~EndpointListScope()
{
    gEndpointListsRunning.fetch_sub(1);
}

bool endpointListRunning() noexcept
{
    return gEndpointListsRunning.load() != 0;
}

bool mustPoll(QX8_CTRL &ctrl) noexcept
{
    if (inDriverCallback() || endpointListRunning()) {
        return true;
    }
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, "mustPoll"};
    return ctrl.ctrlMCTPInfo.oobCtrlState != QX8_OOB_INT_CTRL_STATE_READY;
}

bool waitMustEnd(QX8_CTRL &ctrl) noexcept
{
    if (isClosing()) {
        return true;
    }
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, "waitMustEnd"};
    return ctrl.ctrlMCTPInfo.oobCtrlState == QX8_OOB_INT_CTRL_STATE_REMOVED;
}

bool pause(QX8_CTRL &ctrl, clock::Duration interval) noexcept
{
    return !waitUntil(interval, [&] { return waitMustEnd(ctrl); });
}

std::uint32_t TagLease::take(QX8_CTRL &ctrl, int fixedTag) noexcept
{
    const ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, "TagLease::take"};
    std::uint8_t &counter = ctrl.ctrlMCTPInfo.currAppMsgTag;
    bool found = fixedTag != kNoFixedTag;
    std::uint8_t tag = found ? static_cast<std::uint8_t>(fixedTag) : 0;
    if (found) {
        mctp_incAppMsgTag(&counter);
        // A fixed tag still in flight would leave two nodes for one tag.
        if (findNode(ctrl, tag) != nullptr) {
            return QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING;
        }
    }
    // The counter may come round during one slow command: skip the tags still in flight.
    for (unsigned tries = 0; !found && tries < kOrdinaryTags; ++tries) {
        tag = counter;
        mctp_incAppMsgTag(&counter);
        found = findNode(ctrl, tag) == nullptr;
    }
    if (!found) {
        return QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING;
    }
    const QX8_REQ_COMPLETION_NODE node{tag, 0, 0, 0, nullptr};
    const std::uint32_t status = mctp_addReqCompletionAsyncMsgNode(&ctrl, &node);
    if (status == 0) {
        ctrl_ = &ctrl;
        tag_ = tag;
    }
    return status;
}

TagLease::TagLease(TagLease &&other) noexcept : ctrl_{std::exchange(other.ctrl_, nullptr)}, tag_{other.tag_} {}

TagLease::~TagLease()
{
    if (ctrl_ != nullptr) {
        const ScopedLock lock{ctrl_->ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, "TagLease"};
        mctp_removeReqCompletionAsyncMsgNode(tag_, ctrl_);
    }
}

} // namespace vh8::link
