// Builders of controller data for the event decoders: print-string pages and event-log blocks, laid
// out byte by byte as the controller sends them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace evtest
{

inline void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

using vh8test::get16;
using vh8test::get32;

struct Map {
    std::uint8_t type;
    std::uint8_t length;
    std::uint16_t start;
};

// A 4096-byte print-string page: count at 0, more-entries word at 4, entries from 16.
class Page
{
public:
    Page &add(std::uint16_t code, const std::string &text, const std::vector<Map> &maps = {})
    {
        put16(bytes, at_, code);
        put16(bytes, at_ + 2, static_cast<std::uint16_t>(text.size()));
        bytes[at_ + 4] = static_cast<std::uint8_t>(maps.size());
        at_ += 8;
        for (const Map &m : maps) {
            bytes[at_] = m.type;
            bytes[at_ + 1] = m.length;
            put16(bytes, at_ + 2, m.start);
            at_ += 4;
        }
        std::memcpy(bytes.data() + at_, text.data(), text.size());
        at_ += text.size();
        put32(bytes, 0, ++count_);
        return *this;
    }
    Page &more(bool on)
    {
        put32(bytes, 4, on ? 1 : 0);
        return *this;
    }
    // Claims one more entry than the page holds, whose head says it runs past the page.
    Page &addCutEntry(std::uint16_t code)
    {
        put16(bytes, at_, code);
        put16(bytes, at_ + 2, 4096);
        put32(bytes, 0, ++count_);
        return *this;
    }
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4096, 0);

private:
    std::size_t at_ = 16;
    std::uint32_t count_ = 0;
};

// One event for an event-log block.
struct Event {
    std::uint32_t seq;
    std::uint16_t code;
    std::vector<std::uint8_t> argData;     // a multiple of 4 bytes
    std::vector<std::uint8_t> fixedFormat; // a multiple of 4 bytes
    std::uint16_t locale = 1;
    std::uint8_t eventClass = 2;
};

// An event-log block: u32 count, u32 reserved, then 128-byte entries; events longer than 96 bytes of
// data continue in extension entries.
class Block
{
public:
    Block &add(const Event &e)
    {
        std::vector<std::uint8_t> data = e.argData;
        data.insert(data.end(), e.fixedFormat.begin(), e.fixedFormat.end());
        std::size_t done = 0;
        std::uint8_t ext = 0;
        do {
            std::vector<std::uint8_t> entry(128, 0);
            put32(entry, 0, e.seq * 10);
            put32(entry, 8, e.seq);
            put16(entry, 12, e.code);
            put16(entry, 16, e.locale);
            entry[18] = e.eventClass;
            entry[20] = ext++;
            entry[22] = static_cast<std::uint8_t>(e.argData.size() / 4);
            entry[23] = static_cast<std::uint8_t>(e.fixedFormat.size() / 4);
            const std::size_t n = std::min<std::size_t>(96, data.size() - done);
            if (n != 0) {
                std::memcpy(entry.data() + 32, data.data() + done, n);
            }
            done += n;
            entries_.push_back(entry);
        } while (done < data.size());
        return *this;
    }
    Block &addRaw(std::vector<std::uint8_t> entry)
    {
        entries_.push_back(std::move(entry));
        return *this;
    }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> b(8, 0);
        put32(b, 0, static_cast<std::uint32_t>(entries_.size()));
        for (const auto &e : entries_) {
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    }

private:
    std::vector<std::vector<std::uint8_t>> entries_;
};

} // namespace evtest
