// The host NVMe variant of the MPI3 carriage. Its admin-command transport performs no transfer in
// this system, so an answer read back is the image as it was sent.
#include <cstring>
#include <limits>

#include "core/state/ctrl.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "core/support/debug.h"
#include "transport/link/image.h"
#include "transport/link/mpi_command.h"
#include "vornhold8/status.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;

constexpr std::uint8_t kAdminSendImage = 0xC1;
constexpr std::uint8_t kAdminReadAnswer = 0xC2;

std::uint64_t roundUp4(std::uint64_t length)
{
    return (length + 3u) & ~std::uint64_t{3};
}

bool isAnswerType(std::uint8_t type)
{
    return type == QX8_BUF_TYPE_RAID_MGMT_RESPONSE || type == QX8_BUF_TYPE_DATA_IN ||
           type == QX8_BUF_TYPE_MPI_REPLY_OR_STATUS || type == QX8_BUF_TYPE_ERROR_RESPONSE;
}

// Builds the one image of both directions and runs the two admin commands over it.
class HostNvmeCarriage
{
public:
    explicit HostNvmeCarriage(QX8_MPI_COMMAND &command) noexcept : command_{command} {}
    std::uint32_t run() noexcept;

private:
    void addSlot(std::uint8_t type, std::uint32_t length) noexcept;
    void addData(const QX8_BUF_ENTRY &entry) noexcept;
    std::uint32_t readBack() noexcept;
    // The slot count the image states, as sent or as answered.
    std::size_t slotsStated() const noexcept
    {
        return vh8::loadZeroExtended<QX8_MPI3_IMAGE_HEADER>(image_.span()).NumOfBuffers;
    }

    static constexpr const char *kSite = "issueMpiCallToHostNVMeDriver";
    QX8_MPI_COMMAND &command_;
    vh8::Buffer image_;
    std::size_t slots_ = 0;
    std::size_t data_ = 0;
};

void HostNvmeCarriage::addSlot(std::uint8_t type, std::uint32_t length) noexcept
{
    QX8_MPI3_IMAGE_SLOT slot{};
    slot.bufType = type;
    slot.BufferLength = length;
    (void)vh8::store(image_.span(), slot, kImageSlotSize * (slots_ + 1));
    ++slots_;
}

void HostNvmeCarriage::addData(const QX8_BUF_ENTRY &entry) noexcept
{
    if (entry.pBuf != nullptr && entry.bufLength != 0) {
        std::memcpy(image_.data() + data_, entry.pBuf, entry.bufLength);
    }
    data_ += static_cast<std::size_t>(roundUp4(entry.bufLength));
}

