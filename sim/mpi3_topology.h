// A controller's topology as configuration pages: devices, SAS expanders with their phys, PCIe
// switches with their ports, and the controller's own phys. Installed on one controller, it answers
// that controller's configuration requests and counts them by page. With its drives installed too,
// the drives answer their SCSI and NVMe commands LUN by LUN, and the firmware answers the direct
// commands about drives and virtual drives, in RAID or host-bus-adapter mode.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/controller.h"

namespace sim::topology
{

struct Device {
    std::uint16_t handle = 0;
    std::uint16_t persistentId = 0;
    std::uint8_t form = 0;        // 0 SAS/SATA, 1 PCIe
    std::uint16_t deviceInfo = 0; // of its form
    std::uint16_t flags = 0;      // bit 2: virtual attachment
    std::uint64_t sasAddress = 0;
    std::uint64_t wwid = 0;
    std::uint8_t attachedPhyId = 0; // SAS/SATA form: the phy it is attached through
    std::uint8_t phyNum = 0;
    std::uint8_t portNum = 0; // PCIe form
    // As a drive: the units it reports, of which the firmware knows the first `firmwareLuns` in RAID
    // mode; the LUNs whose sector 0 holds a boot record (bit k for LUN k).
    std::uint8_t luns = 1;
    std::uint8_t firmwareLuns = 0xFF;
    // RAID mode: the drive that the firmware's unit references name, when not this one.
    std::optional<std::uint16_t> firmwareReferencePid;
    std::uint32_t bootLuns = 1;
    std::uint16_t blockSize = 512;
    bool enclosure = false;    // an enclosure services device
    bool initialising = false; // a virtual drive whose initialisation runs
    bool declined = false;     // the firmware declines its drive information (status 11, 0x34)
    // REPORT LUNS: refused as an unknown command, or listing fewer units than the firmware counts
    // (a unit gone since the firmware counted).
    bool refusesReportLuns = false;
    std::optional<std::uint8_t> reportedLuns;
    // LUNs (bit k for LUN k) that answer no READ CAPACITY, and that fail every READ.
    std::uint32_t unsizedLuns = 0;
    std::uint32_t unreadableLuns = 0;
};

struct Link {
    std::uint16_t attachedHandle = 0;
    std::uint8_t attachedPhyId = 0;
    std::uint8_t linkRate = 0x0B; // upper nibble 1: disabled
};

struct Expander {
    std::uint16_t handle = 0;
    std::uint8_t ioUnitPort = 0;
    std::uint8_t numPhys = 0;
    std::uint64_t sasAddress = 0;
    std::map<std::uint8_t, Link> phys;
};

struct Switch {
    std::uint16_t handle = 0;
    std::uint8_t ioUnitPort = 0;
    std::uint8_t numPorts = 0;
    std::map<std::uint8_t, std::uint16_t> ports; // attached handles
};

struct Model {
    std::vector<Device> devices; // the get-next walk returns them in handle order
    std::vector<Expander> expanders;
    std::vector<Switch> switches;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> sasPhys; // per controller phy: IOUnitPort, handle
    std::vector<std::uint16_t> pciePhys;                         // per controller phy: handle

    // Configuration requests received, by page type and number (type << 8 | number).
    std::map<std::uint16_t, int> reads() const;
    int totalReads() const;

