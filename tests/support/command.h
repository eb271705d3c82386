// A command packet with its descriptors in one 8-byte aligned block, sent through the library's
// entry. Header only, so that the fuzz targets, which link the library's objects without the
// harness, build their packets the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "vornhold8/vornhold8.h"

namespace vh8test
{

inline std::uint64_t addressOf(const void *p)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

class Command
{
public:
    Command(std::uint8_t type, std::uint16_t code, std::uint32_t buffers = 0, std::uint32_t ctrlId = 0)
        : storage_((QX8_LIB_CMD_PARAM_SIZE(buffers) + 7) / 8, 0)
    {
        packet()->cmdType = type;
        packet()->cmd = code;
        packet()->numDataBufElements = buffers;
        packet()->ctrlId = ctrlId;
    }

    QX8_LIB_CMD_PARAM *packet() { return reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage_.data()); }
    QX8_LIB_CMD_PARAM *operator->() { return packet(); }
    QX8_DATA_BUF &buffer(std::uint32_t i) { return packet()->databuf[i]; }
    const QX8_DATA_BUF_STATUS &status(std::uint32_t i) { return packet()->cmdRsp.dataBufStatus.dataBuffer[i]; }

    // Points descriptor i at `data` with the given direction.
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags)
    {
        buffer(i).u.address = addressOf(data);
        buffer(i).length = length;
        buffer(i).flags = flags;
    }
    template <class T> void attach(std::uint32_t i, T &record, std::uint32_t flags)
    {
        attach(i, &record, sizeof record, flags);
    }

    std::uint32_t run() { return ProcessLibCommand8(packet()); }

private:
    std::vector<std::uint64_t> storage_;
};

} // namespace vh8test
