/*
 * Builds library commands out of raw fuzz bytes and runs them against a library backed by
 * simulated controllers. Input hands the bytes out front to back, and PacketFromInput spends them
 * in a fixed order: fill byte, packet head, descriptors, pool. The controller id it puts into a
 * packet comes from addController, which needs startLibrary to have run first. Library and
 * simulation are shared by the whole process, so a target either pairs startLibrary with
 * stopLibrary or uses the lasting library, whose flag stopLibrary clears.
 */
#include "tests/fuzz/support.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/analyzer.h"
#include "sim/events.h"
#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "tests/support/packets.h"
#include "vornhold8/events.h"

namespace fuzz
{

std::uint8_t Input::u8()
{
    const Bytes b = take(1);
    return b.empty() ? 0 : b[0];
}

std::uint16_t Input::u16()
{
    return static_cast<std::uint16_t>(u8() | u8() << 8);
}

std::uint32_t Input::u32()
{
    return u16() | static_cast<std::uint32_t>(u16()) << 16;
}

Bytes Input::take(std::size_t n)
{
    // Clamping to what is left keeps first() and subspan() within their preconditions, so a
    // request past the end yields a short or empty span.
    const Bytes taken = bytes_.first(std::min(n, bytes_.size()));
    bytes_ = bytes_.subspan(taken.size());
    return taken;
}

std::uint8_t crc8(Bytes bytes)
{
    return vh8test::crc8(bytes);
}

std::uint32_t crc32Raw(Bytes bytes, std::uint32_t crc)
{
    // Each byte is folded in low bit first. Feeding the result back as `crc` continues the sum
    // over a further block. Starting from 0, the single byte 0x01 gives 0x77073096.
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

void put16(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t *at, std::uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

std::uint16_t get16(Bytes bytes, std::size_t at)
{
    return at + 2 <= bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

std::uint32_t get32(Bytes bytes, std::size_t at)
{
    // The halves are bounds-checked separately, so a value cut by the end keeps its low half:
    // bytes 34 12 78 read at 0 give 0x1234.
    return get16(bytes, at) | static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16;
}

namespace
{

constexpr std::size_t kHeadBytes = offsetof(QX8_LIB_CMD_PARAM, cmdRsp);
constexpr std::uint32_t kMaxBuffer = 64 * 1024;

// Tells whether buffer addresses must be stored relative to the packet's base address. Command
// numbers count only together with their type, so the two exceptions apply to controller commands
// alone.
bool rebased(const QX8_LIB_CMD_PARAM &packet)
{
    return packet.dataBufBaseAddress != 0 && packet.cmdType != QX8_CMD_TYPE_LIBRARY &&
           !(packet.cmdType == QX8_CMD_TYPE_CONTROLLER &&
             (packet.cmd == QX8_CMD_GET_COMPONENT_INFO || packet.cmd == QX8_CMD_READ_COMPONENT_IMAGE_DETAILS));
}

} // namespace

PacketFromInput::PacketFromInput(Input &in, std::uint32_t ctrlId)
{
    const std::uint8_t fill = in.u8();
    QX8_LIB_CMD_PARAM head;
    // The whole head gets the fill byte first, so an input that ends inside the head leaves that
    // byte in the remaining fields too, not only in the response block.
    std::memset(&head, fill, sizeof head);
    const Bytes start = in.take(kHeadBytes);
    std::memcpy(&head, start.data(), start.size());
    // A count above the maximum gets no descriptors, yet the packet keeps the number as read, so
    // the library still meets the oversized claim.
    const std::uint32_t count = head.numDataBufElements <= QX8_MAX_DATA_BUFFERS ? head.numDataBufElements : 0;
    const std::size_t size = QX8_LIB_CMD_PARAM_SIZE(count);
    // Both sizes must be multiples of 8, or the division below would round the allocation down and
    // the last descriptor would not fit.
    static_assert(QX8_LIB_CMD_PARAM_SIZE(0) % sizeof(std::uint64_t) == 0 &&
                  sizeof(QX8_DATA_BUF) % sizeof(std::uint64_t) == 0);
    storage_ = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t));
    std::memcpy(bytes(), &head, sizeof head);
    // Ids that addController reads from the list have 24 bits, so a nonzero top byte names none of
    // them and is left in place to exercise unknown ids.
    if ((head.ctrlId >> 24) == 0) {
        packet()->ctrlId = ctrlId;
    }
    std::vector<QX8_DATA_BUF> descriptors(count);
    for (QX8_DATA_BUF &d : descriptors) {
        const Bytes bytes = in.take(sizeof d);
        std::memset(&d, 0, sizeof d);
        std::memcpy(&d, bytes.data(), bytes.size());
    }
    // Taken only after all descriptors are read, since it consumes the rest of the input. All
    // buffers draw on this one pool and may overlap in it.
    const Bytes pool = in.rest();
    for (std::uint32_t i = 0; i < count; ++i) {
        attach(i, descriptors[i], pool, rebased(head) ? head.dataBufBaseAddress : 0);
    }
}

void PacketFromInput::run()
{
    QX8_LIB_CMD_PARAM &p = *packet();
    const bool library = p.cmdType == QX8_CMD_TYPE_LIBRARY;
    if (library && (p.cmd == QX8_CMD_REGISTER_AENS || p.cmd == QX8_CMD_SET_LIB_PARAMETERS)) {
        return;
    }
    const std::uint32_t status = ProcessLibCommand8(&p);
    if (!(library && p.cmd == QX8_CMD_EXIT_LIB) && status != p.cmdRsp.QXStatus) {
        std::fprintf(stderr, "command %u/%u returned 0x%x but stored 0x%x\n", p.cmdType, p.cmd, status,
                     p.cmdRsp.QXStatus);
        std::abort();
    }
}

bool PacketFromInput::changesLibrary()
{
    const QX8_LIB_CMD_PARAM &p = *packet();
    return p.cmdType == QX8_CMD_TYPE_LIBRARY && (p.cmd == QX8_CMD_EXIT_LIB || p.cmd == QX8_CMD_SET_OOB_PARAMETERS);
}

void PacketFromInput::attach(std::uint32_t i, QX8_DATA_BUF d, Bytes pool, std::uint64_t base)
{
    const std::uint64_t address = d.u.address;
    // With a base address even address 0 gets a buffer. Without one it stays null and keeps its
    // length as written, which gives the library a null pointer with a length.
    if (address != 0 || base != 0) {
        // The modulus is one above the limit, so 65536 itself stays reachable: 65537 becomes 0,
        // 65538 becomes 1 and 131073 becomes 65536.
        const std::uint32_t length = d.length > kMaxBuffer ? d.length % (kMaxBuffer + 1) : d.length;
        auto &buffer = buffers_.emplace_back(new std::uint8_t[length]);
        std::memset(buffer.get(), 0, length);
        if (!pool.empty()) {
            // The address only picks a starting point in the pool. With 100 pool bytes, address
            // 250 and length 80, copying starts at 50, takes 50 bytes and leaves the last 30 zero.
            const std::size_t from = address % pool.size();
            std::memcpy(buffer.get(), pool.data() + from, std::min<std::size_t>(length, pool.size() - from));
        }
        // The subtraction may wrap below zero; adding the base again in 64-bit arithmetic gives
        // back the buffer's address.
        d.u.address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer.get())) - base;
        d.length = length;
    }
    std::memcpy(bytes() + QX8_LIB_CMD_PARAM_SIZE(i), &d, sizeof d);
}

