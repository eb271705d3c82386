// The calls that the request layer makes upward, declared here and defined above it.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

namespace vh8::upcalls
{

// Answers a direct controller command that the library answers itself (controller, drive and
// allocation-unit information: device information). False, with nothing done, for any other opcode.
bool answerDcmdInLibrary(QX8_LIB_CMD_PARAM &packet, std::uint32_t opcode, std::uint32_t &status) noexcept;

} // namespace vh8::upcalls
