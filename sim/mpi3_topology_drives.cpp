// The drives of a modelled topology and the firmware that knows them: SCSI and NVMe commands answered
// LUN by LUN, the persistent-id look-up, and the direct commands about drives, virtual drives and the
// device list. Written from the commands' documented layouts; nothing is shared with the library.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "sim/mpi3_topology.h"

namespace sim::topology
{
namespace
{

// These are the buffer types of a request. The reply slot also acts as a divider: parseDcmd and
// answerDcmd count just the buffers that come after it as the command's data buffers.
constexpr std::uint8_t kMgmtRequestSlot = 1;
constexpr std::uint8_t kMgmtResponseSlot = 2;
constexpr std::uint8_t kDataInSlot = 3;
constexpr std::uint8_t kDataOutSlot = 4;
constexpr std::uint8_t kReplySlot = 5;
constexpr std::uint8_t kSenseSlot = 6;

// Direct commands the firmware answers about its devices.
constexpr std::uint32_t kDeviceList = 0x00010000;
// An opcode takes effect through the switch in answerDcmd; one without a case there goes to the
// handler that was installed earlier for direct commands.
constexpr std::uint32_t kPdInfo = 0x02010000;
constexpr std::uint32_t kPdAuInfo = 0x02020000;
constexpr std::uint32_t kLdInfo = 0x03020000;
constexpr std::uint32_t kLdProgress = 0x03080100;
constexpr std::uint16_t kFwNoSuchDevice = 0x000C;
constexpr std::uint16_t kFwDeclined = 11;
constexpr std::uint32_t kFwDeclinedDetail = 0x34;
// A mailbox with this id names no drive, so the look-up may give null; the contract paths must
// therefore not read the device.
constexpr std::uint16_t kContractPid = 0xFFFF;
constexpr std::uint8_t kReducedInfoType = 1;

// Header bytes: type in bits 0-2, status in bits 3-5.
constexpr std::uint8_t kApiFilled = 1 | (7 << 3);
// For example, 2 | (7 << 3) is 0x3A, an array whose status is 7, while kArrayLeft is 0x12, an
// array whose status is 2.
constexpr std::uint8_t kArrayFilled = 2 | (7 << 3);
constexpr std::uint8_t kArrayLeft = 2 | (2 << 3);
constexpr std::uint8_t kApiLeft = 1 | (2 << 3);

// Little-endian store. Bytes that would fall past the end are dropped, which lets callers write
// fixed offsets into a buffer of whatever length the request offered. put(p, 2, 0x1234, 2) sets
// p[2] to 0x34 and p[3] to 0x12.
void put(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width && at + i < p.size(); ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Big-endian twin of put, for SCSI fields: putBig(page, 2, 12, 2) writes 00 0C. A field that runs
// past the end keeps its high bytes and loses its low ones.
void putBig(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width && at + i < p.size(); ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// Little-endian load that starts at the highest byte and shifts down. Bytes past the end count as
// zero, so a short frame reads as if padded with zeros.
std::uint64_t get(const Packet &p, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | (at + i < p.size() ? p[at + i] : 0);
    }
    return v;
}

// Big-endian load, used for the count and block address in a CDB; it treats missing bytes as zero
// too.
std::uint64_t getBig(const Packet &p, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | (at + i < p.size() ? p[at + i] : 0);
    }
    return v;
}

// Leaves out entries of form 0 or 1 whose low three deviceInfo bits are 2. Both look-ups and the
// device list rely on this test, so such an entry can't be reached by handle or by persistent id.
bool isDrive(const Device &d)
{
    return !(d.form == 0 && (d.deviceInfo & 0x7) == 2) && !(d.form == 1 && (d.deviceInfo & 0x7) == 2);
}

// The result points into m.devices and is valid as long as that container is not changed. The
// first match wins; null means no drive has the handle.
const Device *byHandle(const Model &m, std::uint16_t handle)
{
    for (const Device &d : m.devices) {
        if (d.handle == handle && isDrive(d)) {
            return &d;
        }
    }
    return nullptr;
}

// Virtual drives are found here as well; callers that must tell them apart ask isVirtual.
const Device *byPid(const Model &m, std::uint16_t pid)
{
    for (const Device &d : m.devices) {
        if (d.persistentId == pid && isDrive(d)) {
            return &d;
        }
    }
    return nullptr;
}

bool isVirtual(const Device &d)
{
    return (d.flags & 0x0004) != 0;
}

// Form 1 is decided first, and its deviceInfo is not consulted. For the others bit 7 chooses 2,
// the value that the ATA PASS-THROUGH case takes as SATA, or else 1.
std::uint8_t interfaceOf(const Device &d)
{
    if (d.form == 1) {
        return 3;
    }
    return (d.deviceInfo & 0x0080) != 0 ? 2 : 1;
}

// A reply frame after the 4-byte reply header. Bytes are placed into a vector of its final size:
// growing a small one trips a false warning of the optimising ARM compiler.
Packet frameReply(const Packet &frame)
{
    // The leading 2 tells the reader that a whole frame follows, where successDescriptor puts 1. A
    // 56-byte frame becomes a 60-byte reply.
    Packet reply(4 + frame.size(), 0);
    reply[0] = 2;
    std::copy(frame.begin(), frame.end(), reply.begin() + 4);
    return reply;
}

// A 4-byte header and a 16-byte descriptor. The value 1 in bits 12-15 of the descriptor's last two
// bytes gives its type, so bytes 18 and 19 of the reply are 00 10.
Packet successDescriptor()
{
    Packet reply(20, 0);
    reply[0] = 1;
    put(reply, 4 + 14, 1u << 12, 2);
    return reply;
}

// Cuts the reply to the length of the reply slot. A request without such a slot gets no reply
// bytes.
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

// Takes the data by value because it shortens its own copy to the room offered. Without a data-in
// buffer the data is dropped and the reply already added still reports success.
void addData(const Mpi3Request &request, Mpi3Response &response, Packet data)
{
    if (const Mpi3Buffer *in = request.find(kDataInSlot)) {
        data.resize(std::min<std::size_t>(data.size(), in->length));
        response.add(kDataInSlot, data);
    }
}

// --- Persistent ids

void ioUnitControl(const Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    Packet frame(64, 0);
    frame[3] = 0x08;
    // Just this operation with this parameter is looked up: the persistent id at offset 50 gives
    // the handle at 48, or 0xFFFF when no drive has it. Other operations get the same frame with
    // zero there.
    if (get(f, 11, 1) == 2 && get(f, 56, 1) == 4) {
        const Device *d = byPid(m, static_cast<std::uint16_t>(get(f, 50, 2)));
        put(frame, 48, d != nullptr ? d->handle : 0xFFFF, 2);
    }
    addReply(request, response, frameReply(frame));
}

// --- SCSI

// The LUN of a SCSI frame when it has the simple form {0, k, 0, ...}; 0xFF otherwise.
std::uint8_t lunOf(const Packet &f)
{
    // The LUN field covers bytes 24 to 31, so 00 05 followed by six zeros is LUN 5. The 0xFF for
    // other forms is compared with the drive's unit count later, in answerScsi.
    if (get(f, 24, 1) != 0 || get(f, 26, 6) != 0) {
        return 0xFF;
    }
    return static_cast<std::uint8_t>(get(f, 25, 1));
}

// Builds the failing reply together with its sense data. The asc handed in is what answerScsi
// chose, but a model set to answer NOT READY replaces it with 04/01.
void refuse(const Model &m, const Mpi3Request &request, Mpi3Response &response, std::uint8_t asc)
{
    Packet frame(56, 0);
    frame[3] = 0x20;
    put(frame, 16, 2, 1); // CHECK CONDITION
    constexpr std::uint8_t kNotReady = 0x02;
    Packet sense(18, 0);
    sense[0] = m.refusalResponseCode;
    sense[2] = m.refusalSenseKey;
    // Additional sense length: the 18 bytes less the first 8.
    sense[7] = 10;
    sense[12] = m.refusalSenseKey == kNotReady ? 0x04 : asc;  // LOGICAL UNIT NOT READY
    sense[13] = m.refusalSenseKey == kNotReady ? 0x01 : 0x00; // becoming ready
    put(frame, 24, sense.size(), 4);
    addReply(request, response, frameReply(frame));
    response.add(kSenseSlot, sense);
}

// The fixed text is 24 characters long and fills the vendor and product fields, so the persistent
// id and LUN land in the four revision bytes. Drive 12, LUN 3 shows "12/3"; drive 100, LUN 12 is
// cut to "100/".
Packet standardInquiry(const Device &d, std::uint8_t lun)
{
    Packet data(36, 0);
    data[0] = d.enclosure ? 0x0D : 0x00;
    data[2] = 6;
    data[3] = 2;
    // Additional length counts what follows byte 4: 36 - 5 = 31.
    data[4] = 31;
    const std::string text = "VORNSIM MODELLED DRIVE  " + std::to_string(d.persistentId) + "/" + std::to_string(lun);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 28), data.begin() + 8);
    return data;
}

