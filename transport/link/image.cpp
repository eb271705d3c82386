#include "transport/link/image.h"

#include <array>
#include <cstring>

#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace
{

constexpr std::uint8_t kMpi3FunctionPel = 0x09;
constexpr std::uint8_t kPelActionWait = 0x05;
constexpr std::size_t kFunctionOffset = 3;
constexpr std::size_t kPelActionOffset = 10;
constexpr std::uint32_t kHexDumpLimit = 128;
constexpr std::size_t kMaxEntries = 256;

bool comesIn(std::uint8_t type)
{
    return type == QX8_BUF_TYPE_RAID_MGMT_RESPONSE || type == QX8_BUF_TYPE_DATA_IN ||
           type == QX8_BUF_TYPE_MPI_REPLY_OR_STATUS || type == QX8_BUF_TYPE_ERROR_RESPONSE;
}

std::uint32_t frameBytes(const QX8_MPI_COMMAND &command)
{
    return static_cast<std::uint32_t>(command.msgSizeInDwords) * 4u;
}

// The buffers actually carried out: the first RAID-management request and every data-out buffer.
template <class Visit> void forEachCarried(const QX8_MPI_COMMAND &command, Visit visit)
{
    const QX8_BUF_ENTRY_LIST &list = *command.pBufEntryList;
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        if (list.bufEntry[i].bufType == QX8_BUF_TYPE_RAID_MGMT_REQUEST) {
            visit(list.bufEntry[i]);
            break;
        }
    }
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        if (list.bufEntry[i].bufType == QX8_BUF_TYPE_DATA_OUT) {
            visit(list.bufEntry[i]);
        }
    }
}

const char *dumpTitle(std::uint8_t type)
{
    switch (type) {
    case QX8_BUF_TYPE_RAID_MGMT_RESPONSE:
        return "QX8_BUF_TYPE_RAID_MGMT_RESPONSE buffer";
    case QX8_BUF_TYPE_DATA_IN:
        return "QX8_BUF_TYPE_DATA_IN buffer";
    case QX8_BUF_TYPE_MPI_REPLY_OR_STATUS:
        return "QX8_BUF_TYPE_MPI_REPLY_OR_STATUS buffer";
    default:
        return "QX8_BUF_TYPE_ERROR_RESPONSE buffer";
    }
}

// One copy the unpacking will make.
// Trivial, so that a plan of 256 of them costs nothing until a slot is planned.
struct Copy {
    int entry; // -1: the slot is passed over
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t slotLength;
};

// Which data-in entry each data-in slot goes to. Empty slots in the middle must not shift the data
// of later slots into the wrong buffer, so slots are paired with entries by position whenever the
// counts allow it; an empty slot leaves its entry untouched.
class DataInPairing
{
public:
    DataInPairing(vh8::Bytes image, std::size_t slots, const QX8_BUF_ENTRY_LIST &list,
                  const std::array<std::uint32_t, kMaxEntries> &lengths)
    {
        std::size_t slotCount = 0;
        bool dataForEmptyEntry = false;
        for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
            if (list.bufEntry[i].bufType == QX8_BUF_TYPE_DATA_IN) {
                all_[allCount_++] = i;
                if (lengths[i] != 0) {
                    nonEmpty_[nonEmptyCount_++] = i;
                }
            }
        }
        for (std::size_t s = 0; s < slots; ++s) {
            const auto slot = vh8::loadZeroExtended<QX8_MPI3_IMAGE_SLOT>(image, kImageSlotSize * (s + 1));
            if (slot.bufType != QX8_BUF_TYPE_DATA_IN) {
                continue;
            }
            if (slotCount < allCount_ && lengths[all_[slotCount]] == 0 && slot.BufferLength != 0) {
                dataForEmptyEntry = true;
            }
            ++slotCount;
        }
        if (slotCount == nonEmptyCount_) {
            mode_ = Mode::kNonEmptyByPosition;
        } else if (slotCount == allCount_ && !dataForEmptyEntry) {
            mode_ = Mode::kAllByPosition;
        }
    }

    // The entry for the next data-in slot, or -1.
    int next(std::uint32_t slotLength)
    {
        const std::size_t position = slots_++;
        switch (mode_) {
        case Mode::kNonEmptyByPosition:
            return slotLength != 0 && position < nonEmptyCount_ ? nonEmpty_[position] : -1;
        case Mode::kAllByPosition:
            return slotLength != 0 && position < allCount_ ? all_[position] : -1;
        case Mode::kStated:
            break;
        }
        if (slotLength == 0) {
            return -1;
        }
        const std::size_t k = nonEmptySlots_++;
        return k < nonEmptyCount_ ? nonEmpty_[k] : -1;
    }
    // The data-in slots met so far.
    int count() const { return static_cast<int>(slots_); }

