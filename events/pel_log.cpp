// Command 770. The log and the event list are decoded apart into working lists and merged into the
// caller's lists. When a source was cut short (its lists filled, its decode ran out of memory, or the
// log answer was a full block), nothing numbered above that source's last decoded event is returned:
// the next read starts after the last event delivered, and would otherwise skip the rest for good.
#include "events/pel_log.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "events/pel_checks.h"
#include "events/pel_requests.h"
#include "transport/link/control.h"
#include "vornhold8/status.h"

namespace vh8::events
{
namespace
{

// The answer of the event-list command: its head and the fields of one entry.
struct EventListHeader {
    // Only this many entries are meaningful, but convertEventList also limits the number by the
    // bytes received.
    std::uint16_t count;
    std::uint8_t reserved[6];
    std::uint32_t baseSeqNum;
    std::uint64_t baseTime;
} __attribute__((packed));
static_assert(sizeof(EventListHeader) == 20);

// Packed because `locale` sits at the odd offset 15; with normal alignment it and all the fields
// behind it would move. The assertions pin the layout that convertEventList reads.
struct EventListEntry {
    std::uint8_t reserved0[4];
    std::uint32_t timeIncrement;
    std::uint16_t seqOffset;
    std::uint16_t code;
    std::uint16_t argType;
    std::uint8_t eventClass;
    std::uint16_t locale;
    std::uint8_t reserved17;
    std::uint16_t arg0;
    std::uint16_t arg1;
    std::uint16_t arg2;
    std::uint64_t sasAddress;
} __attribute__((packed));
static_assert(sizeof(EventListEntry) == 32);
static_assert(offsetof(EventListEntry, locale) == 15);
static_assert(offsetof(EventListEntry, sasAddress) == 24);

// The argument data that a drive event from the event list carries (12 words).
struct PdEventArgs {
    std::uint16_t arg0;
    std::uint8_t reserved2[10];
    std::uint16_t arg1;
    std::uint8_t reserved14[22];
    std::uint16_t arg2;
    std::uint8_t reserved38[2];
    std::uint64_t sasAddress;
} __attribute__((packed));
static_assert(sizeof(PdEventArgs) == 48);
static_assert(offsetof(PdEventArgs, arg1) == 12);
static_assert(offsetof(PdEventArgs, arg2) == 36);
static_assert(offsetof(PdEventArgs, sasAddress) == 40);

constexpr std::uint32_t kMinimumInfoList = sizeof(QX8_EVENT_INFO_LIST);
// Highest class a filter may ask for; isEvtMasksValid accepts 0 to 6.
constexpr std::uint8_t kMaxEventClass = 6;

// `index` is the position in the packet, one above the list's ListIndex, because buffer 0 is the
// filter.
struct OptionalList {
    std::uint32_t index;
    std::uint32_t minimum;
    const char *shortText;
};
constexpr OptionalList kOptionalLists[] = {
    {2, sizeof(QX8_EVENT_DESC_LIST), "%s: Insufficient length [actualEvtDescSize:actualSize] [%u:%lu]"},
    {3, sizeof(QX8_EVENT_DETAIL_LIST), "%s: Insufficient length [actualEvtArgDetailSize:actualSize] [%u:%lu]"},
    {4, sizeof(QX8_EVENT_FORMAT_LIST), "%s: Insufficient length [actualEvtFixedFormatSize:actualSize] [%u:%lu]"},
};

// A working list's entries read one after another.
class EntryCursor
{
public:
    EntryCursor(Bytes list, ListIndex kind) noexcept : list_{list}, kind_{kind}
    {
        // The number of used bytes comes from the list's own header, as ListWriter published it,
        // and is cut to the real length of the list. An absent list has 0 used bytes, so next()
        // returns nothing from the start.
        used_ = list.empty() ? 0 : loadZeroExtended<QX8_API_HEADER>(list).availableSizeInBytes;
        used_ = std::min<std::size_t>(used_, list.size());
    }
    bool holdsEntries() const noexcept { return used_ > kListHeaderSize; }
    // The next entry, empty when none is left.
    Bytes next() noexcept
    {
        if (at_ >= used_) {
            return {};
        }
        const Bytes rest = list_.subspan(at_, used_ - at_);
        std::size_t size = 0;
        // A detail entry states its whole size. The other two state the bytes behind their head in
        // the first 16 bits, so one formula serves both as long as description and format entries
        // have heads of the same size and layout.
        if (kind_ == kDetailList) {
            size = loadZeroExtended<QX8_API_HEADER>(rest).availableSizeInBytes;
        } else {
            size = sizeof(QX8_EVENT_DESC_ENTRY) + loadZeroExtended<std::uint16_t>(rest);
        }
        // An entry never reaches past the used part of the list, whatever size it states.
        size = std::min(size, rest.size());
        at_ += size;
        return rest.first(size);
    }

private:
    Bytes list_;
    ListIndex kind_;
    std::size_t used_ = 0;
    std::size_t at_ = kListHeaderSize;
};

// A read position in one decoded source. `next` indexes the info records while the three cursors
// step through entries of varying size, so the caller must advance all of them once per event or
// the records no longer match.
struct SourceCursor {
    SourceCursor(const DecodedSource &source) noexcept
        : info{source.lists[kInfoList]}, events{source.events}, desc{source.lists[kDescList], kDescList},
          detail{source.lists[kDetailList], kDetailList}, format{source.lists[kFormatList], kFormatList}
    {
    }
    // Reads the current info record without moving on, so pickSource can compare the two sources
    // as often as needed.
    qxEventInfo peek() const noexcept
    {
        return loadZeroExtended<qxEventInfo>(info, kListHeaderSize + next * kInfoSize);
    }
    bool left() const noexcept { return next < events; }
    Bytes info;
    std::uint32_t events;
    std::uint32_t next = 0;
    EntryCursor desc;
    EntryCursor detail;
    EntryCursor format;
};

// The entry that an optional list receives: the source's own when it fits, else an empty one while
// the list holds nothing (so that one large event cannot block every later read), else none.
std::optional<Bytes> chooseEntry(MutableBytes list, std::uint32_t used, Bytes entry, Bytes empty) noexcept
{
    // The bare entry is refused once the list holds something. The event then stays undelivered
    // and comes first in the next read, where it may fit whole.
    if (fits(list.size(), used, entry.size())) {
        return entry;
    }
    if (used == kListHeaderSize && fits(list.size(), used, empty.size())) {
        return empty;
    }
    return std::nullopt;
}

// Returns the source with the lower sequence number at its head, or -1 when neither has an event
// within the limit. On a tie the second source goes first. With 10 and 12 in the first, 11 and 12
// in the second and a limit of 12, the order is 10, 11, the second's 12, the first's 12. Only the
// heads are compared, so each source must be in ascending order.
int pickSource(SourceCursor (&cursors)[2], std::optional<std::uint32_t> limit) noexcept
{
    bool usable[2];
    for (int i = 0; i < 2; ++i) {
        usable[i] = cursors[i].left() && (!limit || cursors[i].peek().seqNumber <= *limit);
    }
    if (usable[0] && usable[1]) {
        return cursors[1].peek().seqNumber <= cursors[0].peek().seqNumber ? 1 : 0;
    }
    return usable[1] ? 1 : usable[0] ? 0 : -1;
}

} // namespace

// The locale is only logged; the class alone decides the result.
bool isEvtMasksValid(std::uint16_t locale, std::uint16_t eventClass) noexcept
{
    DEBUG_LOG(kLogDetail, "%s: event locale 0x%X class 0x%X", __func__, locale, eventClass);
    return eventClass <= kMaxEventClass;
}

std::uint16_t assembleLists(const ListSet &caller, const DecodedSource (&sources)[2],
                            std::optional<std::uint32_t> limit, std::uint32_t (&used)[kListCount]) noexcept
{
    SourceCursor cursors[2] = {SourceCursor{sources[0]}, SourceCursor{sources[1]}};
    // Writing begins behind each list's header. The headers themselves are written by writeEvents,
    // once the final sizes are known.
    for (std::uint32_t &u : used) {
        u = kListHeaderSize;
    }
    // Descriptions exist only while the controller has print strings; without any, the list limits
    // nothing. A source decoded without them gives empty entries beside one decoded with them.
    const bool describe =
        !caller[kDescList].empty() && (cursors[0].desc.holdsEntries() || cursors[1].desc.holdsEntries());
    const QX8_EVENT_DESC_ENTRY emptyDesc{};
    QX8_API_HEADER emptyDetail{};
    // The empty detail entry must carry its own size, since readers step through the detail list
    // by that field.
    setAPIHeader(&emptyDetail, QX8_STATUS_COMPLETE, sizeof emptyDetail);
    const QX8_EVENT_FORMAT_ENTRY emptyFormat{};

    std::uint16_t count = 0;
    std::uint32_t copied[kListCount] = {};
    for (int s = pickSource(cursors, limit); s >= 0; s = pickSource(cursors, limit)) {
        SourceCursor &source = cursors[s];
        if (!fits(caller[kInfoList].size(), used[kInfoList], kInfoSize)) {
            break;
        }
        // Takes this event's entry from each cursor before it is known whether the event fits.
        // That does no harm, as a misfit ends the loop and the cursors are not used again.
        const Bytes own[kListCount] = {{},
                                       source.desc.holdsEntries() ? source.desc.next() : bytesOf(emptyDesc),
                                       source.detail.next(),
                                       source.format.next()};
        const Bytes empty[kListCount] = {{}, bytesOf(emptyDesc), bytesOf(emptyDetail), bytesOf(emptyFormat)};
        const bool wanted[kListCount] = {false, describe, !caller[kDetailList].empty(), !caller[kFormatList].empty()};
        // The event goes into every list or into none.
        std::optional<Bytes> chosen[kListCount];
        bool fitsAll = true;
        for (std::size_t i = kDescList; i < kListCount; ++i) {
            if (wanted[i]) {
                chosen[i] = chooseEntry(caller[i], used[i], own[i], empty[i]);
                fitsAll = fitsAll && chosen[i].has_value();
            }
        }
        // Stops instead of trying the next event. Delivering a later one would make the next read
        // start behind this event, and it would be lost.
        if (!fitsAll) {
            break;
        }
        for (std::size_t i = kDescList; i < kListCount; ++i) {
            if (wanted[i]) {
                copyBounded(caller[i].subspan(used[i]), *chosen[i]);
                used[i] += static_cast<std::uint32_t>(chosen[i]->size());
                ++copied[i];
            }
        }
        (void)store(caller[kInfoList], source.peek(), used[kInfoList]);
        used[kInfoList] += kInfoSize;
        // Must follow the store of the info record, because peek() reads the record that `next`
        // points at.
        ++source.next;
        ++count;
        ++copied[kInfoList];
    }
    DEBUG_LOG(kLogDetail, "%s: entries copied [info:desc:detail:format] [%u:%u:%u:%u]", "pelGetLog", copied[kInfoList],
              copied[kDescList], copied[kDetailList], copied[kFormatList]);
    return count;
}

// Rewrites the controller's compact event list as an event-log block, so that getData can decode
// both sources in the same way. Events that the filter rejects are left out here. Returns the
// number of entries written.
std::uint32_t convertEventList(Bytes answer, std::uint16_t entrySize, bool sasAddressInEvent, const eventIn &filter,
                               MutableBytes block) noexcept
{
    const std::size_t size = entrySize == 0 ? kEventListDefaultEntrySize : entrySize;
    const auto head = loadZeroExtended<EventListHeader>(answer);
    const Bytes entries = answer.size() > sizeof head ? answer.subspan(sizeof head) : Bytes{};
    // Takes the smallest of three numbers: the announced count, the most entries a request asks
    // for, and the whole entries that the answer has room for.
    const std::size_t count = std::min<std::size_t>({head.count, kEventListEntries, entries.size() / size});
    std::uint64_t time = head.baseTime;
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A field beyond the controller's entry size reads as 0.
        const auto entry = loadZeroExtended<EventListEntry>(entries.subspan(i * size, size));
        // Each increment counts from the entry before, so it must be added even for events the
        // filter drops. A base of 1000 with increments 5, 0 and 7 gives 1005, 1005 and 1012.
        time += entry.timeIncrement;
        MPI3_PEL_ENTRY log{};
        log.TimeStamp = time;
        // Unlike the time, the offset counts from the base each time: base 500 and offset 3 give
        // 503.
        log.SequenceNumber = head.baseSeqNum + entry.seqOffset;
        log.LogCode = entry.code;
        log.ArgType = entry.argType;
        log.Locale = entry.locale;
        log.Class = entry.eventClass;
        // ExtNum stays 0, so walkBlock takes each of these entries as the start of a new event. At
        // most 48 bytes of data are set below, so a single entry completes it.
        log.NumExts = 1;
        DEBUG_LOG(kLogDetail, "pelEntry [seqNum:LogCode:ArgType:Class:Locale] [0x%x:0x%x:0x%x:0x%x:0x%x]\n",
                  log.SequenceNumber, log.LogCode, log.ArgType, log.Class, log.Locale);
        // The class is a lower bound, while the locale needs just one bit in common: 0x0003 passes
        // a filter of 0x0002. An event with locale 0 passes no filter.
        const bool passes =
            log.SequenceNumber >= filter.seqNum && log.Class >= filter.eventClass && (log.Locale & filter.locale) != 0;
        DEBUG_LOG(kLogDetail, "%s: [seqNum:class:locale] filter [0x%x:0x%x:0x%x] event [0x%x:0x%x:0x%x]", "filterEvent",
                  filter.seqNum, filter.eventClass, filter.locale, log.SequenceNumber, log.Class, log.Locale);
        if (!passes) {
            continue;
        }
        if (entry.argType == kArgTypePdEvent) {
            PdEventArgs args{};
            args.arg0 = entry.arg0;
            args.arg1 = entry.arg1;
            args.arg2 = entry.arg2;
            // The address is used only when the controller's configuration says that its events
            // carry one; otherwise the field reads 0.
            args.sasAddress = sasAddressInEvent ? entry.sasAddress : 0;
            log.ArgDataSize = sizeof args / 4;
            std::memcpy(log.Data, &args, sizeof args);
        } else {
            // An event of another argument type is still delivered, but without argument data.
            DEBUG_LOG(kLogError, "%s: Unknown argType 0x%x", "getEventList", entry.argType);
        }
        // Placed by the number written, not by `i`, so dropped events leave no gaps. The block's
        // header is stored after the loop, when the count is final.
        if (!store(block, log, sizeof(MPI3_PEL_BLOCK_HEADER) + written * kPelEntrySize)) {
            break;
        }
        ++written;
    }
    (void)store(block, MPI3_PEL_BLOCK_HEADER{written, 0});
    return written;
}

} // namespace vh8::events

