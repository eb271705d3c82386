// The PCI bus, device and function of the controller function that the library talks to, from the
// controller's function list.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "devinfo/firmware.h"

extern "C" {
// Writes into the caller's NVMe adapter record: byte 24 device (bits 0-4) and function (bits 5-7),
// byte 25 bus, the u32 at 28; only the fields the firmware marks as given.
uint32_t getNVMeBDFForNSPF(uint32_t ctrlId, uint8_t *pNVMeAdpInfo);
}

namespace vh8
{

inline constexpr std::size_t kNvmeAdapterRecordBytes = 32;

[[nodiscard]] std::uint32_t currentFunctionLocation(std::uint32_t ctrlId, Firmware &firmware,
                                                    MutableBytes adapterRecord) noexcept;

} // namespace vh8
