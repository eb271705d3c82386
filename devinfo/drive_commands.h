// The library's own commands to drives: SCSI commands through the SCSI IO issuer, with the decoding
// of their answers kept apart so it can be checked without a drive.
#pragma once

#include <cstdint>
#include <optional>

#include "core/support/bytes.h"
#include "vornhold8/passthru.h"

extern "C" {
uint32_t fireSCSIInquiry(uint32_t ctrlId, uint16_t persistentId, uint16_t allocationLength, uint8_t *pBuffer,
                         uint8_t pageCode, uint64_t lun, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t issueFireSCSIInquiry(uint32_t ctrlId, uint16_t persistentId, uint16_t allocationLength, uint8_t *pBuffer,
                              QX8_CMD_RSP *pCmdRsp);
uint32_t fireSATAPassthru(uint32_t ctrlId, uint16_t persistentId, uint16_t transferLength, uint8_t *pBuffer,
                          uint8_t ataCommand, uint64_t lun, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t fireReadCapacity(uint32_t ctrlId, uint16_t persistentId, uint64_t *pCapacity, uint32_t *pBlockLength,
                          uint32_t *pExponent, uint8_t *pProtectionType, uint8_t *pProtectionEnabled, uint64_t lun,
                          uint64_t oemBufferAddress, uint8_t *pReadCapOutcome, QX8_CMD_RSP *pCmdRsp);
uint32_t isSedDrive(uint32_t ctrlId, uint16_t persistentId, uint8_t *fdeBuf, uint32_t length, uint64_t oemBufferAddress,
                    QX8_CMD_RSP *pCmdRsp, uint8_t *pNotSedDrive);
uint32_t fireTURCmd(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, QX8_CMD_RSP *pCmdRsp);
uint32_t fireSCSIModeSense(uint32_t ctrlId, uint16_t persistentId, uint8_t pageControl, uint8_t pageCode,
                           uint8_t subpage, uint8_t *pBuffer, uint8_t allocationLength, uint64_t lun,
                           uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t fireSCSILogSense(uint32_t ctrlId, uint16_t persistentId, QX8_CMD_RSP *pCmdRsp, uint8_t *pBuffer,
                          uint8_t allocationLength, uint64_t lun, uint64_t oemBufferAddress);
uint32_t issueDriveSpinUpCmd(uint32_t ctrlId, uint16_t persistentId, uint8_t timeout, QX8_CMD_RSP *pCmdRsp);
uint32_t issueTURAndSpinUpCommand(uint32_t ctrlId, uint16_t persistentId);
uint32_t reportLunsScsiCmd(uint32_t ctrlId, uint16_t persistentId, uint32_t allocationLength, uint8_t *pBuffer,
                           uint16_t *pLunCount, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
// READ(10) of `blocks` sectors from `lba` into `pOutput`; 1 when the drive stayed busy through the
// issuer's own repeats.
uint32_t getDeviceLBAData(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, uint8_t *pOutput, uint64_t lba,
                          uint16_t blocks, uint32_t dataSize, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t fireNVMEIdentify(uint32_t ctrlId, uint16_t persistentId, uint16_t length, uint8_t *pBuffer, uint32_t nsId,
                          uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
void SwapBytes(const uint8_t *pSource, uint8_t *pDestination, uint32_t length);
}

namespace vh8
{

// One SCSI command as the library sends it to a drive.
struct DriveCommand {
    std::uint16_t persistentId;
    std::uint64_t lun;
    std::uint8_t cdb[16];
    std::uint8_t cdbLength;
    std::uint8_t direction;      // QX8_PASSTHRU_DIRECTION_...
    std::uint16_t recordTimeout; // seconds, in the record
};

// The passthru record of a command.
QX8_SCSI_PASSTHRU_T scsiRecordOf(const DriveCommand &command) noexcept;

// CDBs of the commands, from the arguments their routines take.
DriveCommand inquiryCommand(std::uint16_t pid, std::uint16_t length, std::uint8_t page, std::uint64_t lun) noexcept;
DriveCommand ataIdentifyCommand(std::uint16_t pid, std::uint16_t length, std::uint8_t ata, std::uint64_t lun) noexcept;
DriveCommand readCapacity16Command(std::uint16_t pid, std::uint64_t lun) noexcept;
DriveCommand readCapacity10Command(std::uint16_t pid) noexcept;
DriveCommand securityProtocolInCommand(std::uint16_t pid) noexcept;
DriveCommand testUnitReadyCommand(std::uint16_t pid, std::uint64_t lun) noexcept;
DriveCommand modeSenseCommand(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page, std::uint8_t subpage,
                              std::uint8_t length, std::uint64_t lun) noexcept;
DriveCommand logSenseCommand(std::uint16_t pid, std::uint8_t length, std::uint64_t lun) noexcept;
DriveCommand startUnitCommand(std::uint16_t pid, std::uint8_t timeout) noexcept;
DriveCommand reportLunsCommand(std::uint16_t pid, std::uint32_t length) noexcept;
DriveCommand read10Command(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks) noexcept;

// A drive's capacity as READ CAPACITY reports it.
struct Capacity {
    std::uint64_t blocks;        // last LBA + 1; 0 when the drive gave no LBA
    std::uint32_t blockLength;   // bytes; 513 to 1023 are reported as 512
    std::uint32_t exponent;      // logical blocks per physical block
    std::uint8_t protectionType; // P_TYPE + 1 when protection is enabled
    std::uint8_t protectionEnabled;
};
Capacity decodeReadCapacity16(Bytes data) noexcept;
// None when the last LBA is all ones (the drive needs READ CAPACITY(16)).
std::optional<Capacity> decodeReadCapacity10(Bytes data) noexcept;

struct SenseKey {
    std::uint8_t format;
    std::uint8_t key;
    std::uint8_t asc;
    std::uint8_t ascq;
    bool valid; // a fixed or descriptor format
};
SenseKey decodeSenseKey(Bytes sense) noexcept;

// The NVMe IDENTIFY controller record.
QX8_NVME_ENCAP_PASSTHRU_T nvmeIdentifyRecord(std::uint16_t pid) noexcept;

// The LUN count of a REPORT LUNS answer: its list length over 8.
std::uint16_t lunCountOf(Bytes answer) noexcept;

} // namespace vh8