using namespace vh8;
using namespace vh8::events;

namespace
{

// One source decoded into working lists of its own.
struct WorkingSource {
    // Owns the memory that the spans in `decoded` point into, also after `decoded` is copied. The
    // WorkingSource must therefore live until the merge is done.
    Buffer storage[kListCount];
    DecodedSource decoded;
    DecodeResult result;
    bool fetched = false; // the controller answered the read of its list

    // One working list beside each supplied caller list, `size` bytes or as long as the caller's.
    bool allocate(const ListSet &caller, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < kListCount; ++i) {
            if (caller[i].empty()) {
                continue;
            }
            // A size of 0 asks for a working list as long as the caller's. Lists the caller did
            // not supply get no storage and stay empty spans.
            storage[i] = Buffer::allocate(size != 0 ? size : caller[i].size());
            if (!storage[i]) {
                return false;
            }
            decoded.lists[i] = storage[i].span();
        }
        return true;
    }
    // Cut short: lists filled or memory ran out after some events; its last event bounds the answer.
    bool cutShort(bool fullBlock) const noexcept
    {
        const bool cut =
            result.status == QX8_ERR_BUFFER_TOO_SHORT || result.status == QX8_ERR_MEM_ALLOC_FAILED || fullBlock;
        // A source without events has no last sequence number. Its default of 0 as a limit would
        // hold back everything from the other source too.
        return cut && result.events != 0;
    }
};