private:
    enum class Mode { kStated, kNonEmptyByPosition, kAllByPosition };
    Mode mode_ = Mode::kStated;
    // Read only below their counts, so they are left unfilled beyond them.
    std::array<int, kMaxEntries> all_;
    std::array<int, kMaxEntries> nonEmpty_;
    std::size_t allCount_ = 0;
    std::size_t nonEmptyCount_ = 0;
    std::size_t slots_ = 0;
    std::size_t nonEmptySlots_ = 0;
};

int firstEntry(const QX8_BUF_ENTRY_LIST &list, const std::array<std::uint32_t, kMaxEntries> &lengths, std::uint8_t type)
{
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        if (list.bufEntry[i].bufType == type && lengths[i] != 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

namespace vh8::link
{

bool isPelWait(const QX8_MPI_COMMAND &command) noexcept
{
    const std::uint32_t size = frameBytes(command);
    return command.pMpiMsg != nullptr && size > kPelActionOffset &&
           command.pMpiMsg[kFunctionOffset] == kMpi3FunctionPel && command.pMpiMsg[kPelActionOffset] == kPelActionWait;
}

ImageSizes imageSizes(const QX8_MPI_COMMAND &command) noexcept
{
    const QX8_BUF_ENTRY_LIST &list = *command.pBufEntryList;
    ImageSizes sizes;
    sizes.request = std::uint64_t{kImageSlotSize} * (list.numOfEntries + 2u) + frameBytes(command);
    forEachCarried(command, [&](const QX8_BUF_ENTRY &entry) { sizes.request += entry.bufLength; });
    std::uint64_t incoming = 0;
    std::uint64_t rooms = 0;
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        if (comesIn(list.bufEntry[i].bufType)) {
            ++incoming;
            rooms += list.bufEntry[i].bufLength;
        }
    }
    sizes.response = isPelWait(command) ? 0 : kImageSlotSize * (incoming + 1) + rooms;
    return sizes;
}

std::uint32_t checkOutgoing(const QX8_MPI_COMMAND &command) noexcept
{
    if (command.pMpiMsg == nullptr && frameBytes(command) != 0) {
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    std::uint32_t status = 0;
    forEachCarried(command, [&](const QX8_BUF_ENTRY &entry) {
        if (entry.pBuf == nullptr && entry.bufLength != 0) {
            status = QX8_ERR_INVALID_DATA_BUFFER;
        }
    });
    return status;
}

void packRequest(const QX8_MPI_COMMAND &command, MutableBytes image) noexcept
{
    const QX8_BUF_ENTRY_LIST &list = *command.pBufEntryList;
    QX8_MPI3_IMAGE_HEADER head{};
    head.NumOfBuffers = static_cast<std::uint8_t>(list.numOfEntries + 1);
    (void)store(image, head);
    QX8_MPI3_IMAGE_SLOT slot{};
    slot.bufType = QX8_BUF_TYPE_MPI_MESSAGE;
    slot.BufferLength = frameBytes(command);
    (void)store(image, slot, kImageSlotSize);
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        slot.bufType = list.bufEntry[i].bufType;
        slot.BufferLength = list.bufEntry[i].bufLength;
        (void)store(image, slot, kImageSlotSize * (i + 2u));
    }
    std::size_t at = kImageSlotSize * (list.numOfEntries + 2u);
    if (frameBytes(command) != 0) {
        std::memcpy(image.data() + at, command.pMpiMsg, frameBytes(command));
        DEBUG_HEX_DUMP("MPI3 Message Buf", command.pMpiMsg, std::min(frameBytes(command), kHexDumpLimit));
    }
    at += frameBytes(command);
    forEachCarried(command, [&](const QX8_BUF_ENTRY &entry) {
        if (entry.bufLength != 0) {
            std::memcpy(image.data() + at, entry.pBuf, entry.bufLength);
            DEBUG_HEX_DUMP(entry.bufType == QX8_BUF_TYPE_RAID_MGMT_REQUEST ? "RAID MGMT BUFFER" : "DATA OUT BUFFER",
                           entry.pBuf, std::min(entry.bufLength, kHexDumpLimit));
        }
        at += entry.bufLength;
    });
}

std::uint32_t unpackResponse(Bytes image, QX8_BUF_ENTRY_LIST &list) noexcept
{
    static constexpr const char *site = "issueMpiCallToDriver";
    if (image.empty()) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    const std::size_t slots = vh8::loadZeroExtended<QX8_MPI3_IMAGE_HEADER>(image).NumOfBuffers;
    const std::size_t dataStart = kImageSlotSize * (slots + 1);
    if (dataStart > image.size()) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    DEBUG_LOG(kLogDetail, "%s: pMCTPMPI3RspBuf=%p, pTempBuffer=%p, fwRspMCTPMPI3BaseSize=0x%x", site,
              static_cast<const void *>(image.data()), static_cast<const void *>(image.data() + dataStart),
              static_cast<unsigned>(dataStart));
    // Only the list's own entries are ever read, and only slots below the slot count are planned.
    std::array<std::uint32_t, kMaxEntries> lengths;
    for (std::uint8_t i = 0; i < list.numOfEntries; ++i) {
        lengths[i] = list.bufEntry[i].bufLength;
    }
    DataInPairing dataIn{image, slots, list, lengths};
    std::array<Copy, kMaxEntries> plan;
    std::size_t position = dataStart;
    for (std::size_t s = 0; s < slots; ++s) {
        const auto slot = vh8::loadZeroExtended<QX8_MPI3_IMAGE_SLOT>(image, kImageSlotSize * (s + 1));
        plan[s] = Copy{-1, 0, 0, 0};
        if (!comesIn(slot.bufType)) {
            continue;
        }
        int entry = -1;
        if (slot.bufType == QX8_BUF_TYPE_DATA_IN) {
            entry = dataIn.next(slot.BufferLength);
            DEBUG_LOG(kLogDetail, "%s: j=%d inBufCount=%d", site, entry, dataIn.count());
            if (entry >= 0) {
                DEBUG_LOG(kLogDetail, "%s: tmpInBufCount=%d, pBufEntryList->bufEntry[j].bufLength=%d", site,
                          dataIn.count(), static_cast<int>(lengths[static_cast<std::size_t>(entry)]));
            }
        } else if (slot.bufType != QX8_BUF_TYPE_ERROR_RESPONSE || slot.BufferLength != 0) {
            entry = firstEntry(list, lengths, slot.bufType);
        }
        Copy &copy = plan[s];
        copy.slotLength = slot.BufferLength;
        if (entry >= 0) {
            copy.entry = entry;
            copy.offset = static_cast<std::uint32_t>(position);
            copy.length = std::min(slot.BufferLength, lengths[static_cast<std::size_t>(entry)]);
            if (!fits(image.size(), position, copy.length)) {
                return QX8_ERR_INSUFFICIENT_LENGTH;
            }
        }
        // Positions past the image only matter if something is copied from there, which fits() refuses.
        position = slot.BufferLength > image.size() - std::min(position, image.size()) ? image.size() + 1
                                                                                       : position + slot.BufferLength;
    }
    for (std::size_t s = 0; s < slots; ++s) {
        const Copy &copy = plan[s];
        if (copy.entry < 0) {
            continue;
        }
        QX8_BUF_ENTRY &entry = list.bufEntry[copy.entry];
        if (entry.pBuf == nullptr) {
            continue; // a null incoming buffer receives nothing
        }
        if (copy.length != 0) {
            std::memcpy(entry.pBuf, image.data() + copy.offset, copy.length);
        }
        entry.bufLength = copy.slotLength;
        DEBUG_HEX_DUMP(dumpTitle(entry.bufType), entry.pBuf, std::min(copy.length, kHexDumpLimit));
    }
    return 0;
}

} // namespace vh8::link