std::optional<Packet> inquiry(const Device &d, std::uint8_t lun, const Packet &cdb)
{
    // With the vital-product-data bit clear the page code is not looked at. With it set, a page
    // other than the two below returns nullopt, which scsiIo turns into a refusal.
    if ((cdb[1] & 1) == 0) {
        return standardInquiry(d, lun);
    }
    if (cdb[2] == 0x83) {
        // One NAA designator of eight bytes: the drive's address with the LUN in its last byte.
        Packet page(16, 0);
        page[1] = 0x83;
        // Page length without the 4-byte page header: 4 bytes of designator header and 8 of
        // address.
        putBig(page, 2, 12, 2);
        page[4] = 0x01;
        page[5] = 0x03;
        page[7] = 8;
        putBig(page, 8, d.wwid + lun, 8);
        return page;
    }
    if (cdb[2] == 0xB1) {
        Packet page(64, 0);
        page[1] = 0xB1;
        putBig(page, 2, 60, 2);
        // Rotation rate: 1 means a non-rotating medium, other values are revolutions per minute.
        putBig(page, 4, d.form == 1 ? 1 : 7200, 2);
        return page;
    }
    return std::nullopt;
}

std::optional<Packet> modeSense(std::uint8_t lun, const Packet &cdb)
{
    constexpr std::size_t kHeader = 4; // no block descriptors
    const std::uint8_t page = cdb[2] & 0x3F;
    // Page control: 0x00 asks for current values, 0x40 for changeable bits and 0x80 for defaults.
    const std::uint8_t control = cdb[2] & 0xC0;
    Packet data;
    if (page == 0x08) {
        // Caching: write cache enabled on even LUNs, by default everywhere, and changeable.
        data.assign(kHeader + 20, 0);
        data[kHeader] = 0x08;
        data[kHeader + 1] = 18;
        // LUN 1 thus reports the cache off as its current value but on as its default, which gives
        // a caller a unit whose setting differs from the default. LUN 0 reports it on in both.
        const bool wce = control == 0x00 ? lun % 2 == 0 : true;
        data[kHeader + 2] = wce ? 0x04 : 0x00;
    } else if (page == 0x1A) {
        data.assign(kHeader + 40, 0);
        data[kHeader] = 0x1A;
        data[kHeader + 1] = 38;
        // Bits 1 to 3 are shown as changeable, while the current and default values leave them
        // clear.
        data[kHeader + 3] = control == 0x40 ? 0x0E : 0x00;
    } else {
        return std::nullopt;
    }
    // The length byte does not count itself: 23 for the caching page, 43 for the other.
    data[0] = static_cast<std::uint8_t>(data.size() - 1);
    return data;
}

