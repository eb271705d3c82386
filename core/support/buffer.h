// Every buffer the library allocates comes from here: zero-filled, never throwing, freed by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace vh8
{

// The one allocation routine (a test build replaces its module to fail chosen allocations).
[[nodiscard]] void *allocateZeroed(std::size_t size) noexcept;
void freeAllocation(void *pointer) noexcept;

class Buffer
{
public:
    Buffer() noexcept = default;
    [[nodiscard]] static Buffer allocate(std::size_t size) noexcept
    {
        Buffer buffer;
        buffer.data_ = static_cast<std::uint8_t *>(allocateZeroed(size == 0 ? 1 : size));
        buffer.size_ = buffer.data_ != nullptr ? size : 0;
        return buffer;
    }
    Buffer(Buffer &&other) noexcept : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)}
    {
    }
    Buffer &operator=(Buffer &&other) noexcept
    {
        if (this != &other) {
            freeAllocation(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { freeAllocation(data_); }

    explicit operator bool() const noexcept { return data_ != nullptr; }
    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

    // Hands the memory to a long-lived owner that frees it with freeAllocation.
    std::uint8_t *release() noexcept
    {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// A zero-filled record of a trivial type on the heap, owned by this object.
template <class T> class Owned
{
public:
    Owned() noexcept = default;
    [[nodiscard]] static Owned allocate() noexcept
    {
        Owned owned;
        owned.buffer_ = Buffer::allocate(sizeof(T));
        return owned;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(buffer_); }
    T *get() noexcept { return static_cast<T *>(static_cast<void *>(buffer_.data())); }
    T *operator->() noexcept { return get(); }
    T &operator*() noexcept { return *get(); }
    T *release() noexcept { return static_cast<T *>(static_cast<void *>(buffer_.release())); }

private:
    Buffer buffer_;
};

} // namespace vh8
