// Speed and reason-code conversions, and the internal command-status record.
#include "devinfo/conversions.h"

#include <cstring>
#include <iterator>

#include "core/support/debug.h"
#include "vornhold8/devinfo.h"

namespace
{

struct Conversion {
    std::uint32_t from;
    std::uint8_t to;
};

constexpr Conversion kReasonCodes[] = {
    {QX8_SCSI_CMD_ERR_GENERAL, 8},
    {QX8_SCSI_CMD_ERR_TERMINATED, 9},
    {QX8_SCSI_CMD_ERR_NOT_READY, 10},
    {QX8_SCSI_CMD_ERR_MEDIUM, 11},
};

// Negotiated SAS link rates: 1.5, 3, 6, 12 and 22.5 Gb/s.
constexpr Conversion kSasSpeeds[] = {{0x08, 1}, {0x09, 2}, {0x0A, 3}, {0x0B, 4}, {0x0C, 5}};

template <std::size_t N> std::uint8_t convert(const Conversion (&table)[N], std::uint32_t value)
{
    for (const Conversion &row : table) {
        if (row.from == value) {
            return row.to;
        }
    }
    return 0;
}

constexpr std::uint8_t kNvmeSpeedBase = 128;
constexpr int kNvmeHighestSpeedBit = 4;

} // namespace

extern "C" {

uint8_t convertReasonCode(uint32_t scsiStatus)
{
    return convert(kReasonCodes, scsiStatus);
}

uint8_t convertSASSpeedToZRSpeed(uint8_t sasLinkRate)
{
    return convert(kSasSpeeds, sasLinkRate);
}

uint8_t convertNVMeSupportedSpeedToZRSpeed(uint8_t supportedSpeeds)
{
    if (supportedSpeeds == 0) {
        return 0;
    }
    int highest = 7;
    while ((supportedSpeeds & (1u << highest)) == 0) {
        --highest;
    }
    return static_cast<std::uint8_t>(kNvmeSpeedBase +
                                     (highest < kNvmeHighestSpeedBit ? highest : kNvmeHighestSpeedBit));
}

void setSCSICmdStat(uint32_t scsiStatus, QX8_SCSI_CMD_STAT *pScsiCmdStat)
{
    pScsiCmdStat->scsiStatus = scsiStatus;
    pScsiCmdStat->fwStatus = 1;
    pScsiCmdStat->cmdExtStatus = kScsiCmdExtStatus;
    pScsiCmdStat->reasonCode = convertReasonCode(scsiStatus);
    pScsiCmdStat->reserved0 = 0;
    pScsiCmdStat->reserved1 = 0;
    DEBUG_LOG(vh8::kLogError, "%s: [scsiStatus:cmdExtStatus:reasonCode] [0x%x:0x%x:0x%x]", __func__, scsiStatus,
              pScsiCmdStat->cmdExtStatus, pScsiCmdStat->reasonCode);
}

} // extern "C"

namespace vh8
{

bool isInternalOutcome(std::uint32_t status) noexcept
{
    return status >= QX8_SCSI_CMD_ERR_GENERAL && status <= QX8_SCSI_CMD_ERR_MEDIUM;
}

void reportScsiCmdStat(const QX8_SCSI_CMD_STAT &stat, QX8_CMD_RSP &rsp) noexcept
{
    if (stat.fwStatus == 0) {
        return;
    }
    rsp.QXExtStat = QX8_EXT_STAT_DCMD;
    QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
    dcmd.fwStatus = 1;
    // The eight bytes from cmdExtStatus on are the extended status words.
    static_assert(sizeof dcmd.fwExtStatus == 8);
    std::memcpy(dcmd.fwExtStatus, &stat.cmdExtStatus, sizeof dcmd.fwExtStatus);
}

} // namespace vh8
