// The fillers' drive commands sent through the routines of the drive-command module.
#include "devinfo/drive.h"

#include <algorithm>
#include <limits>

namespace
{

// A buffer's length as a command's length field holds it: a longer buffer is used only in part.
template <class Length> Length lengthOf(vh8::MutableBytes buffer)
{
    return static_cast<Length>(std::min<std::size_t>(buffer.size(), std::numeric_limits<Length>::max()));
}

} // namespace

namespace vh8
{

std::uint32_t IssuedDrive::readCapacity(std::uint16_t pid, std::uint64_t lun, Capacity &capacity, std::uint8_t *outcome,
                                        QX8_CMD_RSP *rsp)
{
    QX8_CMD_RSP own{};
    std::uint64_t blocks = 0;
    std::uint32_t blockLength = 0;
    std::uint32_t exponent = 0;
    std::uint8_t type = 0;
    std::uint8_t enabled = 0;
    const std::uint32_t status = fireReadCapacity(ctrlId_, pid, &blocks, &blockLength, &exponent, &type, &enabled, lun,
                                                  oem_, outcome, rsp != nullptr ? rsp : &own);
    capacity = Capacity{blocks, blockLength, exponent, type, enabled};
    return status;
}

std::uint32_t IssuedDrive::modeSense(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page,
                                     std::uint8_t subpage, MutableBytes buffer, std::uint64_t lun)
{
    QX8_CMD_RSP rsp{};
    const auto length = lengthOf<std::uint8_t>(buffer);
    return fireSCSIModeSense(ctrlId_, pid, pageControl, page, subpage, buffer.data(), length, lun, oem_, &rsp);
}

std::uint32_t IssuedDrive::reportLuns(std::uint16_t pid, MutableBytes buffer, std::uint16_t &count, QX8_CMD_RSP *rsp)
{
    QX8_CMD_RSP own{};
    return reportLunsScsiCmd(ctrlId_, pid, static_cast<std::uint32_t>(buffer.size()), buffer.data(), &count, oem_,
                             rsp != nullptr ? rsp : &own);
}

std::uint32_t IssuedDrive::inquiry(std::uint16_t pid, std::uint8_t page, std::uint64_t lun, MutableBytes buffer)
{
    QX8_CMD_RSP rsp{};
    const auto length = lengthOf<std::uint16_t>(buffer);
    return fireSCSIInquiry(ctrlId_, pid, length, buffer.data(), page, lun, oem_, &rsp);
}

std::uint32_t IssuedDrive::logSense(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer)
{
    QX8_CMD_RSP rsp{};
    const auto length = lengthOf<std::uint8_t>(buffer);
    return fireSCSILogSense(ctrlId_, pid, &rsp, buffer.data(), length, lun, oem_);
}

std::uint32_t IssuedDrive::securityDiscovery(std::uint16_t pid, MutableBytes buffer, std::uint8_t &notSed)
{
    QX8_CMD_RSP rsp{};
    return isSedDrive(ctrlId_, pid, buffer.data(), static_cast<std::uint32_t>(buffer.size()), oem_, &rsp, &notSed);
}

std::uint32_t IssuedDrive::ataIdentify(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer)
{
    constexpr std::uint8_t kIdentifyDevice = 0xEC;
    QX8_CMD_RSP rsp{};
    const auto length = lengthOf<std::uint16_t>(buffer);
    return fireSATAPassthru(ctrlId_, pid, length, buffer.data(), kIdentifyDevice, lun, oem_, &rsp);
}

std::uint32_t IssuedDrive::nvmeIdentify(std::uint16_t pid, std::uint32_t nsId, MutableBytes buffer)
{
    QX8_CMD_RSP rsp{};
    const auto length = lengthOf<std::uint16_t>(buffer);
    return fireNVMEIdentify(ctrlId_, pid, length, buffer.data(), nsId, oem_, &rsp);
}

std::uint32_t IssuedDrive::interfaceType(std::uint16_t pid, std::uint8_t &type, QX8_CMD_RSP &rsp)
{
    return getDriveInterfaceType(ctrlId_, pid, &rsp, oem_, &type);
}

} // namespace vh8
