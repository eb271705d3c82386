// What a controller sends back: the answers to each packet, the MPI3 response images inside them,
// and unsolicited messages. A controller of the stand-in answers as usual and the input edits what
// it sends, with the integrity byte and the header fields that every answer must carry repaired, so
// that the edits reach the decoders behind those checks.
//
// The input is one options byte (bit 0: notice mode; bit 1: registrations for the library's and the
// controller's events before the command, removed after it), a 16-bit length and that many bytes of edits,
// then a command as PacketFromInput reads it. The edits are taken in the order the moments they
// apply to arrive, from discovery to the command's last answer; once they run out, nothing changes.
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/fuzz/support.h"

namespace
{

constexpr std::uint32_t kPciId = 0x0100;
constexpr std::size_t kIntegrityFlagByte = 0;
constexpr std::uint8_t kIntegrityFlag = 0x80;
constexpr std::size_t kTagByte = 6;
constexpr std::size_t kBaseHeader = 7;
constexpr std::size_t kMaxAnswer = 1100;
constexpr std::size_t kMaxImage = 8192;

// How a packet answer is edited: the low nibble of the edit's first byte.
enum AnswerEdit : std::uint8_t {
    kKeep,
    kOverwrite,   // offset, count (< 32), bytes
    kTruncate,    // new length
    kReplace,     // 16-bit length, bytes
    kAppend,      // count, bytes
    kPayloadId,   // byte 3
    kStatus,      // byte 7: the first response packet's status
    kLength,      // bytes 8-11: the response length
    kAsync,       // count, bytes: an unsolicited message queued, the answer kept
    kSendFailure, // the send itself fails with this completion code
    kOverstate    // the driver reports the next answer this many bytes longer than the room it had
};
// Bit 6 leaves the integrity byte as edited, bit 7 the header's type, vendor id and tag.
constexpr std::uint8_t kRawIntegrity = 0x40;
constexpr std::uint8_t kRawHeader = 0x80;

// How an MPI3 response image is edited.
enum ImageEdit : std::uint8_t {
    kImageKeep,
    kSlotOverwrite, // slot, 16-bit offset, count (< 64), bytes
    kSlotResize,    // slot, 16-bit size
    kSlotLength,    // slot, 32-bit stated length
    kSlotType,      // slot, type
    kSlotAdd,       // type, count, bytes
    kSlotDrop,      // slot
    kImageRaw       // 16-bit length, bytes: the whole image
};

void seal(fuzz::Packet &body)
{
    if (!body.empty() && (body[kIntegrityFlagByte] & kIntegrityFlag) != 0) {
        body.push_back(fuzz::crc8(body));
    }
}

// The edits, shared by the stand-in's threads and the library's.
class Edits
{
public:
    explicit Edits(fuzz::Bytes bytes) : in_{bytes} {}

    std::uint32_t editAnswer(std::uint32_t pciID, fuzz::Packet &answer)
    {
        const std::lock_guard lock{mutex_};
        if (in_.empty() || answer.empty()) {
            return 0;
        }
        const std::uint8_t op = in_.u8();
        const fuzz::Packet original = answer;
        fuzz::Packet body{answer.begin(), answer.end() - 1};
        switch (op & 0x0F) {
        case kOverwrite: {
            const std::size_t at = in_.u8();
            const fuzz::Bytes bytes = in_.take(in_.u8() % 32);
            if (body.size() < at + bytes.size()) {
                body.resize(at + bytes.size());
            }
            std::memcpy(body.data() + at, bytes.data(), bytes.size());
            break;
        }
        case kTruncate:
            body.resize(std::min<std::size_t>(body.size(), in_.u8()));
            break;
        case kReplace: {
            const fuzz::Bytes bytes = in_.take(in_.u16() % kMaxAnswer);
            body.assign(bytes.begin(), bytes.end());
            break;
        }
        case kAppend: {
            const fuzz::Bytes bytes = in_.take(in_.u8());
            body.insert(body.end(), bytes.begin(), bytes.end());
            break;
        }
        case kPayloadId:
        case kStatus:
            setByte(body, (op & 0x0F) == kPayloadId ? 3 : 7, in_.u8());
            break;
        case kLength: {
            const std::uint32_t length = in_.u32();
            for (std::size_t i = 0; i < 4; ++i) {
                setByte(body, 8 + i, static_cast<std::uint8_t>(length >> (8 * i)));
            }
            break;
        }
        case kAsync: {
            const fuzz::Bytes bytes = in_.take(in_.u8());
            fuzz::Packet message{bytes.begin(), bytes.end()};
            repairHeader(message, original);
            seal(message);
            sim::queueAsync(pciID, message);
            return 0;
        }
        case kSendFailure:
            return in_.u8();
        case kOverstate:
            sim::overstateNextAnswer(in_.u8());
            return 0;
        default:
            return 0;
        }
        if ((op & kRawHeader) == 0) {
            repairHeader(body, original);
        }
        if ((op & kRawIntegrity) != 0) {
            body.push_back(original.back());
        } else {
            seal(body);
        }
        answer = std::move(body);
        return 0;
    }

