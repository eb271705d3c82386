// The stored list of PCI ids of the controllers to manage. It has a lock of its own, never taken
// under the debug mutex, so that a walk may log each entry it looks at; nothing else is locked under it.
#pragma once

#include <cstdint>
#include <functional>

#include "vornhold8/params.h"

extern "C" {
uint32_t addPcieDeviceID(QX8_PCIE_DEVICE_ID deviceId);
uint32_t getPcieDeviceID(uint32_t index, QX8_PCIE_DEVICE_ID **ppDeviceId);
struct QX8_PCIE_DEVICE_ID_NODE *getFirstPCIeDeviceNode(void);
uint16_t getDeviceIDCount(void);
void setDeviceIDCount(uint16_t count);
}

namespace vh8
{

inline constexpr std::size_t kMaxDeviceIds = 0xFFFF;

// Appends entries under one hold of the list lock: QX8_ERR_INVALID_PARAMETER, with nothing appended,
// when the list would pass kMaxDeviceIds entries; QX8_ERR_MEM_ALLOC_FAILED when an allocation fails,
// with the entries before it kept.
std::uint32_t appendDeviceIds(const QX8_PCIE_DEVICE_ID *entries, std::size_t count) noexcept;

// Calls `visit` for each stored entry in list order, under the list lock; stops when it returns false.
void forEachDeviceId(const std::function<bool(const QX8_PCIE_DEVICE_ID &)> &visit);

void freeDeviceIdList() noexcept;

} // namespace vh8
