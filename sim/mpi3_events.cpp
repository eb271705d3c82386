// The stand-in's persistent event log (MPI3 function 9), its event list and its print strings. One
// sequence counter numbers the log and the list, as on a controller.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "sim/events.h"

namespace sim::events
{

struct StoredLog {
    std::uint32_t seq;
    std::uint64_t time;
    LogEvent event;
};

struct StoredListEvent {
    std::uint32_t seq;
    std::uint64_t time;
    ListEvent event;
};

// Holds one chosen request until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int kind = -1;
    int countdown = 0; // requests of the kind still to come before the held one
    bool held = false;
    bool released = false;

    void pass(int requestKind)
    {
        std::unique_lock lock{mutex};
        if (requestKind != kind || countdown == 0 || --countdown != 0) {
            return;
        }
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        held = false;
        kind = -1;
        changed.notify_all();
    }
};

// A controller's events. Named at namespace scope: controllers keep their plug-ins' state by type,
// and types of an unnamed namespace do not compare reliably on every target.
struct EventModel {
    std::mutex mutex;
    std::uint32_t nextSeq = 1;
    std::uint64_t time = 1000;
    std::uint32_t lastAck = 0;
    std::vector<StoredLog> log;
    std::deque<StoredListEvent> list;
    std::vector<PrintString> strings;
    std::size_t perPage = 64;
    std::map<std::uint8_t, std::deque<Reply>> replies;
    std::map<std::uint8_t, std::deque<Packet>> data;
    std::map<std::uint8_t, std::vector<Packet>> frames;
    Gate gate;
};

