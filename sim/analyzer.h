// The stand-in's PCIe analyzer: a controller whose firmware carries analyzer requests in its direct
// commands, with one station of two trace cores. Each core has a register file, the analyzer
// answers pages 0 and 2 and takes page 3 (start and stop), keeps a reservation, and delivers trace
// records marked by core and run. It reads requests from their documented layout and shares no
// record with the library.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/controller.h"

namespace sim::analyzer
{

inline constexpr std::uint32_t kCoreBase[2] = {0x2904000, 0x2905000};
inline constexpr std::uint32_t kVersionRegister = 0x2905158;

// What a test can see and change of one controller's analyzer.
struct Analyzer {
    std::mutex mutex;
    // Registers by full address; unset ones read as 0.
    std::map<std::uint32_t, std::uint32_t> registers;
    // Every register write, in order: address and value.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    // Every analyzer request: its opcode byte.
    std::vector<std::uint8_t> requests;
    // The bodies of the last request of each opcode, header included.
    std::map<std::uint8_t, Packet> lastRequest;
    std::uint32_t reservedFirst = 0;
    std::uint32_t reservedSecond = 0;
    bool reserved = false;
    std::uint32_t run[2] = {1, 1};  // raised by each start of the core
    std::uint16_t fwStatus = 0;     // the direct command's firmware status
    std::uint32_t answerStatus = 0; // the Status word of the analyzer's answers
    bool answerless = false;        // answer without response data
    std::uint32_t answerCut = 0;    // answers this many bytes short
    std::uint16_t page0Cores = 2;   // the core count page 0 announces; it always holds two
    int malformedRequests = 0;      // direct commands refused for their generic blocks' layout
    Packet page3 = Packet{3, 0, 32, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0,  0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // the last one sent

    std::uint32_t reg(int core, std::uint32_t offset)
    {
        const std::lock_guard lock{mutex};
        return registers[kCoreBase[core] + offset];
    }
    void set(int core, std::uint32_t offset, std::uint32_t value)
    {
        const std::lock_guard lock{mutex};
        registers[kCoreBase[core] + offset] = value;
    }
    // Writes to one core's registers, as (offset, value).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> coreWrites(int core)
    {
        const std::lock_guard lock{mutex};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto &[address, value] : writes) {
            if (address >= kCoreBase[core] && address < kCoreBase[core] + 0x1000) {
                out.emplace_back(address - kCoreBase[core], value);
            }
        }
        return out;
    }
};

// Makes the controller an analyzer device: it reports analyzer passthrough in its static information
// and answers analyzer requests. Call before the library meets the controller.
Analyzer &attach(Controller &controller);

// An analyzer for the demonstration: core 0 is capturing and holds three records.
void attachDemo(Controller &controller);

// Trace record i of a run of a core: bytes 0-3 the index, byte 4 the core, bytes 5-8 the run, the rest
// 0x5A. The trace header is 200 bytes of 0xC0 + core.
Packet traceRecord(int core, std::uint32_t run, std::uint32_t index);

} // namespace sim::analyzer