    // Builders; each returns the device it added, valid until the next one is added.
    Device &sasDrive(std::uint16_t handle, std::uint16_t pid, bool sata, std::uint64_t sasAddress,
                     std::uint8_t phyId = 0);
    Device &nvmeDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t port);
    Device &enclosure(std::uint16_t handle, std::uint16_t pid, std::uint64_t sasAddress);
    Device &virtualDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t phyNum);
    Switch &pcieSwitch(std::uint16_t handle, std::uint8_t ports, std::uint8_t ioUnitPort, std::uint8_t portUp);
    Expander &expander(std::uint16_t handle, std::uint8_t phys, std::uint8_t ioUnitPort, std::uint8_t phyIdUp);
    // A link both ways between two phys; `b` 0x0001 stands for the controller.
    void link(std::uint16_t a, std::uint8_t aPhy, std::uint16_t b, std::uint8_t bPhy);

    // The firmware's mode: RAID (it fills what its contract covers) or host bus adapter (nothing).
    bool raidMode = false;
    // RAID mode: the firmware answers the per-LUN INQUIRY buffer of the allocation-unit command itself.
    bool firmwareInquiry = false;
    // Direct commands the firmware fails, with its status word, by opcode.
    std::map<std::uint32_t, std::uint16_t> failedOpcodes;
    // Drive behaviour: READ CAPACITY(16) refused as an unknown command; READ CAPACITY(10) refused
    // too; sector 0 carries a boot record on the LUNs that `bootLuns` names.
    bool refuseReadCapacity16 = false;
    bool refuseReadCapacity10 = false;
    // The response code of the refusal's sense data (0x70: fixed format), and its sense key: ILLEGAL
    // REQUEST (0x05), or NOT READY (0x02) for a drive that is becoming ready.
    std::uint8_t refusalResponseCode = 0x70;
    std::uint8_t refusalSenseKey = 0x05;
    // RAID mode: the byte with which the firmware's contract marks the unit count as the firmware's
    // own (any non-zero byte marks it); 0 leaves the count to the library.
    std::uint8_t unitCountMark = 0;
    // The device list gives its bit count but sets no bit.
    bool emptyDeviceList = false;
    bool bootRecord = true;

    // A drive's size in blocks: different for every drive and LUN, so that a command sent to the wrong
    // one shows in the answer.
    static std::uint64_t blocksOf(std::uint16_t pid, std::uint8_t lun) { return 0x100000u + 0x100u * pid + lun; }

    // Commands the drives received, in order.
    struct Command {
        std::uint16_t pid;
        std::uint8_t lun; // the second byte of the LUN; 0xFF when the LUN is not of that simple form
        std::uint8_t opcode;
        std::uint8_t page; // INQUIRY and MODE SENSE: the page code
        std::array<std::uint8_t, 16> cdb{};
        std::uint32_t dataLength = 0; // of the frame
        bool operator==(const Command &) const = default;
    };
    std::vector<Command> driveCommands() const;
    // The direct commands that reached the firmware: opcode and mailbox word 0.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> directCommands() const;
    void forgetCommands();

    mutable std::mutex mutex;
    std::map<std::uint16_t, int> counts;
    std::vector<Command> scsi;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> dcmds;
};

// Makes `model` the configuration pages of `controller`.
void install(Controller &controller, std::shared_ptr<Model> model);
// Also answers, for the model's drives, the persistent-id look-up, their SCSI and NVMe commands, and
// the firmware's direct commands about drives, virtual drives and the device list; any other direct
// command goes to the handler the controller had.
void installDrives(Controller &controller, std::shared_ptr<Model> model);

// Controller phys 0-7 with 30 expanders in a chain behind phy 0 carrying 1,024 SAS drives.
std::shared_ptr<Model> largeModel();
// A small mixed topology for the demonstration: two expanders, SAS and SATA drives, an NVMe switch.
std::shared_ptr<Model> demoModel();
// Every kind of device: behind controller phy 0 an expander with drive 0 (one LUN), drive 3 (three
// LUNs, boot records on LUNs 0 and 2), SATA drive 4 and enclosure 9; behind it a second expander with
// drive 7 (four LUNs, the firmware knows two); virtual drive 0x20 on controller phy 2 and 0x21 (being
// initialised) on phy 3; behind controller phy 1, over PCIe, a switch with NVMe drives 8 (three namespaces) and 10.
std::shared_ptr<Model> mixedModel();

} // namespace sim::topology
