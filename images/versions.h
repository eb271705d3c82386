// Reading back what the controller runs: one component's header and strings, and the package
// version from its manifest.
#pragma once

#include <cstdint>

#include "vornhold8/images.h"

extern "C" {
uint32_t getLibraryVersion(char *out);
uint32_t getFlashComponentVersion(uint32_t ctrlId, uint32_t length, void *out, uint64_t oemBufferAddress);
uint32_t getComponentImage(uint32_t ctrlId, uint8_t componentType, uint8_t *header, char *buildDate, char *buildTime,
                           char *versionString, uint64_t oemBufferAddress);
uint32_t getFirmwarePackageDeatils(uint32_t ctrlId, QX8_COMP_IMAGE_MANF_DETAILS *out, uint64_t oemBufferAddress);
}

namespace vh8::images
{

struct RunningComponent {
    std::uint8_t header[256];
    char buildDate[32];
    char buildTime[32];
    char versionString[128];
};

[[nodiscard]] std::uint32_t readRunningComponent(std::uint32_t ctrlId, std::uint8_t componentType,
                                                 RunningComponent &out, std::uint64_t oem) noexcept;
// Fills the head of `out` (valid, package version and its text) from the running manifest.
[[nodiscard]] std::uint32_t readPackageHead(std::uint32_t ctrlId, QX8_COMP_IMAGE_MANF_DETAILS &out,
                                            std::uint64_t oem) noexcept;

} // namespace vh8::images
