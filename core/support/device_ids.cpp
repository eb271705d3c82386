#include "core/support/device_ids.h"

#include <mutex>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace
{

std::mutex gDeviceIdListMutex;

// Appends one entry; the caller holds the list lock.
bool appendLocked(const QX8_PCIE_DEVICE_ID &deviceId) noexcept
{
    auto node = vh8::Owned<QX8_PCIE_DEVICE_ID_NODE>::allocate();
    if (!node) {
        return false;
    }
    node->deviceId = deviceId;
    QX8_PCIE_DEVICE_ID_NODE **tail = &gQX8Debug.pDeviceIdList;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node.release();
    ++gQX8Debug.deviceIdCount;
    return true;
}

} // namespace

namespace vh8
{

std::uint32_t appendDeviceIds(const QX8_PCIE_DEVICE_ID *entries, std::size_t count) noexcept
{
    const std::lock_guard lock{gDeviceIdListMutex};
    if (count > kMaxDeviceIds - gQX8Debug.deviceIdCount) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!appendLocked(entries[i])) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
    }
    return 0;
}

void forEachDeviceId(const std::function<bool(const QX8_PCIE_DEVICE_ID &)> &visit)
{
    const std::lock_guard lock{gDeviceIdListMutex};
    for (const QX8_PCIE_DEVICE_ID_NODE *node = gQX8Debug.pDeviceIdList; node != nullptr; node = node->next) {
        if (!visit(node->deviceId)) {
            return;
        }
    }
}

void freeDeviceIdList() noexcept
{
    const std::lock_guard lock{gDeviceIdListMutex};
    QX8_PCIE_DEVICE_ID_NODE *node = gQX8Debug.pDeviceIdList;
    while (node != nullptr) {
        QX8_PCIE_DEVICE_ID_NODE *next = node->next;
        freeAllocation(node);
        node = next;
    }
    gQX8Debug.pDeviceIdList = nullptr;
    gQX8Debug.deviceIdCount = 0;
}

} // namespace vh8

extern "C" {

uint32_t addPcieDeviceID(QX8_PCIE_DEVICE_ID deviceId)
{
    const uint32_t status = vh8::appendDeviceIds(&deviceId, 1);
    if (status == QX8_ERR_MEM_ALLOC_FAILED) {
        DEBUG_LOG(vh8::kLogError, "%s: [pNewNode] Memory allocation failed", __func__);
    }
    return status;
}

uint32_t getPcieDeviceID(uint32_t index, QX8_PCIE_DEVICE_ID **ppDeviceId)
{
    const std::uint8_t position = static_cast<std::uint8_t>(index);
    const std::lock_guard lock{gDeviceIdListMutex};
    QX8_PCIE_DEVICE_ID_NODE *node = gQX8Debug.pDeviceIdList;
    for (std::uint8_t i = 0; node != nullptr && i < position; ++i) {
        node = node->next;
    }
    if (ppDeviceId != nullptr) {
        *ppDeviceId = node != nullptr ? &node->deviceId : nullptr;
    }
    return 0;
}

QX8_PCIE_DEVICE_ID_NODE *getFirstPCIeDeviceNode(void)
{
    const std::lock_guard lock{gDeviceIdListMutex};
    return gQX8Debug.pDeviceIdList;
}

uint16_t getDeviceIDCount(void)
{
    const std::lock_guard lock{gDeviceIdListMutex};
    return gQX8Debug.deviceIdCount;
}

void setDeviceIDCount(uint16_t count)
{
    const std::lock_guard lock{gDeviceIdListMutex};
    gQX8Debug.deviceIdCount = count;
}

} // extern "C"
