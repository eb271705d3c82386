// The analyzer block of the controller record.
#pragma once

#include <cstdint>

struct NURV_CTRL_INFO {
    std::uint8_t placeholder;
};
