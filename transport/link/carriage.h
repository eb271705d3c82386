// MPI3 requests carried in vendor-defined command 6, and the small requests built on them.
#pragma once

#include <cstdint>

// The caller's record of a drive: its device handle is looked up by its persistent id.
struct QX8_TARGET_INFO {
    std::uint16_t devHandle;    // out
    std::uint16_t persistentId; // in
};

extern "C" {
// Adapter information is never given out of band: always QX8_ERR_INVALID_PARAMETER.
uint32_t getQX8AdapterInfo(uint32_t ctrlId, uint32_t unused);

// A drive's device handle from its persistent id, by an IO unit control request.
uint32_t callDriverforTargetDeviceInfo(uint32_t ctrlId, QX8_TARGET_INFO *pTargetInfo, uint64_t oemBufferAddress,
                                       uint32_t *pComStatus);

// The controller's change count, by an IO unit control request.
uint32_t getIOCChangeCountFunc(uint32_t ctrlId, uint16_t *pChangeCount, uint64_t oemBufferAddress);
}
