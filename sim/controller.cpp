// The simulated controller's side of the vendor-defined message protocol: checks each packet,
// reassembles requests, keeps each command's response until the library has read it and said so,
// and answers aborts, resets and the control commands.
#include "sim/controller.h"
#include "sim/events.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/analyzer.h"
#include "sim/mpi3_topology.h"

namespace sim
{
namespace
{

// Drives a simulated device from onPacket, which counts and checks each packet under mutex_ and
// passes it through dispatch to one handler per payload id. Command packets grow an Assembly keyed
// by tag; the last one runs execute, which leaves a Pending response under the same tag for
// onResume to serve in slices until a command-done, an abort, a reset or a new command with that
// tag removes it. Script settings made through the public methods bend these answers. The private
// methods expect mutex_ to be held already.
constexpr std::uint8_t kMessageType = 0x7E;
// Same value as kFirstPacketFlag but a different place: this bit belongs to byte 0 of a packet,
// the other to byte 7 of a command packet.
constexpr std::uint8_t kIntegrityFlag = 0x80;
constexpr std::uint8_t kFirstPacketFlag = 0x80;

// Payload ids.
constexpr std::uint8_t kCommand = 0x20;
constexpr std::uint8_t kResume = 0x40;
constexpr std::uint8_t kCompletionNotice = 0x41;
constexpr std::uint8_t kEventNotice = 0x42;
constexpr std::uint8_t kCommandDone = 0x43;
constexpr std::uint8_t kMsgOkay = 0x44;
constexpr std::uint8_t kAbort = 0x45;
constexpr std::uint8_t kAbortDone = 0x46;
constexpr std::uint8_t kOutOfOrder = 0xA0;
constexpr std::uint8_t kBadIntegrity = 0xA1;
constexpr std::uint8_t kInvalidParameter = 0xA2;
constexpr std::uint8_t kNoSuchTag = 0xA4;
constexpr std::uint8_t kPending = 0xA6;

// Command numbers and statuses.
constexpr std::uint8_t kGetControllerId = 1;
constexpr std::uint8_t kGetParams = 3;
constexpr std::uint8_t kSetParams = 4;
constexpr std::uint8_t kMpi3 = 6;
constexpr std::uint8_t kSetEventNotify = 7;
constexpr std::uint8_t kGetEventList = 8;
constexpr std::uint8_t kReset = 127;
constexpr std::uint8_t kStatusInvalidCommand = 2;
constexpr std::uint8_t kStatusInvalidParameter = 3;

// The first packet of a command carries two more 32-bit fields than a later one: the total length
// at byte 8 and, in a request, the response capacity at byte 12.
constexpr std::size_t kCommandHeader = 16;
// Also the size of the leading header and of each slot header in an MPI3 image, so parseImage and
// buildImage depend on it too.
constexpr std::size_t kSupplementHeader = 8;
// The bytes up to and including the tag; byte 7, when present, and the integrity byte come on top.
constexpr std::size_t kPrimitive = 7;
constexpr std::uint16_t kEventEntrySize = 32;
// Until the library has set the parameters, a controller takes the packet and payload sizes the
// protocol uses before negotiation, whatever it reports.
constexpr std::uint16_t kPreNegotiationMsgSize = 64;
constexpr std::uint32_t kPreNegotiationPayloadSize = 4096;

// The integrity byte, one bit at a time (polynomial x^8 + x^2 + x + 1).
std::uint8_t checksum(Bytes bytes)
{
    // Starts from zero and takes the high bit first. The single byte 0x01 shifts up to 0x80 in
    // seven steps, and the eighth drops the top bit and leaves 0x07.
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Little-endian read: 0x34 0x12 gives 0x1234. A field that runs past the end reads as 0, so
// callers that care about short input must check the size themselves.
std::uint16_t get16(Bytes b, std::size_t at)
{
    return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : 0;
}

std::uint32_t get32(Bytes b, std::size_t at)
{
    return at + 4 <= b.size() ? static_cast<std::uint32_t>(get16(b, at) | get16(b, at + 2) << 16) : 0;
}

// Stores only the low 16 bits, low byte first. There is no bounds check: the packet must already
// be large enough, unlike with the getters.
void put16(Packet &p, std::size_t at, std::uint32_t v)
{
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Packet &p, std::size_t at, std::uint32_t v)
{
    put16(p, at, v & 0xFFFF);
    put16(p, at + 2, v >> 16);
}

// The layout is fixed by offset, and bytes 10 and 11 are left unset. It serves both the reported
// parameters and the answer to a set-parameters command, whose own request has a different layout.
Packet paramsRecord(const Params &p)
{
    Packet r(18);
    put32(r, 0, p.maxVdmPayloadSize);
    put16(r, 4, p.maxVdmMsgSize);
    r[6] = p.maxOutstandingCmds;
    r[7] = p.defCmdToS;
    put16(r, 8, p.vdmConfiguration);
    put16(r, 12, p.minCmdPollInterval);
    put16(r, 14, p.minEventPollInterval);
    r[16] = p.defMsgToS;
    r[17] = p.abortTimeout;
    return r;
}

// A function-local static is built on first use, so static Mpi3Plugin objects in other source
// files can register whatever order the files are initialised in.
std::map<std::uint8_t, Mpi3Handler> &plugins()
{
    static std::map<std::uint8_t, Mpi3Handler> table;
    return table;
}

// Reads a request image into its frame and buffers; false when a range lies outside it.
bool parseImage(Bytes image, Mpi3Request &request)
{
    if (image.empty()) {
        return false;
    }
    const std::size_t slots = image[0];
    // One header for the image plus one for each slot come before the data: with 2 slots the data
    // starts at byte 24.
    const std::size_t dataStart = kSupplementHeader * (slots + 1);
    // The order of the tests matters: the size test must pass before the first slot's type is
    // read. That slot has to be the frame.
    if (slots == 0 || dataStart > image.size() || image[kSupplementHeader] != kBufFrame) {
        return false;
    }
    std::size_t at = dataStart;
    auto take = [&](std::uint32_t length, Packet &into) {
        // Compares with what is left rather than adding to the offset, so a huge length cannot
        // wrap. It relies on the offset never passing the image's end.
        if (length > image.size() - at) {
            return false;
        }
        into.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                    image.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        return true;
    };
    if (!take(get32(image, kSupplementHeader + 4), request.frame)) {
        return false;
    }
    bool firstRaidRequest = true;
    for (std::size_t i = 1; i < slots; ++i) {
        Mpi3Buffer buffer;
        buffer.type = image[kSupplementHeader * (i + 1)];
        buffer.length = get32(image, kSupplementHeader * (i + 1) + 4);
        // Only data-out buffers and the first RAID request bring bytes along. The others merely
        // state a length, so their data stays empty and the read position does not move.
        const bool carried = buffer.type == kBufDataOut || (buffer.type == kBufRaidRequest && firstRaidRequest);
        if (buffer.type == kBufRaidRequest) {
            firstRaidRequest = false;
        }
        if (carried && !take(buffer.length, buffer.data)) {
            return false;
        }
        request.buffers.push_back(std::move(buffer));
    }
    // Leftover bytes make the image invalid. A 32-byte frame and a 16-byte data-out buffer need
    // exactly 24 + 32 + 16 = 72 bytes.
    return at == image.size();
}

// A raw image wins over the slots and is sent untouched. Otherwise the slot headers come first and
// the data follows in the same order; no slots at all give a bare 8-byte header.
Packet buildImage(const Mpi3Response &response)
{
    if (response.raw) {
        return *response.raw;
    }
    const std::size_t slots = response.slots.size();
    Packet image(kSupplementHeader * (slots + 1));
    image[0] = static_cast<std::uint8_t>(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        const Mpi3Buffer &slot = response.slots[i];
        image[kSupplementHeader * (i + 1)] = slot.type;
        // A non-zero length is written as it stands even when it disagrees with the data, which
        // lets a handler describe more or less than it returns.
        put32(image, kSupplementHeader * (i + 1) + 4,
              slot.length != 0 ? slot.length : static_cast<std::uint32_t>(slot.data.size()));
    }
    for (const Mpi3Buffer &slot : response.slots) {
        image.insert(image.end(), slot.data.begin(), slot.data.end());
    }
    return image;
}

} // namespace

// A request still being collected. Its data never grows beyond the total announced by the first
// packet.
struct Controller::Assembly {
    ReceivedCommand command;
    std::uint32_t total = 0;
    // The first packet always has sequence 1, so the next one expected is 2.
    std::uint16_t nextSequence = 2;
};

// A finished response waiting to be read. The reported length is kept apart from the data because
// the data may be cut to the request's capacity; held waits for releaseResponse, while holdResumes
// counts down by itself.
struct Controller::Pending {
    std::uint8_t status = 0;
    Packet data;
    std::uint32_t reportedLength = 0;
    int holdResumes = 0;
    bool held = false;
};

// nth is counted down only on buffers of the wanted type, so 0 means the first of them. The
// pointer refers into this request's buffers and lasts no longer than they do.
const Mpi3Buffer *Mpi3Request::find(std::uint8_t type, int nth) const
{
    for (const Mpi3Buffer &buffer : buffers) {
        if (buffer.type == type && nth-- == 0) {
            return &buffer;
        }
    }
    return nullptr;
}

void Mpi3Response::add(std::uint8_t type, Packet data)
{
    slots.push_back({type, 0, std::move(data)});
}

// A later registration for the same function replaces the earlier one. Controllers copy the table
// when constructed, so existing ones do not notice.
Mpi3Plugin::Mpi3Plugin(std::uint8_t function, Mpi3Handler handler)
{
    plugins()[function] = std::move(handler);
}

Controller::Controller(const Endpoint &endpoint) : endpoint_{endpoint}, handlers_{plugins()}
{
    resetNegotiation();
    for (std::size_t i = 0; i < sizeof uuid_; ++i) {
        // Gives a repeatable id of capital letters that depends on the PCI id: for 0x0100, 256 %
        // 26 is 22, so it begins W, X, Y, Z, A.
        uuid_[i] = static_cast<std::uint8_t>('A' + (endpoint.pciID + i) % 26);
    }
}

// Also discards whatever the library has negotiated so far.
void Controller::setParams(const Params &params)
{
    const std::lock_guard lock{mutex_};
    params_ = params;
    resetNegotiation();
}

// Takes no lock because execute calls it with mutex_ held, and the mutex is not recursive.
void Controller::resetNegotiation()
{
    // Completion notices only once the library has asked for them.
    negotiated_ = params_;
    // Clears bit 0 and keeps the rest: the default 0x3 becomes 0x2.
    negotiated_.vdmConfiguration &= static_cast<std::uint16_t>(~1u);
    negotiated_.maxVdmMsgSize = std::max(params_.maxVdmMsgSize, kPreNegotiationMsgSize);
    negotiated_.maxVdmPayloadSize = std::max(params_.maxVdmPayloadSize, kPreNegotiationPayloadSize);
}

void Controller::setUuid(const std::uint8_t (&uuid)[16])
{
    const std::lock_guard lock{mutex_};
    std::memcpy(uuid_, uuid, sizeof uuid_);
}

void Controller::handle(std::uint8_t function, Mpi3Handler handler)
{
    const std::lock_guard lock{mutex_};
    handlers_[function] = std::move(handler);
}

// Returns a copy, so a wrapper can keep it after replacing the handler. An unknown function yields
// an empty handler, which must be tested before it is called.
Mpi3Handler Controller::handler(std::uint8_t function) const
{
    const std::lock_guard lock{mutex_};
    const auto found = handlers_.find(function);
    return found != handlers_.end() ? found->second : Mpi3Handler{};
}

void Controller::answerPacket(int nth, std::uint8_t payloadId, std::uint8_t byte7, bool process)
{
    const std::lock_guard lock{mutex_};
    // Stored under the absolute packet number: after 5 packets, nth 1 means packet 6. A second
    // script for the same number replaces the first.
    packetScripts_[received_ + nth] = {payloadId, byte7, process};
}

void Controller::answerResumes(std::uint8_t payloadId)
{
    const std::lock_guard lock{mutex_};
    resumeAnswer_ = payloadId;
}

void Controller::corruptAnswer(int nth)
{
    const std::lock_guard lock{mutex_};
    // With no position given, the last byte of the answer is changed; the mask is non-zero, so the
    // byte is sure to differ.
    corrupt_[received_ + nth] = {std::nullopt, 0x5A};
}

// The position must lie inside the answer, as onPacket uses a checked access that throws
// otherwise. The integrity byte is not recomputed after the change.
void Controller::corruptAnswer(int nth, std::size_t at, std::uint8_t mask)
{
    const std::lock_guard lock{mutex_};
    corrupt_[received_ + nth] = {at, mask};
}

void Controller::holdResponse(int resumes)
{
    const std::lock_guard lock{mutex_};
    holdResumes_ = resumes;
}

// Ends the hold for future responses and sends the completion notices that the held ones still
// owe. Responses waiting on a resume count are left to run down.
void Controller::releaseResponse()
{
    const std::lock_guard lock{mutex_};
    holdResumes_ = 0;
    for (auto &[tag, pending] : pending_) {
        if (pending->held) {
            pending->held = false;
            if (completionNotices_ && (negotiated_.vdmConfiguration & 1) != 0) {
                notice(kCompletionNotice, tag);
            }
        }
    }
}

void Controller::commandStatus(std::uint8_t status)
{
    const std::lock_guard lock{mutex_};
    nextStatus_ = status;
}

void Controller::overrideResponseLength(std::uint32_t length)
{
    const std::lock_guard lock{mutex_};
    nextLength_ = length;
}

void Controller::sendBeyondCapacity(bool on)
{
    const std::lock_guard lock{mutex_};
    beyondCapacity_ = on;
}

void Controller::sendCompletionNotices(bool on)
{
    const std::lock_guard lock{mutex_};
    completionNotices_ = on;
}

void Controller::abortBehaviour(std::uint8_t abortStatus, bool answerMsgOkay)
{
    const std::lock_guard lock{mutex_};
    abortStatus_ = abortStatus;
    abortMsgOkay_ = answerMsgOkay;
}

// Pads or cuts the entry to the fixed size, because the event list is a plain run of entries with
// no lengths of their own.
void Controller::addEvent(Packet entry)
{
    entry.resize(kEventEntrySize);
    const std::lock_guard lock{mutex_};
    events_.push_back(std::move(entry));
}

void Controller::eventListSource(std::function<Packet(std::uint16_t wanted)> source)
{
    const std::lock_guard lock{mutex_};
    eventListSource_ = std::move(source);
}

// Byte 7 holds the flag and bytes 8 and 9 the count, so with the integrity byte the message is 11
// bytes long. It reads only endpoint_, hence no lock.
void Controller::notifyEvents(std::uint16_t pending, std::uint8_t flag)
{
    Packet message = primitive(kEventNotice, 0, flag);
    message.pop_back(); // the integrity byte goes after the count
    message.resize(10);
    put16(message, 8, pending);
    finishPacket(message);
    queueAsync(endpoint_.pciID, message);
}

// Clears the records only. The packet counter keeps running, so scripts already set still hit the
// packets they were meant for.
void Controller::forget()
{
    const std::lock_guard lock{mutex_};
    commands_.clear();
    packets_.clear();
}

std::vector<ReceivedCommand> Controller::commands() const
{
    const std::lock_guard lock{mutex_};
    return commands_;
}

std::vector<ReceivedPacket> Controller::packets() const
{
    const std::lock_guard lock{mutex_};
    return packets_;
}

// Counts recorded packets only: one that was too short or failed the integrity check was never
// recorded.
int Controller::count(std::uint8_t payloadId) const
{
    const std::lock_guard lock{mutex_};
    return static_cast<int>(std::count_if(packets_.begin(), packets_.end(),
                                          [&](const ReceivedPacket &p) { return p.payloadId == payloadId; }));
}

Params Controller::negotiated() const
{
    const std::lock_guard lock{mutex_};
    return negotiated_;
}

bool Controller::noticeMode() const
{
    const std::lock_guard lock{mutex_};
    return (negotiated_.vdmConfiguration & 1) != 0;
}

// Must be the last step in building a packet, since the byte covers everything before it.
void Controller::finishPacket(Packet &packet) const
{
    packet.push_back(checksum(packet));
}

// Yields 8 bytes, or 9 with byte 7. The vendor id goes high byte first, unlike the other
// multi-byte fields, and bytes 4 and 5 are left unset.
Packet Controller::primitive(std::uint8_t payloadId, std::uint8_t tag, std::optional<std::uint8_t> byte7) const
{
    Packet p(kPrimitive);
    p[0] = kIntegrityFlag | kMessageType;
    p[1] = static_cast<std::uint8_t>(endpoint_.vendorID >> 8);
    p[2] = static_cast<std::uint8_t>(endpoint_.vendorID);
    p[3] = payloadId;
    p[6] = tag;
    if (byte7) {
        p.push_back(*byte7);
    }
    finishPacket(p);
    return p;
}

// Callers hold mutex_ here, so nothing reached from this call may take it again on the same
// thread.
void Controller::notice(std::uint8_t payloadId, std::uint8_t tag, std::optional<std::uint8_t> byte7)
{
    queueAsync(endpoint_.pciID, primitive(payloadId, tag, byte7));
}

std::uint32_t Controller::onPacket(Bytes request, Packet &answer)
{
    std::unique_lock lock{mutex_};
    // Counted before any check, so a malformed packet uses up a number too.
    const int number = ++received_;
    const std::uint8_t tag = request.size() >= kPrimitive ? request[6] : 0;
    if (request.size() < kPrimitive + 1) {
        answer = primitive(kInvalidParameter, tag);
        return 0;
    }
    // Every packet the library sends carries the integrity byte.
    const Bytes body = request.first(request.size() - 1);
    if ((request[0] & kIntegrityFlag) == 0 || checksum(body) != request.back()) {
        answer = primitive(kBadIntegrity, tag);
        return 0;
    }
    const ReceivedPacket seen{request[3], tag, get16(body, 4), request.size()};
    if (keepingRecords()) {
        packets_.push_back(seen);
    }
    const std::uint16_t vendor = static_cast<std::uint16_t>(request[1] << 8 | request[2]);
    // The size limit applies to the whole packet, integrity byte included, and follows the
    // negotiated value. An invalid packet is still recorded.
    const bool valid = (request[0] & 0x7F) == kMessageType && vendor == endpoint_.vendorID &&
                       request.size() <= negotiated_.maxVdmMsgSize;
    // Looked up before dispatch, which may release the mutex while a handler runs. Scripts that
    // the handler adds do not disturb this iterator, since inserting into a std::map keeps
    // iterators valid.
    const auto script = packetScripts_.find(number);
    const bool scripted = script != packetScripts_.end();
    // With process set, the packet takes full effect and only its answer is replaced below.
    if (!scripted || script->second.process) {
        answer = valid ? dispatch(body, seen) : primitive(kInvalidParameter, tag);
    }
    if (scripted) {
        // Byte 7 of a script is used only for an abort-done; for other payload ids it is dropped.
        const bool withByte7 = script->second.payloadId == kAbortDone;
        answer = primitive(script->second.payloadId, tag,
                           withByte7 ? std::optional<std::uint8_t>{script->second.byte7} : std::nullopt);
        packetScripts_.erase(script);
    }
    // Comes last so that it changes the answer really sent, whether scripted or genuine.
    if (const auto corruption = corrupt_.find(number); corruption != corrupt_.end()) {
        const std::size_t at = corruption->second.at.value_or(answer.size() - 1);
        answer.at(at) ^= corruption->second.mask;
        corrupt_.erase(corruption);
    }
    return 0;
}

Packet Controller::dispatch(Bytes packet, const ReceivedPacket &seen)
{
    switch (seen.payloadId) {
    case kCommand:
        return onCommandPacket(packet, seen);
    case kResume:
        // A scripted resume answer bypasses onResume, so the response and its hold count stay as
        // they were.
        return resumeAnswer_ != 0 ? primitive(resumeAnswer_, seen.tag) : onResume(seen);
    case kCommandDone:
        return onCommandDone(seen);
    case kAbort:
        return onAbort(seen);
    default:
        return primitive(kInvalidParameter, seen.tag);
    }
}

Packet Controller::onCommandPacket(Bytes packet, const ReceivedPacket &seen)
{
    // The sequence number is the low 12 bits of the field.
    const std::uint16_t sequence = seen.value & 0x0FFF;
    const std::uint8_t command = packet[7] & 0x7F;
    std::shared_ptr<Assembly> assembly;
    if ((packet[7] & kFirstPacketFlag) != 0) {
        if (packet.size() < kCommandHeader) {
            return primitive(kInvalidParameter, seen.tag);
        }
        if (sequence != 1) {
            return primitive(kOutOfOrder, seen.tag);
        }
        assembly = std::make_shared<Assembly>();
        assembly->command = {command, seen.tag, get32(packet, 12), {}};
        assembly->total = get32(packet, 8);
        if (assembly->total > negotiated_.maxVdmPayloadSize ||
            assembly->command.capacity > negotiated_.maxVdmPayloadSize) {
            return primitive(kInvalidParameter, seen.tag);
        }
        // Reusing a tag drops its unread response and any half-collected request. This happens
        // only after the checks above, so a rejected first packet changes nothing.
        pending_.erase(seen.tag);
        assemblies_[seen.tag] = assembly;
        packet = packet.subspan(kCommandHeader);
    } else {
        const auto found = assemblies_.find(seen.tag);
        if (found == assemblies_.end()) {
            return primitive(kNoSuchTag, seen.tag);
        }
        assembly = found->second;
        // The assembly survives this error, so the library can go on with the packet that was
        // expected.
        if (sequence != assembly->nextSequence) {
            return primitive(kOutOfOrder, seen.tag);
        }
        if (command != assembly->command.command) {
            return primitive(kInvalidParameter, seen.tag);
        }
        // Wraps within 12 bits: 0xFFF is followed by 0.
        assembly->nextSequence = static_cast<std::uint16_t>((assembly->nextSequence + 1) & 0x0FFF);
        packet = packet.subspan(kSupplementHeader);
    }
    Packet &data = assembly->command.data;
    // The data never exceeds the total, so the subtraction cannot wrap. A packet with too much
    // data ends the whole assembly.
    if (packet.size() > assembly->total - data.size()) {
        assemblies_.erase(seen.tag);
        return primitive(kInvalidParameter, seen.tag);
    }
    data.insert(data.end(), packet.begin(), packet.end());
    // A command with a total of 0 is complete with its first packet.
    if (data.size() == assembly->total) {
        // The local shared pointer keeps the command alive after this erase and while execute
        // runs, even when a handler runs without the lock.
        assemblies_.erase(seen.tag);
        execute(assembly->command);
    }
    return primitive(kMsgOkay, seen.tag);
}

// Runs the command at once, before its last packet is answered, and stores the response under the
// tag. The one-shot scripts are applied after the switch, so they hold for every command.
void Controller::execute(const ReceivedCommand &command)
{
    if (keepingRecords()) {
        commands_.push_back(command);
    }
    auto pending = std::make_shared<Pending>();
    Packet &out = pending->data;
    switch (command.command) {
    case kGetControllerId:
        out.resize(28);
        put16(out, 2, endpoint_.deviceID);
        std::memcpy(out.data() + 12, uuid_, sizeof uuid_);
        break;
    case kGetParams:
        out = paramsRecord(params_);
        break;
    case kSetParams:
        // The last field read is the 16-bit message size at byte 8, so 10 bytes are needed.
        if (command.data.size() < 10) {
            pending->status = kStatusInvalidParameter;
            break;
        }
        negotiated_.vdmConfiguration = get16(command.data, 0);
        negotiated_.defMsgToS = command.data[2];
        negotiated_.maxVdmPayloadSize = get32(command.data, 4);
        negotiated_.maxVdmMsgSize = get16(command.data, 8);
        // Answers with the values now in effect rather than the ones reported before.
        out = paramsRecord(negotiated_);
        break;
    case kMpi3:
        out = runMpi3(command, pending->status);
        break;
    case kSetEventNotify:
        out.resize(4);
        put16(out, 2, kEventEntrySize);
        break;
    case kGetEventList: {
        if (eventListSource_) {
            // The source may use the controller's extensions, which take the mutex.
            const auto source = eventListSource_;
            // The lock must be taken again afterwards, because the unique_lock in onPacket still
            // counts it as owned and releases it on return.
            mutex_.unlock();
            out = source(get16(command.data, 0));
            mutex_.lock();
            break;
        }
        const std::size_t n = std::min<std::size_t>(get16(command.data, 0), events_.size());
        out.resize(20);
        put16(out, 0, static_cast<std::uint32_t>(n));
        // The number of the first event returned. With 3 events queued and 2 wanted, the first
        // answer says 1 and holds 20 + 2 * 32 = 84 bytes; the next one starts at 3.
        put32(out, 8, eventSequence_);
        for (std::size_t i = 0; i < n; ++i) {
            out.insert(out.end(), events_[i].begin(), events_[i].end());
        }
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
        eventSequence_ += static_cast<std::uint32_t>(n);
        break;
    }
    // The reset's own response is stored after the switch, so it outlives this clearing. As
    // negotiation is reset as well, no completion notice is sent for it.
    case kReset:
        assemblies_.clear();
        pending_.clear();
        resetNegotiation();
        break;
    default:
        pending->status = kStatusInvalidCommand;
        break;
    }
    // The command has already run, so its effects stay; only the status and data of the answer are
    // replaced.
    if (nextStatus_) {
        pending->status = *std::exchange(nextStatus_, std::nullopt);
        out.clear();
    }
    // Taken before the cut below, so the library learns the full size: 100 bytes against a
    // capacity of 64 are reported as 100 and sent as 64.
    pending->reportedLength =
        nextLength_ ? *std::exchange(nextLength_, std::nullopt) : static_cast<std::uint32_t>(out.size());
    if (!beyondCapacity_ && out.size() > command.capacity) {
        out.resize(command.capacity);
    }
    // A negative hold stays for every response until released; a count is for the next one only.
    pending->held = holdResumes_ < 0;
    pending->holdResumes = std::max(holdResumes_, 0);
    if (holdResumes_ > 0) {
        holdResumes_ = 0;
    }
    pending_[command.tag] = pending;
    // A response that is held back gets its notice later, from onResume or releaseResponse.
    if (!pending->held && pending->holdResumes == 0 && completionNotices_ && (negotiated_.vdmConfiguration & 1) != 0) {
        notice(kCompletionNotice, command.tag);
    }
}

Packet Controller::runMpi3(const ReceivedCommand &command, std::uint8_t &status)
{
    Mpi3Request request;
    // A malformed image never reaches a handler; the command ends with a status and no data.
    if (!parseImage(command.data, request)) {
        status = kStatusInvalidParameter;
        return {};
    }
    Mpi3Response response;
    const auto handler = handlers_.find(request.function());
    if (handler != handlers_.end() && handler->second) {
        // Handlers may use the controller's extensions, which take the mutex.
        const Mpi3Handler run = handler->second;
        // What runs is a copy, because handle() may replace the table entry while the mutex is
        // free.
        mutex_.unlock();
        run(*this, request, response);
        mutex_.lock();
    }
    // A function without a handler still succeeds, with an image that has no slots.
    return buildImage(response);
}

// Reading does not use the response up: any part can be asked for again until the library reports
// the command done.
Packet Controller::onResume(const ReceivedPacket &seen)
{
    const auto found = pending_.find(seen.tag);
    if (found == pending_.end()) {
        return primitive(kNoSuchTag, seen.tag);
    }
    Pending &pending = *found->second;
    if (pending.held || pending.holdResumes > 0) {
        // With a count of 2, two resumes are answered as pending and the notice goes out with the
        // second; the third gets the data.
        if (pending.holdResumes > 0 && --pending.holdResumes == 0 && completionNotices_ &&
            (negotiated_.vdmConfiguration & 1) != 0) {
            notice(kCompletionNotice, seen.tag);
        }
        return primitive(kPending, seen.tag);
    }
    // Read at each resume, so the answer to a set-parameters command is already sliced by the new
    // size.
    const std::size_t size = negotiated_.maxVdmMsgSize;
    const std::size_t first = size - kCommandHeader - 1;
    const std::size_t further = size - kSupplementHeader - 1;
    const std::size_t sequence = seen.value;
    // With 64-byte packets the first carries 64 - 16 - 1 = 47 bytes and the others 55, so sequence
    // 3 starts at 47 + 55 = 102. Sequence 0 is treated like 1.
    const std::size_t offset = sequence <= 1 ? 0 : first + (sequence - 2) * further;
    const std::size_t room = sequence <= 1 ? first : further;
    // A sequence past the end gives an empty slice, and the answer is then a header with no data.
    const std::size_t begin = std::min(offset, pending.data.size());
    const std::size_t end = std::min(begin + room, pending.data.size());
    Packet p(sequence <= 1 ? kCommandHeader : kSupplementHeader);
    p[0] = kIntegrityFlag | kMessageType;
    p[1] = static_cast<std::uint8_t>(endpoint_.vendorID >> 8);
    p[2] = static_cast<std::uint8_t>(endpoint_.vendorID);
    p[3] = kCommand;
    put16(p, 4, static_cast<std::uint32_t>(sequence));
    p[6] = seen.tag;
    if (sequence <= 1) {
        // The status shares byte 7 with the first-packet flag.
        p[7] = static_cast<std::uint8_t>(kFirstPacketFlag | pending.status);
        put32(p, 8, pending.reportedLength);
    }
    p.insert(p.end(), pending.data.begin() + static_cast<std::ptrdiff_t>(begin),
             pending.data.begin() + static_cast<std::ptrdiff_t>(end));
    finishPacket(p);
    return p;
}

Packet Controller::onCommandDone(const ReceivedPacket &seen)
{
    // A repeated command-done finds nothing and is told that the tag is unknown.
    if (pending_.erase(seen.tag) == 0) {
        return primitive(kNoSuchTag, seen.tag);
    }
    return primitive(kMsgOkay, seen.tag);
}

Packet Controller::onAbort(const ReceivedPacket &seen)
{
    // A tag can be aborted while its request is still arriving as well as when its response is
    // waiting.
    const bool known = pending_.count(seen.tag) != 0 || assemblies_.count(seen.tag) != 0;
    if (!known) {
        return primitive(kNoSuchTag, seen.tag);
    }
    // Leaves the command in place, so its response can still be read and a later abort finds it
    // again.
    if (abortMsgOkay_) {
        return primitive(kMsgOkay, seen.tag);
    }
    pending_.erase(seen.tag);
    assemblies_.erase(seen.tag);
    // In notice mode the abort-done goes out as a message of its own and the packet is only
    // acknowledged; otherwise it is the direct answer.
    if ((negotiated_.vdmConfiguration & 1) != 0) {
        notice(kAbortDone, seen.tag, abortStatus_);
        return primitive(kMsgOkay, seen.tag);
    }
    return primitive(kAbortDone, seen.tag, abortStatus_);
}

void addDemoControllers()
{
    for (const std::uint32_t pciID : {0x0100u, 0x0200u}) {
        Endpoint endpoint;
        endpoint.pciID = pciID;
        endpoint.vendorID = 0x1F0A;
        endpoint.deviceID = 0x00D1;
        endpoint.subsystemVendorID = 0x1F0A;
        // Gives each controller its own subsystem id: 0x0A01 for 0x0100 and 0x0A02 for 0x0200.
        endpoint.subsystemID = static_cast<std::uint16_t>(0x0A00 + (pciID >> 8));
        endpoint.asyncCmdMode = 1;
        endpoint.asyncEventMode = 1;
        auto controller = std::make_shared<Controller>(endpoint);
        events::demo(*controller);
        const auto topology = topology::demoModel();
        topology::install(*controller, topology);
        topology::installDrives(*controller, topology);
        analyzer::attachDemo(*controller);
        // Comes last, so the controller is fully set up before it is added.
        addEndpoint(endpoint, controller);
    }
}

} // namespace sim
