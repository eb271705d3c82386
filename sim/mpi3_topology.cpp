// Configuration pages of a modelled topology, written from the pages' documented layouts.
#include "sim/mpi3_topology.h"

#include <algorithm>

namespace sim::topology
{
namespace
{

constexpr std::uint8_t kReplySlot = 5;
constexpr std::uint8_t kDataInSlot = 3;
// Status for an address that matches nothing; the page still comes back with its header filled.
constexpr std::uint16_t kInvalidPage = 0x0022;
constexpr std::uint16_t kController = 0x0001;

// Drops bytes that do not fit instead of growing the packet, so a page keeps the size header()
// gave it and one of 0 bytes stays empty.
void put(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width && at + i < p.size(); ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Little-endian, with bytes past the end read as zero, so fields beyond a short frame come out as
// 0.
std::uint64_t get(const Packet &p, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | (at + i < p.size() ? p[at + i] : 0);
    }
    return v;
}

// The length field counts 4-byte words, rounded up: 64 bytes give 16 and 28 give 7.
Packet header(std::uint8_t type, std::uint8_t number, std::size_t bytes)
{
    Packet page(bytes, 0);
    put(page, 2, number, 1);
    put(page, 4, (bytes + 3) / 4, 2);
    put(page, 6, type, 1);
    return page;
}

Packet devicePage(const Device &d)
{
    Packet p = header(0x12, 0, 64);
    put(p, 8, d.handle, 2);
    put(p, 16, d.wwid, 8);
    put(p, 24, d.persistentId, 2);
    put(p, 28, d.flags, 2);
    put(p, 39, d.form, 1);
    // The bytes from 40 on depend on the form, so just one of the two layouts is written:
    // deviceInfo sits at 50 for SAS and at 46 for PCIe.
    if (d.form == 0) {
        put(p, 40, d.sasAddress, 8);
        put(p, 50, d.deviceInfo, 2);
        put(p, 52, d.phyNum, 1);
        put(p, 53, d.attachedPhyId, 1);
    } else {
        put(p, 44, d.portNum, 1);
        put(p, 46, d.deviceInfo, 2);
    }
    return p;
}

struct Page {
    Packet bytes;
    std::uint16_t iocStatus = 0;
};

// Bit 0x20000000 asks for exactly this handle; without it the address is where a walk has got to,
// and 0xFFFF starts one. With devices 0x0030 and 0x0020 added in that order, the walk gives
// 0x0020, then 0x0030, then kInvalidPage. The whole list is searched, so devices may be added in
// any order.
Page devicePage0(const Model &m, std::uint32_t address)
{
    const auto handle = static_cast<std::uint16_t>(address & 0xFFFF);
    const bool exact = (address & 0x20000000) != 0;
    // The next device is the one with the smallest handle after the one given.
    const Device *found = nullptr;
    for (const Device &d : m.devices) {
        const bool candidate = exact ? d.handle == handle : (handle == 0xFFFF || d.handle > handle);
        if (candidate && (found == nullptr || d.handle < found->handle)) {
            found = &d;
        }
    }
    if (found != nullptr) {
        return {devicePage(*found)};
    }
    return {header(0x12, 0, 64), kInvalidPage};
}

// The address holds the handle in its low 16 bits and the phy in the next 8: 0x000A0010 is phy 10
// of expander 0x0010. An unknown handle gives kInvalidPage, but a phy without a link succeeds with
// its link fields zero.
Page expanderPage(const Model &m, std::uint8_t number, std::uint32_t address)
{
    const auto handle = static_cast<std::uint16_t>(address & 0xFFFF);
    const auto phy = static_cast<std::uint8_t>((address >> 16) & 0xFF);
    for (const Expander &e : m.expanders) {
        if (e.handle != handle) {
            continue;
        }
        if (number == 0) {
            Packet p = header(0x21, 0, 64);
            put(p, 8, e.ioUnitPort, 1);
            put(p, 16, e.sasAddress, 8);
            put(p, 28, e.handle, 2);
            put(p, 36, e.numPhys, 1);
            return {p};
        }
        Packet p = header(0x21, 1, 48);
        const auto link = e.phys.find(phy);
        if (link != e.phys.end()) {
            put(p, 18, link->second.attachedHandle, 2);
            put(p, 31, link->second.linkRate, 1);
            put(p, 33, link->second.attachedPhyId, 1);
        }
        return {p};
    }
    return {header(0x21, number, number == 0 ? 64 : 48), kInvalidPage};
}

// Addressed like the expander pages, with a port in place of the phy. A port with nothing attached
// succeeds and shows handle 0.
Page switchPage(const Model &m, std::uint8_t number, std::uint32_t address)
{
    const auto handle = static_cast<std::uint16_t>(address & 0xFFFF);
    const auto port = static_cast<std::uint8_t>((address >> 16) & 0xFF);
    for (const Switch &s : m.switches) {
        if (s.handle != handle) {
            continue;
        }
        if (number == 0) {
            Packet p = header(0x31, 0, 32);
            put(p, 8, s.ioUnitPort, 1);
            put(p, 12, s.handle, 2);
            put(p, 16, s.numPorts, 1);
            return {p};
        }
        Packet p = header(0x31, 1, 28);
        const auto attached = s.ports.find(port);
        if (attached != s.ports.end()) {
            put(p, 14, attached->second, 2);
        }
        return {p};
    }
    return {header(0x31, number, number == 0 ? 32 : 28), kInvalidPage};
}

// The page grows with the phys: 16 bytes, then 20 for each SAS phy or 16 for each PCIe phy. Eight
// SAS phys make 176 bytes, or 44 words.
Page ioUnitPage(const Model &m, std::uint8_t type)
{
    if (type == 0x20) {
        Packet p = header(0x20, 0, 16 + 20 * m.sasPhys.size());
        put(p, 12, m.sasPhys.size(), 1);
        for (std::size_t i = 0; i < m.sasPhys.size(); ++i) {
            put(p, 16 + 20 * i, m.sasPhys[i].first, 1);
            put(p, 16 + 20 * i + 8, m.sasPhys[i].second, 2);
        }
        return {p};
    }
    Packet p = header(0x30, 0, 16 + 16 * m.pciePhys.size());
    put(p, 12, m.pciePhys.size(), 1);
    for (std::size_t i = 0; i < m.pciePhys.size(); ++i) {
        put(p, 16 + 16 * i + 4, m.pciePhys[i], 2);
    }
    return {p};
}

Page pageFor(const Model &m, std::uint8_t type, std::uint8_t number, std::uint32_t address, std::size_t asked)
{
    switch (type) {
    case 0x12:
        return devicePage0(m, address);
    case 0x21:
        return expanderPage(m, number, address);
    case 0x31:
        return switchPage(m, number, address);
    case 0x20:
    case 0x30:
        return ioUnitPage(m, type);
    // A page that is not modelled succeeds with zeroes behind its header, at the size the request
    // asked for.
    default:
        return {header(type, number, asked)};
    }
}

void serve(Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    const auto number = static_cast<std::uint8_t>(get(f, 13, 1));
    const auto type = static_cast<std::uint8_t>(get(f, 14, 1));
    const auto address = static_cast<std::uint32_t>(get(f, 16, 4));
    const std::size_t asked = 4 * get(f, 20, 2);
    {
        // The lock covers the counts alone. The topology is read without it, so the model must be
        // complete before requests arrive.
        const std::lock_guard lock{m.mutex};
        ++m.counts[static_cast<std::uint16_t>(type << 8 | number)];
    }
    Page page = pageFor(m, type, number, address, asked);
    for (const Mpi3Buffer &slot : request.buffers) {
        if (slot.type == kReplySlot) {
            // A reply descriptor after the 4-byte reply header.
            Packet reply(20, 0);
            reply[0] = 1;
            put(reply, 4, page.iocStatus, 2);
            // The kind sits in the top four bits of the descriptor's last two bytes: 0x1000 for
            // success, 0x3000 with a status.
            put(reply, 4 + 14, (page.iocStatus != 0 ? 3u : 1u) << 12, 2);
            if (slot.length < reply.size()) {
                reply.erase(reply.begin() + slot.length, reply.end());
            }
            response.add(kReplySlot, reply);
        }
    }
    if (const Mpi3Buffer *in = request.find(kDataInSlot)) {
        // The page is cut to the slot, but its header keeps the full length: a 64-byte page in an
        // 8-byte slot still says 16 words.
        page.bytes.resize(std::min<std::size_t>(page.bytes.size(), in->length));
        response.add(kDataInSlot, page.bytes);
    }
}

} // namespace

std::map<std::uint16_t, int> Model::reads() const
{
    const std::lock_guard lock{mutex};
    return counts;
}

std::vector<Model::Command> Model::driveCommands() const
{
    const std::lock_guard lock{mutex};
    return scsi;
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> Model::directCommands() const
{
    const std::lock_guard lock{mutex};
    return dcmds;
}

void Model::forgetCommands()
{
    const std::lock_guard lock{mutex};
    scsi.clear();
    dcmds.clear();
}

// Sums a copy from reads(), which takes the lock, so this must not hold it as well.
int Model::totalReads() const
{
    int total = 0;
    for (const auto &[page, n] : reads()) {
        total += n;
    }
    return total;
}

Device &Model::sasDrive(std::uint16_t handle, std::uint16_t pid, bool sata, std::uint64_t sasAddress,
                        std::uint8_t phyId)
{
    Device d;
    d.handle = handle;
    d.persistentId = pid;
    // Gives 0x0081 for SATA and 0x0101 for SAS.
    d.deviceInfo = static_cast<std::uint16_t>(0x0001 | (sata ? 0x0080 : 0x0100));
    d.sasAddress = sasAddress;
    d.wwid = sasAddress;
    d.attachedPhyId = phyId;
    devices.push_back(d);
    return devices.back();
}

Device &Model::nvmeDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t port)
{
    Device d;
    d.handle = handle;
    d.persistentId = pid;
    d.form = 1;
    d.deviceInfo = 0x0001;
    d.portNum = port;
    // Drives, switches (0x71...) and virtual drives (0x60...) have their own bases, so that names
    // made from handles do not collide.
    d.wwid = 0x7000000000000000ULL + handle;
    devices.push_back(d);
    return devices.back();
}

Device &Model::enclosure(std::uint16_t handle, std::uint16_t pid, std::uint64_t sasAddress)
{
    Device &d = sasDrive(handle, pid, false, sasAddress);
    d.enclosure = true;
    return d;
}

Device &Model::virtualDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t phyNum)
{
    Device d;
    d.handle = handle;
    d.persistentId = pid;
    // In the device page this flag tells a virtual drive from a SAS drive, since deviceInfo is
    // 0x0101 for both.
    d.flags = 0x0004;
    d.deviceInfo = 0x0101;
    d.phyNum = phyNum;
    d.wwid = 0x6000000000000000ULL + handle;
    devices.push_back(d);
    return devices.back();
}

