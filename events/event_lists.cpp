// Writing events into the four lists. An event goes into the lists whole or not at all, so that the
// n-th record of every list belongs to the n-th event.
#include "events/event_lists.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/event_format.h"
#include "events/print_strings.h"
#include "vornhold8/status.h"

namespace vh8::events
{
namespace
{

// The first %s receives the name of the function that takes the lock, which getData passes as
// __func__. The second value is the mutex call's own return code.
constexpr LockTexts kPelTableLockTexts{"%s: [pCtrl->pelTableMutex] acquireMutex failed, mutexRetVal=0x%x",
                                       "%s: [pCtrl->pelTableMutex] releaseMutex failed, mutexRetVal=0x%x"};

// These are the fixed parts in front of each entry's variable data. An entry cut down to this size
// is the "empty" form that entrySize can fall back to.
constexpr std::size_t kDescEntryHeader = sizeof(QX8_EVENT_DESC_ENTRY);
constexpr std::size_t kDetailEntryHeader = sizeof(QX8_API_HEADER);
constexpr std::size_t kFormatEntryHeader = sizeof(QX8_EVENT_FORMAT_ENTRY);

// One event being assembled from its entries (log name pLog).
struct QX8_EVENT_RECORD {
    qxEventInfo info{};
    std::uint32_t argDataSize = 0;
    std::uint32_t fixedFormatSize = 0;
    Buffer data; // argument data, then the fixed format strings
    // Never passes total(), because addEventData caps each copy at what is still missing. The
    // subtraction there relies on this.
    std::size_t filled = 0;

