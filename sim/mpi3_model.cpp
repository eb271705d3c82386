// The stand-in's MPI3 functions: what a small controller with one SAS disk and one NVMe drive
// answers, unless a test has scripted otherwise.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "sim/controller.h"
#include "sim/mpi3.h"

namespace sim::mpi3
{

namespace
{

using sim::Controller;
using sim::Mpi3Buffer;
using sim::Mpi3Plugin;
using sim::Mpi3Request;
using sim::Mpi3Response;

// Buffer types of the image's slots.
constexpr std::uint8_t kMgmtRequest = 1;
constexpr std::uint8_t kMgmtResponse = 2;
constexpr std::uint8_t kDataIn = 3;
constexpr std::uint8_t kDataOut = 4;
constexpr std::uint8_t kReply = 5;
constexpr std::uint8_t kSense = 6;
constexpr std::uint8_t kFrame = 0x20;

// Kind of a descriptor reply. A success descriptor carries no status or log info: replyBytes
// writes those two fields for the other kinds alone.
constexpr std::uint16_t kKindSuccess = 1;
constexpr std::uint16_t kKindStatus = 3;

// Reads little-endian and takes bytes past the end as zero, so a field beyond a short frame comes
// out as 0.
std::uint32_t get32(Bytes b, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

std::uint16_t get16(Bytes b, std::size_t at)
{
    return static_cast<std::uint16_t>(get32(b, at) & 0xFFFF);
}

std::uint8_t get8(Bytes b, std::size_t at)
{
    return at < b.size() ? b[at] : 0;
}

// Writes the low bytes in little-endian order and grows the packet with zeroes when it is too
// short. Where the size must stay fixed, the caller checks first, as management() does.
void put(Packet &p, std::size_t at, std::uint32_t value, int width)
{
    if (p.size() < at + width) {
        p.resize(at + width, 0);
    }
    for (int i = 0; i < width; ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// SCSI command blocks hold numbers most significant byte first, unlike the frame around them:
// bytes 00 24 with width 2 give 36.
std::uint32_t bigEndian(Bytes b, std::size_t at, int width)
{
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | get8(b, at + i);
    }
    return v;
}

// What the model answers, before a script changes it.
struct Answer {
    // 1 sends a 16-byte descriptor built from kind, iocStatus and logInfo; another value sends
    // `frame`, so what a function or a script puts there shows only then.
    std::uint8_t replyType = 1;
    std::uint16_t kind = kKindSuccess;
    std::uint16_t iocStatus = 0;
    std::uint32_t logInfo = 0;
    Packet frame = Packet(16, 0); // the reply frame, its header filled at encoding
    std::uint8_t scsiStatus = 0;
    std::uint8_t scsiState = 0;
    std::uint32_t transferCount = 0;
    // When unset, the reply frame gives the real size of `sense`; a script can set a count that
    // differs from it.
    std::optional<std::uint32_t> senseCount;
    Packet sense;
    Packet mgmtResponse;
    std::vector<Packet> dataIn; // one per data-in slot, in order
};

// One state for every controller served here. serve() holds the mutex for the whole request, so
// the functions it calls use model() without locking; the mutex is not recursive, so they must not
// lock again.
struct Model {
    std::mutex mutex;
    std::map<std::uint8_t, std::deque<Script>> scripts;
    std::vector<Request> received;
    std::vector<Packet> disk;
    std::uint16_t changeCount = 7;
    std::uint8_t bootCopy = 0; // as the last IOC facts answer named it
};

Model &model()
{
    static Model m;
    return m;
}

// The pattern shifts by 3 from block to block, which tells neighbours apart: byte 5 of block 2 is
// 2 * 3 + 5 = 11.
Packet freshDisk(std::uint32_t lba)
{
    Packet block(kBlockSize, 0);
    for (std::uint32_t i = 0; i < kBlockSize; ++i) {
        block[i] = static_cast<std::uint8_t>(lba * 3 + i);
    }
    return block;
}

// An empty vector means not built yet. reset() relies on this: it clears the disk, and the next
// use restores the initial pattern. The caller must hold the mutex.
void ensureDisk(Model &m)
{
    if (m.disk.empty()) {
        for (std::uint32_t lba = 0; lba < kBlocks; ++lba) {
            m.disk.push_back(freshDisk(lba));
        }
    }
}

// The request as the model records it: the frame's slot first, then the data that came with it.
Request recordOf(const Controller &controller, const Mpi3Request &in)
{
    Request request;
    request.pciID = controller.endpoint().pciID;
    request.frame = in.frame;
    request.slots.push_back({kFrame, static_cast<std::uint32_t>(in.frame.size())});
    bool firstMgmt = true;
    for (const Mpi3Buffer &buffer : in.buffers) {
        request.slots.push_back({buffer.type, buffer.length});
        if (buffer.type == kMgmtRequest && firstMgmt) {
            request.data.push_back(buffer.data);
            firstMgmt = false;
        }
    }
    // A second pass keeps the first management request at index 0 even if a data-out buffer
    // precedes it in the request. management() counts on that when it starts its data-out index at
    // 1.
    for (const Mpi3Buffer &buffer : in.buffers) {
        if (buffer.type == kDataOut) {
            request.data.push_back(buffer.data);
        }
    }
    return request;
}

// Answers into the first data-in slot. The bytes are cut to its room but never padded; without
// such a slot they are dropped and dataIn stays as it was.
void setDataIn(Answer &a, const Request &r, Packet bytes)
{
    const auto room = r.room(kDataIn);
    if (!room.empty()) {
        bytes.resize(std::min<std::size_t>(bytes.size(), room[0]));
        a.dataIn.assign(1, std::move(bytes));
    }
}

// --- Functions

void iocFacts(Answer &a, const Request &r)
{
    // Bytes not set below stay zero, among them byte 32, whose low bit serve() keeps as bootCopy;
    // it takes a scripted page to set that bit.
    Packet facts(112, 0);
    put(facts, 0, 112 / 4, 2);
    put(facts, 8, 8, 2); // firmware 8.1.0.0
    put(facts, 10, 1, 2);
    put(facts, 20, 0, 1);     // IOC number
    put(facts, 24, 128, 2);   // max outstanding
    put(facts, 28, 32, 2);    // request frame words
    put(facts, 30, 32, 2);    // reply frame size
    put(facts, 48, 1, 2);     // min device handle
    put(facts, 50, 0x100, 2); // max device handle
    setDataIn(a, r, facts);
}

void ioUnitControl(Answer &a, const Request &r)
{
    const Bytes f = r.frame;
    a.replyType = 2;
    a.frame.assign(64, 0);
    const std::uint8_t operation = get8(f, 11);
    // Looks up the persistent id at offset 50 and returns its handle at offset 48. An unknown id
    // gives 0xFFFF while the status stays 0, so the caller has to check the handle.
    if (operation == 2 && get8(f, 56) == 4) {
        const std::uint16_t pid = get16(f, 50);
        const std::uint16_t handle = pid == kDrivePersistentId  ? kDriveHandle
                                     : pid == kNvmePersistentId ? kNvmeHandle
                                                                : 0xFFFF;
        put(a.frame, 48, handle, 2);
    } else if (operation == 6) {
        put(a.frame, 48, model().changeCount, 2);
    }
}

Packet pageOf(std::uint8_t type, std::uint8_t number, std::uint32_t bytes, std::uint32_t address)
{
    Packet page(bytes, 0);
    put(page, 0, 0, 1);               // version
    put(page, 2, number, 1);          // number
    put(page, 4, (bytes + 3) / 4, 2); // length in words
    put(page, 6, type, 1);
    if (type == 0x00 && number == 4 && bytes >= 16) {
        put(page, 12, 1, 1); // one sensor
        put(page, 16, 40, 2);
    }
    // The page echoes the low 16 bits of the address as its handle, so a device page succeeds for
    // whatever handle is asked.
    if (type == 0x12 && bytes >= 10) {
        put(page, 8, address & 0xFFFF, 2);
    }
    return page;
}

void configuration(Answer &a, const Request &r)
{
    const Bytes f = r.frame;
    const std::uint8_t type = get8(f, 14);
    const std::uint8_t number = get8(f, 13);
    const std::uint32_t words = get16(f, 20);
    if (get8(f, 15) == 2 || get8(f, 15) == 0) {
        setDataIn(a, r, pageOf(type, number, words * 4, get32(f, 16)));
    }
    // With this kind, replyBytes writes the status and log info even when both are zero.
    a.kind = kKindStatus;
}

// Builds a response with one 32-bit length, from offset 28 on, for each slot after the reply slot.
// If a data-in slot of 4096 bytes and a data-out buffer of 512 follow it, offset 28 holds 4096,
// offset 32 holds 512 and the count in byte 27 is 2.
void management(Answer &a, const Request &r)
{
    const auto responseRoom = r.room(kMgmtResponse);
    const std::uint32_t size = responseRoom.empty() ? 28 : responseRoom[0];
    a.mgmtResponse.assign(size, 0);
    std::uint32_t j = 0;
    std::size_t out = 1;
    bool seenThree = false;
    for (const Slot &slot : r.slots) {
        if (slot.type == kReply) {
            seenThree = true;
            continue;
        }
        if (!seenThree) {
            continue;
        }
        std::uint32_t length = 0;
        if (slot.type == kDataIn) {
            Packet data(slot.length, 0);
            if (slot.length >= 8) {
                // An API header, complete, over zeroes: a controller with nothing to report.
                data[0] = 1 | (7 << 3);
                put(data, 4, slot.length, 4);
            }
            length = slot.length;
            a.dataIn.push_back(std::move(data));
        } else if (slot.type == kDataOut) {
            length = out < r.data.size() ? static_cast<std::uint32_t>(r.data[out].size()) : 0;
            ++out;
        }
        // A length that does not fit the caller's response is left out, because put() would grow
        // it, but `j` still counts it. A 32-byte response has room for one.
        if (28 + 4 * j + 4 <= size) {
            put(a.mgmtResponse, 28 + 4 * j, length, 4);
        }
        ++j;
    }
    put(a.mgmtResponse, 27, j, 1);
}

// Fills fixed-format sense data, where byte 7 counts the bytes after it: 10 of the 18. Reply type
// 2 is needed because a descriptor has no field for the SCSI status.
void checkCondition(Answer &a, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    a.replyType = 2;
    a.scsiStatus = 2;
    a.sense.assign(18, 0);
    a.sense[0] = 0x70;
    a.sense[2] = key;
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
}

Packet inquiry()
{
    Packet data(36, 0);
    data[2] = 6;
    data[3] = 2;
    data[4] = 31;
    // Space-padded fields of 8, 16 and 4 characters fill bytes 8 to 35. The copy has no bound of
    // its own, so the text must not exceed 28 characters.
    const std::string text = "VORNSIM SMALL DISK      0001";
    std::memcpy(data.data() + 8, text.data(), text.size());
    return data;
}

void scsiIo(Answer &a, const Request &r)
{
    Model &m = model();
    ensureDisk(m);
    const Bytes f = r.frame;
    a.frame.assign(56, 0);
    if (get16(f, 10) != kDriveHandle) {
        a.replyType = 2;
        a.iocStatus = 0x43;
        return;
    }
    const Bytes cdb = f.size() > 32 ? f.subspan(32) : Bytes{};
    const std::uint32_t dataLength = get32(f, 20);
    Packet data;
    switch (get8(cdb, 0)) {
    case 0x00:
        break;
    case 0x12:
        data = inquiry();
        data.resize(std::min<std::size_t>(data.size(), bigEndian(cdb, 3, 2)));
        break;
    case 0x25:
        // READ CAPACITY(10) returns the last block address, not the number of blocks, and then the
        // block size, both big-endian. One byte of each is filled in, so kBlocks can be at most
        // 256 and kBlockSize must be a multiple of 256.
        data = {0, 0, 0, kBlocks - 1, 0, 0, kBlockSize >> 8, 0};
        break;
    case 0x28:
    case 0x2A: {
        const std::uint32_t lba = bigEndian(cdb, 2, 4);
        const std::uint32_t blocks = bigEndian(cdb, 7, 2);
        // Testing lba first keeps kBlocks - lba from wrapping, and subtracting avoids the overflow
        // that lba + blocks could have near 0xFFFFFFFF. A range that ends exactly at the last
        // block passes.
        if (lba >= kBlocks || blocks > kBlocks - lba) {
            checkCondition(a, 0x5, 0x21, 0);
            return;
        }
        if (get8(cdb, 0) == 0x2A) {
            const Packet written = r.data.empty() ? Packet{} : r.data.back();
            for (std::uint32_t i = 0; i < blocks; ++i) {
                // If less data came than the blocks hold, the rest keeps its old content and
                // transferCount gives the smaller number.
                for (std::uint32_t k = 0; k < kBlockSize && i * kBlockSize + k < written.size(); ++k) {
                    m.disk[lba + i][k] = written[i * kBlockSize + k];
                }
            }
            a.transferCount = static_cast<std::uint32_t>(std::min<std::size_t>(written.size(), blocks * kBlockSize));
            return;
        }
        for (std::uint32_t i = 0; i < blocks; ++i) {
            data.insert(data.end(), m.disk[lba + i].begin(), m.disk[lba + i].end());
        }
        break;
    }
    default:
        checkCondition(a, 0x5, 0x20, 0);
        return;
    }
    setDataIn(a, r, data);
    // Counted after setDataIn has cut the data to the slot. An INQUIRY with 96 bytes of room,
    // allocation and data length delivers 36, and so takes the short-transfer branch.
    a.transferCount = a.dataIn.empty() ? 0 : static_cast<std::uint32_t>(a.dataIn[0].size());
    if (a.transferCount < dataLength) {
        // A short transfer is reported in a reply frame with its count.
        a.replyType = 2;
        a.iocStatus = 0x45;
    }
}

void smp(Answer &a, const Request &r)
{
    a.replyType = 2;
    a.frame.assign(20, 0);
    Packet response(28, 0);
    response[0] = 0x41;
    response[1] = r.data.empty() ? 0 : get8(r.data[0], 1);
    setDataIn(a, r, response);
}

void nvme(Answer &a, const Request &r)
{
    const Bytes f = r.frame;
    a.frame.assign(32, 0);
    if (get16(f, 10) != kNvmeHandle) {
        a.replyType = 2;
        a.iocStatus = 0x43;
        return;
    }
    if (get8(f, 32) == 0x06) {
        Packet identify(4096, 0);
        const std::string model = "VORNSIM NVME";
        std::memcpy(identify.data() + 24, model.data(), model.size());
        setDataIn(a, r, identify);
    }
}

void answerFor(Answer &a, const Request &r)
{
    switch (r.function()) {
    case 0x01:
        return iocFacts(a, r);
    case 0x08:
        return ioUnitControl(a, r);
    case 0x0A:
        return management(a, r);
    case 0x10:
        return configuration(a, r);
    case 0x20:
        return scsiIo(a, r);
    case 0x22:
        return smp(a, r);
    case 0x24:
        return nvme(a, r);
    // Functions registered below without a case of their own, such as 0x09 and 0x21, get a zeroed
    // reply frame with status 0.
    default:
        a.replyType = 2;
        a.frame.assign(24, 0);
        return;
    }
}

void apply(Answer &a, const Script &s, std::vector<Slot> &lengths)
{
    a.replyType = s.replyType.value_or(a.replyType);
    // A scripted status selects the status kind, since a success descriptor would drop it; a
    // scripted 0 does so too. An explicit descriptorKind wins.
    a.kind = s.descriptorKind.value_or(s.iocStatus ? kKindStatus : a.kind);
    a.iocStatus = s.iocStatus.value_or(a.iocStatus);
    a.logInfo = s.logInfo.value_or(a.logInfo);
    a.scsiStatus = s.scsiStatus.value_or(a.scsiStatus);
    a.scsiState = s.scsiState.value_or(a.scsiState);
    if (s.sense) {
        a.sense = *s.sense;
    }
    a.transferCount = s.transferCount.value_or(a.transferCount);
    if (s.senseCount) {
        a.senseCount = s.senseCount;
    }
    if (s.smpResponseLength) {
        put(a.frame, 16, *s.smpResponseLength, 2);
    }
    if (s.nvmeErrorResponse) {
        // The bytes go to offsets 16 to 31, so the frame must have 32 first. nvme() leaves reply
        // type 1 on success, which does not send the frame, so such a script has to set replyType
        // too.
        a.frame.resize(std::max<std::size_t>(a.frame.size(), 32), 0);
        std::copy_n(s.nvmeErrorResponse->begin(), std::min<std::size_t>(16, s.nvmeErrorResponse->size()),
                    a.frame.begin() + 16);
    }
    if (!a.mgmtResponse.empty()) {
        if (s.fwStatus) {
            put(a.mgmtResponse, 8, *s.fwStatus, 2);
        }
        if (s.fwExtStatus0) {
            put(a.mgmtResponse, 12, *s.fwExtStatus0, 4);
        }
        if (s.fwBufferCount) {
            put(a.mgmtResponse, 27, *s.fwBufferCount, 1);
        }
        if (s.transferLengths) {
            for (std::size_t j = 0; j < s.transferLengths->size(); ++j) {
                put(a.mgmtResponse, 28 + 4 * j, (*s.transferLengths)[j], 4);
            }
        }
    }
    if (s.ioUnitValue) {
        put(a.frame, 48, *s.ioUnitValue, 2);
    }
    // The scripted page is taken whole, without the cut that setDataIn makes, and is added even
    // when the model had no data.
    if (s.page && !a.dataIn.empty()) {
        a.dataIn[0] = *s.page;
    } else if (s.page) {
        a.dataIn.push_back(*s.page);
    }
    lengths = s.slotLengths;
}

Packet replyBytes(const Answer &a, std::uint8_t function)
{
    Packet reply{a.replyType, 0, 0, 0};
    if (a.replyType == 1) {
        Packet d(16, 0);
        if (a.kind != kKindSuccess) {
            put(d, 0, a.iocStatus, 2);
            put(d, 4, a.logInfo, 4);
        }
        put(d, 14, static_cast<std::uint32_t>(a.kind) << 12, 2);
        reply.insert(reply.end(), d.begin(), d.end());
        return reply;
    }
    Packet f = a.frame;
    // The header fields written below end at byte 16, and f[3] does not grow the vector as put()
    // would.
    f.resize(std::max<std::size_t>(f.size(), 16), 0);
    f[3] = function;
    put(f, 10, a.iocStatus, 2);
    put(f, 12, a.logInfo, 4);
    if (function == 0x20) {
        put(f, 16, a.scsiStatus, 1);
        put(f, 17, a.scsiState, 1);
        put(f, 20, a.transferCount, 4);
        put(f, 24, a.senseCount.value_or(static_cast<std::uint32_t>(a.sense.size())), 4);
    }
    // A non-zero length that a script put at offset 16 is kept; 0 counts as not set and becomes
    // the real response size.
    if (function == 0x22 && get16(f, 16) == 0 && !a.dataIn.empty()) {
        put(f, 16, static_cast<std::uint32_t>(a.dataIn[0].size()), 2);
    }
    reply.insert(reply.end(), f.begin(), f.end());
    return reply;
}

void encode(const Request &r, const Answer &a, const std::vector<Slot> &lengths, Mpi3Response &out)
{
    const auto add = [&](std::uint8_t type, Packet data) {
        // The first scripted length of this type stands in for the slot's length, while the data
        // itself goes out unchanged.
        for (const Slot &l : lengths) {
            if (l.type == type) {
                out.slots.push_back({type, l.length, std::move(data)});
                return;
            }
        }
        out.add(type, std::move(data));
    };
    for (const Slot &slot : r.slots) {
        if (slot.type == kReply) {
            Packet reply = replyBytes(a, r.function());
            if (reply.size() > slot.length) {
                reply.resize(slot.length);
            }
            add(kReply, reply);
        }
    }
    if (!a.mgmtResponse.empty()) {
        add(kMgmtResponse, a.mgmtResponse);
    }
    for (const Packet &data : a.dataIn) {
        add(kDataIn, data);
    }
    if (!a.sense.empty()) {
        add(kSense, a.sense);
    }
}

// The order matters: the default answer is built, a script is laid over it, and bootCopy is taken
// from the result, so that a scripted facts page counts.
void serve(Controller &controller, const Mpi3Request &in, Mpi3Response &out)
{
    Model &m = model();
    const std::lock_guard lock{m.mutex};
    Request request = recordOf(controller, in);
    if (keepingRecords()) {
        m.received.push_back(request);
    }
    Answer answer;
    answerFor(answer, request);
    std::vector<Slot> lengths;
    // A script for this very function comes before one queued under 0, which fits any function.
    // One request uses up at most one script.
    for (const std::uint8_t key : {request.function(), std::uint8_t{0}}) {
        auto found = m.scripts.find(key);
        if (found != m.scripts.end() && !found->second.empty()) {
            apply(answer, found->second.front(), lengths);
            found->second.pop_front();
            break;
        }
    }
    constexpr std::size_t kExceptionsOffset = 32;
    if (request.function() == 0x01 && !answer.dataIn.empty() && answer.dataIn[0].size() > kExceptionsOffset) {
        m.bootCopy = answer.dataIn[0][kExceptionsOffset] & 1;
    }
    encode(request, answer, lengths, out);
}

// The functions the model serves.
const Mpi3Plugin kIocFacts{0x01, serve};
const Mpi3Plugin kIoUnitControl{0x08, serve};
const Mpi3Plugin kEventLog{0x09, serve};
const Mpi3Plugin kManagement{0x0A, serve};
const Mpi3Plugin kConfiguration{0x10, serve};
const Mpi3Plugin kScsiIo{0x20, serve};
const Mpi3Plugin kTaskManagement{0x21, serve};
const Mpi3Plugin kSmp{0x22, serve};
const Mpi3Plugin kNvme{0x24, serve};
const Mpi3Plugin kVendor80{0x80, serve};
const Mpi3Plugin kVendor82{0x82, serve};
const Mpi3Plugin kVendor83{0x83, serve};

} // namespace

// Keeps slot order, so element 0 is the first slot of that type; an empty result means there is
// none.
std::vector<std::uint32_t> Request::room(std::uint8_t type) const
{
    std::vector<std::uint32_t> rooms;
    for (const Slot &slot : slots) {
        if (slot.type == type) {
            rooms.push_back(slot.length);
        }
    }
    return rooms;
}

void script(std::uint8_t function, const Script &s)
{
    const std::lock_guard lock{model().mutex};
    model().scripts[function].push_back(s);
}

std::vector<Request> requests()
{
    const std::lock_guard lock{model().mutex};
    return model().received;
}

// The lock is taken inside requests(), so this must not hold it. Records are moved out of the copy
// that call returned, and the model keeps its own.
std::vector<Request> requests(std::uint8_t function)
{
    std::vector<Request> chosen;
    for (Request &r : requests()) {
        if (r.function() == function) {
            chosen.push_back(std::move(r));
        }
    }
    return chosen;
}

// The disk is built first, so a block can be read before the first SCSI command. Past the end the
// packet is empty.
Packet diskBlock(std::uint32_t lba)
{
    const std::lock_guard lock{model().mutex};
    ensureDisk(model());
    return lba < kBlocks ? model().disk[lba] : Packet{};
}

void reset()
{
    const std::lock_guard lock{model().mutex};
    model().scripts.clear();
    model().received.clear();
    model().disk.clear();
    model().bootCopy = 0;
}

std::uint8_t bootCopy()
{
    const std::lock_guard lock{model().mutex};
    return model().bootCopy;
}

} // namespace sim::mpi3
