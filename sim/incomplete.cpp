// A component with four of the five entry points: the parameter query is missing.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) std::uint32_t mctp7ESendRecvMsg(std::uint32_t, void *)
{
    return 8;
}
__attribute__((visibility("default"))) std::uint32_t mctp7ERegister(void *)
{
    return 8;
}
__attribute__((visibility("default"))) std::uint32_t mctp7EUnregister(std::uint32_t)
{
    return 0;
}
__attribute__((visibility("default"))) std::uint32_t mctp7EOobParamsSet(std::uint32_t, void *)
{
    return 0;
}
}
