// A controller's topology as configuration pages: devices, SAS expanders with their phys, PCIe
// switches with their ports, and the controller's own phys. Installed on one controller, it answers
// that controller's configuration requests and counts them by page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

    // Builders.
    void sasDrive(std::uint16_t handle, std::uint16_t pid, bool sata, std::uint64_t sasAddress, std::uint8_t phyId = 0);
    void nvmeDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t port);
    Expander &expander(std::uint16_t handle, std::uint8_t phys, std::uint8_t ioUnitPort, std::uint8_t phyIdUp);
    // A link both ways between two phys; `b` 0x0001 stands for the controller.
    void link(std::uint16_t a, std::uint8_t aPhy, std::uint16_t b, std::uint8_t bPhy);

    // Drive behaviour: READ CAPACITY(16) refused as an unknown command; sector 0 carries a boot record.
    bool refuseReadCapacity16 = false;
    // The response code of the refusal's sense data (0x70: fixed format).
    std::uint8_t refusalResponseCode = 0x70;
    bool bootRecord = true;
    // SCSI commands received: the opcode and the second byte of the LUN.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> scsiCommands() const;

    mutable std::mutex mutex;
    std::map<std::uint16_t, int> counts;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> scsi;
};

// Makes `model` the configuration pages of `controller`.
void install(Controller &controller, std::shared_ptr<Model> model);
// Also answers, for the model's drives, the persistent-id look-up and a few SCSI commands: one LUN of
// 0x1000000 blocks of 512 bytes each.
void installDrives(Controller &controller, std::shared_ptr<Model> model);

// Controller phys 0-7 with 30 expanders in a chain behind phy 0 carrying 1,024 SAS drives.
std::shared_ptr<Model> largeModel();
// A small mixed topology for the demonstration: two expanders, SAS and SATA drives, an NVMe switch.
std::shared_ptr<Model> demoModel();

} // namespace sim::topology