// There are three outcomes: nullopt means refuse with asc, an empty packet means success without
// data, and anything else is the data to return. The cdb must hold 16 bytes, as scsiIo makes sure,
// because cdb[14] is read.
std::optional<Packet> answerScsi(const Model &m, const Device &d, std::uint8_t lun, const Packet &cdb,
                                 std::uint8_t &asc)
{
    const std::uint8_t opcode = cdb[0];
    asc = 0x20; // INVALID COMMAND OPERATION CODE
    if (opcode == 0xA0) {
        if (d.refusesReportLuns) {
            return std::nullopt;
        }
        // reportedLuns, when set, replaces the count in the list alone; the other commands still
        // go by d.luns, so the list can name units that do not answer, or leave out some that do.
        const std::uint32_t units = d.reportedLuns.value_or(d.luns);
        Packet data(8 + 8 * units, 0);
        // The length leaves out the 8-byte header: three units give 24 in a 32-byte answer. The
        // unit number goes into the second byte of its entry, the form that lunOf reads back.
        putBig(data, 0, 8 * units, 4);
        for (std::uint32_t k = 0; k < units; ++k) {
            data[8 + 8 * k + 1] = static_cast<std::uint8_t>(k);
        }
        return data;
    }
    if (opcode == 0x12) {
        return inquiry(d, lun, cdb);
    }
    // This check comes after REPORT LUNS and INQUIRY, so those two are answered whatever LUN they
    // were sent to; the commands below need a unit that exists.
    if (lun >= d.luns) {
        asc = 0x25; // LOGICAL UNIT NOT SUPPORTED
        return std::nullopt;
    }
    const std::uint64_t blocks = Model::blocksOf(d.persistentId, lun);
    switch (opcode) {
    case 0x00: // TEST UNIT READY
    case 0x1B: // START STOP UNIT
        return Packet{};
    case 0x25: {
        // The shift binds tighter than the mask, so this tests one bit per LUN: unsizedLuns of 4
        // refuses LUN 2 alone.
        if (d.enclosure || m.refuseReadCapacity10 || (d.unsizedLuns >> lun & 1u) != 0) {
            return std::nullopt;
        }
        Packet data(8, 0);
        // The answer carries the address of the last block, not the number of blocks: 1000 blocks
        // are reported as 999.
        putBig(data, 0, blocks - 1, 4);
        putBig(data, 4, d.blockSize, 4);
        return data;
    }
    case 0x9E: {
        if (d.enclosure || m.refuseReadCapacity16 || (d.unsizedLuns >> lun & 1u) != 0) {
            return std::nullopt;
        }
        Packet data(32, 0);
        // Same value as in the short form, with eight bytes for the address, which moves the block
        // size to offset 8.
        putBig(data, 0, blocks - 1, 8);
        putBig(data, 8, d.blockSize, 4);
        return data;
    }
    case 0x1A:
        return d.enclosure ? std::nullopt : modeSense(lun, cdb);
    case 0x4D: {
        Packet data(12, 0);
        data[0] = 0x0D;
        // A temperature that follows from the persistent id, so a test can foretell it: drive 17
        // gives 30 + 7 = 37.
        data[9] = static_cast<std::uint8_t>(30 + d.persistentId % 10);
        return data;
    }
    case 0x85: {
        // ATA PASS-THROUGH of IDENTIFY DEVICE, for a SATA drive.
        if (interfaceOf(d) != 2 || cdb[14] != 0xEC) {
            return std::nullopt;
        }
        Packet identify(512, 0);
        put(identify, 0, 0x0040, 2);
        // Byte 20 begins the serial number field. It gets the last digit of the persistent id, so
        // drive 23 shows '3'.
        identify[20] = static_cast<std::uint8_t>('0' + d.persistentId % 10);
        return identify;
    }
    case 0x28: {
        if ((d.unreadableLuns >> lun & 1u) != 0) {
            asc = 0x11; // UNRECOVERED READ ERROR
            return std::nullopt;
        }
        // The transfer length counts blocks. Zero blocks make an empty packet, which scsiIo
        // answers as success without data.
        const std::uint32_t count = static_cast<std::uint32_t>(getBig(cdb, 7, 2));
        Packet data(std::size_t{count} * d.blockSize, 0);
        const bool boot = m.bootRecord && (d.bootLuns >> lun & 1u) != 0;
        // The boot signature belongs in the first sector, so it is written only for a read
        // starting at block 0 that brings at least 512 bytes. Other reads return zeros.
        if (boot && getBig(cdb, 2, 4) == 0 && data.size() >= 512) {
            data[510] = 0x55;
            data[511] = 0xAA;
        }
        return data;
    }
    default:
        return std::nullopt;
    }
}

