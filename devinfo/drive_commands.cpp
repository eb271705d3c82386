// The SCSI commands the library sends to drives: one row of CDB bytes each, sent by one mechanism.
#include "devinfo/drive_commands.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "mpi3/scsi_io.h"
#include "mpi3/smp_nvme.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::DriveCommand;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr std::uint16_t kRecordTimeout = 10;
constexpr std::uint8_t kSenseKeyIllegalRequest = 5;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidField = 0x24;
constexpr std::size_t kReadCapacity16Bytes = 32;
constexpr std::size_t kReadCapacity10Bytes = 8;
constexpr std::uint32_t kSmallestOddBlock = 512;
constexpr std::uint32_t kLargestOddBlock = 1024;
constexpr std::size_t kStatusPartOffset = offsetof(QX8_CMD_RSP, status);

void putBigEndian(std::uint8_t *to, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        to[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::uint64_t bigEndian(Bytes from, std::size_t at, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && at + i < from.size(); ++i) {
        value = (value << 8) | from[at + i];
    }
    return value;
}

DriveCommand command(std::uint16_t pid, std::uint64_t lun, std::uint8_t opcode, std::uint8_t length,
                     std::uint8_t direction = QX8_PASSTHRU_DIRECTION_READ)
{
    DriveCommand c{};
    c.persistentId = pid;
    c.lun = lun;
    c.cdb[0] = opcode;
    c.cdbLength = length;
    c.direction = direction;
    c.recordTimeout = kRecordTimeout;
    return c;
}

// How a routine hands its command to the issuer.
struct Issue {
    std::uint32_t ctrlId;
    vh8::MutableBytes data; // empty for a command that moves no data
    bool internal;          // classify failures into the internal outcomes
    std::uint16_t descriptorTimeout;
    std::uint64_t oem;
    QX8_CMD_RSP *rsp;
    const char *site;
    const char *descriptorText = "%s: [pMpiCommandParam] memory allocation failed";
    // The spin-up command also tells its caller's response block that the record was not allocated.
    bool recordFailureInRsp = false;
};

// The common sequence of every SCSI routine: a descriptor and a record, the issuer, both freed.
std::uint32_t sendToDrive(const DriveCommand &c, const Issue &how, std::uint8_t *busy = nullptr)
{
    const std::uint32_t buffers = how.data.empty() ? 1 : 2;
    vh8::Buffer descriptor =
        vh8::Buffer::allocate(sizeof(QX8_MPI_COMMAND_PARAM) + sizeof(QX8_DATA_BUF) * (buffers - 1));
    if (!descriptor) {
        DEBUG_LOG(kLogError, how.descriptorText, how.site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    vh8::Buffer record = vh8::Buffer::allocate(sizeof(QX8_SCSI_PASSTHRU_T));
    if (!record) {
        DEBUG_LOG(kLogError, "%s: [pSCSIPassthru] memory allocation failed", how.site);
        if (how.recordFailureInRsp) {
            how.rsp->QXStatus = QX8_ERR_MEM_ALLOC_FAILED;
        }
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    (void)vh8::store(record.span(), vh8::scsiRecordOf(c));
    auto *param = static_cast<QX8_MPI_COMMAND_PARAM *>(static_cast<void *>(descriptor.data()));
    param->ctrlId = how.ctrlId;
    param->numDataBufElements = buffers;
    param->timeout = how.descriptorTimeout;
    param->oemBufferAddress = how.oem;
    param->pQx8Rsp = how.rsp;
    param->databuf[0].u.address = vh8::pointerToAddress(record.data());
    param->databuf[0].length = sizeof(QX8_SCSI_PASSTHRU_T);
    if (buffers == 2) {
        param->databuf[1].u.address = vh8::pointerToAddress(how.data.data());
        param->databuf[1].length = static_cast<std::uint32_t>(how.data.size());
    }
    std::uint8_t isDriveBusy = 0;
    const std::uint32_t status = issueSCSIPassthruCmd(param, &isDriveBusy, how.internal ? 1 : 0, how.internal ? 0 : 1);
    if (busy != nullptr) {
        *busy = isDriveBusy;
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", how.site, status);
    return status;
}

// A command of the library's own that reads into `data`, dumped under `title` when one is given.
std::uint32_t readFromDrive(const DriveCommand &c, std::uint32_t ctrlId, vh8::MutableBytes data, std::uint64_t oem,
                            QX8_CMD_RSP *rsp, const char *site, const char *title = nullptr)
{
    const std::uint32_t status = sendToDrive(c, {ctrlId, data, true, 0, oem, rsp, site});
    if (title != nullptr) {
        DEBUG_HEX_DUMP(title, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    return status;
}

// The controller of an exported command, which looks it up before it builds anything.
vh8::ControllerRef registeredController(std::uint32_t ctrlId, const char *site)
{
    vh8::ControllerRef ctrl = vh8::ControllerRef::find(ctrlId);
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Error:getSystemCtrl() ctrlId=0x%x ", site, ctrlId);
    }
    return ctrl;
}

std::uint32_t reportedBlockLength(std::uint32_t length)
{
    if (length > kSmallestOddBlock && length < kLargestOddBlock) {
        DEBUG_LOG(kLogDetail, "%s: Ignored block size: %d", "fireReadCapacity",
                  static_cast<int>(length - kSmallestOddBlock));
        return kSmallestOddBlock;
    }
    return length;
}

Bytes senseOf(const QX8_CMD_RSP &rsp)
{
    const std::size_t length = std::min<std::size_t>(rsp.status.scsi.SenseDataLength, sizeof rsp.status.scsi.senseData);
    return {rsp.status.scsi.senseData, length};
}

bool isUnknownCommand(const vh8::SenseKey &sense)
{
    return sense.key == kSenseKeyIllegalRequest && (sense.asc == kAscInvalidField || sense.asc == kAscInvalidOpcode);
}

// After a failed READ CAPACITY(16): whether the drive may be asked READ CAPACITY(10) instead.
bool mayFallBack(const QX8_CMD_RSP &rsp, std::uint16_t pid, std::uint8_t *outcome)
{
    static constexpr const char *site = "fireReadCapacity";
    if (rsp.status.scsi.SenseDataLength == 0) {
        return true;
    }
    if (outcome != nullptr) {
        *outcome = 1;
    }
    vh8::SenseKey sense = vh8::decodeSenseKey(senseOf(rsp));
    if (!sense.valid) {
        DEBUG_LOG(kLogError,
                  "%s: Sense data does not have valid response format, SenseData[0]=x%x set to "
                  "0x05/0x20/0x00",
                  site, rsp.status.scsi.senseData[0]);
        // Sense that cannot be read is taken as an unknown command, so the smaller READ CAPACITY is tried.
        sense.key = kSenseKeyIllegalRequest;
        sense.asc = kAscInvalidOpcode;
        sense.ascq = 0;
    }
    DEBUG_LOG(kLogError, "%s: pid=0x%x SenseFormat=0x%x SenseKey=0x%x, asc=0x%x, ascq=0x%x", site, pid, sense.format,
              sense.key, sense.asc, sense.ascq);
    if (sense.key != kSenseKeyIllegalRequest) {
        DEBUG_LOG(kLogError, "%s: Do not issue read cap 10 senseKey=0x%x ", site, sense.key);
        return false;
    }
    if (!isUnknownCommand(sense)) {
        return false;
    }
    DEBUG_LOG(kLogError, "%s: Illegal Request asc=0x%x ", site, sense.asc);
    return true;
}

} // namespace

namespace vh8
{

QX8_SCSI_PASSTHRU_T scsiRecordOf(const DriveCommand &c) noexcept
{
    QX8_SCSI_PASSTHRU_T record{};
    std::memcpy(record.lun, &c.lun, sizeof record.lun);
    record.timeout = c.recordTimeout;
    record.persistentId = c.persistentId;
    record.direction = c.direction;
    record.cdbLength = c.cdbLength;
    std::memcpy(record.cdb, c.cdb, sizeof c.cdb);
    return record;
}

DriveCommand inquiryCommand(std::uint16_t pid, std::uint16_t length, std::uint8_t page, std::uint64_t lun) noexcept
{
    DriveCommand c = command(pid, lun, 0x12, 6);
    c.cdb[1] = page != 0 ? 1 : 0; // EVPD
    c.cdb[2] = page;
    putBigEndian(&c.cdb[3], length, 2);
    return c;
}

DriveCommand ataIdentifyCommand(std::uint16_t pid, std::uint16_t length, std::uint8_t ata, std::uint64_t lun) noexcept
{
    DriveCommand c = command(pid, lun, 0x85, 16);
    c.cdb[1] = 0x08; // PIO data-in
    c.cdb[2] = 0x0E; // from the device, in blocks, length in COUNT
    putBigEndian(&c.cdb[5], length / 512u, 2);
    c.cdb[14] = ata;
    return c;
}

DriveCommand readCapacity16Command(std::uint16_t pid, std::uint64_t lun) noexcept
{
    DriveCommand c = command(pid, lun, 0x9E, 16);
    c.cdb[1] = 0x10; // service action READ CAPACITY(16)
    c.cdb[13] = kReadCapacity16Bytes;
    return c;
}

DriveCommand readCapacity10Command(std::uint16_t pid) noexcept
{
    return command(pid, 0, 0x25, 10);
}

DriveCommand securityProtocolInCommand(std::uint16_t pid) noexcept
{
    DriveCommand c = command(pid, 0, 0xA2, 16);
    c.cdb[1] = 0x01;               // security protocol 1
    putBigEndian(&c.cdb[2], 1, 2); // level 0 discovery
    c.cdb[4] = 0x80;               // INC_512
    putBigEndian(&c.cdb[6], 1, 4); // one 512-byte unit
    return c;
}

DriveCommand testUnitReadyCommand(std::uint16_t pid, std::uint64_t lun) noexcept
{
    return command(pid, lun, 0x00, 6, QX8_PASSTHRU_DIRECTION_NONE);
}

DriveCommand modeSenseCommand(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page, std::uint8_t subpage,
                              std::uint8_t length, std::uint64_t lun) noexcept
{
    DriveCommand c = command(pid, lun, 0x1A, 6);
    c.cdb[1] = 0x08; // DBD
    c.cdb[2] = static_cast<std::uint8_t>(pageControl | page);
    c.cdb[3] = subpage;
    c.cdb[4] = length;
    return c;
}

DriveCommand logSenseCommand(std::uint16_t pid, std::uint8_t length, std::uint64_t lun) noexcept
{
    DriveCommand c = command(pid, lun, 0x4D, 10);
    c.cdb[2] = 0x4D; // cumulative values of the temperature page
    c.cdb[8] = length;
    return c;
}

DriveCommand startUnitCommand(std::uint16_t pid, std::uint8_t timeout) noexcept
{
    DriveCommand c = command(pid, 0, 0x1B, 6, QX8_PASSTHRU_DIRECTION_NONE);
    c.cdb[4] = 0x01; // START
    c.recordTimeout = timeout;
    return c;
}

DriveCommand reportLunsCommand(std::uint16_t pid, std::uint32_t length) noexcept
{
    DriveCommand c = command(pid, 0, 0xA0, 12);
    putBigEndian(&c.cdb[6], length, 4);
    return c;
}

DriveCommand read10Command(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks) noexcept
{
    DriveCommand c = command(pid, lun, 0x28, 10);
    putBigEndian(&c.cdb[2], lba & 0xFFFFFFFFu, 4);
    putBigEndian(&c.cdb[7], blocks, 2);
    return c;
}

Capacity decodeReadCapacity16(Bytes data) noexcept
{
    static constexpr const char *site = "fireReadCapacity";
    Capacity capacity{};
    const std::uint8_t protection = loadZeroExtended<std::uint8_t>(data, 12);
    capacity.protectionEnabled = protection & 1u;
    if (capacity.protectionEnabled != 0) {
        capacity.protectionType = static_cast<std::uint8_t>(((protection >> 1) & 7u) + 1);
    }
    const std::uint64_t lastLba = bigEndian(data, 0, 8);
    if (lastLba != 0) {
        capacity.blocks = lastLba + 1;
    } else {
        DEBUG_LOG(kLogWarn, "%s: LBAHigh and LBALow is 0", site);
    }
    capacity.blockLength = reportedBlockLength(static_cast<std::uint32_t>(bigEndian(data, 8, 4)));
    capacity.exponent = loadZeroExtended<std::uint8_t>(data, 13) & 0x0Fu;
    return capacity;
}

std::optional<Capacity> decodeReadCapacity10(Bytes data) noexcept
{
    static constexpr const char *site = "fireReadCapacity";
    const auto lastLba = static_cast<std::uint32_t>(bigEndian(data, 0, 4));
    if (lastLba == 0xFFFFFFFFu) {
        DEBUG_LOG(kLogError, "%s: size was all F's but ReadCap16 failed", site);
        return std::nullopt;
    }
    Capacity capacity{};
    if (lastLba == 0) {
        DEBUG_LOG(kLogError, "%s: LBA is 0", site);
    } else {
        capacity.blocks = std::uint64_t{lastLba} + 1;
    }
    capacity.blockLength = reportedBlockLength(static_cast<std::uint32_t>(bigEndian(data, 4, 4)));
    return capacity;
}

SenseKey decodeSenseKey(Bytes sense) noexcept
{
    SenseKey decoded{};
    decoded.format = loadZeroExtended<std::uint8_t>(sense, 0) & 0x7Fu;
    if (decoded.format == 0x70 || decoded.format == 0x71) {
        decoded.key = loadZeroExtended<std::uint8_t>(sense, 2) & 0x0Fu;
        decoded.asc = loadZeroExtended<std::uint8_t>(sense, 12);
        decoded.ascq = loadZeroExtended<std::uint8_t>(sense, 13);
        decoded.valid = true;
    } else if (decoded.format == 0x72 || decoded.format == 0x73) {
        decoded.key = loadZeroExtended<std::uint8_t>(sense, 1) & 0x0Fu;
        decoded.asc = loadZeroExtended<std::uint8_t>(sense, 2);
        decoded.ascq = loadZeroExtended<std::uint8_t>(sense, 3);
        decoded.valid = true;
    }
    return decoded;
}

QX8_NVME_ENCAP_PASSTHRU_T nvmeIdentifyRecord(std::uint16_t pid) noexcept
{
    constexpr std::uint32_t kRecordBytes = 4096;
    constexpr std::uint8_t kIdentify = 0x06;
    constexpr std::uint32_t kCnsController = 1;
    constexpr std::size_t kCdw10 = 40;
    QX8_NVME_ENCAP_PASSTHRU_T record{};
    setAPIHeader(&record.header, QX8_STATUS_COMPLETE, kRecordBytes);
    record.persistentId = pid;
    record.timeout = kRecordTimeout;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.flags = 1;
    record.reserved18 = 16;
    record.encapsulatedCmdLength = 64;
    record.encapsulatedNVMeCmd[0] = kIdentify;
    std::memcpy(&record.encapsulatedNVMeCmd[kCdw10], &kCnsController, sizeof kCnsController);
    return record;
}

std::uint16_t lunCountOf(Bytes answer) noexcept
{
    std::uint8_t length[4] = {};
    std::uint8_t host[4] = {};
    std::memcpy(length, answer.data(), std::min<std::size_t>(answer.size(), sizeof length));
    SwapBytes(length, host, sizeof host);
    std::uint32_t listLength = 0;
    std::memcpy(&listLength, host, sizeof listLength);
    return static_cast<std::uint16_t>((listLength & 0xFFFFu) / 8u);
}

} // namespace vh8

extern "C" {

uint32_t fireNVMEIdentify(uint32_t ctrlId, uint16_t persistentId, uint16_t length, uint8_t *pBuffer, uint32_t /*nsId*/,
                          uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "fireNVMEIdentify";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    vh8::Buffer descriptor = vh8::Buffer::allocate(sizeof(QX8_MPI_COMMAND_PARAM) + sizeof(QX8_DATA_BUF));
    if (!descriptor) {
        DEBUG_LOG(kLogError, "%s: [pMpiCommandParam] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    vh8::Buffer record = vh8::Buffer::allocate(sizeof(QX8_NVME_ENCAP_PASSTHRU_T));
    if (!record) {
        DEBUG_LOG(kLogError, "%s: [pnvme] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    (void)vh8::store(record.span(), vh8::nvmeIdentifyRecord(persistentId));
    auto *param = static_cast<QX8_MPI_COMMAND_PARAM *>(static_cast<void *>(descriptor.data()));
    param->ctrlId = ctrlId;
    param->numDataBufElements = 2;
    param->oemBufferAddress = oemBufferAddress;
    param->pQx8Rsp = pCmdRsp;
    param->databuf[0].u.address = vh8::pointerToAddress(record.data());
    param->databuf[0].length = sizeof(QX8_NVME_ENCAP_PASSTHRU_T);
    param->databuf[0].flags = QX8_DATA_FLAG_OUT;
    param->databuf[1].u.address = vh8::pointerToAddress(pBuffer);
    param->databuf[1].length = length;
    param->databuf[1].flags = QX8_DATA_FLAG_OUT;
    DEBUG_HEX_DUMP("pMpiCommandParam", param, static_cast<std::uint32_t>(descriptor.size()));
    const std::uint32_t status = issueNVMEEncapPassthru(param, 1);
    DEBUG_HEX_DUMP("pNvmeBuffer", pBuffer, length);
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, status);
    return status;
}

void SwapBytes(const uint8_t *pSource, uint8_t *pDestination, uint32_t length)
{
    std::memset(pDestination, 0, length);
    for (uint32_t i = 0; i < length; ++i) {
        pDestination[i] = pSource[length - 1 - i];
    }
}

uint32_t fireSCSIInquiry(uint32_t ctrlId, uint16_t persistentId, uint16_t allocationLength, uint8_t *pBuffer,
                         uint8_t pageCode, uint64_t lun, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    return readFromDrive(vh8::inquiryCommand(persistentId, allocationLength, pageCode, lun), ctrlId,
                         {pBuffer, allocationLength}, oemBufferAddress, pCmdRsp, __func__, "pInqBuffer");
}

uint32_t issueFireSCSIInquiry(uint32_t ctrlId, uint16_t persistentId, uint16_t allocationLength, uint8_t *pBuffer,
                              QX8_CMD_RSP *pCmdRsp)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    const vh8::ControllerRef ctrl = registeredController(ctrlId, __func__);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    return sendToDrive(
        vh8::inquiryCommand(persistentId, allocationLength, 0, 0),
        {ctrlId, {pBuffer, allocationLength}, false, ctrl->cmdTimeout.mpi3SCSIIOTimeout, 0, pCmdRsp, __func__});
}

uint32_t fireSATAPassthru(uint32_t ctrlId, uint16_t persistentId, uint16_t transferLength, uint8_t *pBuffer,
                          uint8_t ataCommand, uint64_t lun, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    return readFromDrive(vh8::ataIdentifyCommand(persistentId, transferLength, ataCommand, lun), ctrlId,
                         {pBuffer, transferLength}, oemBufferAddress, pCmdRsp, __func__, "pSataIdentityBuffer");
}

uint32_t fireReadCapacity(uint32_t ctrlId, uint16_t persistentId, uint64_t *pCapacity, uint32_t *pBlockLength,
                          uint32_t *pExponent, uint8_t *pProtectionType, uint8_t *pProtectionEnabled, uint64_t lun,
                          uint64_t oemBufferAddress, uint8_t *pReadCapOutcome, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "fireReadCapacity";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    *pCapacity = 0;
    *pBlockLength = 0;
    *pExponent = 0;
    *pProtectionType = 0;
    *pProtectionEnabled = 0;
    if (pReadCapOutcome != nullptr) {
        *pReadCapOutcome = 0;
    }
    std::uint8_t data16[kReadCapacity16Bytes] = {};
    std::uint8_t busy = 0;
    std::uint32_t status =
        sendToDrive(vh8::readCapacity16Command(persistentId, lun),
                    {ctrlId, vh8::MutableBytes{data16}, true, 0, oemBufferAddress, pCmdRsp, site}, &busy);
    DEBUG_LOG(kLogDetail, "%s: ReadCap16 isDriveBusy=%d retVal=0x%x senseDataLength=0x%x", site, busy, status,
              pCmdRsp->status.scsi.SenseDataLength);
    vh8::Capacity capacity{};
    if (status == 0) {
        capacity = vh8::decodeReadCapacity16(vh8::Bytes{data16});
    } else {
        if (!mayFallBack(*pCmdRsp, persistentId, pReadCapOutcome)) {
            return status;
        }
        std::memset(pCmdRsp, 0, sizeof *pCmdRsp);
        DEBUG_LOG(kLogWarn, "%s: ReadCap16 failed retVal=0x%x. Try ReadCap10", site, status);
        std::uint8_t data10[kReadCapacity10Bytes] = {};
        // The fallback asks the caller's LUN, like the command it replaces.
        vh8::DriveCommand fallback = vh8::readCapacity10Command(persistentId);
        fallback.lun = lun;
        status = sendToDrive(fallback, {ctrlId, vh8::MutableBytes{data10}, true, 0, oemBufferAddress, pCmdRsp, site});
        if (status != 0) {
            if (pReadCapOutcome != nullptr) {
                *pReadCapOutcome = 2;
            }
            DEBUG_LOG(kLogError, "%s ReadCap10 failed!! retVal=0x%x", site, status);
            return status;
        }
        const auto decoded = vh8::decodeReadCapacity10(vh8::Bytes{data10});
        if (!decoded) {
            return 0;
        }
        capacity = *decoded;
    }
    *pCapacity = capacity.blocks;
    *pBlockLength = capacity.blockLength;
    *pExponent = capacity.exponent;
    *pProtectionType = capacity.protectionType;
    *pProtectionEnabled = capacity.protectionEnabled;
    return 0;
}

uint32_t isSedDrive(uint32_t ctrlId, uint16_t persistentId, uint8_t *fdeBuf, uint32_t length, uint64_t oemBufferAddress,
                    QX8_CMD_RSP *pCmdRsp, uint8_t *pNotSedDrive)
{
    static constexpr const char *site = "isSedDrive";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pCmdRsp == nullptr || pNotSedDrive == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    const std::uint32_t status = readFromDrive(vh8::securityProtocolInCommand(persistentId), ctrlId, {fdeBuf, length},
                                               oemBufferAddress, pCmdRsp, site, "fdeBuf");
    if (pCmdRsp->status.scsi.SenseDataLength == 0) {
        return status;
    }
    const vh8::SenseKey sense = vh8::decodeSenseKey(senseOf(*pCmdRsp));
    if (!sense.valid) {
        DEBUG_LOG(kLogError, "%s: Sense data 0x%x does not have valid response format, so returning failure as-is",
                  site, pCmdRsp->status.scsi.senseData[0]);
        return status;
    }
    if (sense.key == kSenseKeyIllegalRequest) {
        if (isUnknownCommand(sense)) {
            // The drive does not know the security protocol: not a self-encrypting drive.
            pCmdRsp->QXStatus = 0;
            pCmdRsp->QXExtStat = 0;
            std::memset(reinterpret_cast<std::uint8_t *>(pCmdRsp) + kStatusPartOffset, 0, sizeof pCmdRsp->status);
            *pNotSedDrive = 1;
        }
        DEBUG_LOG(kLogError, "%s: Illegal Request asc=0x%x notSedDrive=%d", site, sense.asc, *pNotSedDrive);
    }
    return status;
}

uint32_t fireTURCmd(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, QX8_CMD_RSP *pCmdRsp)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    return sendToDrive(vh8::testUnitReadyCommand(persistentId, lun), {ctrlId, {}, false, 0, 0, pCmdRsp, __func__});
}

uint32_t fireSCSIModeSense(uint32_t ctrlId, uint16_t persistentId, uint8_t pageControl, uint8_t pageCode,
                           uint8_t subpage, uint8_t *pBuffer, uint8_t allocationLength, uint64_t lun,
                           uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    return readFromDrive(vh8::modeSenseCommand(persistentId, pageControl, pageCode, subpage, allocationLength, lun),
                         ctrlId, {pBuffer, allocationLength}, oemBufferAddress, pCmdRsp, __func__);
}

uint32_t fireSCSILogSense(uint32_t ctrlId, uint16_t persistentId, QX8_CMD_RSP *pCmdRsp, uint8_t *pBuffer,
                          uint8_t allocationLength, uint64_t lun, uint64_t oemBufferAddress)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", __func__);
    return readFromDrive(vh8::logSenseCommand(persistentId, allocationLength, lun), ctrlId, {pBuffer, allocationLength},
                         oemBufferAddress, pCmdRsp, __func__);
}

uint32_t issueDriveSpinUpCmd(uint32_t ctrlId, uint16_t persistentId, uint8_t timeout, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "issueDriveSpinUpCmd";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    const vh8::ControllerRef ctrl = registeredController(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    Issue how{ctrlId, {}, false, timeout, 0, pCmdRsp, site, "%s: [pQxMpiComdParam] memory allocation failed", true};
    const std::uint32_t status = sendToDrive(vh8::startUnitCommand(persistentId, timeout), how);
    DEBUG_LOG(kLogDetail, "%s:SCSI START UNIT command to start the disk retVal 0x%x", site, status);
    return status;
}

uint32_t getDeviceLBAData(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, uint8_t *pOutput, uint64_t lba,
                          uint16_t blocks, uint32_t dataSize, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "getDeviceLBAData";
    vh8::Buffer data = vh8::Buffer::allocate(dataSize);
    if (!data) {
        DEBUG_LOG(kLogError, "%s: [pBuffer] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint8_t busy = 0;
    Issue how{ctrlId,           data.span(), true, 0,
              oemBufferAddress, pCmdRsp,     site, "%s: [pQxMpiComdParam] memory allocation failed"};
    const std::uint32_t status = sendToDrive(vh8::read10Command(persistentId, lun, lba, blocks), how, &busy);
    DEBUG_LOG(kLogDetail, "%s: isDriveBusy = 0x%x", site, busy);
    if (status == 0) {
        std::memcpy(pOutput, data.data(), dataSize);
    }
    // The drive stayed busy through the issuer's own repeats.
    return busy != 0 ? 1 : status;
}

uint32_t issueTURAndSpinUpCommand(uint32_t /*ctrlId*/, uint16_t /*persistentId*/)
{
    return 0;
}

uint32_t reportLunsScsiCmd(uint32_t ctrlId, uint16_t persistentId, uint32_t allocationLength, uint8_t *pBuffer,
                           uint16_t *pLunCount, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    static constexpr const char *site = "reportLunsScsiCmd";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    Issue how{ctrlId,
              {pBuffer, allocationLength},
              true,
              0,
              oemBufferAddress,
              pCmdRsp,
              site,
              "%s: [pQxMpiComdParam] memory allocation failed"};
    const std::uint32_t status = sendToDrive(vh8::reportLunsCommand(persistentId, allocationLength), how);
    if (status != QX8_ERR_MEM_ALLOC_FAILED) {
        *pLunCount = vh8::lunCountOf({pBuffer, allocationLength});
    }
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue 0x%x", site, status);
    return status;
}

} // extern "C"
