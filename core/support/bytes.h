// The one bounded way to touch bytes that a caller, a controller, a drive or a file supplies.
// Records are copied out and in, never cast in place: the data may be unaligned, which faults on ARM.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace vh8
{

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// True when [offset, offset + length) lies inside a region of `size` bytes. Never adds the two,
// since that sum wraps in 32 bits.
constexpr bool fits(std::size_t size, std::size_t offset, std::size_t length) noexcept
{
    return offset <= size && length <= size - offset;
}

// The record at `offset`, or nothing when the bytes are too few.
template <class T> [[nodiscard]] std::optional<T> load(Bytes bytes, std::size_t offset = 0) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(bytes.size(), offset, sizeof(T))) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The record at `offset` with the bytes beyond the region read as zero.
template <class T> [[nodiscard]] T loadZeroExtended(Bytes bytes, std::size_t offset = 0) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (offset < bytes.size()) {
        std::memcpy(&value, bytes.data() + offset, std::min(sizeof(T), bytes.size() - offset));
    }
    return value;
}

// Stores the record at `offset`; false, with nothing written, when it does not fit.
template <class T> bool store(MutableBytes bytes, const T &value, std::size_t offset = 0) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(bytes.size(), offset, sizeof(T))) {
        return false;
    }
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return true;
}

// Copies as much of `from` as fits into `to`; returns the number of bytes copied.
inline std::size_t copyBounded(MutableBytes to, Bytes from) noexcept
{
    const std::size_t n = std::min(to.size(), from.size());
    if (n != 0) {
        std::memmove(to.data(), from.data(), n);
    }
    return n;
}

// The bytes of a record, for copying it into a caller's buffer.
template <class T> Bytes bytesOf(const T &value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    return {reinterpret_cast<const std::uint8_t *>(&value), sizeof(T)};
}

template <class T> MutableBytes mutableBytesOf(T &value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    return {reinterpret_cast<std::uint8_t *>(&value), sizeof(T)};
}

// A caller-visible 64-bit address field as a pointer. On the 32-bit target uintptr_t is the low
// word, which is all the library ever reads; every null test and all rebasing go through here.
inline std::uintptr_t addressWord(std::uint64_t address) noexcept
{
    return static_cast<std::uintptr_t>(address);
}

template <class T = std::uint8_t> T *addressToPointer(std::uint64_t address) noexcept
{
    return reinterpret_cast<T *>(addressWord(address));
}

inline std::uint64_t pointerToAddress(const void *pointer) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The bytes a caller's pointer and length describe; none when the pointer is null.
inline Bytes spanOf(const std::uint8_t *data, std::uint32_t length) noexcept
{
    return data == nullptr ? Bytes{} : Bytes{data, length};
}

// `n` rounded up to a multiple of 4.
inline constexpr std::size_t roundUp4(std::size_t n) noexcept
{
    return (n + 3) & ~std::size_t{3};
}

} // namespace vh8
