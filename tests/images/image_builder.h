// Image files for the tests, built byte by byte with a CRC of the tests' own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace imgtest
{

using File = std::vector<std::uint8_t>;

// Reflected polynomial 0xEDB88320, one bit at a time, no inversions.
inline std::uint32_t crcBits(const std::uint8_t *p, std::size_t n, std::uint32_t crc)
{
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

inline std::uint32_t standardCrc(const std::uint8_t *p, std::size_t n)
{
    return ~crcBits(p, n, 0xFFFFFFFFu);
}

inline void put8(File &f, std::size_t at, std::uint8_t v)
{
    f.at(at) = v;
}
inline void put16(File &f, std::size_t at, std::uint16_t v)
{
    f.at(at) = static_cast<std::uint8_t>(v);
    f.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(File &f, std::size_t at, std::uint32_t v)
{
    put16(f, at, static_cast<std::uint16_t>(v));
    put16(f, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint32_t get32(const File &f, std::size_t at)
{
    return f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16 | static_cast<std::uint32_t>(f.at(at + 3)) << 24;
}
inline void putText(File &f, std::size_t at, const std::string &text)
{
    std::memcpy(f.data() + at, text.c_str(), text.size() + 1);
}

inline std::uint32_t sig(const char *four)
{
    return static_cast<std::uint8_t>(four[0]) | static_cast<std::uint8_t>(four[1]) << 8 |
           static_cast<std::uint8_t>(four[2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[3])) << 24;
}

// Writes the CRC of the component at `at`: its bytes before 0x38 and after 0x3B.
inline void seal(File &f, std::size_t at = 0)
{
    const std::uint32_t size = get32(f, at + 0x18);
    const std::uint32_t head = crcBits(f.data() + at, 0x38, 0);
    put32(f, at + 0x38, crcBits(f.data() + at + 0x3C, size - 0x3C, head));
}

// One component of `size` bytes, version major.minor, sealed.
inline File component(const char *signature, std::uint32_t size = 512, std::uint8_t major = 8, std::uint8_t minor = 20)
{
    File f(size);
    put32(f, 0x00, 0xEB00003E);
    put32(f, 0x10, sig(signature));
    put32(f, 0x18, size);
    put8(f, 0x5B, major);
    put8(f, 0x5A, minor);
    for (std::size_t i = 0x100; i < size; ++i) {
        f[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    seal(f);
    return f;
}

inline File join(const std::vector<File> &parts)
{
    File out;
    for (const File &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Descriptor {
    std::uint16_t type;
    std::uint16_t value;
};

// A descriptor of any length.
struct RawDescriptor {
    std::uint16_t type;
    File value;
};

// A device identification record with no version string, a component bitmap of `bitmapBytes` and
// the descriptors as given.
inline File deviceRecord(const std::vector<RawDescriptor> &descriptors, std::size_t bitmapBytes)
{
    File r(11 + bitmapBytes);
    put8(r, 2, static_cast<std::uint8_t>(descriptors.size()));
    for (const RawDescriptor &d : descriptors) {
        const std::size_t at = r.size();
        r.resize(at + 4 + d.value.size());
        put16(r, at, d.type);
        put16(r, at + 2, static_cast<std::uint16_t>(d.value.size()));
        std::memcpy(r.data() + at + 4, d.value.data(), d.value.size());
    }
    put16(r, 0, static_cast<std::uint16_t>(r.size()));
    return r;
}

// A device identification record with no version string, a 32-bit bitmap and 6-byte descriptors.
inline File deviceRecord(const std::vector<Descriptor> &descriptors)
{
    std::vector<RawDescriptor> raw;
    for (const Descriptor &d : descriptors) {
        raw.push_back({d.type, {static_cast<std::uint8_t>(d.value), static_cast<std::uint8_t>(d.value >> 8)}});
    }
    return deviceRecord(raw, 4);
}

inline File pciRecord(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem)
{
    return deviceRecord({{0x0000, vendor}, {0x0100, device}, {0x0101, subVendor}, {0x0102, subsystem}});
}

inline const std::uint8_t kIdentifier[16] = {0x12, 0x44, 0xD2, 0x64, 0x8D, 0x7D, 0x47, 0x18,
                                             0xA0, 0x30, 0xFC, 0x8A, 0x56, 0x58, 0x7D, 0x5A};

enum class Checksum { Standard, Old, Wrong };

// A package: header with the given device records, downstream records and one component record
// per (offset in body, size) pair, then the body. Its stored header size is the real one; its device
// records' component bitmaps are `bitmapBits` long.
inline File package(const std::vector<File> &records, const File &body,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>> &components = {},
                    Checksum checksum = Checksum::Standard, const std::vector<File> &downstream = {},
                    std::uint16_t bitmapBits = 32)
{
    File h(16 + 1 + 2 + 13 + 2 + 1 + 1 + 3);
    std::memcpy(h.data(), kIdentifier, 16);
    put8(h, 16, 1);
    put16(h, 32, bitmapBits);
    put8(h, 34, 1);
    put8(h, 35, 3);
    h[36] = '1';
    h[37] = '.';
    h[38] = '0';
    h.push_back(static_cast<std::uint8_t>(records.size()));
    for (const File &r : records) {
        h.insert(h.end(), r.begin(), r.end());
    }
    h.push_back(static_cast<std::uint8_t>(downstream.size()));
    for (const File &r : downstream) {
        h.insert(h.end(), r.begin(), r.end());
    }
    const std::size_t headerLength = h.size() + 2 + 22 * components.size() + 4;
    h.push_back(static_cast<std::uint8_t>(components.size()));
    h.push_back(0);
    for (const auto &[offset, size] : components) {
        File c(22);
        put32(c, 12, static_cast<std::uint32_t>(headerLength + offset));
        put32(c, 16, size);
        h.insert(h.end(), c.begin(), c.end());
    }
    put16(h, 17, static_cast<std::uint16_t>(headerLength));
    std::uint32_t crc = standardCrc(h.data(), h.size());
    if (checksum == Checksum::Old) {
        crc = crcBits(h.data(), h.size(), 1);
    } else if (checksum == Checksum::Wrong) {
        crc ^= 0x10;
    }
    h.resize(h.size() + 4);
    put32(h, h.size() - 4, crc);
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

} // namespace imgtest
