// Configuration-page readers: each reads one page into the caller's buffer of the page's size.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

extern "C" {
// IOC page 0 (28 bytes): the controller's PCI identity.
uint32_t getIOCPage0(uint32_t ctrlId, uint8_t *pPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
// IO unit page 10 (36 bytes): the PSoC and its part number.
uint32_t getIOUnitPage10(uint32_t ctrlId, uint8_t *pPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
}
