// Analyzer requests: a 16-byte header and a body, carried to the controller's firmware in a direct
// controller command, and the functions built on them (one register, one page, the trace-core base).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "analyzer/command.h"
#include "core/state/nurv_block.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"

namespace vh8::nurv
{

struct PDI_COMMAND_HEADER {
    std::uint8_t Opcode;
    std::uint8_t Flags; // kPdiFlagForce on a forced release
    std::uint8_t Zero[2];
    std::uint32_t BodyLength;
    std::uint32_t AppIdSecond; // reservation requests: Parameter[1]
    std::uint32_t AppIdFirst;  // reservation requests: Parameter[0]
};
static_assert(sizeof(PDI_COMMAND_HEADER) == 16);

struct PDI_RESPONSE_HEADER {
    std::uint32_t Status;
    std::uint32_t ExtStatus;
    std::uint32_t BodyLength;
    std::uint32_t Word12;
};
static_assert(sizeof(PDI_RESPONSE_HEADER) == 16);

// Every page begins so; PageSizeBytes is the page's full size.
struct PDI_PAGE_HEADER {
    std::uint8_t PageNumber;
    std::uint8_t Byte1;
    std::uint16_t PageSizeBytes;
};
static_assert(sizeof(PDI_PAGE_HEADER) == 4);

enum PdiOpcode : std::uint8_t {
    kPdiPing = 0,
    kPdiReceivePage = 1,
    kPdiSendPage = 2,
    kPdiReserveCheck = 3,
    kPdiReserve = 4,
    kPdiRelease = 5,
    kPdiRegisterRead = 9,
    kPdiRegisterWrite = 10,
    kPdiReadTraceBuffer = 11,
};

inline constexpr std::uint8_t kPdiFlagForce = 1;
inline constexpr std::size_t kPdiRequestArea = 1072;
inline constexpr std::size_t kPdiMaxResponse = 5120;
inline constexpr std::size_t kPdiMaxSendPage = kPdiRequestArea - sizeof(PDI_COMMAND_HEADER) - 16;

inline constexpr std::uint32_t kCoreBaseEven = 0x2904000;
inline constexpr std::uint32_t kCoreBaseOdd = 0x2905000;
inline constexpr std::uint32_t kVersionRegister = 0x2905158;

// A request, zero-filled, with room for the largest body.
struct PDI_COMMAND {
    std::array<std::uint8_t, kPdiRequestArea> area{};
    // The header and body, as sent.
    Bytes bytes() const noexcept;
};
static_assert(sizeof(PDI_COMMAND) == kPdiRequestArea);

PDI_COMMAND qx8PopulatePdiPing() noexcept;
PDI_COMMAND qx8PopulatePdiReceivePage(std::uint8_t page, std::uint32_t transferLength) noexcept;
PDI_COMMAND qx8PopulatePdiSendPage(std::uint8_t page, Bytes pageBytes) noexcept;
// The reservation requests carry the caller's application id pair in the header.
PDI_COMMAND qx8PopulatePdiDeviceReserveCheck(std::uint32_t first, std::uint32_t second) noexcept;
PDI_COMMAND qx8PopulatePdiDeviceReserve(std::uint32_t first, std::uint32_t second) noexcept;
PDI_COMMAND qx8PopulatePdiDeviceRelease(std::uint32_t first, std::uint32_t second) noexcept;
PDI_COMMAND qx8PopulatePdiDeviceReleaseForce(std::uint32_t first, std::uint32_t second) noexcept;
PDI_COMMAND qx8PopulatePdiRegisterRead(std::uint64_t address) noexcept;
PDI_COMMAND qx8PopulatePdiRegisterWrite(std::uint64_t address, std::uint32_t value) noexcept;
PDI_COMMAND qx8PopulatePdiReadTraceBuffer(std::uint32_t firstRecord, std::uint32_t lengthInBytes,
                                          std::uint64_t coreBase) noexcept;

// A response as the firmware wrote it, of the length that was copied.
class PDI_RESPONSE
{
public:
    PDI_RESPONSE() noexcept = default;
    explicit PDI_RESPONSE(Buffer bytes) noexcept : bytes_{std::move(bytes)} {}
    explicit operator bool() const noexcept { return static_cast<bool>(bytes_); }
    std::optional<PDI_RESPONSE_HEADER> header() const noexcept { return load<PDI_RESPONSE_HEADER>(bytes_.span()); }
    // The body; empty when the response is shorter than its header.
    Bytes body() const noexcept
    {
        const Bytes all = bytes_.span();
        return all.size() < sizeof(PDI_RESPONSE_HEADER) ? Bytes{} : all.subspan(sizeof(PDI_RESPONSE_HEADER));
    }

private:
    Buffer bytes_;
};

// Sends one request to the controller of the target. On success `response` holds the firmware's
// answer, or nothing when it returned no data; a response may come back with a failure too.
[[nodiscard]] std::uint32_t sendPDIDCMD(const NURV_TARGET &target, const PDI_COMMAND &request, PDI_RESPONSE &response,
                                        std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept;

[[nodiscard]] std::uint32_t registerRead(const NURV_TARGET &target, std::uint64_t address, std::uint32_t &value,
                                         std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept;
[[nodiscard]] std::uint32_t registerWrite(const NURV_TARGET &target, std::uint64_t address, std::uint32_t value,
                                          std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept;

// Reads a page whole in two requests; `minimumSize` is what the caller reads of it.
using PageCheck = bool (*)(Bytes page);
[[nodiscard]] std::uint32_t getPage(const NURV_TARGET &target, std::uint8_t page, Buffer &out, std::uint64_t oem,
                                    QX8_CMD_RSP &scratch, PageCheck check) noexcept;
[[nodiscard]] std::uint32_t getPage0(const NURV_TARGET &target, Buffer &out, std::uint64_t oem,
                                     QX8_CMD_RSP &scratch) noexcept;
[[nodiscard]] std::uint32_t getPage2(const NURV_TARGET &target, Buffer &out, std::uint64_t oem,
                                     QX8_CMD_RSP &scratch) noexcept;
[[nodiscard]] std::uint32_t sendAnyPage(const NURV_TARGET &target, const PDI_COMMAND &request, std::uint64_t oem,
                                        QX8_CMD_RSP &scratch) noexcept;

inline std::uint32_t qx8PdiGetPtraceBaseAddress(std::uint32_t pid) noexcept
{
    return (pid & 1U) != 0 ? kCoreBaseOdd : kCoreBaseEven;
}

inline constexpr std::uint32_t kStations = 1;

// The analyzer-support probe: records the analyzer's version in the target; true when the device's
// controller exists.
[[nodiscard]] std::uint32_t isPEASupported(NURV_TARGET &target, std::uint64_t oem, QX8_CMD_RSP &scratch) noexcept;

// Core counts of pages 0 and 2, and their per-core layouts.
inline constexpr std::size_t kPage0CoreCount = 4;
inline constexpr std::size_t kPage0Cores = 128;
inline constexpr std::size_t kPage0CoreSize = 24;
inline constexpr std::size_t kPage2CoreCount = 4;
inline constexpr std::size_t kPage2Cores = 8;
inline constexpr std::size_t kPage2CoreSize = 32;

} // namespace vh8::nurv

extern "C" {
// The number of analyzer stations of a device; always one.
uint32_t qx8PDIGetNumberOfStations(NURV_TARGET *pTarget, uint32_t *pCount, uint64_t oemBufferAddress);
// Analyzer page 3 read whole; the page is the caller's to free.
uint32_t qx8PdiGetPage3(NURV_TARGET *pTarget, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pScratch);
}
