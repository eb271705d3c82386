// The stand-in controllers' MPI3 functions: a plain model of what a controller answers, and the
// scripting that tests use to make it answer anything else. It reads frames and writes replies byte
// by byte, with offsets of its own, and shares no record with the library. Every controller uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::mpi3
{

using Bytes = std::span<const std::uint8_t>;
using Packet = std::vector<std::uint8_t>;

// One slot of a request image: the buffer type and the length it announced.
struct Slot {
    std::uint8_t type;
    std::uint32_t length;
};

// One MPI3 request as it arrived.
struct Request {
    std::uint32_t pciID = 0;
    Packet frame;             // the bytes the library sent of the frame
    std::vector<Slot> slots;  // the slot table, the frame's own slot first
    std::vector<Packet> data; // the data that came with it: the management request, then data out
    std::uint8_t function() const { return frame.size() > 3 ? frame[3] : 0; }
    // The room the library offered for slots of a type, in slot order.
    std::vector<std::uint32_t> room(std::uint8_t type) const;
};

// A reply the model would not give of itself. Unset fields keep the model's answer.
struct Script {
    std::optional<std::uint8_t> replyType;       // 1 descriptor, 2 frame, anything else
    std::optional<std::uint16_t> descriptorKind; // bits 12-15 of a descriptor's ReplyFlags
    std::optional<std::uint16_t> iocStatus;
    std::optional<std::uint32_t> logInfo;
    std::optional<std::uint8_t> scsiStatus;
    std::optional<std::uint8_t> scsiState;
    std::optional<Packet> sense;
    std::optional<std::uint32_t> transferCount;
    std::optional<std::uint32_t> senseCount;
    std::optional<std::uint16_t> smpResponseLength;
    std::optional<Packet> nvmeErrorResponse; // 16 bytes
    std::optional<std::uint16_t> fwStatus;   // direct commands
    std::optional<std::uint32_t> fwExtStatus0;
    std::optional<std::uint8_t> fwBufferCount;                 // byte 27 of the management response
    std::optional<std::vector<std::uint32_t>> transferLengths; // one per data buffer
    std::optional<std::uint16_t> ioUnitValue;                  // Value16[0] of an IO unit control reply
    std::optional<Packet> page;                                // a configuration page, or IOC facts
    // Slot lengths: the first reply slot of the type reports this length (its data is cut or padded).
    std::vector<Slot> slotLengths;
};

// Queues a script for the next request of an MPI3 function (0 for any function); each is used once.
void script(std::uint8_t function, const Script &s);
// Every MPI3 request received since the last reset.
std::vector<Request> requests();
// The requests of one function.
std::vector<Request> requests(std::uint8_t function);

// The model's drives: a persistent id, its device handle, and 64 blocks of 512 bytes.
inline constexpr std::uint16_t kDrivePersistentId = 0x0005;
inline constexpr std::uint16_t kDriveHandle = 0x0011;
inline constexpr std::uint16_t kNvmePersistentId = 0x0006;
inline constexpr std::uint16_t kNvmeHandle = 0x0012;
inline constexpr std::uint32_t kBlocks = 64;
inline constexpr std::uint32_t kBlockSize = 512;
// Bytes of the model's disk, for checking a write.
Packet diskBlock(std::uint32_t lba);

// The flash copy that the last IOC facts answer named as booted from, scripted or not.
std::uint8_t bootCopy();

// Forgets scripts and records and restores the disk.
void reset();

} // namespace sim::mpi3
