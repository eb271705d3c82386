// The stand-in's analyzer: direct commands through the management function, with analyzer requests.
#include <algorithm>
#include <cstring>
#include <optional>

#include "sim/analyzer.h"

namespace
{

using sim::Bytes;
using sim::Controller;
using sim::Mpi3Buffer;
using sim::Mpi3Request;
using sim::Mpi3Response;
using sim::Packet;
using sim::analyzer::Analyzer;

constexpr std::uint8_t kMgmtRequest = 1;
constexpr std::uint8_t kMgmtResponse = 2;
constexpr std::uint8_t kDataIn = 3;
constexpr std::uint8_t kDataOut = 4;
constexpr std::uint8_t kReply = 5;

constexpr std::uint32_t kCtrlInfoGet = 0x01010000;
constexpr std::uint32_t kPdiPassthru = 0x00120100;
// The firmware status of a direct command whose blocks are not laid out as the firmware reads them.
constexpr std::uint16_t kFwStatusMalformed = 0x0004;

std::uint32_t get32(Bytes b, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

void put(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    if (p.size() < at + width) {
        p.resize(at + width, 0);
    }
    for (int i = 0; i < width; ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

int coreOf(std::uint32_t address)
{
    return address >= sim::analyzer::kCoreBase[1] && address < sim::analyzer::kCoreBase[1] + 0x1000 ? 1 : 0;
}

// Page 0 holds two cores, whatever count it announces.
Packet page0(const Analyzer &a)
{
    Packet page(128 + 24 * 2, 0);
    put(page, 0, 0, 1);
    put(page, 2, page.size(), 2);
    put(page, 4, a.page0Cores, 2);
    put(page, 6, 0, 2); // no flags at +6
    put(page, 8, 1, 2); // flags at +8
    put(page, 16, 0x1616, 4);
    put(page, 20, 0x2020, 4);
    page[34] = 0x80;
    const auto text = [&page](std::size_t at, const char *s) { std::memcpy(page.data() + at, s, std::strlen(s)); };
    text(80, "VORN ANALYZER   ");
    text(96, "PCIE TRACE  UNIT");
    text(112, "SN0042 EXTRA    ");
    for (int i = 0; i < 2; ++i) {
        page[128 + 24 * i] = static_cast<std::uint8_t>(0x30 + i);
        put(page, 128 + 24 * i + 4, 0xF0u << i, 4);
        text(128 + 24 * i + 8, i == 0 ? "CORE-A-LONG-NAME" : "CORE-B");
    }
    return page;
}

Packet page2()
{
    Packet page(8 + 32 * 2, 0);
    put(page, 0, 2, 1);
    put(page, 2, page.size(), 2);
    put(page, 4, 2, 2);
    for (int i = 0; i < 2; ++i) {
        for (int b = 0; b < 32; ++b) {
            page[8 + 32 * i + b] = static_cast<std::uint8_t>(0x40 + 0x10 * i + b);
        }
    }
    return page;
}

// One analyzer request and its answer body; false for a request the analyzer does not know.
bool analyze(Analyzer &a, Bytes request, std::uint32_t &status, Packet &body)
{
    const std::uint8_t opcode = request.empty() ? 0xFF : request[0];
    const Bytes b = request.size() > 16 ? request.subspan(16) : Bytes{};
    if (sim::keepingRecords()) {
        a.requests.push_back(opcode);
    }
    a.lastRequest[opcode] = Packet(request.begin(), request.end());
    const std::uint32_t first = get32(request, 12);
    const std::uint32_t second = get32(request, 8);
    switch (opcode) {
    case 0: // ping
        return true;
    case 1: { // receive page
        const std::uint8_t number = b.size() > 4 ? b[4] : 0xFF;
        Packet page = number == 0 ? page0(a) : number == 2 ? page2() : a.page3;
        page.resize(std::min<std::size_t>(page.size(), get32(b, 8)));
        body = page;
        return true;
    }
    case 2: { // send page: page 3 starts or stops cores
        const Bytes page = b.size() > 16 ? b.subspan(16) : Bytes{};
        a.page3.assign(page.begin(), page.end());
        const std::uint32_t bitmap = get32(page, 8);
        if (get32(page, 28) == 1) {
            for (int core = 0; core < 2; ++core) {
                if ((bitmap >> core) & 1U) {
                    ++a.run[core];
                }
            }
        }
        return true;
    }
    case 3: // reserve check
        status = !a.reserved || (a.reservedFirst == first && a.reservedSecond == second) ? 0 : 3;
        return true;
    case 4: // reserve
        if (a.reserved && (a.reservedFirst != first || a.reservedSecond != second)) {
            status = 3;
            return true;
        }
        a.reserved = true;
        a.reservedFirst = first;
        a.reservedSecond = second;
        return true;
    case 5: // release, forced with flag 1
        if (a.reserved && request[1] != 1 && (a.reservedFirst != first || a.reservedSecond != second)) {
            status = 3;
            return true;
        }
        a.reserved = false;
        return true;
    case 9: { // register read
        const std::uint32_t address = get32(b, 8);
        put(body, 0, a.registers[address], 4);
        return true;
    }
    case 10: { // register write
        const std::uint32_t address = get32(b, 8);
        const std::uint32_t value = get32(b, 32);
        a.registers[address] = value;
        if (sim::keepingRecords()) {
            a.writes.emplace_back(address, value);
        }
        return true;
    }
    case 11: { // read trace buffer
        const std::uint32_t index = get32(b, 4);
        const std::uint32_t length = get32(b, 8);
        const int core = coreOf(get32(b, 16));
        body.assign(200, static_cast<std::uint8_t>(0xC0 + core));
        for (std::uint32_t i = 0; i < length / 72; ++i) {
            const Packet record = sim::analyzer::traceRecord(core, a.run[core], index + i);
            body.insert(body.end(), record.begin(), record.end());
        }
        return true;
    }
    default:
        return false;
    }
}

// The generic request block: an API header (type 1, status 7) whose size is the whole block, the
// analyzer request (16-byte header and its body), and three zero bytes.
constexpr std::size_t kGenericHead = 8;
constexpr std::size_t kGenericTail = 3;
constexpr std::size_t kPdiHeader = 16;
constexpr std::uint8_t kGenericHeaderByte = 1 | (7 << 3);
// The generic response block: the largest analyzer answer behind its head and tail.
constexpr std::uint32_t kGenericResponseRoom = 5120 + kGenericHead + kGenericTail;

// The analyzer request of a generic block; nothing when the block is not laid out as above.
std::optional<Bytes> genericRequest(Bytes generic)
{
    if (generic.size() < kGenericHead + kPdiHeader + kGenericTail || generic[0] != kGenericHeaderByte ||
        get32(generic, 4) != generic.size()) {
        return std::nullopt;
    }
    const Bytes pdi = generic.subspan(kGenericHead, generic.size() - kGenericHead - kGenericTail);
    const Bytes tail = generic.last(kGenericTail);
    if (kPdiHeader + std::uint64_t{get32(pdi, 4)} != pdi.size() ||
        std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; })) {
        return std::nullopt;
    }
    return pdi;
}

// The generic response block: an API header whose size is the analyzer's answer, then the answer.
// Nothing when the request or the room for the answer is not laid out as the firmware expects.
std::optional<Packet> pdiAnswer(Analyzer &a, const Mpi3Request &request, std::uint32_t room)
{
    // The generic request block is the outgoing buffer with data (the one before it is empty).
    const Mpi3Buffer *sent = nullptr;
    for (const Mpi3Buffer &buffer : request.buffers) {
        if (buffer.type == kDataOut && !buffer.data.empty()) {
            sent = &buffer;
        }
    }
    const std::optional<Bytes> pdi = sent != nullptr ? genericRequest(sent->data) : std::nullopt;
    if (!pdi || room != kGenericResponseRoom) {
        ++a.malformedRequests;
        return std::nullopt;
    }
    Packet block(room, 0);
    std::uint32_t status = a.answerStatus;
    Packet body;
    if (!analyze(a, *pdi, status, body)) {
        status = 1;
    }
    if (a.answerless) {
        return block;
    }
    Packet answer(16, 0);
    put(answer, 0, status, 4);
    put(answer, 8, body.size(), 4);
    answer.insert(answer.end(), body.begin(), body.end());
    answer.resize(answer.size() - std::min<std::size_t>(answer.size(), a.answerCut));
    block[0] = kGenericHeaderByte;
    put(block, 4, answer.size(), 4);
    std::copy_n(answer.begin(), std::min(answer.size(), block.size() - kGenericHead), block.begin() + kGenericHead);
    return block;
}

// A data-in buffer of any other direct command: an API header, complete, over zeroes.
Packet plainData(std::uint32_t length, std::uint32_t opcode)
{
    Packet data(length, 0);
    if (length >= 8) {
        data[0] = 1 | (7 << 3);
        put(data, 4, length, 4);
    }
    constexpr std::size_t kAdapterOperations = 134;
    if (opcode == kCtrlInfoGet && length > kAdapterOperations) {
        data[kAdapterOperations] |= 1U << 5; // analyzer passthrough
    }
    return data;
}

void management(Analyzer &a, const Mpi3Request &request, Mpi3Response &out)
{
    const Mpi3Buffer *mgmt = request.find(kMgmtRequest);
    const std::uint32_t opcode = mgmt != nullptr ? get32(mgmt->data, 32) : 0;
    const Mpi3Buffer *room = request.find(kMgmtResponse);
    Packet response(room != nullptr ? room->length : 28, 0);
    std::vector<Packet> dataIn;
    std::uint32_t j = 0;
    bool afterReply = false;
    bool refused = false;
    {
        const std::lock_guard lock{a.mutex};
        for (const Mpi3Buffer &buffer : request.buffers) {
            if (buffer.type == kReply) {
                afterReply = true;
                continue;
            }
            if (!afterReply) {
                continue;
            }
            std::uint32_t length = 0;
            if (buffer.type == kDataIn && opcode == kPdiPassthru) {
                std::optional<Packet> answer = pdiAnswer(a, request, buffer.length);
                refused = refused || !answer;
                dataIn.push_back(answer ? std::move(*answer) : Packet(buffer.length, 0));
                length = answer ? buffer.length : 0;
            } else if (buffer.type == kDataIn) {
                dataIn.push_back(plainData(buffer.length, opcode));
                length = buffer.length;
            } else if (buffer.type == kDataOut) {
                length = static_cast<std::uint32_t>(buffer.data.size());
            }
            if (28 + 4 * j + 4 <= response.size()) {
                put(response, 28 + 4 * j, length, 4);
            }
            ++j;
        }
        if (opcode == kPdiPassthru) {
            put(response, 8, refused ? kFwStatusMalformed : a.fwStatus, 2);
        }
    }
    put(response, 27, j, 1);
    // The reply: a success descriptor.
    Packet reply{1, 0, 0, 0};
    Packet descriptor(16, 0);
    put(descriptor, 14, 1U << 12, 2);
    reply.insert(reply.end(), descriptor.begin(), descriptor.end());
    out.add(kReply, reply);
    out.add(kMgmtResponse, response);
    for (Packet &data : dataIn) {
        out.add(kDataIn, std::move(data));
    }
}

} // namespace

namespace sim::analyzer
{

Analyzer &attach(Controller &controller)
{
    Analyzer &a = controller.extension<Analyzer>();
    controller.handle(0x0A, [](Controller &c, const Mpi3Request &request, Mpi3Response &out) {
        management(c.extension<Analyzer>(), request, out);
    });
    return a;
}

void attachDemo(Controller &controller)
{
    Analyzer &a = attach(controller);
    a.set(0, 0x00, 1);
    a.set(0, 0x28, 4);
}

Packet traceRecord(int core, std::uint32_t run, std::uint32_t index)
{
    Packet record(72, 0x5A);
    put(record, 0, index, 4);
    record[4] = static_cast<std::uint8_t>(core);
    put(record, 5, run, 4);
    return record;
}

} // namespace sim::analyzer