void scsiIo(Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    const Device *d = byHandle(m, static_cast<std::uint16_t>(get(f, 10, 2)));
    // Always 16 bytes, with zeros for those the frame lacks, so that the code below can index it
    // without checking.
    Packet cdb(16, 0);
    for (std::size_t i = 0; i < cdb.size() && 32 + i < f.size(); ++i) {
        cdb[i] = f[32 + i];
    }
    const std::uint8_t lun = lunOf(f);
    {
        // The command is recorded before it is answered, so refused ones appear too; one for an
        // unknown handle is stored under persistent id 0xFFFF. The lock is held for the record and
        // released before the answer is built.
        const std::lock_guard lock{m.mutex};
        // Byte 2 is kept as the page for INQUIRY and MODE SENSE; other opcodes record 0.
        const std::uint8_t page = cdb[0] == 0x12 ? cdb[2] : cdb[0] == 0x1A ? cdb[2] : 0;
        if (keepingRecords()) {
            Model::Command received{d != nullptr ? d->persistentId : std::uint16_t{0xFFFF}, lun, cdb[0], page};
            std::copy(cdb.begin(), cdb.end(), received.cdb.begin());
            received.dataLength = static_cast<std::uint32_t>(get(f, 20, 4));
            m.scsi.push_back(received);
        }
    }
    std::uint8_t asc = 0x20;
    // A missing drive takes the same path as an unsupported command, and asc keeps its starting
    // value of 0x20.
    const std::optional<Packet> data = d != nullptr ? answerScsi(m, *d, lun, cdb, asc) : std::nullopt;
    if (!data) {
        refuse(m, request, response, asc);
        return;
    }
    addReply(request, response, successDescriptor());
    if (!data->empty()) {
        addData(request, response, *data);
    }
}

