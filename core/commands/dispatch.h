#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

namespace vh8
{

// Runs the handler of the packet's command type and code; QX8_ERR_UNSUPPORTED for a code that has
// none. Exit is the entry's own business and never comes here.
[[nodiscard]] std::uint32_t dispatchCommand(QX8_LIB_CMD_PARAM &packet);

} // namespace vh8
