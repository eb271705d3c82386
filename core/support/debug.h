// The debug log: one text file of time-stamped lines, filtered by a level and a mask and rotated by
// size into numbered copies. The record also keeps the settings an application gives before
// initialisation.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "vornhold8/params.h"

// One stored entry of the list of controllers to manage.
struct QX8_PCIE_DEVICE_ID_NODE {
    QX8_PCIE_DEVICE_ID deviceId;
    QX8_PCIE_DEVICE_ID_NODE *next;
};

// Bits of libParamsSet.
inline constexpr std::uint8_t kLibParamsGiven = 1;
inline constexpr std::uint8_t kLibParamsDirGiven = 2;
inline constexpr std::uint8_t kLibParamsNameGiven = 4;
inline constexpr std::uint8_t kLibParamsAllGiven = 7;

// Bits of oobParamsSet.
inline constexpr std::uint8_t kOobDeviceListStored = 1;
inline constexpr std::uint8_t kOobAppliedToCtrl = 2;

struct QX8_DEBUG {
    std::uint8_t libParamsSet;
    std::atomic<std::uint8_t> debugLevel; // read on every log call without a lock
    std::uint8_t append;                  // 1 keep the existing log at start
    std::uint8_t oobParamsSet;
    std::uint8_t buildPrintStringTable;
    std::atomic<std::uint8_t> mutexCreated;
    std::uint8_t logFileCount;
    std::uint8_t pollParamsSet;
    std::atomic<std::uint32_t> level2Mask; // an application may set it while threads log
    std::uint32_t rotateLogSizeKB;
    FILE *pFile;
    char debugDir[256];
    char debugPath[1024];
    char timeString[128];
    std::uint16_t maxVdmBufSize;
    std::uint16_t vendorID;
    std::uint16_t reserved;
    std::uint16_t deviceIdCount;
    QX8_PCIE_DEVICE_ID_NODE *pDeviceIdList;
    pthread_mutex_t m_mutex;
};

extern "C" {
extern QX8_DEBUG gQX8Debug;

uint32_t debugLog(uint32_t flag, const char *format, ...) __attribute__((format(printf, 2, 3)));
uint32_t debugHexDump(uint32_t flag, const char *title, const void *data, uint32_t length);
uint32_t debugWrite(uint32_t flag, const char *text);
uint32_t debugFileOpen(void);
uint32_t debugFileClose(void);
uint32_t debugFileFlushOrClose(void);
uint32_t rotateLog(const char *path, uint32_t count);
void debugFormatCurrentTime(void);
void initializeDebug(void);
void readIniFile(void);
void debugCleanUp(void);
FILE *getDebugFile(void);
void setDebugFile(FILE *file);
}

namespace vh8
{

inline constexpr std::uint32_t kLogTrace = 1;
inline constexpr std::uint32_t kLogDetail = 2;
inline constexpr std::uint32_t kLogWarn = 4;
inline constexpr std::uint32_t kLogError = 8;
inline constexpr std::uint32_t kLogHex = 16;

inline constexpr const char *kDefaultLogName = "vornhold8debug.txt";
inline constexpr const char *kConfigFileName = "vornhold8conf.ini";

// The level test that every log call makes before it evaluates an argument.
inline bool logWanted(std::uint32_t flag) noexcept
{
    const std::uint8_t level = gQX8Debug.debugLevel.load(std::memory_order_relaxed);
    return level != 0 && !(level == 1 && flag == kLogDetail);
}

// Data that carries drive passwords or security payloads is never dumped. A command that carries
// such data keeps dumps off on its thread until the command entry returns.
namespace secrecy
{
inline thread_local unsigned tScopes = 0;
inline thread_local bool tCommand = false;
} // namespace secrecy

inline bool secretDataInFlight() noexcept
{
    return secrecy::tScopes != 0 || secrecy::tCommand;
}

// Dumps off for this scope when `on`.
class SecretDataScope
{
public:
    explicit SecretDataScope(bool on = true) noexcept : on_{on}
    {
        if (on_) {
            ++secrecy::tScopes;
        }
    }
    ~SecretDataScope()
    {
        if (on_) {
            --secrecy::tScopes;
        }
    }
    SecretDataScope(const SecretDataScope &) = delete;
    SecretDataScope &operator=(const SecretDataScope &) = delete;

private:
    bool on_;
};

// Dumps off until the command entry returns.
inline void markSecretCommand() noexcept
{
    secrecy::tCommand = true;
}

// The command entry's scope: a command starts and ends with dumps allowed again.
class CommandSecrecy
{
public:
    CommandSecrecy() noexcept { secrecy::tCommand = false; }
    ~CommandSecrecy() { secrecy::tCommand = false; }
    CommandSecrecy(const CommandSecrecy &) = delete;
    CommandSecrecy &operator=(const CommandSecrecy &) = delete;
};

inline bool hexDumpWanted() noexcept
{
    return gQX8Debug.debugLevel.load(std::memory_order_relaxed) == 2 && !secretDataInFlight();
}

// Creates the debug mutex unless it exists; `created` tells whether this call made it. Safe against
// a first command 5 on two threads at once.
std::uint32_t createDebugMutex(bool &created) noexcept;

// Logs "%s: Entry" when constructed and "%s: Exit" when the scope ends.
class TraceScope
{
public:
    explicit TraceScope(const char *site = __builtin_FUNCTION()) noexcept;
    ~TraceScope();
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    const char *site_;
};

} // namespace vh8

// One line of the debug log. The level is tested first, so with logging off no argument is evaluated.
#define DEBUG_LOG(flag, ...)                                                                                           \
    do {                                                                                                               \
        if (::vh8::logWanted(flag)) {                                                                                  \
            (void)::debugLog((flag), __VA_ARGS__);                                                                     \
        }                                                                                                              \
    } while (0)

#define DEBUG_HEX_DUMP(title, data, length)                                                                            \
    do {                                                                                                               \
        if (::vh8::hexDumpWanted()) {                                                                                  \
            (void)::debugHexDump(::vh8::kLogHex, (title), (data), (length));                                           \
        }                                                                                                              \
    } while (0)
