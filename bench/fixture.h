// What the benchmark programs share: the library started against stand-in controllers, the
// commands that are measured, and a view of the wire that counts packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/controller.h"
#include "vornhold8/vornhold8.h"

namespace bench
{

using Bytes = std::vector<std::uint8_t>;

// Sits between the stand-in and one controller: delays each packet if asked, and counts what the
// library sent against the fewest packets that could carry the same commands. The fewest are read
// from the wire: each command's request length and, from its first response packet, its response
// length, cut into packets of the negotiated size, plus the one command done that ends it.
class Wire : public sim::Device
{
public:
    Wire(std::shared_ptr<sim::Controller> controller, std::chrono::microseconds delay);
    std::uint32_t onPacket(sim::Bytes request, sim::Packet &answer) override;

    struct Command {
        std::uint8_t function; // the MPI3 function; 0 for a control command
        long fewest;
    };
    struct Tally {
        long packets = 0;
        std::vector<Command> commands; // in the order sent
        // The fewest packets for the commands that were asked for, by function and count: a command
        // beyond those is carried by packets that count against the library.
        long fewestFor(const std::map<std::uint8_t, int> &prescribed) const;
        std::map<std::uint8_t, int> functions() const;
    };
    Tally tally() const;
    void clear();

private:
    std::shared_ptr<sim::Controller> controller_;
    std::chrono::microseconds delay_;
    mutable std::mutex mutex_;
    Tally tally_;
    std::map<std::uint8_t, std::size_t> awaitingResponse_; // command by tag
};

// The fewest packets of `packetSize` bytes (integrity byte included) that carry `length` bytes of
// command data behind a 16-byte first header and 8-byte further headers.
long packetsFor(std::uint32_t length, std::uint32_t packetSize);

// How each controller is made before the library discovers it.
struct ControllerSetup {
    bool notices = false;                                     // the endpoint asks for completion notices
    std::chrono::microseconds delay{0};                       // added to every packet
    std::function<void(sim::Controller &)> prepare = nullptr; // e.g. install a topology
};

// The library started, with `count` stand-in controllers discovered and ready.
class Rig
{
public:
    Rig(int count, const ControllerSetup &setup);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    std::uint32_t ctrlId(int i) const { return ids_.at(static_cast<std::size_t>(i)); }
    sim::Controller &controller(int i) { return *controllers_.at(static_cast<std::size_t>(i)); }
    Wire &wire(int i) { return *wires_.at(static_cast<std::size_t>(i)); }

private:
    std::vector<std::uint32_t> ids_;
    std::vector<std::shared_ptr<sim::Controller>> controllers_;
    std::vector<std::shared_ptr<Wire>> wires_;
};

// The measured commands; each returns the library's status.
std::uint32_t scsiRead(std::uint32_t ctrlId, Bytes &block); // READ(10) of one 512-byte block
std::uint32_t download(std::uint32_t ctrlId, const Bytes &image);
std::uint32_t topology(std::uint32_t ctrlId, Bytes &answer); // `answer` sized as the library asks

// A valid component image stream of one "APP " component of `size` bytes.
Bytes componentImage(std::uint32_t size);

// A chain of SAS expanders of 40 phys behind controller phy 0, carrying `drives` SAS drives.
void installTopology(sim::Controller &controller, int drives);

// Ends the program with a message when a command fails: a figure of a failed command means nothing.
void require(bool ok, const char *what, std::uint32_t status = 0);

} // namespace bench
