// What the fuzz targets share: a reader over the input, the two checksums they repair, command
// packets, and a library with the stand-in's controllers behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/controller.h"
#include "sim/sim.h"
#include "tests/support/command.h"
#include "vornhold8/vornhold8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz
{

using Bytes = std::span<const std::uint8_t>;
using Packet = std::vector<std::uint8_t>;

// Takes values from the front of the input; once it is used up every value is 0.
class Input
{
public:
    explicit Input(Bytes bytes) : bytes_{bytes} {}
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // Up to `n` bytes, fewer when the input ends first.
    Bytes take(std::size_t n);
    Bytes rest() { return take(bytes_.size()); }

private:
    Bytes bytes_;
};

// The integrity byte of a vendor-defined message (polynomial x^8 + x^2 + x + 1, no inversion).
std::uint8_t crc8(Bytes bytes);
// The reflected CRC-32 (polynomial 0xEDB88320), continued from `crc` with no inversion.
std::uint32_t crc32Raw(Bytes bytes, std::uint32_t crc);

void put16(std::uint8_t *at, std::uint32_t value);
void put32(std::uint8_t *at, std::uint32_t value);
std::uint16_t get16(Bytes bytes, std::size_t at);
std::uint32_t get32(Bytes bytes, std::size_t at);

// A command packet with room for `buffers` descriptors, and nothing beyond them.
using Command = vh8test::Command;

// A command packet and its buffers read from the input: the byte the response block is filled with,
// the first 160 bytes of the packet (up to the response block), its descriptors, then a pool of
// bytes. Each descriptor's buffer is allocated on its own, exactly as long as the descriptor says
// (lengths above 64 KiB are folded below it), and filled from the pool from the descriptor's
// address field on; address 0 stays a null pointer. With a base address in the packet, a command
// that the entry validates gets every address as its buffer's offset from it (the others use
// addresses as written). The packet is exactly as long as its descriptor count says. A controller
// id with a zero top byte is replaced by `ctrlId`.
class PacketFromInput
{
public:
    PacketFromInput(Input &in, std::uint32_t ctrlId);
    QX8_LIB_CMD_PARAM *packet() { return reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage_.get()); }
    // Runs the command, unless it is one that takes code pointers or names files to write (those stay
    // the application's own business). Aborts when the status returned is not the one stored in the
    // response block, as every command but exit must store it.
    void run();
    // Whether the command may have changed the library's own state: exit, or the device-id list and
    // polling settings. (Initialisation of a running library changes nothing, registrations and
    // library parameters are never sent, and the other library commands only read or are refused.)
    bool changesLibrary();

private:
    void attach(std::uint32_t i, QX8_DATA_BUF d, Bytes pool, std::uint64_t base);

    // Exactly the packet's size, 8-byte aligned: a read past its descriptors is caught.
    std::unique_ptr<std::uint64_t[]> storage_;
    std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(storage_.get()); }
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
};

// The stand-in's controllers all have this identity, which the library is told to manage.
inline constexpr std::uint16_t kVendor = 0x1F0A;
inline constexpr std::uint16_t kDevice = 0x00D1;

sim::Endpoint endpoint(std::uint32_t pciID, bool notices);
// A controller with drives, an event log and an analyzer, as the model offers them.
std::shared_ptr<sim::Controller> fullController(const sim::Endpoint &endpoint);

// A fresh stand-in and an initialised library that manages the stand-in's identity.
bool startLibrary();
// The same, for a library that lasts from input to input: started on first use and again after
// stopLibrary, and stopped at exit.
bool lastingLibrary();
// Publishes a controller behind `endpoint` and returns the id of the first listed controller, or
// kNoController when none is listed.
inline constexpr std::uint32_t kNoController = 0xFFFFFFFF;
std::uint32_t addController(const sim::Endpoint &endpoint, std::shared_ptr<sim::Device> device);
// Withdraws the controller behind `pciID` and publishes the list: the library has let it go on return.
void removeController(std::uint32_t pciID);
// Registers for the library's events and for the controller's, with lists that live until the
// library stops and a callback that only counts; returns the registrations' ids.
std::vector<std::uint32_t> registerForEvents(std::uint32_t ctrlId);
void unregisterEvents(const std::vector<std::uint32_t> &registrations);
void stopLibrary();

} // namespace fuzz