    void editImage(sim::Mpi3Response &response)
    {
        const std::lock_guard lock{mutex_};
        if (in_.empty()) {
            return;
        }
        auto &slots = response.slots;
        const std::uint8_t op = in_.u8();
        auto slot = [&]() -> sim::Mpi3Buffer * {
            const std::uint8_t n = in_.u8();
            return slots.empty() ? nullptr : &slots[n % slots.size()];
        };
        switch (op & 0x0F) {
        case kSlotOverwrite:
            if (sim::Mpi3Buffer *s = slot()) {
                const std::size_t at = in_.u16() % kMaxImage;
                const fuzz::Bytes bytes = in_.take(in_.u8() % 64);
                if (s->data.size() < at + bytes.size()) {
                    s->data.resize(at + bytes.size());
                }
                std::memcpy(s->data.data() + at, bytes.data(), bytes.size());
            }
            break;
        case kSlotResize:
            if (sim::Mpi3Buffer *s = slot()) {
                s->data.resize(in_.u16() % kMaxImage);
            }
            break;
        case kSlotLength:
            if (sim::Mpi3Buffer *s = slot()) {
                s->length = in_.u32();
            }
            break;
        case kSlotType:
            if (sim::Mpi3Buffer *s = slot()) {
                s->type = in_.u8();
            }
            break;
        case kSlotAdd: {
            const std::uint8_t type = in_.u8();
            const fuzz::Bytes bytes = in_.take(in_.u8());
            response.add(type, {bytes.begin(), bytes.end()});
            break;
        }
        case kSlotDrop:
            if (sim::Mpi3Buffer *s = slot()) {
                slots.erase(slots.begin() + (s - slots.data()));
            }
            break;
        case kImageRaw: {
            const fuzz::Bytes bytes = in_.take(in_.u16() % kMaxImage);
            response.raw = fuzz::Packet{bytes.begin(), bytes.end()};
            break;
        }
        default:
            break;
        }
    }

private:
    static void setByte(fuzz::Packet &body, std::size_t at, std::uint8_t value)
    {
        if (body.size() <= at) {
            body.resize(at + 1);
        }
        body[at] = value;
    }

    // The fields every answer must carry to be looked at at all: type and integrity flag, vendor id
    // and message tag, as the controller sent them.
    static void repairHeader(fuzz::Packet &body, const fuzz::Packet &original)
    {
        if (body.size() < kBaseHeader || original.size() < kBaseHeader) {
            return;
        }
        std::memcpy(body.data(), original.data(), 3);
        body[kTagByte] = original[kTagByte];
    }

    std::mutex mutex_;
    fuzz::Input in_;
};

// A controller of the stand-in whose every answer passes the edits. It owns them: the library may
// still be sending to it while it is withdrawn.
class EditedController : public sim::Device
{
public:
    EditedController(const sim::Endpoint &endpoint, std::shared_ptr<Edits> edits)
        : edits_{std::move(edits)}, inner_{fuzz::fullController(endpoint)}, pciID_{endpoint.pciID}
    {
        for (unsigned function = 0; function <= 0xFF; ++function) {
            const auto f = static_cast<std::uint8_t>(function);
            inner_->handle(f, [original = inner_->handler(f), edits = edits_.get()](
                                  sim::Controller &c, const sim::Mpi3Request &request, sim::Mpi3Response &response) {
                if (original) {
                    original(c, request, response);
                }
                edits->editImage(response);
            });
        }
    }

    std::uint32_t onPacket(sim::Bytes request, sim::Packet &answer) override
    {
        const std::uint32_t code = inner_->onPacket(request, answer);
        const std::uint32_t failure = edits_->editAnswer(pciID_, answer);
        return failure != 0 ? failure : code;
    }

private:
    std::shared_ptr<Edits> edits_;
    std::shared_ptr<sim::Controller> inner_;
    std::uint32_t pciID_;
};

} // namespace

// The library lasts from input to input, and each input has a controller of its own, published
// before the command and withdrawn after it: what the library keeps of a controller has to go with
// it, so that a leak shows in the input that made it. A command that may have changed the library's
// own settings ends the library, and the next input starts afresh.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in{{data, size}};
    const std::uint8_t options = in.u8();
    auto edits = std::make_shared<Edits>(in.take(in.u16()));
    if (!fuzz::lastingLibrary()) {
        return 0;
    }
    const sim::Endpoint endpoint = fuzz::endpoint(kPciId, (options & 1) != 0);
    const std::uint32_t ctrlId =
        fuzz::addController(endpoint, std::make_shared<EditedController>(endpoint, std::move(edits)));
    std::vector<std::uint32_t> registrations;
    if ((options & 2) != 0) {
        registrations = fuzz::registerForEvents(ctrlId);
    }
    fuzz::PacketFromInput packet{in, ctrlId};
    packet.run();
    fuzz::removeController(kPciId);
    fuzz::unregisterEvents(registrations);
    // An overstatement that no send took would otherwise fall on the next input's discovery.
    sim::overstateNextAnswer(0);
    if (packet.changesLibrary()) {
        fuzz::stopLibrary();
    }
    return 0;
}
