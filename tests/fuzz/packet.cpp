// The command packet and its buffers as an application hands them over, to a library with one
// controller of the stand-in. The input is one options byte (bit 0: notice mode), then the packet
// as PacketFromInput reads it.
#include "tests/fuzz/support.h"

namespace
{

constexpr std::uint32_t kPciId = 0x0100;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in{{data, size}};
    const std::uint8_t options = in.u8();
    if (!fuzz::startLibrary()) {
        return 0;
    }
    const sim::Endpoint endpoint = fuzz::endpoint(kPciId, (options & 1) != 0);
    const std::uint32_t ctrlId = fuzz::addController(endpoint, fuzz::fullController(endpoint));
    fuzz::PacketFromInput packet{in, ctrlId};
    packet.run();
    fuzz::stopLibrary();
    return 0;
}