// --- NVMe

void nvme(const Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const Packet &f = request.frame;
    const Device *d = byHandle(m, static_cast<std::uint16_t>(get(f, 10, 2)));
    // A handle that belongs to a drive of another form is treated like an unknown one.
    if (d == nullptr || d->form != 1) {
        Packet frame(32, 0);
        frame[3] = 0x24;
        put(frame, 10, 0x43, 2); // no such device
        addReply(request, response, frameReply(frame));
        return;
    }
    Packet identify(4096, 0);
    const std::string model = "VORNSIM NVME " + std::to_string(d->persistentId);
    // The model number field of the identify data starts at byte 24 and is 40 bytes long; the name
    // needs at most 18 of them.
    std::copy(model.begin(), model.end(), identify.begin() + 24);
    addReply(request, response, successDescriptor());
    addData(request, response, identify);
}

// --- Direct commands

struct DcmdAnswer {
    // A non-zero status keeps the data from being sent. It travels in the management response,
    // while the MPI3 reply itself still reports success.
    std::uint16_t fwStatus = 0;
    std::uint32_t fwExt0 = 0;
    std::vector<Packet> data; // by data-in buffer, in order
};

// The data-in buffers of a direct command, each by the index of the command's buffer it stands for.
struct DcmdRequest {
    // Stays 0 without a management request, which matches no known opcode. The functions that
    // index mbox are thus reached only after parseDcmd has given it 32 bytes.
    std::uint32_t opcode = 0;
    Packet mbox;
    std::map<std::uint32_t, std::uint32_t> room; // buffer index -> length
};

DcmdRequest parseDcmd(const Mpi3Request &request)
{
    DcmdRequest r;
    bool afterReply = false;
    // Numbering starts at 1 with the first buffer after the reply slot, and data-out buffers take
    // a number too. Data-in of 64, data-out, data-in of 128 gives room {1: 64, 3: 128}.
    std::uint32_t index = 1;
    for (const Mpi3Buffer &b : request.buffers) {
        if (b.type == kMgmtRequestSlot && r.mbox.empty()) {
            r.opcode = static_cast<std::uint32_t>(get(b.data, 32, 4));
            // The mailbox is bytes 36 to 67. Both ends are clamped to the data's size so that a
            // short request gives a shorter range, which is then padded with zeros.
            r.mbox.assign(b.data.begin() + std::min<std::size_t>(b.data.size(), 36),
                          b.data.begin() + std::min<std::size_t>(b.data.size(), 68));
            r.mbox.resize(32, 0);
        } else if (b.type == kReplySlot) {
            afterReply = true;
        } else if (afterReply) {
            if (b.type == kDataInSlot) {
                r.room[index] = b.length;
            }
            ++index;
        }
    }
    return r;
}