std::uint32_t HostNvmeCarriage::run() noexcept
{
    QX8_BUF_ENTRY_LIST &list = *command_.pBufEntryList;
    const std::uint32_t frameBytes = command_.msgSizeInDwords * 4u;
    std::uint64_t size = std::uint64_t{kImageSlotSize} * (list.numOfEntries + 2u) + frameBytes;
    for (int i = 0; i < list.numOfEntries; ++i) {
        DEBUG_LOG(kLogDetail, "%s:Initial Data Buff: pBufEntryList->bufEntry[%d].BufferLength=0x%x", kSite, i,
                  list.bufEntry[i].bufLength);
        if (list.bufEntry[i].bufLength % 4 != 0) {
            DEBUG_LOG(kLogDetail,
                      "%s: Input Buffer is not 4 byte aligned pBufEntryList->bufEntry[%d].bufType 0x%x : "
                      "pBufEntryList->bufEntry[%d].bufLength = 0x%x",
                      kSite, i, list.bufEntry[i].bufType, i, list.bufEntry[i].bufLength);
        }
        size += roundUp4(list.bufEntry[i].bufLength);
    }
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return QX8_ERR_MCTP_REQUEST_TOO_LARGE;
    }
    image_ = vh8::Buffer::allocate(static_cast<std::size_t>(size));
    if (!image_) {
        DEBUG_LOG(kLogError, "%s: [pMpiBuf] Memory allocation failed", kSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    QX8_MPI3_IMAGE_HEADER head{};
    head.NumOfBuffers = static_cast<std::uint8_t>(list.numOfEntries + 1);
    (void)vh8::store(image_.span(), head);
    addSlot(QX8_BUF_TYPE_MPI_MESSAGE, frameBytes);
    data_ = kImageSlotSize * (list.numOfEntries + 2u);
    if (frameBytes != 0 && command_.pMpiMsg != nullptr) {
        std::memcpy(image_.data() + data_, command_.pMpiMsg, frameBytes);
    }
    data_ += frameBytes;
    auto each = [&](std::uint8_t type, bool firstOnly, bool withData) {
        for (int i = 0; i < list.numOfEntries; ++i) {
            const QX8_BUF_ENTRY &entry = list.bufEntry[i];
            if (entry.bufType != type) {
                continue;
            }
            const bool raise = type == QX8_BUF_TYPE_DATA_OUT || type == QX8_BUF_TYPE_DATA_IN;
            addSlot(type, raise ? static_cast<std::uint32_t>(roundUp4(entry.bufLength)) : entry.bufLength);
            if (withData) {
                addData(entry);
            }
            if (firstOnly) {
                return;
            }
        }
    };
    each(QX8_BUF_TYPE_RAID_MGMT_REQUEST, true, true);
    each(QX8_BUF_TYPE_DATA_OUT, false, true);
    each(QX8_BUF_TYPE_DATA_IN, false, false);
    each(QX8_BUF_TYPE_RAID_MGMT_RESPONSE, true, false);
    each(QX8_BUF_TYPE_MPI_REPLY_OR_STATUS, true, false);
    each(QX8_BUF_TYPE_ERROR_RESPONSE, true, false);
    DEBUG_LOG(kLogDetail, "%s: Number of buffers send = 0x%x", kSite, static_cast<unsigned>(slotsStated()));
    DEBUG_HEX_DUMP("pNvmeMPI3ReqBuf data Before 1st call", image_.data(),
                   std::min<std::uint32_t>(static_cast<std::uint32_t>(image_.size()), 128u));
    const auto dwords = static_cast<std::uint32_t>(image_.size() / 4);
    const auto bytes = static_cast<std::uint32_t>(image_.size());
    std::uint16_t adminStatus = 0;
    std::uint32_t status = issueNVMeVendorSpecificAdminCmd(&command_, kAdminSendImage, dwords, &adminStatus,
                                                           vh8::pointerToAddress(image_.data()), bytes);
    if (status == 0) {
        status = issueNVMeVendorSpecificAdminCmd(&command_, kAdminReadAnswer, dwords, &adminStatus,
                                                 vh8::pointerToAddress(image_.data()), bytes);
    }
    if (status == 0 && slots_ >= slotsStated()) {
        status = readBack();
    }
    return status;
}

// The answer is read from the same image, from the frame on, each slot to the next entry of its type.
std::uint32_t HostNvmeCarriage::readBack() noexcept
{
    QX8_BUF_ENTRY_LIST &list = *command_.pBufEntryList;
    const std::size_t slots = slotsStated();
    std::size_t position = kImageSlotSize * (list.numOfEntries + 2u);
    std::size_t used[256] = {};
    for (std::size_t s = 0; s < slots; ++s) {
        const auto slot = vh8::loadZeroExtended<QX8_MPI3_IMAGE_SLOT>(image_.span(), kImageSlotSize * (s + 1));
        if (isAnswerType(slot.bufType)) {
            std::size_t &next = used[slot.bufType];
            while (next < list.numOfEntries && list.bufEntry[next].bufType != slot.bufType) {
                ++next;
            }
            if (next < list.numOfEntries) {
                QX8_BUF_ENTRY &entry = list.bufEntry[next++];
                const std::size_t left = image_.size() - std::min(position, image_.size());
                if (slot.BufferLength > entry.bufLength || slot.BufferLength > left) {
                    DEBUG_LOG(kLogError, "%s: FW length 0x%x exceeds host length 0x%x or remain length 0x%x", kSite,
                              slot.BufferLength, entry.bufLength, static_cast<std::uint32_t>(left));
                    return QX8_ERR_INSUFFICIENT_LENGTH;
                }
                if (entry.pBuf != nullptr && slot.BufferLength != 0) {
                    std::memcpy(entry.pBuf, image_.data() + position, slot.BufferLength);
                }
                entry.bufLength = slot.BufferLength;
            }
        }
        position += slot.BufferLength;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t issueNVMeVendorSpecificAdminCmd(QX8_MPI_COMMAND * /*pMpiCommand*/, uint8_t /*opcode*/,
                                         uint32_t /*lengthInDwords*/, uint16_t * /*pStatus*/,
                                         uint64_t /*bufferAddress*/, uint32_t /*lengthInBytes*/)
{
    return 0;
}

uint32_t issueMpiCallToHostNVMeDriver(QX8_MPI_COMMAND *pMpiCommand)
{
    static constexpr const char *site = "issueMpiCallToHostNVMeDriver";
    if (pMpiCommand == nullptr || pMpiCommand->pBufEntryList == nullptr) {
        DEBUG_LOG(kLogError, "%s: pMpiCommand send is NULL Pointer", site);
        return QX8_ERR_NULL_POINTER;
    }
    if (!isCtrlIdValid(pMpiCommand->ctrlId)) {
        DEBUG_LOG(kLogError, "%s: pCtrl is NULL for ctrlId 0x%x", site, pMpiCommand->ctrlId);
        return QX8_ERR_INVALID_CTRL;
    }
    HostNvmeCarriage carriage{*pMpiCommand};
    const std::uint32_t status = carriage.run();
    DEBUG_LOG(kLogTrace, "%s: Exit retVal= %d ", site, static_cast<int>(status));
    return status;
}

} // extern "C"
