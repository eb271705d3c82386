// A command packet that the library builds for itself and hands straight to a handler or to the
// direct-command layer: it never passes the entry, so its addresses are real pointers.
#pragma once

#include <cstdint>

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "vornhold8/packet.h"

namespace vh8
{

class InternalPacket
{
public:
    // A zero-filled packet for the controller with `buffers` descriptors; empty when out of memory.
    [[nodiscard]] static InternalPacket allocate(std::uint32_t ctrlId, std::uint32_t buffers, std::uint8_t type = 0,
                                                 std::uint16_t code = 0) noexcept
    {
        InternalPacket packet;
        packet.storage_ = Buffer::allocate(QX8_LIB_CMD_PARAM_SIZE(buffers));
        if (packet.storage_) {
            QX8_LIB_CMD_PARAM &p = *packet.get();
            p.ctrlId = ctrlId;
            p.numDataBufElements = buffers;
            p.cmdType = type;
            p.cmd = code;
        }
        return packet;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(storage_); }
    QX8_LIB_CMD_PARAM *get() noexcept { return static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(storage_.data())); }
    QX8_LIB_CMD_PARAM *operator->() noexcept { return get(); }

    void attach(std::uint32_t index, void *data, std::uint32_t length, std::uint32_t flags) noexcept
    {
        QX8_DATA_BUF &buffer = get()->databuf[index];
        buffer.u.address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
        buffer.length = data != nullptr ? length : 0;
        buffer.flags = flags;
    }
    void attach(std::uint32_t index, MutableBytes bytes, std::uint32_t flags) noexcept
    {
        attach(index, bytes.data(), static_cast<std::uint32_t>(bytes.size()), flags);
    }

private:
    Buffer storage_;
};

} // namespace vh8
