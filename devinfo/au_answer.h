// The pieces of the allocation-unit answer that the full answer and the reduced answer share: the
// command's buffers, the work arrays copied out into them, the answer for a drive without units and
// the per-unit data of buffers 5 to 7.
#pragma once

#include <cstdint>
#include <optional>

#include "core/state/response.h"
#include "core/support/bytes.h"
#include "devinfo/drive.h"
#include "devinfo/generic_data.h"
#include "vornhold8/devinfo.h"

namespace vh8::au
{

inline constexpr std::size_t kHeader = sizeof(QX8_ARRAY_HEADER);
inline constexpr std::size_t kRefSize = sizeof(ZR8_PD_AU_REF);
inline constexpr std::size_t kInfoSize = sizeof(ZR8_PD_AU_INFO);
inline constexpr std::size_t kLunEntry = 8;
// A drive may report thousands of LUNs; the answer's count is a byte, and so is every walk over units.
inline constexpr std::uint16_t kMaxUnits = 255;

// Buffers of the command.
inline constexpr std::uint32_t kRefs = 2;
inline constexpr std::uint32_t kInfos = 3;
inline constexpr std::uint32_t kSizes = 4;
inline constexpr std::uint32_t kInquiry = 5;
inline constexpr std::uint32_t kIdentify = 6;
inline constexpr std::uint32_t kDeviceId = 7;
inline constexpr std::uint32_t kPopulated = 8;
inline constexpr std::uint32_t kSecondBitmap = 9;

// Where each generic-data buffer's element size lies in buffer 4.
struct GenericSlot {
    std::uint32_t index;
    std::size_t sizeField;
};
inline constexpr GenericSlot kGenericSlots[] = {
    {kInquiry, kInquirySizeField}, {kIdentify, kIdentifySizeField}, {kDeviceId, kDeviceIdSizeField}};

inline std::optional<std::uint32_t> elementSizeOf(Bytes sizes, std::size_t field)
{
    return load<std::uint32_t>(sizes, field);
}

// Copies a work array into the application's buffer; a cut copy counts only the whole elements it holds.
void copyArray(PacketBuffers &buffers, std::uint32_t index, Bytes array, std::size_t elementSize, const char *title);

// The answer for a drive without units: empty arrays of the right element sizes.
void fillPDAUInfoActualBuffersForLUNZero(QX8_LIB_CMD_PARAM &packet);

// The answer that asks for the per-LUN data: the full answer fills buffer 7 too, dumps the references
// and warns of each filler's result; the reduced answer does neither and logs under its own name.
enum class PerUnitRoad { full, reduced };

// Buffers 5, 6 and 7 (7 only on the full road): the per-LUN data, when buffer 4 gives their element
// sizes. Returns 0x1000000C when memory ran out, else 0: a filler's failure marks only its buffer.
std::uint32_t fillPerUnitData(QX8_LIB_CMD_PARAM &packet, Drive &drive, std::uint16_t pid, std::uint8_t interfaceType,
                              bool ses, Bytes refs, bool contract, PerUnitRoad road);

} // namespace vh8::au