std::uint32_t getMPI3EventList(std::uint32_t ctrlId, MutableBytes answer, std::uint16_t wanted,
                               std::uint64_t oemBufferAddress) noexcept
{
    if (answer.empty()) {
        DEBUG_LOG(kLogWarn, "%s: [pVdmGetEventListRspBuf] is NULL", __func__);
        return QX8_ERR_NULL_POINTER;
    }
    std::uint8_t request[kGetEventListRequestSize];
    std::memcpy(request, &wanted, sizeof request);
    return mctp_getEventList(ctrlId, request, answer.data(), static_cast<std::uint32_t>(answer.size()),
                             oemBufferAddress);
}

// Reads, converts and decodes the controller's event list into `work`.
std::uint32_t getEventList(std::uint32_t ctrlId, WorkingSource &work, const eventIn &filter,
                           std::uint64_t oemBufferAddress) noexcept
{
    static constexpr const char *site = __func__;
    const ControllerRef ctrl = ControllerRef::findOrLog(ctrlId, site);
    if (!ctrl) {
        return QX8_ERR_INVALID_CTRL;
    }
    std::uint16_t stored = 0;
    bool sas = false;
    {
        // Both values are copied under the mutex, because enableLogData writes the entry size
        // under the same one.
        const ScopedLock lock{ctrl->ctrlMCTPInfo.mctpCtrlInfoMutex, kMctpInfoLockTexts, site};
        stored = ctrl->ctrlMCTPInfo.eventListEntrySize;
        sas = (ctrl->ctrlMCTPInfo.keldVdmParams.VdmConfiguration & kVdmConfigSasAddrInPdEvtInfo) != 0;
    }
    const std::size_t entrySize = stored == 0 ? kEventListDefaultEntrySize : stored;
    // Room for the full number of entries plus five 4-byte words, the 20 bytes of EventListHeader.
    Buffer answer = Buffer::allocate(entrySize * kEventListEntries + sizeof(std::uint32_t) * 5);
    if (!answer) {
        DEBUG_LOG(kLogError, "%s: [pVdmGetEventListRsp] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint32_t status = getMPI3EventList(ctrlId, answer.span(), kEventListEntries, oemBufferAddress);
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getMPI3EventList failed with 0x%x", site, status);
        return status;
    }
    // Set as soon as the answer is in and before the next allocation. decodeEventList uses it to
    // tell a list that was never read from one whose events would be lost.
    work.fetched = true;
    const auto count = loadZeroExtended<std::uint16_t>(answer.span());
    if (count == 0) {
        return 0;
    }
    // Uses the same upper bound on the count as convertEventList, so each converted entry finds
    // room.
    Buffer block = Buffer::allocate(std::min<std::size_t>(count, kEventListEntries) * kPelEntrySize +
                                    sizeof(MPI3_PEL_BLOCK_HEADER));
    if (!block) {
        DEBUG_LOG(kLogError, "%s: [pPELList] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (convertEventList(answer.span(), stored, sas, filter, block.span()) == 0) {
        return 0;
    }
    work.result = getData(ctrl.get(), work.decoded.lists, block.span(), true);
    work.decoded.events = work.result.events;
    // Full working lists are no failure: the events decoded so far are usable, and work.result
    // keeps the status for cutShort.
    return work.result.status == QX8_ERR_BUFFER_TOO_SHORT ? 0 : work.result.status;
}

struct Request {
    QX8_LIB_CMD_PARAM &packet;
    eventIn filter{};
    ListSet caller{};
    bool headerRefused = false;
};

std::uint32_t checkLogBuffers(Request &request, const char *site) noexcept
{
    QX8_LIB_CMD_PARAM &packet = request.packet;
    const PacketBuffers buffers{packet};
    // Two buffers are the least a request needs: the filter and the info list.
    if (buffers.count() < 2) {
        DEBUG_LOG(kLogError, "%s: Invalid numDataBufElements %d", site, static_cast<int>(buffers.count()));
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    if (const std::uint32_t status = checkEventInBuffer(
            packet, request.filter, "%s: Incorrect length [eventInSize: availableSizeInBytes] [%u:%u]", site,
            &request.headerRefused);
        status != 0) {
        return status;
    }
    if (!isEvtMasksValid(request.filter.locale, request.filter.eventClass)) {
        DEBUG_LOG(kLogError, "%s: Event Masks are not valid", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (!buffers.present(1)) {
        DEBUG_LOG(kLogDetail, "%s: Either QX8_EVENT_INFO_LIST buffer is NULL or length is zero", site);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    DEBUG_LOG(kLogDetail, "%s: [numEvents:pelBufSize] = [0x%x:0x%x]", site, kLogEntriesPerRequest, kLogBlockSize);
    const OutputCheck info{1, kMinimumInfoList, "%s: Insufficient length [actualEvtInfoSize:actualSize] [%u:%lu]"};
    if (const std::uint32_t status = checkOutputBuffer(packet, info, site); status != 0) {
        return status;
    }
    // An absent optional list is skipped, but one that is present and too short or wrongly flagged
    // refuses the whole command.
    for (const OptionalList &list : kOptionalLists) {
        if (!buffers.present(list.index)) {
            continue;
        }
        const OutputCheck check{list.index, list.minimum, list.shortText};
        if (const std::uint32_t status = checkOutputBuffer(packet, check, site); status != 0) {
            return status;
        }
    }
    // Shifts by one from packet order to list order. An optional buffer that was not supplied
    // becomes an empty span, which the later steps test for.
    for (std::uint32_t i = 0; i < kListCount; ++i) {
        request.caller[i] = buffers.bytes(i + 1);
    }
    return 0;
}

// A failed or refused request ends the command; `extStat` says how it is reported.
std::uint32_t failRequest(QX8_LIB_CMD_PARAM &packet, std::uint32_t status, const MPI3_PEL_REPLY &reply,
                          std::uint32_t comStatus, const char *what, const char *site) noexcept
{
    // A nonzero status means the request itself failed, so the reply is not looked at. Otherwise
    // the controller did answer, and its reply is reported as the cause. `what` must take the site
    // and the status.
    if (status != 0) {
        DEBUG_LOG(kLogError, what, site, status);
        packet.cmdRsp.comStatus = status;
        return answer(packet, status);
    }
    reportPelReply(packet.cmdRsp, reply, comStatus, QX8_ERR_PEL_FAILED, QX8_EXT_STAT_PEL);
    return QX8_ERR_PEL_FAILED;
}

// PELogStatus is left out because its meaning depends on the request: readLog ends on it for the
// sequence numbers, but lets it pass for the log itself.
bool replyFailed(const MPI3_PEL_REPLY &reply) noexcept
{
    return iocFailed(reply) || reply.IOCLogInfo != 0;
}

void writeNoEvents(Request &request, const MPI3_PEL_REPLY &reply, std::uint32_t comStatus) noexcept
{
    PacketBuffers buffers{request.packet};
    // With a log status set, the lists are marked as not filled and report 0 bytes. Without one,
    // they are complete but empty and report just their headers.
    const std::uint8_t state = reply.PELogStatus != 0 ? QX8_STATUS_NOT_FILLED : QX8_STATUS_COMPLETE;
    QX8_ARRAY_HEADER info{};
    setArrayHeader(&info, state, 0, 0, kInfoSize);
    (void)store(request.caller[kInfoList], info);
    buffers.setStatus(1, state, state == QX8_STATUS_COMPLETE ? sizeof info : 0);
    for (std::uint32_t i = kDescList; i < kListCount; ++i) {
        if (request.caller[i].empty()) {
            continue;
        }
        QX8_API_HEADER header{};
        setAPIHeader(&header, state, kListHeaderSize);
        (void)store(request.caller[i], header);
        buffers.setStatus(i + 1, state, state == QX8_STATUS_COMPLETE ? kListHeaderSize : 0);
    }
    reportPelReply(request.packet.cmdRsp, reply, comStatus, 0, reply.PELogStatus != 0 ? QX8_EXT_STAT_PEL : 0);
}

void writeEvents(Request &request, const DecodedSource (&sources)[2], std::optional<std::uint32_t> limit,
                 const MPI3_PEL_SEQ &seq, const MPI3_PEL_REPLY &reply, std::uint32_t comStatus) noexcept
{
    PacketBuffers buffers{request.packet};
    std::uint32_t used[kListCount];
    // Must run before the headers are written, because it yields the count and the used sizes that
    // go into them.
    const std::uint16_t count = assembleLists(request.caller, sources, limit, used);
    // Counts from the requested number to the newest one, both included: 101 to 120 gives 20. It
    // takes no account of the class and locale filter, so it can exceed `count`, the number
    // delivered.
    const auto available = static_cast<std::uint16_t>(seq.Newest - request.filter.seqNum + 1);
    QX8_ARRAY_HEADER info{};
    setArrayHeader(&info, QX8_STATUS_COMPLETE, available, count, kInfoSize);
    (void)store(request.caller[kInfoList], info);
    buffers.setStatus(1, QX8_STATUS_COMPLETE, used[kInfoList]);
    for (std::uint32_t i = kDescList; i < kListCount; ++i) {
        if (request.caller[i].empty()) {
            continue;
        }
        QX8_API_HEADER header{};
        setAPIHeader(&header, QX8_STATUS_COMPLETE, used[i]);
        (void)store(request.caller[i], header);
        buffers.setStatus(i + 1, QX8_STATUS_COMPLETE, used[i]);
    }
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    reportPelReply(request.packet.cmdRsp, reply, comStatus, 0, QX8_EXT_STAT_NONE);
}

// A limit that is not set means unbounded, so the first number given is taken as it is.
std::optional<std::uint32_t> lowerLimit(std::optional<std::uint32_t> limit, std::uint32_t seq) noexcept
{
    return limit ? std::min(*limit, seq) : seq;
}

// The two replies of the controller that every read needs.
struct Replies {
    MPI3_PEL_SEQ seq{};
    MPI3_PEL_REPLY reply{}; // of the get-log request
    std::uint32_t comStatus = 0;
    Buffer block;
    std::uint32_t logCount = 0;
};

std::uint32_t readLog(Request &request, Replies &r, const char *site) noexcept
{
    QX8_LIB_CMD_PARAM &packet = request.packet;
    std::uint32_t status =
        pelGetSequenceNumberAction(packet.ctrlId, &r.seq, &r.reply, packet.oemBufferAddress, &r.comStatus);
    // Without the sequence numbers the command cannot go on, so a log status counts as a failure
    // here too.
    if (status != 0 || replyFailed(r.reply) || r.reply.PELogStatus != 0) {
        return failRequest(packet, status, r.reply, r.comStatus,
                           "%s: pelGetSequenceNumberAction failed with status 0x%x", site);
    }
    DEBUG_LOG(kLogDetail, "%s: [Newest:Oldest:Clear:Shutdown:Boot:LastAck:start] [0x%x:0x%x:0x%x:0x%x:0x%x:0x%x:0x%x]",
              site, r.seq.Newest, r.seq.Oldest, r.seq.Clear, r.seq.Shutdown, r.seq.Boot, r.seq.LastAckd,
              request.filter.seqNum);
    // Only logged. The log is still asked, and the event list may have matching events of its own.
    if (request.filter.seqNum < r.seq.Oldest || request.filter.seqNum > r.seq.Newest) {
        DEBUG_LOG(kLogError, "%s: 0x%x sequence number is out of old and new range", site, request.filter.seqNum);
    }
    // The same variables receive the outcome of the next request, so nothing of the first may
    // remain in them.
    r.reply = MPI3_PEL_REPLY{};
    r.comStatus = 0;
    r.block = Buffer::allocate(kLogBlockSize);
    if (!r.block) {
        DEBUG_LOG(kLogError, "%s: [pPELList] memory allocation failed", site);
        return answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    status = pelGetLogAction(packet.ctrlId, &request.filter, r.block.data(), kLogBlockSize, &r.reply,
                             packet.oemBufferAddress, &r.comStatus);
    // A log status alone does not end the command here. decodeLog then skips the log, and the
    // event list can still supply events.
    if (status != 0 || replyFailed(r.reply)) {
        return failRequest(packet, status, r.reply, r.comStatus, "%s: pelGetLogAction failed with status 0x%x", site);
    }
    // Copied out now because retrieve releases the block before it uses the count.
    r.logCount = loadZeroExtended<MPI3_PEL_BLOCK_HEADER>(r.block.span()).LogCount;
    return 0;
}

std::uint32_t decodeLog(Request &request, Replies &r, WorkingSource &log, const char *site) noexcept
{
    if (r.reply.PELogStatus != 0) {
        DEBUG_LOG(kLogDetail, "%s: PEL events failed with 0x%x", site, r.reply.PELogStatus);
        return 0;
    }
    if (r.logCount == 0) {
        return 0;
    }
    // Working lists as long as the caller's are enough, since no more than that can be returned.
    if (!log.allocate(request.caller, 0)) {
        DEBUG_LOG(kLogError, "%s: [pDataBuf] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const ControllerRef ctrl = ControllerRef::find(request.packet.ctrlId);
    log.result = getData(ctrl.get(), log.decoded.lists, r.block.span(), false);
    log.decoded.events = log.result.events;
    if (log.result.status != 0 && log.result.status != QX8_ERR_BUFFER_TOO_SHORT) {
        DEBUG_LOG(kLogError, "%s: getData for PEL failed with status1 0x%x", site, log.result.status);
    }
    // Running out of memory fails the read only if no event was decoded. Otherwise the decoded
    // ones are delivered, and cutShort makes the last of them the limit.
    return log.result.status == QX8_ERR_MEM_ALLOC_FAILED && log.result.events == 0 ? QX8_ERR_MEM_ALLOC_FAILED : 0;
}

std::uint32_t decodeEventList(Request &request, WorkingSource &list, const char *site) noexcept
{
    if (!list.allocate(request.caller, kEventListWorkSize)) {
        DEBUG_LOG(kLogError, "%s: [pDataBuf] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint32_t status =
        getEventList(request.packet.ctrlId, list, request.filter, request.packet.oemBufferAddress);
    // The status is logged here; whether it ends the command is decided below.
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: getEventList failed with status2 0x%x", site, status);
    }
    // A fetch that fails, for want of memory as for any other reason, costs this read the list's
    // events and nothing more. Once the list is read, a decode that runs out of memory before its
    // first event fails the read rather than skip the list's events for good.
    return list.fetched && status == QX8_ERR_MEM_ALLOC_FAILED && list.result.events == 0 ? QX8_ERR_MEM_ALLOC_FAILED : 0;
}

std::uint32_t retrieve(Request &request, const char *site) noexcept
{
    Replies r;
    if (const std::uint32_t status = readLog(request, r, site); status != 0) {
        return status;
    }
    WorkingSource log;
    if (decodeLog(request, r, log, site) != 0) {
        return answer(request.packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    // The log has been decoded into its own lists, so its block can be released before the event
    // list needs memory.
    r.block = Buffer{};
    WorkingSource list;
    if (decodeEventList(request, list, site) != 0) {
        return answer(request.packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    DEBUG_LOG(kLogDetail, "%s: [numMPI:numPEL] [%d:%d]", site, static_cast<int>(list.decoded.events),
              static_cast<int>(log.decoded.events));
    // Events from the event list make the read a success, even if the log itself answered with a
    // status.
    if (list.decoded.events != 0) {
        r.reply.PELogStatus = 0;
    }
    if (log.decoded.events == 0 && list.decoded.events == 0) {
        writeNoEvents(request, r.reply, r.comStatus);
        return 0;
    }
    // Example: the log was cut at event 200 while the event list reaches 210. The limit becomes
    // 200, and 201 to 210 wait for the next read, which can then also return the log's events from
    // 201 on. If both were cut, the lower number counts.
    std::optional<std::uint32_t> limit;
    if (log.cutShort(r.logCount >= kLogEntriesPerRequest)) {
        limit = lowerLimit(limit, log.result.lastSeqNum);
    }
    // Passes false because the event list has no counterpart to the full log block; only its
    // decode status can mark it as cut.
    if (list.cutShort(false)) {
        limit = lowerLimit(limit, list.result.lastSeqNum);
    }
    // The order matters: pickSource prefers index 1 when sequence numbers are equal, which here is
    // the event list.
    const DecodedSource sources[2] = {log.decoded, list.decoded};
    writeEvents(request, sources, limit, r.seq, r.reply, r.comStatus);
    return 0;
}

} // namespace

extern "C" uint32_t pelGetLog(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = __func__;
    QX8_LIB_CMD_PARAM &packet = *plcp;
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    PacketBuffers buffers{packet};
    {
        // Only tests that the controller exists. The reference ends with the block, and later
        // steps that need the controller look it up again.
        const ControllerRef ctrl = ControllerRef::find(packet.ctrlId);
        if (!ctrl) {
            DEBUG_LOG(kLogError, "%s: No controller with this ctrlId 0x%x", site, packet.ctrlId);
            return answer(packet, QX8_ERR_INVALID_CTRL);
        }
    }
    // Set before the checks, so a refused request leaves its buffers marked as not filled.
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    Request request{packet};
    if (const std::uint32_t status = checkLogBuffers(request, site); status != 0) {
        // The header check's status is returned alone, as the header's own validation reports it.
        return request.headerRefused ? status : answer(packet, status);
    }
    buffers.publishCount();
    // Indices 2 to 4 are the optional lists. One the caller left out is marked as not used, which
    // tells it apart from a supplied list that was not filled.
    for (std::uint32_t i = 2; i < buffers.count() && i <= kListCount; ++i) {
        if (!buffers.present(i)) {
            buffers.setStatus(i, QX8_STATUS_NOT_USED, 0);
        }
    }
    return retrieve(request, site);
}
