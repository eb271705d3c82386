// MPI3 requests carried in vendor-defined command 6.
#pragma once

#include <cstdint>

extern "C" {
// Adapter information is never given out of band: always QX8_ERR_INVALID_PARAMETER.
uint32_t getQX8AdapterInfo(uint32_t ctrlId, uint32_t unused);
// Reads the controller's IOC change count over IO unit control.
uint32_t getIOCChangeCountFunc(uint32_t ctrlId, uint16_t *pChangeCount, uint64_t oemBufferAddress);
}

// The drive a request addresses: its persistent id in, its device handle out.
struct QX8_TARGET_DEVICE_INFO {
    uint16_t devHandle;
    uint16_t persistentId;
};

extern "C" {
// Translates a drive's persistent id into its device handle with an IO unit control exchange;
// the exchange's transport status goes to *pComStatus when it fails.
uint32_t callDriverforTargetDeviceInfo(uint32_t ctrlId, QX8_TARGET_DEVICE_INFO *pTargetInfo, uint64_t oemBufferAddress,
                                       uint32_t *pComStatus);
}
