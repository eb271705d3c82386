// Interim definitions of calls into subsystems that are still being built. Each one is removed when
// its subsystem supplies the real definition; none of them may remain in a release.
#include <cstdint>

#include "mpi3/upcalls.h"
#include "vornhold8/packet.h"

// Device information answers three direct commands itself.
namespace vh8::upcalls
{
bool answerDcmdInLibrary(QX8_LIB_CMD_PARAM & /*packet*/, std::uint32_t /*opcode*/, std::uint32_t & /*status*/) noexcept
{
    return false;
}
} // namespace vh8::upcalls