namespace
{

constexpr std::uint8_t kFunction = 0x09;
constexpr std::uint8_t kReplyBuffer = 5;
constexpr std::uint8_t kDataInBuffer = 3;
constexpr std::size_t kReplySize = 28;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kEntryData = 96;
constexpr std::size_t kMaxLogEntries = 60;
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kListEntrySize = 32;
constexpr std::size_t kListCapacity = 200;

void put(Packet &p, std::size_t at, std::uint64_t value, int width)
{
    if (p.size() < at + width) {
        p.resize(at + width, 0);
    }
    for (int i = 0; i < width; ++i) {
        p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get(const Packet &p, std::size_t at, int width)
{
    std::uint32_t v = 0;
    for (int i = 0; i < width && at + i < p.size(); ++i) {
        v |= static_cast<std::uint32_t>(p[at + i]) << (8 * i);
    }
    return v;
}

// The 128-byte entries of one log event: the first, then extensions while data remains.
std::vector<Packet> entriesOf(const StoredLog &stored)
{
    Packet data = stored.event.argData;
    data.insert(data.end(), stored.event.fixedFormat.begin(), stored.event.fixedFormat.end());
    const std::size_t count = std::max<std::size_t>(1, (data.size() + kEntryData - 1) / kEntryData);
    std::vector<Packet> entries;
    for (std::size_t i = 0; i < count; ++i) {
        Packet e(kEntrySize, 0);
        put(e, 0, stored.time, 8);
        put(e, 8, stored.seq, 4);
        put(e, 12, stored.event.code, 2);
        put(e, 16, stored.event.locale, 2);
        e[18] = stored.event.eventClass;
        e[20] = static_cast<std::uint8_t>(i);
        e[21] = static_cast<std::uint8_t>(count - 1);
        e[22] = static_cast<std::uint8_t>(stored.event.argData.size() / 4);
        e[23] = static_cast<std::uint8_t>(stored.event.fixedFormat.size() / 4);
        const std::size_t from = i * kEntryData;
        const std::size_t n = std::min(kEntryData, data.size() - std::min(from, data.size()));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n, e.begin() + 32);
        entries.push_back(std::move(e));
    }
    return entries;
}

bool passes(const Packet &frame, std::uint32_t seq, std::uint16_t locale, std::uint8_t eventClass)
{
    return seq >= get(frame, 12, 4) && (locale & get(frame, 16, 2)) != 0 && eventClass >= get(frame, 18, 1);
}

// A get-log answer: whole events only, at most 60 entries and what the room holds.
Packet logBlock(const EventModel &m, const Packet &frame, std::size_t room)
{
    const std::size_t limit = std::min(kMaxLogEntries, room >= 8 ? (room - 8) / kEntrySize : 0);
    Packet block(8, 0);
    std::size_t count = 0;
    for (const StoredLog &stored : m.log) {
        if (!passes(frame, stored.seq, stored.event.locale, stored.event.eventClass)) {
            continue;
        }
        const std::vector<Packet> entries = entriesOf(stored);
        if (count + entries.size() > limit) {
            break;
        }
        for (const Packet &e : entries) {
            block.insert(block.end(), e.begin(), e.end());
        }
        count += entries.size();
    }
    put(block, 0, count, 4);
    return block;
}

std::uint32_t countMatching(const EventModel &m, const Packet &frame)
{
    return static_cast<std::uint32_t>(std::count_if(m.log.begin(), m.log.end(), [&](const StoredLog &s) {
        return passes(frame, s.seq, s.event.locale, s.event.eventClass);
    }));
}

Packet printStringPage(const EventModel &m, std::uint16_t start)
{
    Packet page(16, 0);
    std::size_t count = 0;
    bool more = false;
    for (const PrintString &s : m.strings) {
        if (s.code < start) {
            continue;
        }
        const std::size_t size = 8 + 4 * s.maps.size() + s.text.size();
        if (count == m.perPage || page.size() + size > kPageSize) {
            more = true;
            break;
        }
        const std::size_t at = page.size();
        put(page, at, s.code, 2);
        put(page, at + 2, s.text.size(), 2);
        put(page, at + 4, s.maps.size(), 1);
        page.resize(at + 8, 0);
        for (const ArgMap &map : s.maps) {
            page.push_back(map.type);
            page.push_back(map.length);
            page.push_back(static_cast<std::uint8_t>(map.start));
            page.push_back(static_cast<std::uint8_t>(map.start >> 8));
        }
        page.insert(page.end(), s.text.begin(), s.text.end());
        ++count;
    }
    put(page, 0, count, 4);
    put(page, 4, more ? 1 : 0, 4);
    page.resize(kPageSize, 0);
    return page;
}

Packet sequenceNumbers(const EventModel &m)
{
    Packet data(24, 0);
    put(data, 0, m.nextSeq - 1, 4);
    put(data, 4, m.log.empty() ? m.nextSeq : m.log.front().seq, 4);
    put(data, 16, 1, 4);
    put(data, 20, m.lastAck, 4);
    return data;
}

// The most recent `wanted` events of the list; reading does not remove them.
Packet eventList(EventModel &m, std::uint16_t wanted)
{
    m.gate.pass(kEventListRead);
    const std::lock_guard lock{m.mutex};
    const std::size_t n = std::min<std::size_t>(wanted, m.list.size());
    const std::size_t from = m.list.size() - n;
    Packet out(20, 0);
    put(out, 0, n, 2);
    if (n != 0) {
        const StoredListEvent &first = m.list[from];
        put(out, 8, first.seq, 4);
        put(out, 12, first.time - first.event.timeIncrement, 8);
    }
    for (std::size_t i = from; i < m.list.size(); ++i) {
        const StoredListEvent &s = m.list[i];
        Packet e(kListEntrySize, 0);
        put(e, 4, s.event.timeIncrement, 4);
        put(e, 8, s.seq - m.list[from].seq, 2);
        put(e, 10, s.event.code, 2);
        put(e, 12, s.event.argType, 2);
        e[14] = s.event.eventClass;
        put(e, 15, s.event.locale, 2);
        put(e, 18, s.event.args[0], 2);
        put(e, 20, s.event.args[1], 2);
        put(e, 22, s.event.args[2], 2);
        put(e, 24, s.event.sasAddress, 8);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

void serve(Controller &controller, const Mpi3Request &in, Mpi3Response &out)
{
    EventModel &m = controller.extension<EventModel>();
    const std::uint8_t action = in.frame.size() > 10 ? in.frame[10] : 0;
    m.gate.pass(action);
    std::unique_lock lock{m.mutex};
    if (keepingRecords()) {
        m.frames[action].push_back(in.frame);
    }
    Reply reply;
    if (auto found = m.replies.find(action); found != m.replies.end() && !found->second.empty()) {
        reply = found->second.front();
        found->second.pop_front();
    }
    const Mpi3Buffer *dataIn = in.find(kDataInBuffer);
    Packet data;
    switch (action) {
    case 1:
        data = sequenceNumbers(m);
        break;
    case 3:
        data = logBlock(m, in.frame, dataIn != nullptr ? dataIn->length : 0);
        break;
    case 4:
        put(data, 0, countMatching(m, in.frame), 4);
        break;
    case 7:
        data = printStringPage(m, static_cast<std::uint16_t>(get(in.frame, 16, 2)));
        break;
    case 8:
        m.lastAck = get(in.frame, 12, 4);
        break;
    default:
        break;
    }
    if (auto found = m.data.find(action); found != m.data.end() && !found->second.empty()) {
        data = std::move(found->second.front());
        found->second.pop_front();
    }
    for (const Mpi3Buffer &buffer : in.buffers) {
        if (buffer.type == kReplyBuffer) {
            Packet frame(kReplySize, 0);
            frame[3] = kFunction;
            put(frame, 10, reply.iocStatus, 2);
            put(frame, 12, reply.logInfo, 4);
            put(frame, 20, reply.pelStatus, 2);
            Packet slot{2, 0, 0, 0};
            slot.insert(slot.end(), frame.begin(), frame.end());
            slot.resize(std::min<std::size_t>(slot.size(), buffer.length));
            out.add(kReplyBuffer, slot);
        } else if (buffer.type == kDataInBuffer && !data.empty()) {
            data.resize(std::min<std::size_t>(data.size(), buffer.length));
            out.add(kDataInBuffer, data);
        }
    }
    lock.unlock();
    m.gate.pass(kAnswered | action);
}

} // namespace

void attach(Controller &controller)
{
    controller.handle(kFunction, serve);
    controller.eventListSource(
        [&controller](std::uint16_t wanted) { return eventList(controller.extension<EventModel>(), wanted); });
}

std::uint32_t addLogEvent(Controller &controller, const LogEvent &event, bool notify)
{
    EventModel &m = controller.extension<EventModel>();
    std::uint32_t seq = 0;
    {
        const std::lock_guard lock{m.mutex};
        seq = m.nextSeq++;
        m.time += 10;
        m.log.push_back({seq, m.time, event});
    }
    if (notify) {
        controller.notifyEvents(1);
    }
    return seq;
}

std::uint32_t addListEvent(Controller &controller, const ListEvent &event, bool notify)
{
    EventModel &m = controller.extension<EventModel>();
    std::uint32_t seq = 0;
    {
        const std::lock_guard lock{m.mutex};
        seq = m.nextSeq++;
        m.time += event.timeIncrement;
        m.list.push_back({seq, m.time, event});
        if (m.list.size() > kListCapacity) {
            m.list.pop_front();
        }
    }
    if (notify) {
        controller.notifyEvents(1);
    }
    return seq;
}

void setPrintStrings(Controller &controller, std::vector<PrintString> strings, std::size_t perPage)
{
    EventModel &m = controller.extension<EventModel>();
    const std::lock_guard lock{m.mutex};
    m.strings = std::move(strings);
    m.perPage = perPage;
}

void scriptReply(Controller &controller, std::uint8_t action, const Reply &reply)
{
    EventModel &m = controller.extension<EventModel>();
    const std::lock_guard lock{m.mutex};
    m.replies[action].push_back(reply);
}

void scriptData(Controller &controller, std::uint8_t action, std::vector<std::uint8_t> data)
{
    EventModel &m = controller.extension<EventModel>();
    const std::lock_guard lock{m.mutex};
    m.data[action].push_back(std::move(data));
}

std::vector<Packet> frames(Controller &controller, std::uint8_t action)
{
    EventModel &m = controller.extension<EventModel>();
    const std::lock_guard lock{m.mutex};
    return m.frames[action];
}

std::uint32_t newest(Controller &controller)
{
    EventModel &m = controller.extension<EventModel>();
    const std::lock_guard lock{m.mutex};
    return m.nextSeq - 1;
}

void hold(Controller &controller, int kind, int nth)
{
    Gate &gate = controller.extension<EventModel>().gate;
    const std::lock_guard lock{gate.mutex};
    gate.kind = kind;
    gate.countdown = nth;
    gate.released = false;
}

void waitHeld(Controller &controller)
{
    Gate &gate = controller.extension<EventModel>().gate;
    std::unique_lock lock{gate.mutex};
    waitForGate(gate.changed, lock, [&gate] { return gate.held; });
}

void release(Controller &controller)
{
    Gate &gate = controller.extension<EventModel>().gate;
    const std::lock_guard lock{gate.mutex};
    gate.released = true;
    gate.changed.notify_all();
}

void demo(Controller &controller)
{
    attach(controller);
    setPrintStrings(controller, {{1, "Drive %u is online", {{1, 4, 0}}},
                                 {2, "Fan %u runs at %u rpm", {{1, 2, 0}, {1, 2, 2}}},
                                 {3, "Enclosure temperature is normal", {}}});
    addLogEvent(controller, {1, {5, 0, 0, 0}, {}});
    addListEvent(controller, {3, 0, {}, 0, 2});
    addLogEvent(controller, {2, {1, 0, 0xB8, 0x0B}, {}});
}

} // namespace sim::events