Packet arrayHeader(std::size_t bytes, std::uint8_t first, std::uint16_t count, std::uint16_t size)
{
    Packet p(bytes, 0);
    // With less than 8 bytes of room there is no header at all, just zeros. Otherwise the count is
    // written twice, at offsets 2 and 4.
    if (bytes >= 8) {
        p[0] = first;
        put(p, 2, count, 2);
        put(p, 4, count, 2);
        put(p, 6, size, 2);
    }
    return p;
}

// Whether the firmware answers about this drive; if not, the status it fails with.
bool answers(const Device *d, bool contract, DcmdAnswer &a)
{
    // Null is ruled out here before the next test reads the drive. A contract request passes with
    // d possibly null, so a true result alone does not allow callers to dereference it.
    if (!contract && (d == nullptr || isVirtual(*d))) {
        a.fwStatus = kFwNoSuchDevice;
        return false;
    }
    if (!contract && d->declined) {
        a.fwStatus = kFwDeclined;
        a.fwExt0 = kFwDeclinedDetail;
        return false;
    }
    return true;
}

// Drive information: the records, or with persistent id 0xFFFF the contract of a reduced-information
// type. In RAID mode the firmware gives the unit count and marks it; in host-bus-adapter mode it
// provides no populated bitmaps and leaves the count to the library.
void pdInfo(const Model &m, const DcmdRequest &r, DcmdAnswer &a)
{
    const auto pid = static_cast<std::uint16_t>(get(r.mbox, 0, 2));
    const bool contract = pid == kContractPid || r.mbox[2] != 0;
    const Device *d = byPid(m, pid);
    if (!answers(d, contract, a)) {
        return;
    }
    // The map yields rising buffer indexes, so a.data ends up in the order of the request's
    // data-in buffers, which answerDcmd depends on.
    for (const auto &[index, room] : r.room) {
        Packet p(room, 0);
        const bool bitmap = index == 7 || index == 8;
        if (contract) {
            // The legacy contract says nothing is filled, unless the RAID firmware counts the units
            // itself; the newer contract is not provided.
            put(p, 0, bitmap ? kApiLeft : kApiFilled, 1);
            put(p, 4, room, 4);
            // The mark replaces the zero at offset 33, the same byte that holds the unit count in
            // the record itself.
            if (index == 4 && m.raidMode) {
                put(p, 33, m.unitCountMark, 1);
            }
        } else if (bitmap && !m.raidMode) {
            put(p, 0, kApiLeft, 1);
        } else {
            put(p, 0, kApiFilled, 1);
            put(p, 4, room, 4);
            if (index == 2) {
                put(p, 8, pid, 2);
                put(p, 20, d->enclosure ? 0xFFFF : 0, 2);
                put(p, 24, interfaceOf(*d), 1);
            } else if (index == 4) {
                put(p, 32, kReducedInfoType, 1);
                put(p, 33, m.raidMode ? d->luns : 0, 1);
            } else if (index == 7) {
                put(p, 24, 0xFF, 1);
            } else if (index == 8) {
                put(p, 32, 0xFFFF, 2);
            }
        }
        a.data.push_back(p);
    }
}

// The fields the RAID firmware fills in an allocation-unit element, and so its contract.
void firmwareElement(Packet &p, std::size_t at, const Device &d, std::uint8_t i, bool bitmap)
{
    // An element is 88 bytes. In the bitmap form, ones cover exactly the places that the plain
    // form fills: the 16 bytes from offset 8, and bytes 47, 75 and 81. A field added to one form
    // needs its counterpart in the other.
    put(p, at, kApiFilled, 1);
    put(p, at + 4, 88, 4);
    if (bitmap) {
        put(p, at + 8, 0xFFFFFFFFFFFFFFFFULL, 8);
        put(p, at + 16, 0xFFFFFFFFFFFFFFFFULL, 8);
        put(p, at + 47, 0xFF, 1);
        put(p, at + 75, 0xFF, 1);
        put(p, at + 81, 0xFF, 1);
        return;
    }
    put(p, at + 8, d.firmwareReferencePid.value_or(d.persistentId), 2);
    // Units of a form 1 drive are numbered from 1, as NVMe namespaces are, so index 0 gives 1.
    // Other forms have 0 here.
    put(p, at + 12, d.form == 1 ? i + 1u : 0u, 4);
    put(p, at + 17, i, 1);
    put(p, at + 47, kReducedInfoType, 1);
    put(p, at + 75, interfaceOf(d), 1);
    put(p, at + 81, i, 1);
}

