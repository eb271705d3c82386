// A drive as the information fillers ask it: the commands they need. As a rule each command reports in
// a private response block, so that a drive's failure does not reach the application's command.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "devinfo/drive_commands.h"

extern "C" {
uint32_t getDriveInterfaceType(uint32_t ctrlId, uint16_t persistentId, QX8_CMD_RSP *pCmdRsp, uint64_t oemBufferAddress,
                               uint8_t *pInterfaceType);
}

namespace vh8
{

class Drive
{
public:
    virtual ~Drive() = default;
    // `outcome` (may be null): 0 answered, 1 READ CAPACITY(16) refused with sense, 2 the fallback failed.
    // `rsp`: the response block the command reports in; null for a private one.
    virtual std::uint32_t readCapacity(std::uint16_t pid, std::uint64_t lun, Capacity &capacity, std::uint8_t *outcome,
                                       QX8_CMD_RSP *rsp) = 0;
    virtual std::uint32_t modeSense(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page,
                                    std::uint8_t subpage, MutableBytes buffer, std::uint64_t lun) = 0;
    // The count is what the answer's list length says, whatever the status. `rsp` as for readCapacity.
    virtual std::uint32_t reportLuns(std::uint16_t pid, MutableBytes buffer, std::uint16_t &count,
                                     QX8_CMD_RSP *rsp) = 0;
    // Page 0: the standard data.
    virtual std::uint32_t inquiry(std::uint16_t pid, std::uint8_t page, std::uint64_t lun, MutableBytes buffer) = 0;
    virtual std::uint32_t logSense(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer) = 0;
    // The security protocol's level 0 discovery; `notSed` is set when the drive does not know it.
    virtual std::uint32_t securityDiscovery(std::uint16_t pid, MutableBytes buffer, std::uint8_t &notSed) = 0;
    virtual std::uint32_t ataIdentify(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer) = 0;
    virtual std::uint32_t nvmeIdentify(std::uint16_t pid, std::uint32_t nsId, MutableBytes buffer) = 0;
    // The drive's interface from its device page 0; `type` is left alone when the page does not say.
    virtual std::uint32_t interfaceType(std::uint16_t pid, std::uint8_t &type, QX8_CMD_RSP &rsp) = 0;
};

// The drives of one controller, asked through the SCSI IO issuer.
class IssuedDrive final : public Drive
{
public:
    IssuedDrive(std::uint32_t ctrlId, std::uint64_t oem) noexcept : ctrlId_{ctrlId}, oem_{oem} {}
    std::uint32_t readCapacity(std::uint16_t pid, std::uint64_t lun, Capacity &capacity, std::uint8_t *outcome,
                               QX8_CMD_RSP *rsp) override;
    std::uint32_t modeSense(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page, std::uint8_t subpage,
                            MutableBytes buffer, std::uint64_t lun) override;
    std::uint32_t reportLuns(std::uint16_t pid, MutableBytes buffer, std::uint16_t &count, QX8_CMD_RSP *rsp) override;
    std::uint32_t inquiry(std::uint16_t pid, std::uint8_t page, std::uint64_t lun, MutableBytes buffer) override;
    std::uint32_t logSense(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer) override;
    std::uint32_t securityDiscovery(std::uint16_t pid, MutableBytes buffer, std::uint8_t &notSed) override;
    std::uint32_t ataIdentify(std::uint16_t pid, std::uint64_t lun, MutableBytes buffer) override;
    std::uint32_t nvmeIdentify(std::uint16_t pid, std::uint32_t nsId, MutableBytes buffer) override;
    std::uint32_t interfaceType(std::uint16_t pid, std::uint8_t &type, QX8_CMD_RSP &rsp) override;

private:
    std::uint32_t ctrlId_;
    std::uint64_t oem_;
};

} // namespace vh8
