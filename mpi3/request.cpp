#include "mpi3/request.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/support/debug.h"
#include "transport/link/carriage.h"
#include "vornhold8/status.h"

namespace vh8::mpi3
{

namespace
{

std::size_t listSize(std::uint32_t entries) noexcept
{
    return offsetof(QX8_BUF_ENTRY_LIST, bufEntry) + std::max<std::uint32_t>(entries, 1) * sizeof(QX8_BUF_ENTRY);
}

} // namespace

std::uint32_t MpiRequest::prepare(std::uint32_t entries, std::uint32_t replyLength, const RequestTexts &texts,
                                  const char *site, bool headerAlone) noexcept
{
    list_ = Buffer::allocate(listSize(std::min(entries, kMaxEntries)));
    if (!list_) {
        DEBUG_LOG(kLogError, texts.listFailed, site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (replyLength != 0 || headerAlone) {
        reply_ = Buffer::allocate(replyLength + kReplyBufferHeaderSize);
        if (!reply_) {
            DEBUG_LOG(kLogError, texts.replyFailed, site);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
    }
    return 0;
}

QX8_BUF_ENTRY_LIST *MpiRequest::list() noexcept
{
    return static_cast<QX8_BUF_ENTRY_LIST *>(static_cast<void *>(list_.data()));
}

std::uint32_t MpiRequest::add(std::uint8_t type, std::uint32_t length, void *data) noexcept
{
    if (!list_) {
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    QX8_BUF_ENTRY_LIST &entryList = *list();
    const std::uint32_t i = entryList.numOfEntries;
    if (i >= kMaxEntries || listSize(i + 1) > list_.size()) {
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    entryList.bufEntry[i].bufType = type;
    entryList.bufEntry[i].bufLength = length;
    entryList.bufEntry[i].pBuf = static_cast<std::uint8_t *>(data);
    lengths_[i] = length;
    entryList.numOfEntries = static_cast<std::uint8_t>(i + 1);
    return 0;
}

std::uint32_t MpiRequest::add(std::initializer_list<Entry> entries) noexcept
{
    for (const Entry &e : entries) {
        if (const std::uint32_t status = add(e.type, e.length, e.data); status != 0) {
            return status;
        }
    }
    return 0;
}

std::uint32_t MpiRequest::send(const Route &route) noexcept
{
    QX8_BUF_ENTRY_LIST &entryList = *list();
    for (std::uint32_t i = 0; i < entryList.numOfEntries; ++i) {
        entryList.bufEntry[i].bufLength = lengths_[i];
    }
    std::fill(reply_.data(), reply_.data() + reply_.size(), std::uint8_t{0});
    QX8_MPI_COMMAND command{};
    command.pQx8Rsp = route.response;
    command.ctrlId = route.ctrlId;
    command.msgSizeInDwords = route.words;
    command.timeout = route.timeout;
    command.oemBufferAddress = route.oemBufferAddress;
    command.pBufEntryList = &entryList;
    command.pMpiMsg = static_cast<std::uint8_t *>(route.frame);
    return issueMpiCallToDriver(&command);
}

MutableBytes MpiRequest::reply() noexcept
{
    if (reply_.size() <= kReplyBufferHeaderSize) {
        return {};
    }
    return reply_.span().subspan(kReplyBufferHeaderSize);
}

std::uint32_t MpiRequest::entries() const noexcept
{
    return static_cast<const QX8_BUF_ENTRY_LIST *>(static_cast<const void *>(list_.data()))->numOfEntries;
}

const QX8_BUF_ENTRY &MpiRequest::entry(std::uint32_t i) const noexcept
{
    return static_cast<const QX8_BUF_ENTRY_LIST *>(static_cast<const void *>(list_.data()))->bufEntry[i];
}

std::uint32_t IssuerParam::build(QX8_LIB_CMD_PARAM &packet, std::uint16_t timeout, const char *site) noexcept
{
    count_ = std::min<std::uint32_t>(packet.numDataBufElements, QX8_MAX_DATA_BUFFERS);
    buffer_ = Buffer::allocate(sizeof(QX8_MPI_COMMAND_PARAM) + count_ * sizeof(QX8_DATA_BUF));
    if (!buffer_) {
        DEBUG_LOG(kLogError, "%s: [pMpiCommandParam] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_MPI_COMMAND_PARAM &p = *get();
    p.ctrlId = packet.ctrlId;
    p.numDataBufElements = count_;
    p.pQx8Rsp = &packet.cmdRsp;
    p.oemBufferAddress = packet.oemBufferAddress;
    p.timeout = timeout;
    std::memcpy(p.databuf, packet.databuf, count_ * sizeof(QX8_DATA_BUF));
    return 0;
}

QX8_MPI_COMMAND_PARAM *IssuerParam::get() noexcept
{
    return static_cast<QX8_MPI_COMMAND_PARAM *>(static_cast<void *>(buffer_.data()));
}

void IssuerParam::copyBack(QX8_LIB_CMD_PARAM &packet) noexcept
{
    std::memcpy(packet.databuf, get()->databuf, count_ * sizeof(QX8_DATA_BUF));
}

MutableBytes bufferBytes(const QX8_DATA_BUF &buffer) noexcept
{
    std::uint8_t *data = addressToPointer(buffer.u.address);
    return data == nullptr ? MutableBytes{} : MutableBytes{data, buffer.length};
}

std::uint32_t checkAddressed(const QX8_DATA_BUF &buffer, std::uint32_t index, const char *site) noexcept
{
    if (buffer.length != 0 && addressToPointer(buffer.u.address) == nullptr) {
        DEBUG_LOG(kLogError, "%s: plcp->databuf[%d] has a length and no address", site, static_cast<int>(index));
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    return 0;
}

void forgetPass(QX8_CMD_RSP &rsp) noexcept
{
    rsp.QXStatus = 0;
    rsp.QXExtStat = 0;
    rsp.comStatus = 0;
    std::memset(&rsp.status, 0, sizeof rsp.status);
}

void copyReply(MutableBytes to, Bytes from) noexcept
{
    copyBounded(to, from);
}

std::uint32_t lookUpDeviceHandle(std::uint32_t ctrlId, std::uint16_t persistentId, std::uint64_t oemBufferAddress,
                                 QX8_CMD_RSP &rsp, std::uint16_t &handle, const char *failedText,
                                 const char *site) noexcept
{
    QX8_TARGET_DEVICE_INFO target{0, persistentId};
    std::uint32_t comStatus = 0;
    const std::uint32_t status = callDriverforTargetDeviceInfo(ctrlId, &target, oemBufferAddress, &comStatus);
    if (status != 0) {
        DEBUG_LOG(kLogError, failedText, site, status);
        rsp.comStatus = comStatus;
        rsp.QXStatus = status;
        return status;
    }
    // Neither 0 nor 0xFFFF names a device.
    if (target.devHandle == 0 || target.devHandle == 0xFFFF) {
        DEBUG_LOG(kLogError, "%s: Invalid devHandle = 0x%x", site, target.devHandle);
        rsp.QXStatus = QX8_ERR_INVALID_DEV_HANDLE;
        return QX8_ERR_INVALID_DEV_HANDLE;
    }
    handle = target.devHandle;
    return 0;
}

} // namespace vh8::mpi3
