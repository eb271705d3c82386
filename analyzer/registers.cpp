#include "analyzer/registers.h"

#include <algorithm>

namespace vh8::nurv
{

RegisterImage::RegisterImage(std::span<const std::uint32_t> offsets, std::uint32_t shift) noexcept
    : count_{std::min(offsets.size(), kCapacity)}, shift_{shift}
{
    std::copy_n(offsets.begin(), count_, offsets_.begin());
}

std::size_t RegisterImage::readAll(RegisterPort &port) noexcept
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (!port.read(offsets_[i] + shift_, values_[i])) {
            return i + 1;
        }
    }
    return 0;
}

bool RegisterImage::writeAll(RegisterPort &port) const noexcept
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (!port.write(offsets_[i] + shift_, values_[i])) {
            return false;
        }
    }
    return true;
}

std::size_t RegisterImage::indexOf(std::uint32_t offset) const noexcept
{
    std::size_t i = 0;
    while (i < count_ && offsets_[i] != offset) {
        ++i;
    }
    return i;
}

std::uint32_t RegisterImage::get(std::uint32_t offset) const noexcept
{
    const std::size_t i = indexOf(offset);
    return i < count_ ? values_[i] : 0;
}

void RegisterImage::set(std::uint32_t offset, std::uint32_t value) noexcept
{
    const std::size_t i = indexOf(offset);
    if (i < count_) {
        values_[i] = value;
    }
}

namespace
{

void putMember(MutableBytes record, std::uint16_t offset, std::uint8_t size, std::uint32_t value) noexcept
{
    if (size == 1) {
        (void)store(record, static_cast<std::uint8_t>(value), offset);
    } else {
        (void)store(record, static_cast<std::uint16_t>(value), offset);
    }
}

std::uint32_t getMember(Bytes record, std::uint16_t offset, std::uint8_t size) noexcept
{
    return size == 1 ? loadZeroExtended<std::uint8_t>(record, offset) : loadZeroExtended<std::uint16_t>(record, offset);
}

constexpr unsigned kHighShift = 32;

} // namespace

void readPair(const FieldPair &pair, const RegisterImage &image, MutableBytes record) noexcept
{
    putMember(record, pair.first, pair.size, extractField(image.get(pair.firstRegister), pair.shift, pair.bits));
    putMember(record, pair.second, pair.size, extractField(image.get(pair.secondRegister), pair.shift, pair.bits));
}

void readWide(const WidePair &pair, const RegisterImage &image, MutableBytes record) noexcept
{
    const auto join = [&image](std::uint32_t low, std::uint32_t high) {
        return static_cast<std::uint64_t>(image.get(low)) | (static_cast<std::uint64_t>(image.get(high)) << kHighShift);
    };
    (void)store(record, join(pair.firstLow, pair.firstHigh), pair.first);
    (void)store(record, join(pair.secondLow, pair.secondHigh), pair.second);
}

void writePair(const FieldPair &pair, Bytes record, bool clear, RegisterImage &image) noexcept
{
    const std::uint32_t first = clear ? 0 : getMember(record, pair.first, pair.size);
    const std::uint32_t second = clear ? 0 : getMember(record, pair.second, pair.size);
    image.set(pair.firstRegister, insertField(image.get(pair.firstRegister), pair.shift, pair.bits, first));
    image.set(pair.secondRegister, insertField(image.get(pair.secondRegister), pair.shift, pair.bits, second));
}

std::array<std::uint32_t, 4> widePairValues(const WidePair &pair, Bytes record, bool clear) noexcept
{
    const std::uint64_t first = clear ? 0 : loadZeroExtended<std::uint64_t>(record, pair.first);
    const std::uint64_t second = clear ? 0 : loadZeroExtended<std::uint64_t>(record, pair.second);
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second),
            static_cast<std::uint32_t>(first >> kHighShift), static_cast<std::uint32_t>(second >> kHighShift)};
}

std::uint32_t flagsFromRegister(std::span<const FlagBit> map, std::uint32_t reg) noexcept
{
    std::uint32_t flags = 0;
    for (const FlagBit &entry : map) {
        if (bit(reg, entry.reg)) {
            flags |= 1U << entry.flag;
        }
    }
    return flags;
}

std::uint32_t flagsIntoRegister(std::span<const FlagBit> map, std::uint32_t flags, std::uint32_t clear,
                                std::uint32_t reg) noexcept
{
    for (const FlagBit &entry : map) {
        reg = insertField(reg, entry.reg, 1, bit(flags, entry.flag) ? 1U : 0U);
    }
    for (const FlagBit &entry : map) {
        if (bit(clear, entry.flag)) {
            reg &= ~(1U << entry.reg);
        }
    }
    return reg;
}

} // namespace vh8::nurv
