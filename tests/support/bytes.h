// Little helpers that tests share: little-endian fields of the bytes they build and read, the bytes
// a packet's descriptor points at, and a wait for a condition that other threads make true.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "vornhold8/packet.h"

namespace vh8test
{

inline std::uint16_t get16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// A little-endian field of `width` bytes.
inline void put(std::uint8_t *at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t get(const std::uint8_t *at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | at[i];
    }
    return v;
}

inline std::uint8_t *bufferOf(QX8_LIB_CMD_PARAM &p, std::uint32_t i)
{
    return reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(p.databuf[i].u.address));
}

// True once `condition` holds, false when it still does not after `limit`.
inline bool eventually(const std::function<bool()> &condition,
                       std::chrono::milliseconds limit = std::chrono::seconds{10},
                       std::chrono::milliseconds step = std::chrono::milliseconds{1})
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace vh8test
