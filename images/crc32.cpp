// CRC-32 over the reflected polynomial 0xEDB88320, eight bytes a step: a slow core checks images of
// several megabytes before a download.
#include <array>
#include <cstdint>

#include "images/component_image.h"
#include "vornhold8/images.h"

namespace
{

constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::size_t kSlices = 8;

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
    const auto word = [](const std::uint8_t *q) {
        return static_cast<std::uint32_t>(q[0]) | static_cast<std::uint32_t>(q[1]) << 8 |
               static_cast<std::uint32_t>(q[2]) << 16 | static_cast<std::uint32_t>(q[3]) << 24;
    };
    for (; n >= kSlices; n -= kSlices, p += kSlices) {
        const std::uint32_t low = crc ^ word(p);
        const std::uint32_t high = word(p + 4);
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
              kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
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
