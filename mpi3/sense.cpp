#include "mpi3/sense.h"

#include <algorithm>
#include <iterator>

namespace vh8::mpi3
{

namespace
{

constexpr std::uint8_t kFixedCurrent = 0x70;
constexpr std::uint8_t kFixedDeferred = 0x71;
constexpr std::uint8_t kDescriptorCurrent = 0x72;
constexpr std::uint8_t kDescriptorDeferred = 0x73;

std::uint8_t byteAt(Bytes bytes, std::size_t offset)
{
    return loadZeroExtended<std::uint8_t>(bytes, offset);
}

bool notReadyAsc(std::uint8_t asc, std::uint8_t ascq)
{
    constexpr std::uint8_t kBecoming[] = {0x00, 0x01, 0x02, 0x11};
    if (asc == 0x04) {
        return std::find(std::begin(kBecoming), std::end(kBecoming), ascq) != std::end(kBecoming);
    }
    return asc == 0x29 && ascq <= 0x04;
}

} // namespace

Sense decodeSense(Bytes senseData) noexcept
{
    Sense sense{};
    sense.format = byteAt(senseData, 0) & 0x7Fu;
    switch (sense.format) {
    case kFixedCurrent:
    case kFixedDeferred:
        sense = {sense.format, static_cast<std::uint8_t>(byteAt(senseData, 2) & 0x0Fu), byteAt(senseData, 12),
                 byteAt(senseData, 13), true};
        break;
    case kDescriptorCurrent:
    case kDescriptorDeferred:
        sense = {sense.format, static_cast<std::uint8_t>(byteAt(senseData, 1) & 0x0Fu), byteAt(senseData, 2),
                 byteAt(senseData, 3), true};
        break;
    default:
        // An unreadable answer is treated as an illegal request.
        sense = {sense.format, 0x05, 0x20, 0x00, false};
        break;
    }
    return sense;
}

Verdict senseVerdict(const Sense &sense) noexcept
{
    switch (sense.key) {
    case 0x0:
    case 0x1:
        return {0, false};
    case 0x2:
        return {notReadyAsc(sense.asc, sense.ascq) ? QX8_SCSI_CMD_ERR_NOT_READY : QX8_SCSI_CMD_ERR_GENERAL, false};
    case 0x3:
    case 0x5:
        return {QX8_SCSI_CMD_ERR_MEDIUM, false};
    case 0x4:
        return {QX8_SCSI_CMD_ERR_MEDIUM, sense.asc != 0x32};
    case 0x7:
        return {sense.asc == 0x20 ? QX8_SCSI_CMD_ERR_GENERAL : QX8_SCSI_CMD_ERR_MEDIUM, false};
    case 0xB:
        if (sense.asc == 0x47) {
            return {QX8_SCSI_CMD_ERR_TERMINATED, true};
        }
        if (sense.asc == 0x10 && sense.ascq >= 0x01 && sense.ascq <= 0x03) {
            return {QX8_SCSI_CMD_ERR_MEDIUM, true};
        }
        return {QX8_SCSI_CMD_ERR_GENERAL, true};
    case 0x6:
    case 0x8:
    case 0xA:
    case 0xF:
        return {QX8_SCSI_CMD_ERR_GENERAL, true};
    default: // 0x9, 0xC, 0xD, 0xE
        return {QX8_SCSI_CMD_ERR_GENERAL, false};
    }
}

IocClass iocClass(std::uint16_t maskedIocStatus) noexcept
{
    switch (maskedIocStatus) {
    case 0x0002:
    case 0x001F:
    case 0x0046:
    case 0x0047:
    case 0x0049:
    case 0x0090:
        return IocClass::retry;
    case 0x0048:
    case 0x004B:
    case 0x004C:
        return IocClass::terminated;
    default:
        return IocClass::none;
    }
}

bool scsiCommandCarriesSecrets(Bytes cdb) noexcept
{
    constexpr std::uint8_t kSecurityProtocolOut = 0xB5;
    constexpr std::uint8_t kAtaPassThrough16 = 0x85;
    constexpr std::uint8_t kAtaPassThrough12 = 0xA1;
    // ATA security and password commands: set password, unlock, erase unit, disable password, and
    // the trusted sends.
    constexpr std::uint8_t kAtaSecretCommands[] = {0xF1, 0xF2, 0xF4, 0xF6, 0x5E, 0x5F};
    const auto secretAta = [&](std::size_t commandOffset) {
        const std::uint8_t command = byteAt(cdb, commandOffset);
        return std::find(std::begin(kAtaSecretCommands), std::end(kAtaSecretCommands), command) !=
               std::end(kAtaSecretCommands);
    };
    switch (byteAt(cdb, 0)) {
    case kSecurityProtocolOut:
        return true;
    case kAtaPassThrough16:
        return secretAta(14);
    case kAtaPassThrough12:
        return secretAta(9);
    default:
        return false;
    }
}

bool nvmeCommandCarriesSecrets(Bytes command) noexcept
{
    constexpr std::uint8_t kSecuritySend = 0x81;
    return byteAt(command, 0) == kSecuritySend;
}

} // namespace vh8::mpi3
