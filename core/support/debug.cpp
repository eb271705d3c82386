#include "core/support/debug.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/support/buffer.h"
#include "core/support/device_ids.h"
#include "core/support/os.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

QX8_DEBUG gQX8Debug;

namespace
{

constexpr std::size_t kLineTextSize = 1024;
constexpr std::uint32_t kHexDumpLimit = 128;
constexpr std::uint32_t kDefaultRotateKB = 512;
constexpr std::uint8_t kDefaultFileCount = 2;
constexpr std::uint8_t kMaxFileCount = 99;
constexpr std::size_t kMaxDirText = 255;

// Keeps cancellation disabled while the debug mutex is held, so that a cancelled thread never
// leaves it locked; the caller's own state comes back on every way out.
class CancellationOff
{
public:
    CancellationOff() noexcept { status_ = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationOff()
    {
        if (status_ == 0) {
            int ignored = 0;
            pthread_setcancelstate(previous_, &ignored);
        }
    }
    CancellationOff(const CancellationOff &) = delete;
    CancellationOff &operator=(const CancellationOff &) = delete;
    int status() const noexcept { return status_; }

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
    int status_ = 0;
};

bool masked(std::uint32_t flag)
{
    return gQX8Debug.debugLevel.load(std::memory_order_relaxed) == 2 &&
           (flag & gQX8Debug.level2Mask.load(std::memory_order_relaxed)) != 0;
}

bool directoryExists(const char *path)
{
    struct stat info {
    };
    return path[0] != '\0' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool fileExists(const char *path)
{
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// Writes the header and rows of a hex dump of at most kHexDumpLimit bytes to the open log.
void writeHexDump(std::uint32_t flag, const char *title, const std::uint8_t *data, std::uint32_t length)
{
    const std::uint32_t dumped = data == nullptr ? 0 : std::min(length, kHexDumpLimit);
    std::fprintf(gQX8Debug.pFile, "%-30s: %lu : %08X : %s : Length: 0x%x", gQX8Debug.timeString,
                 static_cast<unsigned long>(pthread_self()), flag, title, dumped);
    for (std::uint32_t i = 0; i < dumped; ++i) {
        if (i % 16 == 0) {
            std::fprintf(gQX8Debug.pFile, "\n%.4X : ", i);
        }
        std::fprintf(gQX8Debug.pFile, "%.2X ", data[i]);
    }
    std::fputc('\n', gQX8Debug.pFile);
}

// Runs `write` on the open log file under the debug mutex, with cancellation held off, unless the
// flag is masked.
template <class Write> std::uint32_t writeToLog(std::uint32_t flag, Write write)
{
    const CancellationOff cancellation;
    if (cancellation.status() != 0) {
        return static_cast<std::uint32_t>(cancellation.status());
    }
    const std::uint32_t lockStatus = acquireMutex(&gQX8Debug.m_mutex);
    if (lockStatus != 0) {
        return lockStatus;
    }
    if (!masked(flag) && debugFileOpen() == 0) {
        debugFormatCurrentTime();
        write();
        debugFileFlushOrClose();
    }
    return releaseMutex(&gQX8Debug.m_mutex);
}

// The log path: the directory and a name, with a separator unless the directory ends with one. Cut
// to the path's size; callers have checked that the two fit.
void joinPath(const char *dir, const char *name, std::size_t nameLength)
{
    char *path = gQX8Debug.debugPath;
    const std::size_t room = sizeof gQX8Debug.debugPath - 1;
    std::size_t used = std::min(std::strlen(dir), room);
    std::memmove(path, dir, used);
    if (used != 0 && path[used - 1] != '/' && used < room) {
        path[used++] = '/';
    }
    const std::size_t copied = std::min(nameLength, room - used);
    std::memcpy(path + used, name, copied);
    path[used + copied] = '\0';
}

} // namespace

namespace vh8
{

std::uint32_t createDebugMutex(bool &created) noexcept
{
    static std::mutex creation;
    const std::lock_guard lock{creation};
    created = false;
    if (gQX8Debug.mutexCreated.load() != 0) {
        return 0;
    }
    const std::uint32_t status = initMutex(&gQX8Debug.m_mutex);
    if (status == 0) {
        gQX8Debug.mutexCreated.store(1);
        created = true;
    }
    return status;
}

TraceScope::TraceScope(const char *site) noexcept : site_{site}
{
    DEBUG_LOG(kLogTrace, "%s: Entry", site_);
}

TraceScope::~TraceScope()
{
    DEBUG_LOG(kLogTrace, "%s: Exit", site_);
}

} // namespace vh8

extern "C" {

uint32_t debugLog(uint32_t flag, const char *format, ...)
{
    if (!vh8::logWanted(flag)) {
        return 0;
    }
    char text[kLineTextSize] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, kLineTextSize - 1, format, arguments);
    va_end(arguments);
    return debugWrite(flag, text);
}

uint32_t debugWrite(uint32_t flag, const char *text)
{
    if (gQX8Debug.mutexCreated.load() == 0) {
        return 0;
    }
    return writeToLog(flag, [&] {
        std::fprintf(gQX8Debug.pFile, "%-30s: %lu : %08X : %s\n", gQX8Debug.timeString,
                     static_cast<unsigned long>(pthread_self()), flag, text);
    });
}

uint32_t debugHexDump(uint32_t flag, const char *title, const void *data, uint32_t length)
{
    if (!vh8::hexDumpWanted() || gQX8Debug.mutexCreated.load() == 0) {
        return 0;
    }
    return writeToLog(flag, [&] { writeHexDump(flag, title, static_cast<const std::uint8_t *>(data), length); });
}

uint32_t debugFileOpen(void)
{
    if (gQX8Debug.pFile == nullptr) {
        gQX8Debug.pFile = std::fopen(gQX8Debug.debugPath, "a");
        if (gQX8Debug.pFile == nullptr) {
            return QX8_ERR_NULL_POINTER;
        }
    }
    const std::uint32_t sizeKB = gQX8Debug.rotateLogSizeKB == 0 ? kDefaultRotateKB : gQX8Debug.rotateLogSizeKB;
    const std::uint64_t limit = static_cast<std::uint64_t>(sizeKB) * 1024u;
    const std::uint32_t count = gQX8Debug.logFileCount == 0 ? kDefaultFileCount : gQX8Debug.logFileCount;
    long size = 0;
    if (std::fseek(gQX8Debug.pFile, 0, SEEK_END) == 0) {
        size = std::ftell(gQX8Debug.pFile);
    }
    if (size < 0 || static_cast<std::uint64_t>(size) <= limit) {
        return 0;
    }
    debugFileClose();
    if (rotateLog(gQX8Debug.debugPath, count) != 0) {
        return QX8_ERR_NULL_POINTER;
    }
    gQX8Debug.pFile = std::fopen(gQX8Debug.debugPath, "a");
    return gQX8Debug.pFile == nullptr ? QX8_ERR_NULL_POINTER : 0;
}

uint32_t debugFileClose(void)
{
    if (gQX8Debug.pFile != nullptr) {
        std::fclose(gQX8Debug.pFile);
        gQX8Debug.pFile = nullptr;
    }
    return 0;
}

uint32_t debugFileFlushOrClose(void)
{
    return debugFileClose();
}

uint32_t rotateLog(const char *path, uint32_t count)
{
    if (path == nullptr || count == 0 || count > kMaxFileCount) {
        return 1;
    }
    const std::size_t nameSize = std::strlen(path) + 4;
    vh8::Buffer older = vh8::Buffer::allocate(nameSize);
    vh8::Buffer newer = vh8::Buffer::allocate(nameSize);
    if (!older || !newer) {
        return 1;
    }
    auto *olderName = reinterpret_cast<char *>(older.data());
    auto *newerName = reinterpret_cast<char *>(newer.data());
    for (uint32_t i = count; i >= 2; --i) {
        std::snprintf(olderName, nameSize, "%s.%u", path, i - 1);
        if (!fileExists(olderName)) {
            continue;
        }
        if (i == count) {
            std::remove(olderName);
        } else {
            std::snprintf(newerName, nameSize, "%s.%u", path, i);
            std::rename(olderName, newerName);
        }
    }
    std::snprintf(olderName, nameSize, "%s.%u", path, 1u);
    return std::rename(path, olderName) != 0 ? 2 : 0;
}

void debugFormatCurrentTime(void)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::snprintf(gQX8Debug.timeString, sizeof gQX8Debug.timeString, "%.02d/%.02d/%04d %2.2d:%2.2d:%2.2d:%2.2ld",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_nsec));
}

void initializeDebug(void)
{
    gQX8Debug.pFile = nullptr;
    gQX8Debug.debugLevel.store(0);
    gQX8Debug.level2Mask.store(0);
    gQX8Debug.append = 1;
    gQX8Debug.rotateLogSizeKB = kDefaultRotateKB;
    gQX8Debug.logFileCount = kDefaultFileCount;
    gQX8Debug.buildPrintStringTable = 1;
    std::memset(gQX8Debug.debugDir, 0, sizeof gQX8Debug.debugDir);
    std::memset(gQX8Debug.debugPath, 0, sizeof gQX8Debug.debugPath);
}

void debugCleanUp(void)
{
    if (acquireMutex(&gQX8Debug.m_mutex) != 0) {
        handleMutexFailure(QX8_ERR_MUTEX_LOCK_FAILED);
    }
    debugFileClose();
    gQX8Debug.oobParamsSet = 0;
    if (releaseMutex(&gQX8Debug.m_mutex) != 0) {
        handleMutexFailure(QX8_ERR_MUTEX_UNLOCK_FAILED);
    }
    // The device-id list has its own lock, never taken under the debug mutex.
    vh8::freeDeviceIdList();
    gQX8Debug.mutexCreated.store(0);
    if (destroyMutex(&gQX8Debug.m_mutex) != 0) {
        handleMutexFailure(QX8_ERR_MUTEX_DESTROY_FAILED);
    }
}

FILE *getDebugFile(void)
{
    return gQX8Debug.pFile;
}

void setDebugFile(FILE *file)
{
    gQX8Debug.pFile = file;
}

uint8_t getDebugLevel(void)
{
    return gQX8Debug.debugLevel.load();
}

uint32_t setDebugLevel(uint32_t level)
{
    if ((level & 0xFFu) > 2) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    gQX8Debug.debugLevel.store(static_cast<std::uint8_t>(level));
    return 0;
}

uint32_t getDebugLevelMask(void)
{
    return gQX8Debug.level2Mask.load();
}

void setDebugLevelMask(uint32_t mask)
{
    gQX8Debug.level2Mask.store(mask & 0xFFu);
}

uint32_t getDebugLogSize(void)
{
    return gQX8Debug.rotateLogSizeKB;
}

uint32_t setDebugLogSize(uint32_t sizeKB)
{
    if (sizeKB == 0xFFFFFFFFu) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    gQX8Debug.rotateLogSizeKB = sizeKB;
    return 0;
}

uint8_t getAppend(void)
{
    return gQX8Debug.append;
}

uint32_t setAppend(uint32_t overwrite)
{
    if (overwrite > 1) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    gQX8Debug.append = overwrite == 0 ? 1 : 0;
    return 0;
}

uint8_t getDebugFileCount(void)
{
    return gQX8Debug.logFileCount;
}

void setDebugFileCount(uint32_t count)
{
    const std::uint8_t low = static_cast<std::uint8_t>(count);
    gQX8Debug.logFileCount = std::clamp<std::uint8_t>(low, kDefaultFileCount, kMaxFileCount);
}

const char *getDebugDirPath(void)
{
    return gQX8Debug.debugDir;
}

void setMaxVDMBufSize(uint16_t size)
{
    gQX8Debug.maxVdmBufSize = size;
}

uint32_t setDebugDirPath(const char *dir, uint32_t length)
{
    if (dir == nullptr || length > 256) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    const std::size_t textLength = strnlen(dir, length);
    if (textLength > kMaxDirText) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    char text[kMaxDirText + 1] = {};
    std::memcpy(text, dir, textLength);
    if (!directoryExists(text)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    std::size_t stored = textLength;
    if (stored > 1 && text[stored - 1] == '/') {
        text[--stored] = '\0';
    }
    std::memcpy(gQX8Debug.debugDir, text, stored + 1);
    joinPath(gQX8Debug.debugDir, vh8::kDefaultLogName, std::strlen(vh8::kDefaultLogName));
    return 0;
}

uint32_t setDebugFileName(const char *name, uint32_t length)
{
    if (name == nullptr || !directoryExists(gQX8Debug.debugDir)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    const std::size_t nameLength = strnlen(name, length);
    const std::size_t dirLength = std::strlen(gQX8Debug.debugDir);
    const std::size_t combined = dirLength + nameLength + 2;
    if (combined > sizeof gQX8Debug.debugPath) {
        DEBUG_LOG(vh8::kLogError, "%s: combined dir+filename length (%zu) exceeds limit (%zu)", __func__, combined,
                  sizeof gQX8Debug.debugPath);
        return QX8_ERR_INVALID_PARAMETER;
    }
    joinPath(gQX8Debug.debugDir, name, nameLength);
    return 0;
}

uint32_t getDebugFileName(char *buffer, uint32_t length)
{
    if (buffer == nullptr || length == 0) {
        return 1;
    }
    std::memset(buffer, 0, length);
    std::snprintf(buffer, length, "%s", vh8::kConfigFileName);
    DEBUG_LOG(vh8::kLogDetail, "%s: %s", __func__, buffer);
    return 1;
}

} // extern "C"