// Adds a device for the walk and a switch for the port pages. The reference points into
// `switches`, so it outlives later additions of drives but not of another switch.
Switch &Model::pcieSwitch(std::uint16_t handle, std::uint8_t ports, std::uint8_t ioUnitPort, std::uint8_t portUp)
{
    Device d;
    d.handle = handle;
    d.portNum = portUp;
    d.form = 1;
    d.deviceInfo = 0x0002;
    d.wwid = 0x7100000000000000ULL + handle;
    devices.push_back(d);
    switches.push_back({handle, ioUnitPort, ports, {}});
    return switches.back();
}

Expander &Model::expander(std::uint16_t handle, std::uint8_t phys, std::uint8_t ioUnitPort, std::uint8_t phyIdUp)
{
    Device d;
    d.handle = handle;
    d.deviceInfo = 0x0002;
    d.sasAddress = 0x5000CC0000000000ULL + handle;
    d.attachedPhyId = phyIdUp;
    devices.push_back(d);
    expanders.push_back({handle, ioUnitPort, phys, d.sasAddress, {}});
    return expanders.back();
}

// Links are stored on expanders alone, so both expanders must exist before they are linked; a
// drive or the controller at one end leaves a single entry. link(0x0010, 10, 0x0011, 7) sets phy
// 10 of 0x0010 and phy 7 of 0x0011.
void Model::link(std::uint16_t a, std::uint8_t aPhy, std::uint16_t b, std::uint8_t bPhy)
{
    for (Expander &e : expanders) {
        if (e.handle == a) {
            e.phys[aPhy] = {b, bPhy, 0x0B};
        }
        if (e.handle == b && b != kController) {
            e.phys[bPhy] = {a, aPhy, 0x0B};
        }
    }
}

