/*
 * Runs the library against simulated controllers and counts the packets its operations cost. Rig
 * starts the library and registers one Wire per controller; each request then passes through
 * Wire::onPacket, which hands it to the simulator and adds it to a tally. The operations at the
 * end build library commands whose packets arrive at those wires. Start-up order matters:
 * parameters, library start, endpoints, publishing, and only then the controller ids. The tallies
 * are cleared last, so they begin after start-up. A mutex in each wire guards its tally, since
 * requests and readers may be on different threads.
 */
#include "bench/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "tests/images/image_builder.h"
#include "tests/support/command.h"
#include "tests/support/packets.h"
#include "vornhold8/devinfo.h"
#include "vornhold8/images.h"
#include "vornhold8/passthru.h"

namespace bench
{
namespace
{

// The fake controllers' identity, as the tests use it.
constexpr std::uint16_t kVendor = 0x1F0A;
constexpr std::uint16_t kDevice = 0x00D1;

// The wire's offsets, read here independently of the library.
constexpr std::size_t kFirstHeader = 16;
// Also used below as the size of one slot in the request image's table.
constexpr std::size_t kFurtherHeader = 8;
// The shortest request whose payload type (byte 3) and tag (byte 6) can both be read.
constexpr std::size_t kPrimitive = 7;
constexpr std::uint8_t kCommandPayload = 0x20;
constexpr std::uint8_t kResumePayload = 0x40;
constexpr std::uint8_t kFirstPacket = 0x80;
constexpr std::uint8_t kMpi3Command = 6;
constexpr std::uint8_t kControlCommand = 0;

// Little-endian: bytes 34 12 give 0x1234. There is no bounds check, so the caller must know that
// the bytes exist.
std::uint32_t get16(sim::Bytes b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t get32(sim::Bytes b, std::size_t at)
{
    return get16(b, at) | get16(b, at + 2) << 16;
}

using vh8test::Command;

QX8_API_HEADER apiHeader(std::size_t size)
{
    QX8_API_HEADER header{};
    header.info.type = QX8_HEADER_TYPE_API;
    header.availableSizeInBytes = static_cast<std::uint32_t>(size);
    return header;
}

// Names the same vendor and device ids that Rig gives its endpoints; change them together. The
// list must outlive run(), because the command is given a pointer to it.
std::uint32_t setOobParams()
{
    std::vector<std::uint8_t> list = vh8test::deviceIdList(kVendor, kDevice);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1, 0};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    return command.run();
}

std::uint32_t initLib()
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, 0, 0};
    command.packet()->cmdParam.whoInit = 1;
    return command.run();
}

// Controller ids as the controller list gives them, once every one of them is ready.
std::vector<std::uint32_t> readyControllers(int count)
{
    // Entries of 32 bytes follow an 8-byte header, so two controllers need 72 bytes and the second
    // entry starts at 40. The id is the three bytes from offset 4 of an entry, lowest first.
    constexpr std::size_t kListHeader = 8;
    constexpr std::size_t kEntry = 32;
    constexpr std::size_t kIdAt = 4;
    constexpr std::size_t kStateAt = 8;
    constexpr std::uint8_t kReady = 3;
    Bytes list(kListHeader + kEntry * static_cast<std::size_t>(count), 0);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1, 0};
    command.attach(0, list.data(), list.size(), QX8_DATA_FLAG_OUT);
    require(command.run() == 0, "controller list");
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = kListHeader + kEntry * static_cast<std::size_t>(i);
        // Checked once, without waiting: a controller in another state ends the program.
        require(list[at + kStateAt] == kReady, "controller ready");
        ids.push_back(std::uint32_t{list[at + kIdAt]} | std::uint32_t{list[at + kIdAt + 1]} << 8 |
                      std::uint32_t{list[at + kIdAt + 2]} << 16);
    }
    return ids;
}

} // namespace

// Leaves through std::exit, which does not unwind the stack, so a local Rig's destructor does not
// run after a failure.
void require(bool ok, const char *what, std::uint32_t status)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed (status 0x%x)\n", what, status);
        std::exit(1);
    }
}

// The fewest packets that carry `length` bytes, each losing its header and one byte more. With
// 80-byte packets the first holds 63 and the others 71, so 200 bytes take 1 + (137 + 70) / 71 = 3.
// A length of 0 still takes one packet; packetSize must exceed 17.
long packetsFor(std::uint32_t length, std::uint32_t packetSize)
{
    const std::uint32_t first = packetSize - kFirstHeader - 1;
    const std::uint32_t further = packetSize - kFurtherHeader - 1;
    if (length <= first) {
        return 1;
    }
    return 1 + static_cast<long>((length - first + further - 1) / further);
}

Wire::Wire(std::shared_ptr<sim::Controller> controller, std::chrono::microseconds delay)
    : controller_(std::move(controller)), delay_(delay)
{
}

