// Configuration pages of a modelled topology, written from the pages' documented layouts.
#include "sim/mpi3_topology.h"

#include <algorithm>

namespace sim::topology
{
namespace
{

constexpr std::uint8_t kReplySlot = 5;
constexpr std::uint8_t kDataInSlot = 3;
constexpr std::uint16_t kInvalidPage = 0x0022;
constexpr std::uint16_t kController = 0x0001;

void put(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width && at + i < p.size(); ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get(const Packet &p, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | (at + i < p.size() ? p[at + i] : 0);
    }
    return v;
}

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
            put(reply, 4 + 14, (page.iocStatus != 0 ? 3u : 1u) << 12, 2);
            if (slot.length < reply.size()) {
                reply.erase(reply.begin() + slot.length, reply.end());
            }
            response.add(kReplySlot, reply);
        }
    }
    if (const Mpi3Buffer *in = request.find(kDataInSlot)) {
        page.bytes.resize(std::min<std::size_t>(page.bytes.size(), in->length));
        response.add(kDataInSlot, page.bytes);
    }
}

constexpr std::uint8_t kSenseSlot = 6;
constexpr std::uint64_t kDriveBlocks = 0x1000000; // 8 GiB of 512-byte blocks
constexpr std::uint32_t kDriveBlockSize = 512;

void addReply(const Mpi3Request &request, Mpi3Response &response, const Packet &reply)
{
    for (const Mpi3Buffer &slot : request.buffers) {
        if (slot.type == kReplySlot) {
            Packet cut = reply;
            if (slot.length < cut.size()) {
                cut.erase(cut.begin() + slot.length, cut.end());
            }
            response.add(kReplySlot, cut);
        }
    }
}

Packet successDescriptor()
{
    Packet reply(20, 0);
    reply[0] = 1;
    put(reply, 4 + 14, 1u << 12, 2);
    return reply;
}

// A persistent id to its device handle, for the drives of the model.
void ioUnitControl(const Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    Packet frame(64, 0);
    frame[3] = 0x08;
    if (get(f, 11, 1) == 2 && get(f, 56, 1) == 4) {
        const auto pid = static_cast<std::uint16_t>(get(f, 50, 2));
        std::uint16_t handle = 0xFFFF;
        for (const Device &d : m.devices) {
            if (d.persistentId == pid && d.deviceInfo != 0x0002) {
                handle = d.handle;
            }
        }
        put(frame, 48, handle, 2);
    }
    Packet reply{2, 0, 0, 0};
    reply.insert(reply.end(), frame.begin(), frame.end());
    addReply(request, response, reply);
}

// The drives answer REPORT LUNS (one LUN), READ CAPACITY and the standard INQUIRY; anything else is
// refused as an unknown command.
void scsiIo(Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    const auto handle = static_cast<std::uint16_t>(get(f, 10, 2));
    const bool known = std::any_of(m.devices.begin(), m.devices.end(),
                                   [&](const Device &d) { return d.handle == handle && d.deviceInfo != 0x0002; });
    const std::uint8_t opcode = f.size() > 32 ? f[32] : 0;
    {
        const std::lock_guard lock{m.mutex};
        m.scsi.emplace_back(opcode, static_cast<std::uint8_t>(get(f, 25, 1)));
    }
    Packet data;
    if (known && opcode == 0x25) {
        data.assign(8, 0);
        data[3] = 0xFF; // 256 blocks
        data[6] = kDriveBlockSize >> 8;
    } else if (known && opcode == 0x28) {
        const std::uint32_t blocks = (f[39] << 8) | f[40];
        data.assign(std::size_t{blocks} * kDriveBlockSize, 0);
        if (m.bootRecord && get(f, 34, 4) == 0 && !data.empty()) {
            data[510] = 0x55;
            data[511] = 0xAA;
        }
    } else if (known && opcode == 0xA0) {
        data.assign(16, 0);
        data[3] = 8;
    } else if (known && opcode == 0x9E && !m.refuseReadCapacity16) {
        data.assign(32, 0);
        for (int i = 0; i < 8; ++i) {
            data[7 - i] = static_cast<std::uint8_t>((kDriveBlocks - 1) >> (8 * i));
        }
        data[10] = kDriveBlockSize >> 8;
    } else if (known && opcode == 0x12) {
        data.assign(36, 0);
        data[4] = 31;
        const char text[] = "VORNSIM MODELLED DRIVE  0002";
        std::copy(text, text + sizeof text - 1, data.begin() + 8);
    } else {
        Packet frame(56, 0);
        frame[3] = 0x20;
        put(frame, 16, 2, 1); // CHECK CONDITION
        Packet sense(18, 0);
        sense[0] = m.refusalResponseCode;
        sense[2] = 0x05;
        sense[7] = 10;
        sense[12] = 0x20;
        put(frame, 24, sense.size(), 4);
        Packet reply{2, 0, 0, 0};
        reply.insert(reply.end(), frame.begin(), frame.end());
        addReply(request, response, reply);
        response.add(kSenseSlot, sense);
        return;
    }
    addReply(request, response, successDescriptor());
    if (const Mpi3Buffer *in = request.find(kDataInSlot)) {
        data.resize(std::min<std::size_t>(data.size(), in->length));
        response.add(kDataInSlot, data);
    }
}

} // namespace

std::map<std::uint16_t, int> Model::reads() const
{
    const std::lock_guard lock{mutex};
    return counts;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> Model::scsiCommands() const
{
    const std::lock_guard lock{mutex};
    return scsi;
}

int Model::totalReads() const
{
    int total = 0;
    for (const auto &[page, n] : reads()) {
        total += n;
    }
    return total;
}

void Model::sasDrive(std::uint16_t handle, std::uint16_t pid, bool sata, std::uint64_t sasAddress, std::uint8_t phyId)
{
    Device d;
    d.handle = handle;
    d.persistentId = pid;
    d.deviceInfo = static_cast<std::uint16_t>(0x0001 | (sata ? 0x0080 : 0x0100));
    d.sasAddress = sasAddress;
    d.wwid = sasAddress;
    d.attachedPhyId = phyId;
    devices.push_back(d);
}

void Model::nvmeDrive(std::uint16_t handle, std::uint16_t pid, std::uint8_t port)
{
    Device d;
    d.handle = handle;
    d.persistentId = pid;
    d.form = 1;
    d.deviceInfo = 0x0001;
    d.portNum = port;
    d.wwid = 0x7000000000000000ULL + handle;
    devices.push_back(d);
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
    controller.handle(0x10, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        serve(*model, request, response);
    });
}

void installDrives(Controller &controller, std::shared_ptr<Model> model)
{
    controller.handle(0x08, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        ioUnitControl(*model, request, response);
    });
    controller.handle(0x20, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        scsiIo(*model, request, response);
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
        m->link(handle, 39, e == 0 ? kController : static_cast<std::uint16_t>(handle - 1), e == 0 ? 0 : 38);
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

} // namespace sim::topology