void install(Controller &controller, std::shared_ptr<Model> model)
{
    // The handler keeps its own share of the model, which therefore lives at least as long as the
    // handler.
    controller.handle(0x10, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        serve(*model, request, response);
    });
}

std::shared_ptr<Model> largeModel()
{
    auto m = std::make_shared<Model>();
    for (std::uint8_t i = 0; i < 8; ++i) {
        m->sasPhys.emplace_back(i, i == 0 ? 0x0010 : 0);
    }
    std::uint16_t drive = 0x0100;
    for (std::uint16_t e = 0; e < 30; ++e) {
        const auto handle = static_cast<std::uint16_t>(0x0010 + e);
        m->expander(handle, 40, 0, 39);
        // Phy 39 leads up: to the controller from the first expander, and to phy 38 of the
        // previous one from the others. The previous one is already in the list, so link() can set
        // both ends.
        m->link(handle, 39, e == 0 ? kController : static_cast<std::uint16_t>(handle - 1), e == 0 ? 0 : 38);
        // The last expander has no neighbour below it and takes four more drives: 29 * 34 + 38 =
        // 1024.
        const int drives = e == 29 ? 38 : 34;
        for (int d = 0; d < drives; ++d, ++drive) {
            // Persistent id 0 is a real drive, the first one.
            m->sasDrive(drive, static_cast<std::uint16_t>(drive - 0x0100), d % 5 == 4, 0x5000AA0000000000ULL + drive);
            m->link(handle, static_cast<std::uint8_t>(d), drive, 0);
        }
    }
    return m;
}