std::uint32_t Wire::onPacket(sim::Bytes request, sim::Packet &answer)
{
    // Slept before the lock is taken, so a slow wire does not block a reader of the tally.
    if (delay_.count() != 0) {
        std::this_thread::sleep_for(delay_);
    }
    // The controller goes first because a response is counted from its answer.
    const std::uint32_t code = controller_->onPacket(request, answer);
    const std::uint32_t packetSize = controller_->negotiated().maxVdmMsgSize;
    const std::lock_guard lock{mutex_};
    ++tally_.packets;
    if (request.size() < kPrimitive) {
        return code;
    }
    const std::uint8_t payload = request[3];
    const std::uint8_t tag = request[6];
    // Only a command's first packet opens an entry; its later packets add to the packet count
    // alone.
    if (payload == kCommandPayload && request.size() >= kFirstHeader && (request[7] & kFirstPacket) != 0) {
        std::uint8_t function = kControlCommand;
        if ((request[7] & 0x7F) == kMpi3Command) {
            // The request image: a slot count, a table of 8-byte slots, the frame first.
            const std::size_t frameAt = kFirstHeader + kFurtherHeader * (request[kFirstHeader] + 1u);
            // With one slot the frame starts at 16 + 8 * 2 = 32 and the function is byte 35. If
            // that byte lies beyond this first packet, the command is filed under 0xFF.
            function = frameAt + 3 < request.size() ? request[frameAt + 3] : 0xFF;
        }
        // Its request packets and the command done that ends it.
        tally_.commands.push_back({function, packetsFor(get32(request, 8), packetSize) + 1});
        // A response is expected, so the command's position is kept under its tag until the answer
        // shows the real length. An index is kept because the vector may move its elements as it
        // grows. Otherwise any older entry for the tag is dropped, or a later response would be
        // added to the wrong command.
        if (get32(request, 12) != 0) {
            awaitingResponse_[tag] = tally_.commands.size() - 1;
        } else {
            awaitingResponse_.erase(tag);
        }
    } else if (payload == kResumePayload && answer.size() >= kFirstHeader && answer[3] == kCommandPayload &&
               get16(answer, 4) == 1) {
        const auto waiting = awaitingResponse_.find(tag);
        if (waiting != awaitingResponse_.end()) {
            // Added once per command: the entry is erased, so further resumes for the same
            // response change nothing here.
            tally_.commands[waiting->second].fewest += packetsFor(get32(answer, 8), packetSize);
            awaitingResponse_.erase(waiting);
        }
    }
    return code;
}

// Sums the earliest commands of each function, up to the prescribed number. If 0x20 is prescribed
// once and was sent twice, costing 3 and 4 packets, the result is 3. Extra commands are ignored
// and absent ones add nothing.
long Wire::Tally::fewestFor(const std::map<std::uint8_t, int> &prescribed) const
{
    std::map<std::uint8_t, int> left = prescribed;
    long fewest = 0;
    for (const Command &command : commands) {
        auto found = left.find(command.function);
        if (found != left.end() && found->second > 0) {
            --found->second;
            fewest += command.fewest;
        }
    }
    return fewest;
}

std::map<std::uint8_t, int> Wire::Tally::functions() const
{
    std::map<std::uint8_t, int> counts;
    for (const Command &command : commands) {
        ++counts[command.function];
    }
    return counts;
}

Wire::Tally Wire::tally() const
{
    const std::lock_guard lock{mutex_};
    return tally_;
}

// The waiting entries index into the tally's commands, so both must be emptied together.
void Wire::clear()
{
    const std::lock_guard lock{mutex_};
    tally_ = Tally{};
    awaitingResponse_.clear();
}

Rig::Rig(int count, const ControllerSetup &setup)
{
    sim::reset();
    sim::mpi3::reset();
    require(setOobParams() == 0, "out-of-band parameters");
    require(initLib() == 0, "start-up");
    for (int i = 0; i < count; ++i) {
        sim::Endpoint e;
        e.pciID = 0x0100u * static_cast<std::uint32_t>(i + 1);
        e.vendorID = kVendor;
        e.deviceID = kDevice;
        e.asyncCmdMode = setup.notices ? 1 : 0;
        auto controller = std::make_shared<sim::Controller>(e);
        // Any preparation comes before the endpoint is added, so the library first meets the
        // controller in its finished form.
        if (setup.prepare) {
            setup.prepare(*controller);
        }
        auto wire = std::make_shared<Wire>(controller, setup.delay);
        sim::addEndpoint(e, wire);
        controllers_.push_back(controller);
        wires_.push_back(wire);
    }
    require(sim::publishEndpoints() == 0, "endpoint list");
    ids_ = readyControllers(count);
    // Drops the packets of discovery and start-up, which belong to no measured operation.
    for (const auto &wire : wires_) {
        wire->clear();
    }
    sim::mpi3::reset();
}

