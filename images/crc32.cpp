// CRC-32 over the reflected polynomial 0xEDB88320, four bytes a step: a slow core checks images of
// several megabytes before a download.
#include <array>
#include <cstdint>

#include "images/component_image.h"
#include "vornhold8/images.h"

namespace
{

constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::size_t kSlices = 4;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// Table 0 is the byte-at-a-time table; table k advances a byte through k further zero bytes.
constexpr Tables makeTables()
{
    Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < kSlices; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr Tables kTables = makeTables();
static_assert(kTables[0][1] == 0x77073096);

vh8::Bytes span(const void *data, std::uint32_t length)
{
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::uint8_t *>(data), length};
}

} // namespace

namespace vh8::images
{

std::uint32_t crc32Update(std::uint32_t crc, Bytes data) noexcept
{
    const std::uint8_t *p = data.data();
    std::size_t n = data.size();
    for (; n >= kSlices; n -= kSlices, p += kSlices) {
        crc ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        crc = kTables[3][crc & 0xFF] ^ kTables[2][(crc >> 8) & 0xFF] ^ kTables[1][(crc >> 16) & 0xFF] ^
              kTables[0][crc >> 24];
    }
    for (; n != 0; --n, ++p) {
        crc = kTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

} // namespace vh8::images

extern "C" {

uint32_t genCrc32Seed(const uint8_t *data, uint32_t length, uint32_t seed)
{
    return vh8::images::crc32Update(seed, span(data, length));
}

uint32_t genCrc32(const void *data, uint32_t length, uint32_t seed)
{
    return vh8::images::crc32Update(seed, span(data, length));
}

uint32_t genPldmCrc32(const uint8_t *data, uint32_t length, uint32_t seed)
{
    return ~vh8::images::crc32Update(seed, span(data, length));
}

} // extern "C"