sim::Endpoint endpoint(std::uint32_t pciID, bool notices)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    e.subsystemVendorID = kVendor;
    e.subsystemID = 0x0A01;
    e.asyncCmdMode = notices ? 1 : 0;
    e.asyncEventMode = notices ? 1 : 0;
    return e;
}

std::shared_ptr<sim::Controller> fullController(const sim::Endpoint &endpoint)
{
    auto controller = std::make_shared<sim::Controller>(endpoint);
    sim::events::demo(*controller);
    // The same model goes to both install calls, so the drives match the topology they are placed
    // in.
    const auto topology = sim::topology::demoModel();
    sim::topology::install(*controller, topology);
    sim::topology::installDrives(*controller, topology);
    sim::analyzer::attachDemo(*controller);
    return controller;
}

bool startLibrary()
{
    // Nothing here reads the stand-in's records, and keeping them would grow every run's memory
    // and hide the library's own leaks.
    sim::keepRecords(false);
    sim::reset();
    sim::mpi3::reset();
    std::vector<std::uint8_t> list = vh8test::deviceIdList(kVendor, kDevice);
    Command oob{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1};
    oob.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    Command init{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB};
    init->cmdParam.whoInit = 1;
    // Initialisation is sent only once the device-id list has been accepted.
    return oob.run() == 0 && init.run() == 0;
}

namespace
{

// Set by lastingLibrary and cleared by stopLibrary, so a stop from anywhere makes the next
// lastingLibrary call start afresh. A failed start leaves it false and is tried again.
bool lastingLibraryRuns = false;

} // namespace