void pdAuInfo(const Model &m, const DcmdRequest &r, DcmdAnswer &a)
{
    const auto pid = static_cast<std::uint16_t>(get(r.mbox, 0, 2));
    const bool contract = pid == kContractPid || r.mbox[2] != 0;
    const Device *d = byPid(m, pid);
    if (!answers(d, contract, a)) {
        return;
    }
    // The firmware may know fewer units than the drive has: 4 LUNs with firmwareLuns of 2 gives 2.
    // The null test covers contract requests.
    const auto known = static_cast<std::uint8_t>(d == nullptr ? 0 : std::min(d->luns, d->firmwareLuns));
    for (const auto &[index, room] : r.room) {
        // The starting point for each buffer: a header that says nothing was filled. The branches
        // below replace it where the firmware has something to give, so HBA mode leaves it in
        // place for a drive.
        Packet p = arrayHeader(room, kArrayLeft, 0, 0);
        if (contract && index == 3) {
            // The legacy contract of the reduced-information type: one element.
            p = arrayHeader(room, kArrayFilled, 1, 88);
            if (room >= 8 + 88) {
                // The drive may be null here; an empty Device will do, since the bitmap form reads
                // nothing from it.
                firmwareElement(p, 8, Device{}, 0, true);
            }
        } else if (!contract && m.raidMode && m.firmwareInquiry && index == 5) {
            p = arrayHeader(room, kArrayFilled, known, 0);
        } else if (!contract && m.raidMode && (index == 2 || index == 3 || index == 8)) {
            const std::uint16_t size = index == 2 ? 16 : 88;
            // Whole elements only: with 200 bytes of room and a size of 88, (200 - 8) / 88 = 2, so
            // a third known unit is left out. Testing for less than 8 first keeps the unsigned
            // subtraction from wrapping.
            const auto fits = static_cast<std::uint8_t>(std::min<std::size_t>(known, room < 8 ? 0 : (room - 8) / size));
            p = arrayHeader(room, kArrayFilled, fits, size);
            for (std::uint8_t i = 0; i < fits; ++i) {
                const std::size_t at = 8 + std::size_t{size} * i;
                if (index == 2) {
                    put(p, at, d->firmwareReferencePid.value_or(d->persistentId), 2);
                    put(p, at + 4, d->form == 1 ? i + 1u : 0u, 4);
                    put(p, at + 9, i, 1);
                } else {
                    firmwareElement(p, at, *d, i, index == 8);
                }
            }
        }
        a.data.push_back(p);
    }
}

void ldInfo(const Model &m, const DcmdRequest &r, DcmdAnswer &a, bool progress)
{
    const Device *d = byPid(m, static_cast<std::uint16_t>(get(r.mbox, 0, 2)));
    // The reverse of the test in answers: here a physical drive is the one reported as missing.
    if (d == nullptr || !isVirtual(*d)) {
        a.fwStatus = kFwNoSuchDevice;
        return;
    }
    for (const auto &[index, room] : r.room) {
        Packet p(room, 0);
        put(p, 0, kApiFilled, 1);
        put(p, 4, room, 4);
        if (progress) {
            put(p, 20, d->initialising ? 3 : 0, 1);
        } else {
            put(p, 14, d->blockSize, 2);
            put(p, 16, Model::blocksOf(d->persistentId, 0), 8);
        }
        a.data.push_back(p);
    }
}

void deviceList(const Model &m, const DcmdRequest &r, DcmdAnswer &a)
{
    std::uint32_t bits = 0;
    for (const Device &d : m.devices) {
        if (isDrive(d)) {
            // The count covers ids from 0 to the highest one in use, so a drive with id 9 makes it
            // 10, gaps included.
            bits = std::max<std::uint32_t>(bits, d.persistentId + 1u);
        }
    }
    for (const auto &[index, room] : r.room) {
        Packet p(room, 0);
        put(p, 0, bits, 2);
        for (const Device &d : m.devices) {
            // Id 9 sets bit 1 of byte 5. Ids whose byte lies beyond the room are skipped. With
            // emptyDeviceList the count above stays, but no bit is set.
            if (isDrive(d) && !m.emptyDeviceList && 4u + d.persistentId / 8 < p.size()) {
                p[4 + d.persistentId / 8] |= static_cast<std::uint8_t>(1u << (d.persistentId % 8));
            }
        }
        a.data.push_back(p);
    }
}

