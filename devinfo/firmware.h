// The controller firmware as the drive-information answers ask it: one direct controller command.
#pragma once

#include <cstdint>

#include "mpi3/requests.h"

namespace vh8
{

class Firmware
{
public:
    virtual ~Firmware() = default;
    // Sends the packet's direct controller command; the firmware fills the packet's buffers.
    virtual std::uint32_t send(QX8_LIB_CMD_PARAM &packet) = 0;
    // The same through the passthru entry, which checks the packet first.
    virtual std::uint32_t passthru(QX8_LIB_CMD_PARAM &packet) { return sendDCMDPassthru(&packet); }
};

class ControllerFirmware final : public Firmware
{
public:
    std::uint32_t send(QX8_LIB_CMD_PARAM &packet) override { return sendDCMD(&packet); }
};

} // namespace vh8
