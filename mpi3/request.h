// The one mechanism of every MPI3 issuer: a buffer-entry list and a reply buffer for one request,
// handed to the carriage, and the reply read back in whichever form it came.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "mpi3/reply.h"
#include "mpi3/requests.h"
#include "transport/link/mpi_command.h"
#include "vornhold8/packet.h"

namespace vh8::mpi3
{

// The allocation-failure texts of one issuer.
struct RequestTexts {
    const char *listFailed;
    const char *replyFailed;
};

// What the carriage needs besides the list.
struct Route {
    QX8_CMD_RSP *response;
    std::uint32_t ctrlId;
    std::uint16_t words;   // 32-bit words of the frame that are sent
    std::uint16_t timeout; // seconds; 0 for the controller's function time-out
    std::uint64_t oemBufferAddress;
    void *frame;
};

class MpiRequest
{
public:
    static constexpr std::uint32_t kMaxEntries = QX8_MAX_DATA_BUFFERS + 3;

    // Room for `entries` list entries and, when `replyLength` is not 0 or `headerAlone` is set, a reply
    // buffer of that many bytes behind its 4-byte header. A failure is logged with the site's text.
    [[nodiscard]] std::uint32_t prepare(std::uint32_t entries, std::uint32_t replyLength, const RequestTexts &texts,
                                        const char *site, bool headerAlone = false) noexcept;

    struct Entry {
        std::uint8_t type;
        std::uint32_t length;
        void *data;
    };

    // Appends an entry. A list that holds no more refuses it with QX8_ERR_INVALID_NUM_DATA_BUFS: a
    // request sent without one of its buffers would answer for a transfer that never took place.
    [[nodiscard]] std::uint32_t add(std::uint8_t type, std::uint32_t length, void *data) noexcept;
    // Appends entries in order, up to the first that is refused.
    [[nodiscard]] std::uint32_t add(std::initializer_list<Entry> entries) noexcept;
    // The reply buffer as a type-5 entry.
    Entry replyEntry() noexcept
    {
        return {QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, static_cast<std::uint32_t>(reply_.size()), reply_.data()};
    }
    [[nodiscard]] std::uint32_t addReply() noexcept { return add({replyEntry()}); }

    // Sends once. A repeated pass starts from the lengths the entries were given and a zeroed reply.
    [[nodiscard]] std::uint32_t send(const Route &route) noexcept;

    ReplyOutcome outcome() const noexcept { return decodeReply(reply_.span()); }
    std::uint8_t replyType() const noexcept { return reply_.size() != 0 ? reply_.data()[0] : 0; }
    // The reply without its header.
    MutableBytes reply() noexcept;
    std::uint32_t entries() const noexcept;
    const QX8_BUF_ENTRY &entry(std::uint32_t i) const noexcept;

private:
    QX8_BUF_ENTRY_LIST *list() noexcept;
    Buffer list_;
    Buffer reply_;
    std::array<std::uint32_t, kMaxEntries> lengths_{};
};

// A descriptor of a packet's buffers for an issuer: the packet's controller, response block and
// buffer descriptors (at most QX8_MAX_DATA_BUFFERS), freed with it.
class IssuerParam
{
public:
    // A failure is logged with the site's name.
    [[nodiscard]] std::uint32_t build(QX8_LIB_CMD_PARAM &packet, std::uint16_t timeout, const char *site) noexcept;
    QX8_MPI_COMMAND_PARAM *get() noexcept;
    std::uint32_t count() const noexcept { return count_; }
    // The descriptors, as the issuer left them, back into the packet.
    void copyBack(QX8_LIB_CMD_PARAM &packet) noexcept;

private:
    Buffer buffer_;
    std::uint32_t count_ = 0;
};

// A descriptor's buffer: empty when it has no address.
MutableBytes bufferBytes(const QX8_DATA_BUF &buffer) noexcept;

// A buffer that would be transferred must have an address when it has a length. A failure is logged
// under the site's name with the buffer's index.
[[nodiscard]] std::uint32_t checkAddressed(const QX8_DATA_BUF &buffer, std::uint32_t index, const char *site) noexcept;

// The record an issuer finds in slot 0, copied out; bytes beyond the buffer read as zero.
template <class T> T recordOf(const QX8_MPI_COMMAND_PARAM &param) noexcept
{
    return loadZeroExtended<T>(bufferBytes(param.databuf[0]));
}

// Keeps an issuer's status in its caller's response block, and returns it.
inline std::uint32_t stored(QX8_CMD_RSP &rsp, std::uint32_t status) noexcept
{
    rsp.QXStatus = status;
    return status;
}

// Before a repeated pass: the response block reports only what the new pass finds itself.
void forgetPass(QX8_CMD_RSP &rsp) noexcept;

// Copies `from` into a caller's reply: the whole reply, or what the caller has room for.
void copyReply(MutableBytes to, Bytes from) noexcept;

// The device handle of a drive's persistent id, asked of the controller. A failure is logged with the
// site's `failedText` (given the status) and kept in the response block with the transport's status.
[[nodiscard]] std::uint32_t lookUpDeviceHandle(std::uint32_t ctrlId, std::uint16_t persistentId,
                                               std::uint64_t oemBufferAddress, QX8_CMD_RSP &rsp, std::uint16_t &handle,
                                               const char *failedText, const char *site) noexcept;

} // namespace vh8::mpi3