bool answerDcmd(Model &m, const Mpi3Request &request, Mpi3Response &response)
{
    const DcmdRequest r = parseDcmd(request);
    DcmdAnswer a;
    switch (r.opcode) {
    case kPdInfo:
        pdInfo(m, r, a);
        break;
    case kPdAuInfo:
        pdAuInfo(m, r, a);
        break;
    case kLdInfo:
        ldInfo(m, r, a, false);
        break;
    case kLdProgress:
        ldInfo(m, r, a, true);
        break;
    case kDeviceList:
        deviceList(m, r, a);
        break;
    default:
        // Returning before anything is added to the response lets the earlier handler answer from
        // a clean start.
        return false;
    }
    // Checked after the switch, so a scripted failure overrides the real result and discards its
    // data. Opcodes this function does not handle never get here.
    if (const auto failed = m.failedOpcodes.find(r.opcode); failed != m.failedOpcodes.end()) {
        a = DcmdAnswer{failed->second, 0, {}};
    }
    {
        const std::lock_guard lock{m.mutex};
        if (keepingRecords()) {
            m.dcmds.emplace_back(r.opcode, static_cast<std::uint16_t>(get(r.mbox, 0, 2)));
        }
    }
    addReply(request, response, successDescriptor());
    const Mpi3Buffer *room = request.find(kMgmtResponseSlot);
    // Sized by the buffer the request offers. put drops what does not fit, so a short buffer gets
    // as much of the status and lengths as it can hold.
    Packet mgmt(room != nullptr ? room->length : 28, 0);
    put(mgmt, 8, a.fwStatus, 2);
    put(mgmt, 12, a.fwExt0, 4);
    std::uint32_t j = 0;
    bool afterReply = false;
    std::size_t in = 0;
    // This walk must number the buffers as parseDcmd does. Every buffer after the reply slot gets
    // a length entry, even one of zero, so data-in of 64 and data-out of 32 give 64 at offset 28,
    // 32 at offset 32, and a count of 2 in byte 27.
    for (const Mpi3Buffer &b : request.buffers) {
        if (b.type == kReplySlot) {
            afterReply = true;
            continue;
        }
        if (!afterReply) {
            continue;
        }
        std::uint32_t length = 0;
        if (b.type == kDataInSlot && a.fwStatus == 0) {
            length = in < a.data.size() ? static_cast<std::uint32_t>(a.data[in].size()) : 0;
            ++in;
        } else if (b.type == kDataOutSlot) {
            length = static_cast<std::uint32_t>(b.data.size());
        }
        put(mgmt, 28 + 4 * j, length, 4);
        ++j;
    }
    put(mgmt, 27, j, 1);
    response.add(kMgmtResponseSlot, mgmt);
    if (a.fwStatus == 0) {
        for (Packet &data : a.data) {
            response.add(kDataInSlot, std::move(data));
        }
    }
    return true;
}

} // namespace

// The handlers share ownership of the model, so it lives at least as long as they do.
void installDrives(Controller &controller, std::shared_ptr<Model> model)
{
    controller.handle(0x08, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        ioUnitControl(*model, request, response);
    });
    controller.handle(0x20, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        scsiIo(*model, request, response);
    });
    controller.handle(0x24, [model](Controller &, const Mpi3Request &request, Mpi3Response &response) {
        nvme(*model, request, response);
    });
    // Fetched before the new handler takes its place, or the fallback would be lost. It may be
    // empty, in which case an unknown opcode is left unanswered here.
    Mpi3Handler before = controller.handler(0x0A);
    controller.handle(0x0A, [model, before](Controller &c, const Mpi3Request &request, Mpi3Response &response) {
        if (!answerDcmd(*model, request, response) && before) {
            before(c, request, response);
        }
    });
}

} // namespace sim::topology