    std::size_t total() const noexcept { return argDataSize + fixedFormatSize; }
    // An event without arguments or format strings has a total of 0, so it is complete as soon as
    // its first entry has been seen.
    bool complete() const noexcept { return filled >= total(); }
    Bytes argData() const noexcept { return data.span().first(argDataSize); }
    Bytes fixedFormat() const noexcept { return data.span().subspan(argDataSize, fixedFormatSize); }
};

// A list being written: its bytes and how many of them are in use.
class ListWriter
{
public:
    // An absent list starts at 0 used bytes, a supplied one just behind its header. holdsNone
    // compares with the header size and is therefore false for an absent list.
    explicit ListWriter(MutableBytes bytes) noexcept : bytes_{bytes}, used_{bytes.empty() ? 0 : kListHeaderSize} {}
    bool supplied() const noexcept { return !bytes_.empty(); }
    bool holdsNone() const noexcept { return used_ == kListHeaderSize; }
    bool fitsEntry(std::size_t size) const noexcept { return fits(bytes_.size(), used_, size); }
    std::size_t used() const noexcept { return used_; }
    // The subtraction needs used_ to stay within the list, so a supplied list must be at least as
    // long as its 8-byte header.
    std::size_t room() const noexcept { return bytes_.size() - used_; }
    // Hands out the next bytes and counts them as used without checking the room. Callers must
    // have had a yes from fitsEntry for the same size, as fillEventBuffers does through entrySize.
    MutableBytes take(std::size_t size) noexcept
    {
        const MutableBytes entry = bytes_.subspan(used_, size);
        used_ += size;
        return entry;
    }
    MutableBytes bytes() const noexcept { return bytes_; }
    // Rewrites the list's header after an entry has been added. The published size includes the
    // header itself: one 24-byte entry gives 32.
    void publishApiHeader() const noexcept
    {
        QX8_API_HEADER header{};
        setApiHeaderFields(header, static_cast<std::uint32_t>(used_));
        (void)store(bytes_, header);
    }

private:
    static void setApiHeaderFields(QX8_API_HEADER &header, std::uint32_t size) noexcept
    {
        header.info.type = QX8_HEADER_TYPE_API;
        header.info.status = QX8_STATUS_COMPLETE;
        header.availableSizeInBytes = size;
    }
    MutableBytes bytes_;
    std::size_t used_;
};

// None means there is no print string table, and the description list gets no entry at all. Empty
// means this event has no usable string and gets an entry of length 0, which keeps the list in
// step with the others.
enum class Description { None, Empty, Text };

struct Writers {
    explicit Writers(const ListSet &lists) noexcept
        : info{lists[kInfoList]}, desc{lists[kDescList]}, detail{lists[kDetailList]}, format{lists[kFormatList]}
    {
    }
    ListWriter info;
    ListWriter desc;
    ListWriter detail;
    ListWriter format;
    // Number of events written so far. fillEventInfoList raises it and copies it into the header
    // of the info list.
    std::uint16_t count = 0;
};

// Only logs; the text itself is left as it is. The cast to unsigned char is needed because
// std::isprint is undefined for negative values, which a plain char above 0x7F can have.
void logUnprintable(const char *text) noexcept
{
    std::size_t printable = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (std::isprint(static_cast<unsigned char>(*p)) != 0) {
            ++printable;
        } else {
            DEBUG_LOG(kLogError, "%s: Not a printable character %c", "fillEventDescription", *p);
        }
    }
    DEBUG_LOG(kLogDetail, "%s: printable characters %zu", "fillEventDescription", printable);
}

// The description of one event from the controller's print strings, into `text`. The caller holds
// the controller's pelTableMutex.
Description describe(QX8_CTRL *ctrl, const QX8_EVENT_RECORD &event, char *text) noexcept
{
    static constexpr const char *site = "fillEventDescription";
    if (ctrl == nullptr) {
        DEBUG_LOG(kLogDetail, "%s: No print string table to give events, Exit retVal 0x%x", site, 0u);
        return Description::None;
    }
    if (ctrl->pPrintStringTreeRoot == nullptr) {
        DEBUG_LOG(kLogDetail, "%s: No print string table to give events, Exit retVal 0x%x", site, 0u);
        return Description::None;
    }
    // The tree is searched by event code. A code without a node and a node with an empty string
    // are treated alike, so an event unknown to the table is still delivered.
    const QX8_PRINT_STRING_TREE_NODE *node = lookUpNode(ctrl->pPrintStringTreeRoot, event.info.eventCode);
    if (node == nullptr || node->StringLength == 0) {
        return Description::Empty;
    }
    // Without argument maps the string is copied as it stands, so a percent sign in it stays a
    // percent sign. At most 1023 characters are taken, which leaves room for the NUL.
    if (node->NumArgMap == 0) {
        const std::size_t n = std::min<std::size_t>(std::strlen(node->printString), kDescriptionSize - 1);
        std::memcpy(text, node->printString, n);
        text[n] = '\0';
    } else {
        std::memset(text, 0, kDescriptionSize);
        const std::span<const QX8_ARG_MAP> maps{node->argMap, node->NumArgMap};
        // Failing to build the arguments costs the event its description, not its place in the
        // lists. Whatever was left in `text` is not read for an Empty description.
        if (extractArgs(maps, event.argData(), event.fixedFormat(), text, node->printString) != 0) {
            return Description::Empty;
        }
    }
    logUnprintable(text);
    return Description::Text;
}

// The size of an optional entry: whole when it fits; an empty one in a list that holds nothing yet,
// so that an event too large for the list still reaches the application; nothing when the list is full.
std::optional<std::size_t> entrySize(const ListWriter &list, std::size_t whole, std::size_t empty) noexcept
{
    if (list.fitsEntry(whole)) {
        return whole;
    }
    // Example: in a list of 100 bytes with 8 in use, an entry of 200 bytes is replaced by its bare
    // head. With 60 bytes already in use by earlier entries the same event gets nothing, and the
    // walk stops there.
    if (list.holdsNone() && list.fitsEntry(empty)) {
        return empty;
    }
    return std::nullopt;
}

// `size` is what entrySize chose: the head plus the text with its NUL, or the head alone. A text
// of 10 characters is stored with length 11; for the bare head the length stays 0 and nothing is
// copied. The length fits 16 bits because a description takes at most 1024 bytes.
void writeDescription(ListWriter &list, std::size_t size, const char *text) noexcept
{
    const MutableBytes entry = list.take(size);
    QX8_EVENT_DESC_ENTRY head{};
    if (size > kDescEntryHeader) {
        head.length = static_cast<std::uint16_t>(size - kDescEntryHeader);
        std::memcpy(entry.data() + kDescEntryHeader, text, head.length);
    }
    (void)store(entry, head);
    list.publishApiHeader();
}

// Unlike the other two optional lists, a detail entry records its whole size, head included, and
// EntryCursor in pel_log.cpp steps by that number. When only the head fitted, the span behind it
// is empty and no argument data is copied.
void fillEventDetailList(ListWriter &list, std::size_t size, const QX8_EVENT_RECORD &event) noexcept
{
    const MutableBytes entry = list.take(size);
    QX8_API_HEADER head{};
    head.info.type = QX8_HEADER_TYPE_API;
    head.info.status = QX8_STATUS_COMPLETE;
    head.availableSizeInBytes = static_cast<std::uint32_t>(size);
    (void)store(entry, head);
    copyBounded(entry.subspan(kDetailEntryHeader), event.argData());
    list.publishApiHeader();
}

// The recorded size leaves out the entry's own head. It fits 16 bits, since an event has at most
// 255 words, or 1020 bytes, of format strings.
void fillEventFmtStrList(ListWriter &list, std::size_t size, const QX8_EVENT_RECORD &event) noexcept
{
    const MutableBytes entry = list.take(size);
    QX8_EVENT_FORMAT_ENTRY head{};
    head.fixedFormatSize = static_cast<std::uint16_t>(size - kFormatEntryHeader);
    (void)store(entry, head);
    copyBounded(entry.subspan(kFormatEntryHeader), event.fixedFormat());
    list.publishApiHeader();
}

// The array header is rewritten with each event, so the info list is consistent after every call.
// Both counts carry the same number here; pelGetLog later writes its own header into the caller's
// list.
void fillEventInfoList(Writers &w, const qxEventInfo &info) noexcept
{
    ++w.count;
    QX8_ARRAY_HEADER head{};
    head.info.type = QX8_HEADER_TYPE_ARRAY;
    head.info.status = QX8_STATUS_COMPLETE;
    head.availableNumberOfElements = w.count;
    head.numberOfArrayElements = w.count;
    head.sizeOfEachElementInBytes = kInfoSize;
    (void)store(w.info.bytes(), head);
    (void)store(w.info.take(kInfoSize), info);
}

// Writes one event to every supplied list: 0, or QX8_ERR_BUFFER_TOO_SHORT with nothing written.
// Each list's room is looked at before any is written, and a short list reports under the name of
// its own writer.
std::uint32_t fillEventBuffers(Writers &w, const QX8_EVENT_RECORD &event, Description kind, const char *text) noexcept
{
    // An info record has a fixed size and no shortened form, so a full info list ends the walk at
    // once.
    if (!w.info.fitsEntry(kInfoSize)) {
        DEBUG_LOG(kLogDetail, "%s: Not enough buffer [pLog->qxEventInfo:remInfoBufSize] %lu:%u", "fillEventInfoList",
                  static_cast<unsigned long>(kInfoSize), static_cast<unsigned>(w.info.room()));
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    // The sizes start as 0 so that a list which takes no part is not mistaken for a full one;
    // nullopt is kept for "does not fit".
    std::optional<std::size_t> descSize = 0;
    if (w.desc.supplied() && kind != Description::None) {
        const std::size_t whole = kDescEntryHeader + (kind == Description::Text ? std::strlen(text) + 1 : 0);
        descSize = entrySize(w.desc, whole, kDescEntryHeader);
        if (!descSize) {
            DEBUG_LOG(kLogDetail, "%s: Not enough buffer, [buff:remDescBufSize] %lu:%u", "fillEventDescription",
                      static_cast<unsigned long>(whole), static_cast<unsigned>(w.desc.room()));
            return QX8_ERR_BUFFER_TOO_SHORT;
        }
    }
    std::optional<std::size_t> detailSize = 0;
    if (w.detail.supplied()) {
        // Here the room is judged with the complete argument data. An event with 12 words of
        // arguments needs the head plus 48 bytes.
        const std::size_t whole = kDetailEntryHeader + event.argDataSize;
        detailSize = entrySize(w.detail, whole, kDetailEntryHeader);
        if (!detailSize) {
            DEBUG_LOG(kLogDetail, "%s: Not enough buffer [argDataSize+header:remDetailBufSize] 0x%lx:0x%x",
                      "fillEventDetailList", static_cast<unsigned long>(whole), static_cast<unsigned>(w.detail.room()));
            return QX8_ERR_BUFFER_TOO_SHORT;
        }
    }
    std::optional<std::size_t> formatSize = 0;
    if (w.format.supplied()) {
        const std::size_t whole = kFormatEntryHeader + event.fixedFormatSize;
        formatSize = entrySize(w.format, whole, kFormatEntryHeader);
        if (!formatSize) {
            DEBUG_LOG(kLogDetail, "%s: Not enough buffer [fixedFormatSize:remFormatBufSize] 0x%x:0x%x",
                      "fillEventFmtStrList", event.fixedFormatSize, static_cast<unsigned>(w.format.room()));
            return QX8_ERR_BUFFER_TOO_SHORT;
        }
    }
    // From here on nothing can fail, because each list taking part has a size that was found to
    // fit. Adding a check that returns early below this point would leave the lists out of step.
    if (w.desc.supplied() && kind != Description::None) {
        writeDescription(w.desc, *descSize, text);
    }
    if (w.detail.supplied()) {
        fillEventDetailList(w.detail, *detailSize, event);
    }
    if (w.format.supplied()) {
        fillEventFmtStrList(w.format, *formatSize, event);
    }
    fillEventInfoList(w, event.info);
    return 0;
}

// A list that receives no event must still be readable. The info list therefore starts with a
// count of 0 and the others with a size of 8, just their header, which readers take as "no
// entries".
void startLists(const ListSet &lists) noexcept
{
    for (const MutableBytes &list : lists) {
        if (!list.empty()) {
            std::memset(list.data(), 0, list.size());
        }
    }
    if (!lists[kInfoList].empty()) {
        QX8_ARRAY_HEADER head{};
        head.sizeOfEachElementInBytes = kInfoSize;
        (void)store(lists[kInfoList], head);
    }
    for (std::size_t i = kDescList; i < kListCount; ++i) {
        if (!lists[i].empty()) {
            QX8_API_HEADER head{};
            head.availableSizeInBytes = kListHeaderSize;
            (void)store(lists[i], head);
        }
    }
    DEBUG_LOG(kLogDetail, "%s: [info:desc:detail:format] [%zu:%zu:%zu:%zu]", "getData", lists[kInfoList].size(),
              lists[kDescList].size(), lists[kDetailList].size(), lists[kFormatList].size());
}

// Starts an event from its first entry; false when its data cannot be allocated.
bool startEvent(const MPI3_PEL_ENTRY &entry, bool nonPersistent, QX8_EVENT_RECORD &event) noexcept
{
    // Assigning a fresh record drops an event whose remaining entries never came, along with its
    // data and fill count.
    event = QX8_EVENT_RECORD{};
    event.info.timeStampUTC = entry.TimeStamp;
    event.info.seqNumber = entry.SequenceNumber;
    event.info.eventCode = entry.LogCode;
    event.info.eventArgType = entry.ArgType;
    event.info.eventLocale = entry.Locale;
    event.info.eventClass = entry.Class;
    event.info.eventFlags = entry.Flags;
    event.info.isNonPersistent = nonPersistent ? 1 : 0;
    // Entry sizes are in 4-byte words: 12 becomes 48 bytes. The largest event has 255 words of
    // each kind, 2040 bytes in all, and needs 22 entries of 96 data bytes.
    event.argDataSize = 4u * entry.ArgDataSize;
    event.fixedFormatSize = 4u * entry.FixedFormatStrings;
    DEBUG_LOG(kLogDetail, "%s: [seqNum:code:ExtNum:NumExts] [0x%x:0x%x:0x%x:0x%x]", "getData", entry.SequenceNumber,
              entry.LogCode, entry.ExtNum, entry.NumExts);
    if (event.total() != 0) {
        event.data = Buffer::allocate(event.total());
        if (!event.data) {
            DEBUG_LOG(kLogError, "%s: [pLog->pData] memory allocation failed", "getData");
            return false;
        }
    }
    return true;
}

// Appends this entry's share of the data. An event of 200 bytes takes 96, 96 and then 8 bytes, so
// padding in the last entry is not copied. With nothing missing, n is 0 and the copy is skipped,
// as the event may have no buffer.
void addEventData(const MPI3_PEL_ENTRY &entry, QX8_EVENT_RECORD &event) noexcept
{
    const std::size_t n = std::min(kPelEntryDataSize, event.total() - event.filled);
    if (n != 0) {
        std::memcpy(event.data.data() + event.filled, entry.Data, n);
        event.filled += n;
    }
}

} // namespace

// The result only views the memory behind the descriptors, so that memory must outlive it.
// `descriptors` must point at four elements, as all four are read.
ListSet listsFrom(const QX8_DATA_BUF *descriptors) noexcept
{
    ListSet lists{};
    for (std::size_t i = 0; i < kListCount; ++i) {
        auto *address = addressToPointer(descriptors[i].u.address);
        if (address != nullptr && descriptors[i].length != 0) {
            lists[i] = MutableBytes{address, descriptors[i].length};
        }
    }
    return lists;
}

namespace
{

DecodeResult walkBlock(QX8_CTRL *ctrl, const ListSet &lists, Bytes block, bool nonPersistent) noexcept
{
    DecodeResult result;
    // Done before any step that can fail, so each early return below leaves valid, empty lists
    // behind.
    startLists(lists);
    const auto header = load<MPI3_PEL_BLOCK_HEADER>(block);
    if (!header) {
        return result;
    }
    // The smaller of the announced count and what the block can hold. A count of 5 in a block of
    // 264 bytes gives 2 entries, since (264 - 8) / 128 is 2. This bound is also why the entry
    // loaded in the loop is used without a test.
    const std::size_t entries =
        std::min<std::size_t>(header->LogCount, (block.size() - kListHeaderSize) / kPelEntrySize);
    Buffer text = Buffer::allocate(kDescriptionSize);
    if (!text) {
        DEBUG_LOG(kLogError, "%s: [tmp] memory allocation failed", __func__);
        result.status = QX8_ERR_MEM_ALLOC_FAILED;
        return result;
    }
    Writers writers{lists};
    QX8_EVENT_RECORD event;
    // True while an event has been started and still lacks data; it decides whether a continuation
    // entry has something to continue.
    bool waiting = false;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto entry = load<MPI3_PEL_ENTRY>(block, kListHeaderSize + i * kPelEntrySize);
        // Extension number 0 marks the first entry of an event; higher numbers carry more of its
        // data.
        if (entry->ExtNum == 0) {
            if (!startEvent(*entry, nonPersistent, event)) {
                // Events written before the failure stay counted in the result. The caller can
                // still deliver them and uses lastSeqNum as the bound.
                result.status = QX8_ERR_MEM_ALLOC_FAILED;
                return result;
            }
            // A continuation without a started event is skipped. This happens when the block
            // begins in the middle of an event, or when entries follow after its data is already
            // complete.
            waiting = true;
        } else if (!waiting) {
            DEBUG_LOG(kLogDetail, "Extra PELEntry? remBufSize is zero, no data");
            continue;
        }
        addEventData(*entry, event);
        // An event whose data is still incomplete at the end of the block is neither written nor
        // counted, so lastSeqNum stays at the event before it.
        if (!event.complete()) {
            continue;
        }
        waiting = false;
        auto *description = static_cast<char *>(static_cast<void *>(text.data()));
        description[0] = '\0';
        const Description kind = writers.desc.supplied() ? describe(ctrl, event, description) : Description::None;
        result.status = fillEventBuffers(writers, event, kind, description);
        // The walk stops at the first event that does not fit, even if a later, smaller one would.
        // The lists thus hold an unbroken run of events, and lastSeqNum tells where it ends.
        if (result.status != 0) {
            break;
        }
        ++result.events;
        result.lastSeqNum = event.info.seqNumber;
    }
    return result;
}

} // namespace

DecodeResult getData(QX8_CTRL *ctrl, const ListSet &lists, Bytes block, bool nonPersistent) noexcept
{
    // Without a controller there is no mutex to take and no print string table; describe then
    // returns None.
    if (ctrl == nullptr) {
        return walkBlock(nullptr, lists, block, nonPersistent);
    }
    // Held for the whole walk, so that a rebuild of the tree cannot change it between two events.
    const ScopedLock lock{ctrl->pelTableMutex, kPelTableLockTexts, __func__};
    return walkBlock(ctrl, lists, block, nonPersistent);
}

} // namespace vh8::events
