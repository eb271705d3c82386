// The direct controller commands that the library answers itself instead of the firmware.
#include <iterator>

#include "devinfo/au_info.h"
#include "devinfo/ctrl_info.h"
#include "devinfo/pd_info.h"
#include "mpi3/upcalls.h"

namespace
{

struct LibraryAnswer {
    std::uint32_t opcode;
    std::uint32_t (*answer)(QX8_LIB_CMD_PARAM *plcp);
};

constexpr LibraryAnswer kAnswers[] = {
    {ZR8_DCMD_CTRL_INFO_GET, getControllerInfo},
    {ZR8_DCMD_PD_INFO_GET, getPDInfo},
    {ZR8_DCMD_PD_AU_INFO_GET, getPdAUInfo},
};

} // namespace

namespace vh8::upcalls
{

bool answerDcmdInLibrary(QX8_LIB_CMD_PARAM &packet, std::uint32_t opcode, std::uint32_t &status) noexcept
{
    for (const LibraryAnswer &row : kAnswers) {
        if (row.opcode == opcode) {
            status = row.answer(&packet);
            return true;
        }
    }
    return false;
}

} // namespace vh8::upcalls