bool lastingLibrary()
{
    if (!lastingLibraryRuns) {
        lastingLibraryRuns = startLibrary();
        // Registered once the stand-in's own state exists, so that the library stops before that
        // state is destroyed at exit: exit's handlers run in the reverse order of their registration.
        static const bool stopsAtExit = std::atexit([] { stopLibrary(); }) == 0;
        (void)stopsAtExit;
    }
    return lastingLibraryRuns;
}

std::uint32_t addController(const sim::Endpoint &endpoint, std::shared_ptr<sim::Device> device)
{
    sim::addEndpoint(endpoint, std::move(device));
    (void)sim::publishEndpoints();
    std::uint8_t list[sizeof(QX8_ARRAY_HEADER) + 4 * sizeof(QX8_CTRL_LIST_ENTRY)] = {};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, list, sizeof list, QX8_DATA_FLAG_OUT);
    if (command.run() != 0) {
        return kNoController;
    }
    // Copied out because the byte array need not be aligned for these structs.
    QX8_ARRAY_HEADER header;
    std::memcpy(&header, list, sizeof header);
    if (header.numberOfArrayElements == 0) {
        return kNoController;
    }
    QX8_CTRL_LIST_ENTRY entry;
    std::memcpy(&entry, list + sizeof header, sizeof entry);
    // Three bytes, lowest first: 01 02 03 gives 0x030201. The top byte is therefore zero and the
    // result can't be mistaken for kNoController.
    return entry.ctrlId[0] | entry.ctrlId[1] << 8 | static_cast<std::uint32_t>(entry.ctrlId[2]) << 16;
}

void removeController(std::uint32_t pciID)
{
    sim::removeEndpoint(pciID);
    (void)sim::publishEndpoints();
}

namespace
{

struct EventLists {
    std::uint8_t info[4096];
    std::uint8_t args[4096];
    std::uint8_t descriptions[4096];
    std::uint8_t formats[4096];
};

std::uint32_t countEvents(aenCallBackDetail detail)
{
    // One total for the whole process, never reset; being atomic, it loses no addition when
    // callbacks overlap.
    static std::atomic<std::uint32_t> events{0};
    events += detail.evtCount;
    return 0;
}

void attachList(QX8_AEN_LIST &list, std::uint8_t *data, std::size_t size)
{
    list.u.address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    list.length = static_cast<std::uint32_t>(size);
}

} // namespace

std::vector<std::uint32_t> registerForEvents(std::uint32_t ctrlId)
{
    // Static because the registration outlives this call. A later call hands out the same memory
    // again.
    static EventLists lists[2];
    std::vector<std::uint32_t> registrations;
    for (const std::uint8_t type : {QX8_EVENT_TYPE_LIBRARY, QX8_EVENT_TYPE_CONTROLLER}) {
        // Library events use slot 0 and controller events slot 1, which needs the two type values
        // to be consecutive.
        EventLists &l = lists[type - QX8_EVENT_TYPE_LIBRARY];
        QX8_AEN_REG_OUTPUT out{};
        QX8_REG_AEN_INPUT input{};
        input.header = vh8test::apiHeader(sizeof input);
        input.ptrFunc = countEvents;
        input.ctrlId = ctrlId;
        QX8_AEN_CB_PARAMS params{};
        attachList(params.evtInfoList, l.info, sizeof l.info);
        attachList(params.argDetailList, l.args, sizeof l.args);
        attachList(params.descList, l.descriptions, sizeof l.descriptions);
        attachList(params.fixedFormatList, l.formats, sizeof l.formats);
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3};
        command->cmdParam.eventType = type;
        command.attach(0, &out, sizeof out, QX8_DATA_FLAG_OUT);
        command.attach(1, &input, sizeof input, QX8_DATA_FLAG_IN);
        command.attach(2, &params, sizeof params, QX8_DATA_FLAG_OUT);
        // A refused registration is left out, so the result may hold fewer than two ids, and
        // unregisterEvents then handles only those that exist.
        if (command.run() == 0) {
            registrations.push_back(out.registrationId);
        }
    }
    return registrations;
}

void unregisterEvents(const std::vector<std::uint32_t> &registrations)
{
    for (const std::uint32_t id : registrations) {
        Command remove{QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS};
        remove->cmdParam.registrationId = id;
        (void)remove.run();
    }
}

void stopLibrary()
{
    // Exit comes before the reset, so the simulation is not cleared underneath a running library.
    Command exit{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
    (void)exit.run();
    sim::reset();
    lastingLibraryRuns = false;
}

} // namespace fuzz
