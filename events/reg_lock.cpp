// The registration mutex as every thread takes it, this thread's holds on it, and the waits that
// give those holds up.
#include "events/reg_lock.h"

#include <condition_variable>
#include <mutex>

#include "core/support/clock.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/registrations.h"
#include "events/registry.h"

namespace vh8::events
{
namespace
{

// This thread's holds on regMutex.
thread_local int tRegHolds = 0;
// Set on event workers, whose callbacks run holding their controller's aenCtrlMutex.
thread_local bool tOnWorker = false;

constexpr LockTexts kRegLockTexts{"%s: [QX8_AEN.regMutex] acquireMutex failed, mutexRetVal=0x%x",
                                  "%s: [QX8_AEN.regMutex] releaseMutex failed, mutexRetVal=0x%x"};

// Signalled whenever a worker clears its flag, a registration is removed or its removal given up.
std::mutex gWorkerEndMutex;
std::condition_variable gWorkerEnded;
// Counts removals and given-up removals, for exit waiting on an application's unregister.
std::atomic<std::uint32_t> gRemovalChanges{0};

// Gives up this thread's holds on regMutex while it waits, up to `timeout` of library time, until
// `done()` holds; takes them again before it returns done().
template <class Done> bool waitWithoutRegMutex(clock::Duration timeout, Done done) noexcept
{
    const int holds = tRegHolds;
    for (int i = 0; i < holds; ++i) {
        --tRegHolds;
        (void)releaseMutex(&gQX8Aen.regMutex);
    }
    const clock::Duration deadline = clock::now() + timeout;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock{gWorkerEndMutex};
        for (;;) {
            ended = done();
            const clock::Duration now = clock::now();
            if (ended || now >= deadline) {
                break;
            }
            (void)clock::waitFor(gWorkerEnded, lock, std::min<clock::Duration>(deadline - now, std::chrono::seconds{1}),
                                 done);
        }
    }
    for (int i = 0; i < holds; ++i) {
        (void)acquireMutex(&gQX8Aen.regMutex);
        ++tRegHolds;
    }
    return ended;
}

} // namespace

RegLock::RegLock(const char *site) noexcept : RegLock{kRegLockTexts, site} {}

RegLock::RegLock(const LockTexts &texts, const char *site) noexcept : texts_{texts}, site_{site}
{
    const std::uint32_t status = acquireMutex(&gQX8Aen.regMutex);
    locked_ = status == 0;
    if (!locked_) {
        DEBUG_LOG(texts_.failFlag, texts_.acquireFailed, site_, status);
        handleMutexFailure(status);
        return;
    }
    ++tRegHolds;
}

RegLock::~RegLock()
{
    if (!locked_) {
        return;
    }
    --tRegHolds;
    const std::uint32_t status = releaseMutex(&gQX8Aen.regMutex);
    if (status != 0) {
        DEBUG_LOG(texts_.failFlag, texts_.releaseFailed, site_, status);
        handleMutexFailure(status);
    }
}

bool RegLock::tryLock() noexcept
{
    if (pthread_mutex_trylock(&gQX8Aen.regMutex) != 0) {
        return false;
    }
    ++tRegHolds;
    return true;
}

void RegLock::unlockTried() noexcept
{
    --tRegHolds;
    (void)releaseMutex(&gQX8Aen.regMutex);
}

void markWorkerThread() noexcept
{
    tOnWorker = true;
}

bool onWorkerThread() noexcept
{
    return tOnWorker;
}

void finishWorker(QX8_AEN_REG_ENTRY &reg) noexcept
{
    const std::lock_guard<std::mutex> lock{gWorkerEndMutex};
    reg.workerThreadInProg.store(0);
    gWorkerEnded.notify_all();
}

bool waitForWorker(QX8_AEN_REG_ENTRY &reg, std::uint32_t timeoutSeconds) noexcept
{
    return waitWithoutRegMutex(std::chrono::seconds{timeoutSeconds},
                               [&reg] { return reg.workerThreadInProg.load() == 0; });
}

void noteRemovalChange() noexcept
{
    const std::lock_guard<std::mutex> lock{gWorkerEndMutex};
    gRemovalChanges.fetch_add(1);
    gWorkerEnded.notify_all();
}

void waitForRemovalChange(clock::Duration timeout) noexcept
{
    const std::uint32_t seen = gRemovalChanges.load();
    (void)waitWithoutRegMutex(timeout, [seen] { return gRemovalChanges.load() != seen; });
}

} // namespace vh8::events