std::shared_ptr<Model> demoModel()
{
    auto m = std::make_shared<Model>();
    for (std::uint8_t i = 0; i < 4; ++i) {
        m->sasPhys.emplace_back(i, i == 0 ? 0x0010 : 0);
    }
    // PCIe phy 3 leads straight to the NVMe drive 0x0030 added below.
    m->pciePhys = {0, 0, 0, 0x0030};
    m->expander(0x0010, 12, 0, 11);
    m->link(0x0010, 11, kController, 0);
    m->expander(0x0011, 8, 0, 7);
    m->link(0x0010, 10, 0x0011, 7);
    m->sasDrive(0x0020, 5, false, 0x5000AA0000000020ULL);
    m->link(0x0010, 0, 0x0020, 0);
    m->sasDrive(0x0021, 6, true, 0x5000AA0000000021ULL);
    m->link(0x0010, 1, 0x0021, 0);
    m->sasDrive(0x0022, 0, false, 0x5000AA0000000022ULL);
    m->link(0x0011, 0, 0x0022, 0);
    m->nvmeDrive(0x0030, 8, 0);
    return m;
}

std::shared_ptr<Model> mixedModel()
{
    auto m = std::make_shared<Model>();
    // Phys 2 and 3 name the virtual drives' handles directly, so those drives need no link().
    m->sasPhys = {{0, 0x0010}, {1, 0}, {2, 0x0040}, {3, 0x0041}};
    m->pciePhys = {0, 0x0030, 0, 0};
    m->expander(0x0010, 16, 0, 15);
    m->link(0x0010, 15, kController, 0);
    m->expander(0x0011, 8, 0, 7);
    m->link(0x0010, 14, 0x0011, 7);
    m->sasDrive(0x0020, 0, false, 0x5000AA0000000020ULL);
    m->link(0x0010, 0, 0x0020, 0);
    Device &three = m->sasDrive(0x0021, 3, false, 0x5000AA0000000021ULL);
    three.luns = 3;
    three.bootLuns = 0b101;
    m->link(0x0010, 1, 0x0021, 0);
    // The reference is used at once, because the next device added may move the vector's elements.
    m->sasDrive(0x0022, 4, true, 0x5000AA0000000022ULL).blockSize = 4096;
    m->link(0x0010, 2, 0x0022, 0);
    m->enclosure(0x0023, 9, 0x5000AA0000000023ULL);
    m->link(0x0010, 3, 0x0023, 0);
    Device &seven = m->sasDrive(0x0024, 7, false, 0x5000AA0000000024ULL);
    seven.luns = 4;
    seven.firmwareLuns = 2;
    seven.bootLuns = 0;
    m->link(0x0011, 0, 0x0024, 0);
    m->virtualDrive(0x0040, 0x20, 2);
    m->virtualDrive(0x0041, 0x21, 3).initialising = true;
    // `s` stays valid while the NVMe drives are added, as they go into `devices`. Its ports are
    // filled in directly because link() handles expanders alone.
    Switch &s = m->pcieSwitch(0x0030, 4, 0, 3);
    Device &eight = m->nvmeDrive(0x0031, 8, 0);
    eight.luns = 3;
    eight.bootLuns = 0b010;
    m->nvmeDrive(0x0032, 10, 1);
    s.ports = {{0, 0x0031}, {1, 0x0032}};
    return m;
}

} // namespace sim::topology