Rig::~Rig()
{
    // The library is shut down before the simulator it talks to is reset.
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB, 0, 0};
    (void)command.run();
    sim::reset();
}

std::uint32_t scsiRead(std::uint32_t ctrlId, Bytes &block)
{
    QX8_SCSI_PASSTHRU_T record{};
    record.header = apiHeader(sizeof record);
    record.persistentId = sim::mpi3::kDrivePersistentId;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.cdbLength = 10;
    const std::uint8_t read10[] = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}; // block 1, one block
    std::memcpy(record.cdb, read10, sizeof read10);
    // A block already of this size keeps its storage, so repeated reads do not allocate here.
    block.assign(sim::mpi3::kBlockSize, 0);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2, ctrlId};
    command.attach(0, &record, sizeof record, QX8_DATA_FLAG_IN);
    command.attach(1, block.data(), block.size(), QX8_DATA_FLAG_OUT);
    return command.run();
}

// Hands over the whole image in one command; the split into segments happens below this call.
std::uint32_t download(std::uint32_t ctrlId, const Bytes &image)
{
    QX8_DOWNLOAD_CI_PARAM param{};
    param.header = apiHeader(sizeof param);
    param.Action = QX8_CI_ACTION_DOWNLOAD;
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_DOWNLOAD_CI, 2, ctrlId};
    command.attach(0, &param, sizeof param, QX8_DATA_FLAG_IN);
    // An input buffer: the library reads it and never writes it.
    command.attach(1, const_cast<std::uint8_t *>(image.data()), image.size(), QX8_DATA_FLAG_IN);
    return command.run();
}

std::uint32_t topology(std::uint32_t ctrlId, Bytes &answer)
{
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kSizeAt = 4;
    // An empty buffer means the size is unknown: a first command fetches just the header, whose
    // word at 4 gives the full size. A caller that passes the filled buffer back skips this, so
    // its next call is a single command.
    if (answer.size() < kHeader) {
        answer.assign(kHeader, 0);
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
        command.attach(0, answer.data(), answer.size(), QX8_DATA_FLAG_OUT);
        const std::uint32_t status = command.run();
        if (status != 0) {
            return status;
        }
        answer.assign(get32(answer, kSizeAt), 0);
    }
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
    command.attach(0, answer.data(), answer.size(), QX8_DATA_FLAG_OUT);
    return command.run();
}

Bytes componentImage(std::uint32_t size)
{
    return imgtest::component("APP ", size);
}

// Builds a chain of expanders with up to 32 drives each. For 70 drives there are (70 + 31) / 32 =
// 3 expanders, handles 0x10 to 0x12, holding 32, 32 and 6. Drive handles count up from 0x0100, so
// expander handles must stay below that.
void installTopology(sim::Controller &controller, int drives)
{
    constexpr int kDrivesPerExpander = 32;
    constexpr std::uint8_t kPhys = 40;
    constexpr std::uint8_t kUpstreamPhy = 39;
    constexpr std::uint8_t kDownstreamPhy = 38;
    constexpr std::uint16_t kControllerHandle = 0x0001;
    constexpr std::uint16_t kFirstExpander = 0x0010;
    auto model = std::make_shared<sim::topology::Model>();
    for (std::uint8_t phy = 0; phy < 8; ++phy) {
        model->sasPhys.emplace_back(phy, phy == 0 ? kFirstExpander : 0);
    }
    const int expanders = (drives + kDrivesPerExpander - 1) / kDrivesPerExpander;
    std::uint16_t drive = 0x0100;
    for (int e = 0; e < expanders; ++e) {
        const auto handle = static_cast<std::uint16_t>(kFirstExpander + e);
        model->expander(handle, kPhys, 0, kUpstreamPhy);
        // The first expander's phy 39 leads to the controller; each later one leads to phy 38 of
        // the expander before it. Both phys lie above the drives' 0 to 31.
        model->link(handle, kUpstreamPhy, e == 0 ? kControllerHandle : static_cast<std::uint16_t>(handle - 1),
                    e == 0 ? 0 : kDownstreamPhy);
        for (int d = 0; d < kDrivesPerExpander && drive < 0x0100 + drives; ++d, ++drive) {
            // The slot number restarts from the drive handle, 0x0100 giving 0, and the handle also
            // makes each address unique. The flag is true for positions 4, 9, 14 and so on of each
            // expander.
            model->sasDrive(drive, static_cast<std::uint16_t>(drive - 0x0100), d % 5 == 4,
                            0x5000AA0000000000ULL + drive);
            model->link(handle, static_cast<std::uint8_t>(d), drive, 0);
        }
    }
    sim::topology::install(controller, model);
}

} // namespace bench
