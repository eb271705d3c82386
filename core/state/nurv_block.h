// The analyzer block of the controller record: the device's analyzer target and its capture store.
#pragma once

#include <cstdint>

#include <pthread.h>

#include "core/support/buffer.h"

// Capture state of a target: the records of the last capture of one trace core.
struct NURV_TRACE_BUFFER {
    std::uint8_t *PtrTrace0Data; // kNurvStoreRecords trace records; owned by the target
};

inline constexpr std::uint32_t kNurvStoreRecords = 2049;
inline constexpr std::uint32_t kNurvCaptureHeaderArea = 272;

struct NURV_TARGET {
    std::uint32_t DID; // the controller id
    std::uint32_t appIdHighInScratchpad;
    std::uint32_t appIdLowInScratchpad; // the pair is (0, 0) while no reservation is held
    std::uint32_t stations;
    std::uint32_t maxPtraceCounts;
    std::uint32_t FalmarVersion;
    std::uint32_t analyzerCapable;
    std::uint32_t CapturedPID;
    std::uint32_t TotalCounts;
    std::uint32_t TotalReadCounts;
    std::uint8_t captureHeader[kNurvCaptureHeaderArea]; // the trace header of the last capture, then 72 spare
    NURV_TRACE_BUFFER TraceBuffer;
};

inline constexpr std::uint8_t kNurvFlagPEACapable = 1;
inline constexpr std::uint8_t kNurvFlagSupportPDIPassthru = 2;
inline constexpr std::uint8_t kNurvFlagActiveDevice = 4;

// Zero when the record is created.
struct NURV_CTRL_INFO {
    std::uint8_t flags; // kNurvFlag...
    NURV_TARGET target;
    // Held by each analyzer command for the whole command: the target's capture store and
    // reservation pair have no other guard. Lives as long as the record's other mutexes.
    pthread_mutex_t mutex;
};

// Frees the capture store; the record's teardown and every new capture call it.
inline void releaseNurvCaptureStore(NURV_TARGET &target) noexcept
{
    vh8::freeAllocation(target.TraceBuffer.PtrTrace0Data);
    target.TraceBuffer.PtrTrace0Data = nullptr;
}
