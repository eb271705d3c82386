// The meeting point of a waiting exchange and the driver's callback thread: each controller's list of
// requests in flight, the tags they hold, and the one wake-up that notices, removals and shut-down
// signal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/state/ctrl.h"
#include "core/support/clock.h"

extern "C" {
// All four are called with the controller's MCTP-info mutex held.
uint32_t mctp_addReqCompletionAsyncMsgNode(QX8_CTRL *pCtrl, const QX8_REQ_COMPLETION_NODE *pTemplate);
uint32_t mctp_getReqCompletionAsyncMsgNode(uint8_t tag, QX8_CTRL *pCtrl, QX8_REQ_COMPLETION_NODE **ppNode);
void mctp_removeReqCompletionAsyncMsgNode(uint8_t tag, QX8_CTRL *pCtrl);
void mctp_setAsyncRecvdFlagForSpecifiedAMT(uint8_t tag, QX8_CTRL *pCtrl, uint8_t payloadId, uint8_t abortStatus);
}

namespace vh8::link
{

// Wakes every transport wait so that it looks again: a notice arrived, a controller was removed, an
// endpoint-list callback began, or shut-down began. Never call it with a mutex of the library held.
void wakeWaiters() noexcept;

// The completion node of `tag`, added when there is none; the caller holds the MCTP-info mutex.
// `added` tells whether this call added it; a failed addition is logged under `site` and returned.
[[nodiscard]] std::uint32_t addNodeUnlessPresent(QX8_CTRL &ctrl, std::uint8_t tag, bool &added,
                                                 const char *site) noexcept;

// Waits until `ready()` holds or `timeout` of library time has passed; looks again at every wake-up,
// so whatever `ready` depends on must call wakeWaiters() when it changes. `ready` may take the
// MCTP-info mutex.
template <class Ready> bool waitUntil(clock::Duration timeout, Ready ready);

// Marks an endpoint-list callback as running on some thread (discovery): while one runs, no
// exchange waits for a completion notice, since the notice may need that very thread.
class EndpointListScope
{
public:
    EndpointListScope() noexcept;
    ~EndpointListScope();
    EndpointListScope(const EndpointListScope &) = delete;
    EndpointListScope &operator=(const EndpointListScope &) = delete;
};
[[nodiscard]] bool endpointListRunning() noexcept;

// True when a wait for a notice might never end, so the caller must poll instead: the controller is
// not ready, the thread runs inside a driver callback, or an endpoint-list callback runs.
[[nodiscard]] bool mustPoll(QX8_CTRL &ctrl) noexcept;

// True when the wait of an exchange on this controller must end at once: shut-down or removal.
[[nodiscard]] bool waitMustEnd(QX8_CTRL &ctrl) noexcept;

// Sleeps `interval` of library time unless the controller is removed or shut-down begins first;
// returns false in that case.
[[nodiscard]] bool pause(QX8_CTRL &ctrl, clock::Duration interval) noexcept;

// An application message tag held from its taking to the end of its command's last attempt: the
// tag counter skips tags still in flight, and the completion node it adds serves every attempt.
class TagLease
{
public:
    TagLease() noexcept = default;
    // The controller's next free tag (the counter advances past it); QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING
    // when every tag is in flight. `fixedTag`, when not kNoFixedTag, is taken instead, while the
    // counter still advances.
    static constexpr int kNoFixedTag = -1;
    [[nodiscard]] std::uint32_t take(QX8_CTRL &ctrl, int fixedTag = kNoFixedTag) noexcept;
    TagLease(TagLease &&other) noexcept;
    TagLease &operator=(TagLease &&) = delete;
    TagLease(const TagLease &) = delete;
    TagLease &operator=(const TagLease &) = delete;
    ~TagLease();
    std::uint8_t tag() const noexcept { return tag_; }

private:
    QX8_CTRL *ctrl_ = nullptr;
    std::uint8_t tag_ = 0;
};

// --- Implementation of the template.

namespace detail
{
std::uint64_t wakeGeneration() noexcept;
void sleepUntilWoken(std::uint64_t generation, clock::Duration timeout) noexcept;
} // namespace detail

template <class Ready> bool waitUntil(clock::Duration timeout, Ready ready)
{
    const clock::Duration deadline = clock::now() + timeout;
    for (;;) {
        const std::uint64_t generation = detail::wakeGeneration();
        if (ready()) {
            return true;
        }
        const clock::Duration now = clock::now();
        if (now >= deadline) {
            return false;
        }
        detail::sleepUntilWoken(generation, deadline - now);
    }
}

} // namespace vh8::link
