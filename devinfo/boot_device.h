// Command 260: whether a virtual or physical drive carries a bootable disk layout, one indicator per
// LUN; and the small direct-command wrappers it and outside callers use.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "vornhold8/devinfo.h"

extern "C" {
uint32_t getBootDeviceInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t getQx8DeviceList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pCount, uint16_t *pList,
                          uint32_t capacity);
uint32_t getDevicesPersistentIdList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pList,
                                    uint16_t *pCount);
uint32_t getQx8PdAUInfo(uint32_t ctrlId, uint16_t persistentId, uint8_t *pOutput, uint64_t oemBufferAddress);
uint32_t getQx8VirtualdriveInfo(uint32_t ctrlId, uint16_t targetId, uint8_t *pOutput, uint64_t oemBufferAddress);
uint32_t getLDProgress(uint32_t ctrlId, uint16_t targetId, uint8_t *pOutput, uint64_t oemBufferAddress);
uint32_t getOsDevicesName(QX8_LIB_CMD_PARAM *plcp);
uint32_t getPartitionInfo(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, uint64_t deviceSize,
                          uint16_t sectorSize, uint8_t *pBootIndicator, uint64_t oemBufferAddress);
}

namespace vh8
{

// What command 260 asks of the controller and the drive.
class BootSources
{
public:
    virtual ~BootSources() = default;
    virtual bool controllerKnown() = 0;
    virtual std::uint32_t ldProgress(std::uint16_t targetId, MutableBytes out32) = 0;
    virtual std::uint32_t vdInfo(std::uint16_t targetId, MutableBytes out24) = 0;
    // The reduced allocation-unit answer into an internal packet's buffers 2 and 3.
    virtual std::uint32_t reducedFill(QX8_LIB_CMD_PARAM &packet, std::uint16_t pid) = 0;
    // READ(10) of `blocks` sectors; `busy` when the drive stayed busy; `comStatus` of the exchange.
    virtual std::uint32_t readSectors(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks,
                                      MutableBytes out, std::uint32_t &comStatus) = 0;
};

[[nodiscard]] std::uint32_t answerBootDevice(QX8_LIB_CMD_PARAM &packet, BootSources &sources);

// The boot indicator of one LUN.
struct BootRead {
    std::uint32_t status;
    std::uint8_t indicator;
};
BootRead partitionIndicator(BootSources &sources, std::uint16_t pid, std::uint64_t lun, std::uint64_t deviceSize,
                            std::uint16_t sectorSize);

// The ids of the set bits of a device-list answer (a u16 bit count at 0, the bitmap from 4), at most
// `capacity` of them.
std::uint16_t idsFromBitmap(Bytes answer, std::uint16_t *list, std::uint32_t capacity) noexcept;

} // namespace vh8
