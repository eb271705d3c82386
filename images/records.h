// Filling the component records that the image commands hand to the application.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/state/response.h"
#include "images/component_image.h"
#include "vornhold8/images.h"

namespace vh8::images
{

inline constexpr std::uint16_t kCompInfoSize = sizeof(QX8_FLASH_COMP_INFO);
inline constexpr std::uint32_t kListHead = sizeof(QX8_FLASH_COMP_INFO_LIST);
inline constexpr std::uint32_t kDetailsHead = sizeof(QX8_COMP_IMAGE_MANF_DETAILS);
inline constexpr std::uint16_t kMaxArrayElements = 0xFFFF;

// How many elements a caller's buffer of `length` bytes holds behind a head of `head` bytes.
inline std::uint16_t arrayRoom(std::uint32_t length, std::uint32_t head) noexcept
{
    if (length < head) {
        return 0;
    }
    const std::uint32_t room = (length - head) / kCompInfoSize;
    return static_cast<std::uint16_t>(room < kMaxArrayElements ? room : kMaxArrayElements);
}

inline void setComponentName(QX8_FLASH_COMP_INFO &info, std::uint32_t signature1) noexcept
{
    info.Signature1 = signature1;
    if (const char *name = componentName(signature1)) {
        std::strncpy(info.name, name, sizeof info.name - 1);
    }
}

inline void setVersion(std::uint8_t (&out)[8], const ComponentVersion &version) noexcept
{
    std::memcpy(out, version.bytes, sizeof out);
}

inline QX8_ARRAY_HEADER completeArray(std::uint16_t available, std::uint16_t room) noexcept
{
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, available, room, kCompInfoSize);
    return header;
}

} // namespace vh8::images
