// A trace core in memory: a register file, an access log, a capture summary page and trace
// records, with a chosen access made to fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/registers.h"

namespace vh8test
{

// Serves register reads and writes from a map and logs the ones that succeed in call order, so a
// test can preset registers, run a command and compare the accesses it made. Reads and writes
// share one counter, and the access whose index equals failAt returns false before the map or the
// log changes. Page and trace reads bypass both the counter and the log. The query methods scan
// the log, not the map, so presets do not count as writes.
struct Access {
    char kind; // 'r' or 'w'
    std::uint32_t offset;
    std::uint32_t value;
    bool operator==(const Access &) const = default;
};

inline Access R(std::uint32_t offset)
{
    return {'r', offset, 0};
}
inline Access W(std::uint32_t offset, std::uint32_t value)
{
    return {'w', offset, value};
}

class FakeCore final : public vh8::nurv::RegisterPort
{
public:
    std::map<std::uint32_t, std::uint32_t> regs;
    std::vector<Access> log; // reads are logged with value 0, so logs compare by offset
    // With -1 nothing fails, since the counter starts at 0. With 2, the third access fails and
    // later ones succeed again, so a caller that carries on after the failure shows up in the log.
    int failAt = -1;         // the access (0-based, reads and writes together) that fails
    std::vector<std::uint8_t> page2;
    std::uint32_t page2Status = 0;
    std::uint32_t traceRequests = 0;
    std::uint32_t traceRun = 1; // marks the records of one capture
    // Taken off the response body as a number of bytes, so 72 drops one whole record.
    std::uint32_t recordsShort = 0;

    bool read(std::uint32_t offset, std::uint32_t &value) noexcept override
    {
        if (fails()) {
            return false;
        }
        log.push_back(R(offset));
        // The index operator inserts 0 for a register that was not preset, so unset registers read
        // as 0.
        value = regs[offset];
        return true;
    }
    bool write(std::uint32_t offset, std::uint32_t value) noexcept override
    {
        if (fails()) {
            return false;
        }
        log.push_back(W(offset, value));
        regs[offset] = value;
        return true;
    }
    std::uint32_t readPage2(vh8::Buffer &page) noexcept override
    {
        if (page2Status != 0) {
            return page2Status;
        }
        page = vh8::Buffer::allocate(page2.size());
        std::memcpy(page.data(), page2.data(), page2.size());
        return 0;
    }
    // Header bytes are 0xEE; record i holds i (u32) then the run mark (u32).
    std::uint32_t readTrace(std::uint32_t first, std::uint32_t length,
                            vh8::nurv::PDI_RESPONSE &response) noexcept override
    {
        ++traceRequests;
        lastTraceFirst = first;
        lastTraceLength = length;
        const std::size_t body = 200 + length - recordsShort;
        vh8::Buffer bytes = vh8::Buffer::allocate(16 + body);
        if (!bytes) {
            return 1;
        }
        std::memset(bytes.data() + 16, 0xEE, 200);
        // The second condition stops at the shortened end. For length 144 with 72 bytes missing,
        // the buffer has 288 bytes: record 0 is marked at 216, and record 1 would need bytes up to
        // 296.
        for (std::uint32_t i = 0; i < length / 72 && 16 + 200 + 72 * i + 8 <= bytes.size(); ++i) {
            const std::uint32_t index = first + i;
            std::memcpy(bytes.data() + 16 + 200 + 72 * i, &index, 4);
            std::memcpy(bytes.data() + 16 + 200 + 72 * i + 4, &traceRun, 4);
        }
        response = vh8::nurv::PDI_RESPONSE{std::move(bytes)};
        return 0;
    }
    std::uint32_t lastTraceFirst = 0;
    std::uint32_t lastTraceLength = 0;

    std::vector<Access> writes() const
    {
        std::vector<Access> out;
        for (const Access &a : log) {
            if (a.kind == 'w') {
                out.push_back(a);
            }
        }
        return out;
    }
    std::vector<std::uint32_t> reads() const
    {
        std::vector<std::uint32_t> out;
        for (const Access &a : log) {
            if (a.kind == 'r') {
                out.push_back(a.offset);
            }
        }
        return out;
    }
    std::uint32_t written(std::uint32_t offset) const
    {
        // Searching from the back returns the last value written when a register is written more
        // than once.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->kind == 'w' && it->offset == offset) {
                return it->value;
            }
        }
        ADD_FAILURE() << "register 0x" << std::hex << offset << " not written";
        return 0xDEADBEEF;
    }
    bool wasWritten(std::uint32_t offset) const
    {
        for (const Access &a : log) {
            if (a.kind == 'w' && a.offset == offset) {
                return true;
            }
        }
        return false;
    }

private:
    int accesses_ = 0;
    // The counter advances on the failing access too, so exactly one access fails.
    bool fails() { return accesses_++ == failAt; }
};

// Found by GoogleTest through argument lookup, which is why it sits in the namespace of Access.
inline void PrintTo(const Access &a, std::ostream *os)
{
    *os << a.kind << "(0x" << std::hex << a.offset << ", 0x" << a.value << ")";
}

} // namespace vh8test
