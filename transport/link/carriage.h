// MPI3 requests carried in vendor-defined command 6.
#pragma once

#include <cstdint>

extern "C" {
// Adapter information is never given out of band: always QX8_ERR_INVALID_PARAMETER.
uint32_t getQX8AdapterInfo(uint32_t ctrlId, uint32_t unused);
// Reads the controller's IOC change count over IO unit control.
uint32_t getIOCChangeCountFunc(uint32_t ctrlId, uint16_t *pChangeCount, uint64_t oemBufferAddress);
}
