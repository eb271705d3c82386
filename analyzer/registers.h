// One trace core's registers as the settings commands see them: an access object (read or write
// one register at an offset from the core base), a small image of registers read in a given order,
// and the tables that map record fields to register fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "analyzer/pdi.h"
#include "core/support/bytes.h"

namespace vh8::nurv
{

// What the settings and capture commands ask of a trace core: one register at an offset from the
// core base, the capture summary page, and trace records.
class RegisterPort
{
public:
    virtual ~RegisterPort() = default;
    [[nodiscard]] virtual bool read(std::uint32_t offset, std::uint32_t &value) noexcept = 0;
    [[nodiscard]] virtual bool write(std::uint32_t offset, std::uint32_t value) noexcept = 0;
    [[nodiscard]] virtual std::uint32_t readPage2(Buffer &page) noexcept = 0;
    [[nodiscard]] virtual std::uint32_t readTrace(std::uint32_t first, std::uint32_t length,
                                                  PDI_RESPONSE &response) noexcept = 0;
};

// The registers of the trace core that a command's PID selects, reached by analyzer requests.
class TraceCore final : public RegisterPort
{
public:
    TraceCore(const NURV_TARGET &target, std::uint32_t pid, std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept
        : target_{target}, base_{qx8PdiGetPtraceBaseAddress(pid)}, oem_{oem}, scratch_{scratch}
    {
    }
    bool read(std::uint32_t offset, std::uint32_t &value) noexcept override
    {
        return registerRead(target_, base_ + offset, value, oem_, scratch_) == 0;
    }
    bool write(std::uint32_t offset, std::uint32_t value) noexcept override
    {
        return registerWrite(target_, base_ + offset, value, oem_, scratch_) == 0;
    }
    std::uint32_t readPage2(Buffer &page) noexcept override { return getPage2(target_, page, oem_, scratch_); }
    std::uint32_t readTrace(std::uint32_t first, std::uint32_t length, PDI_RESPONSE &response) noexcept override
    {
        return sendPDIDCMD(target_, qx8PopulatePdiReadTraceBuffer(first, length, base_), response, oem_, scratch_);
    }
    std::uint32_t base() const noexcept { return base_; }

private:
    const NURV_TARGET &target_;
    std::uint32_t base_;
    std::uint64_t oem_;
    QX8_CMD_RSP &scratch_;
};

// Registers read in the order given, changed in place and written back in the same order.
class RegisterImage
{
public:
    static constexpr std::size_t kCapacity = 24;

    // Offsets relative to the core base, plus `shift` (the second condition's registers lie higher).
    RegisterImage(std::span<const std::uint32_t> offsets, std::uint32_t shift = 0) noexcept;

    // Reads every register; the 1-based position of the first read that failed, or 0.
    [[nodiscard]] std::size_t readAll(RegisterPort &port) noexcept;
    [[nodiscard]] bool writeAll(RegisterPort &port) const noexcept;

    // The value of the register at `offset` (before the shift); 0 for one not in the image.
    std::uint32_t get(std::uint32_t offset) const noexcept;
    void set(std::uint32_t offset, std::uint32_t value) noexcept;

private:
    std::size_t indexOf(std::uint32_t offset) const noexcept; // count_ when absent
    std::array<std::uint32_t, kCapacity> offsets_{};
    std::array<std::uint32_t, kCapacity> values_{};
    std::size_t count_ = 0;
    std::uint32_t shift_ = 0;
};

constexpr std::uint32_t fieldMask(std::uint8_t bits) noexcept
{
    return bits >= 32 ? 0xFFFFFFFFU : (1U << bits) - 1U;
}

constexpr std::uint32_t extractField(std::uint32_t reg, std::uint8_t shift, std::uint8_t bits) noexcept
{
    return (reg >> shift) & fieldMask(bits);
}

constexpr std::uint32_t insertField(std::uint32_t reg, std::uint8_t shift, std::uint8_t bits,
                                    std::uint32_t value) noexcept
{
    const std::uint32_t mask = fieldMask(bits) << shift;
    return (reg & ~mask) | ((value << shift) & mask);
}

constexpr bool bit(std::uint32_t word, unsigned index) noexcept
{
    return ((word >> index) & 1U) != 0;
}

// A pair of record members held in two registers, each member in the same bits of its register.
struct FieldPair {
    std::uint16_t first;  // record offset of the first member
    std::uint16_t second; // record offset of the second member
    std::uint8_t size;    // bytes of each member in the record: 1 or 2
    std::uint32_t firstRegister;
    std::uint32_t secondRegister;
    std::uint8_t shift;
    std::uint8_t bits;
};

// A pair of 64-bit record members, each split over a low and a high register.
struct WidePair {
    std::uint16_t first;
    std::uint16_t second;
    std::uint32_t firstLow;
    std::uint32_t firstHigh;
    std::uint32_t secondLow;
    std::uint32_t secondHigh;
};

// Register fields into the record (get settings).
void readPair(const FieldPair &pair, const RegisterImage &image, MutableBytes record) noexcept;
void readWide(const WidePair &pair, const RegisterImage &image, MutableBytes record) noexcept;
// Record members into the register fields, or both fields cleared (set settings).
void writePair(const FieldPair &pair, Bytes record, bool clear, RegisterImage &image) noexcept;
// The four register values of a wide pair, in the order low first, low second, high first, high second.
std::array<std::uint32_t, 4> widePairValues(const WidePair &pair, Bytes record, bool clear) noexcept;

// A flag bit of a record word and the register bit it stands for.
struct FlagBit {
    std::uint8_t flag;
    std::uint8_t reg;
};

std::uint32_t flagsFromRegister(std::span<const FlagBit> map, std::uint32_t reg) noexcept;
// Each mapped register bit takes its flag's value; then the bits whose flag is set in `clear` are
// cleared. Bits that the map does not name stay as they were.
std::uint32_t flagsIntoRegister(std::span<const FlagBit> map, std::uint32_t flags, std::uint32_t clear,
                                std::uint32_t reg) noexcept;

inline constexpr std::uint32_t kApplyBit = 31;

} // namespace vh8::nurv
