// A simulated controller behind one endpoint: it speaks the vendor-defined message protocol with packet
// and checksum code of its own, and hands each MPI3 request to a pluggable function handler.
//
// MPI3 functions plug in one file to a subsystem: a file sim/mpi3_<subject>.cpp holds a static
// `sim::Mpi3Plugin` for each function it serves, and every controller created afterwards uses it.
// A test can replace a function's handler on one controller with `Controller::handle`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <vector>

#include "sim/sim.h"

namespace sim
{

// A test that waits for a gate to close on a request that never comes is itself wrong: it ends at
// once with a message, rather than hanging until the test run's time-out.
template <class Done> void waitForGate(std::condition_variable &changed, std::unique_lock<std::mutex> &lock, Done done)
{
    if (!changed.wait_for(lock, std::chrono::seconds{60}, done)) {
        std::fputs("stand-in: no request reached the gate within 60 s\n", stderr);
        std::abort();
    }
}

// One buffer of a request or response image.
struct Mpi3Buffer {
    std::uint8_t type = 0;
    std::uint32_t length = 0; // in a request: the room or size the library gave; in a response: the slot length
    Packet data;              // in a request: the bytes sent (types 1 and 4); in a response: the bytes returned
};

// Buffer types of the images.
inline constexpr std::uint8_t kBufRaidRequest = 1;
inline constexpr std::uint8_t kBufRaidResponse = 2;
inline constexpr std::uint8_t kBufDataIn = 3;
inline constexpr std::uint8_t kBufDataOut = 4;
inline constexpr std::uint8_t kBufReply = 5;
inline constexpr std::uint8_t kBufError = 6;
inline constexpr std::uint8_t kBufFrame = 0x20;

struct Mpi3Request {
    Packet frame;
    std::vector<Mpi3Buffer> buffers; // the slots after the frame, in order
    std::uint8_t function() const { return frame.size() > 3 ? frame[3] : 0; }
    // The n-th buffer of a type, or none.
    const Mpi3Buffer *find(std::uint8_t type, int nth = 0) const;
};

struct Mpi3Response {
    // Slots in order; a slot's length is its data's size unless `length` is set to something else.
    std::vector<Mpi3Buffer> slots;
    // The whole response image verbatim, for malformed answers.
    std::optional<Packet> raw;
    // Appends a slot with these bytes.
    void add(std::uint8_t type, Packet data);
};

class Controller;
using Mpi3Handler = std::function<void(Controller &, const Mpi3Request &, Mpi3Response &)>;

// Registers the default handler of one MPI3 function for every controller made afterwards.
struct Mpi3Plugin {
    Mpi3Plugin(std::uint8_t function, Mpi3Handler handler);
};

// The message parameters the controller reports before negotiation. Until the library sets them,
// it takes packets of 64 bytes and payloads of 4096 even when it reports less; then it uses the
// packet size and payload limit it was given.
struct Params {
    std::uint32_t maxVdmPayloadSize = 32 * 1024;
    std::uint16_t maxVdmMsgSize = 1024;
    std::uint8_t maxOutstandingCmds = 8;
    std::uint8_t defCmdToS = 30;
    std::uint16_t vdmConfiguration = 0x3; // bit 0 completion notices, bit 1 event notices
    std::uint16_t minCmdPollInterval = 1;
    std::uint16_t minEventPollInterval = 5;
    std::uint8_t defMsgToS = 5;
    std::uint8_t abortTimeout = 5;
};

// A command as the controller reassembled it.
struct ReceivedCommand {
    std::uint8_t command = 0;
    std::uint8_t tag = 0;
    std::uint32_t capacity = 0;
    Packet data;
};

// One packet as the controller saw it.
struct ReceivedPacket {
    std::uint8_t payloadId = 0;
    std::uint8_t tag = 0;
    std::uint16_t value = 0; // sequence number or primitive value
    std::size_t size = 0;
};

class Controller : public Device
{
public:
    explicit Controller(const Endpoint &endpoint);
    std::uint32_t onPacket(Bytes request, Packet &answer) override;

    const Endpoint &endpoint() const { return endpoint_; }

    // Settings; change them before the library talks to the controller.
    void setParams(const Params &params);
    void setUuid(const std::uint8_t (&uuid)[16]);
    void handle(std::uint8_t function, Mpi3Handler handler);
    // The handler a function has now, to wrap it.
    Mpi3Handler handler(std::uint8_t function) const;

    // Scripts. `nth` counts packets this controller receives from the time of the call, 1 the next.
    // The packet is answered with a primitive of this payload id (and byte 7) and, unless `process`,
    // otherwise ignored.
    void answerPacket(int nth, std::uint8_t payloadId, std::uint8_t byte7 = 0, bool process = false);
    // Every resume is answered with a primitive of this payload id until called again with 0.
    void answerResumes(std::uint8_t payloadId);
    // The answer to the n-th packet carries a wrong integrity byte, or, with `at`, has that byte
    // changed by `mask` instead.
    void corruptAnswer(int nth);
    void corruptAnswer(int nth, std::size_t at, std::uint8_t mask);
    // The next command's response stays pending for this many resumes; -1: every response stays
    // pending until released.
    void holdResponse(int resumes);
    void releaseResponse();
    // The next command's response carries this command status.
    void commandStatus(std::uint8_t status);
    // The next response header reports this ResponseLen instead of the true one.
    void overrideResponseLength(std::uint32_t length);
    // Responses are cut to the capacity the request offered, unless switched off here.
    void sendBeyondCapacity(bool on);
    // Completion notices are sent in notice mode unless switched off here.
    void sendCompletionNotices(bool on);
    // Abort handling: the status of the abort-done; `answerMsgOkay` keeps answering msg okay.
    void abortBehaviour(std::uint8_t abortStatus, bool answerMsgOkay = false);
    // Events for command 8 and the event notice.
    void addEvent(Packet entry);
    void notifyEvents(std::uint16_t pending, std::uint8_t flag = 0);
    // Answers command 8 from a plug-in's own event list instead (the answer for `wanted` entries).
    void eventListSource(std::function<Packet(std::uint16_t wanted)> source);

    // What arrived, since the controller was made or forget() was called.
    void forget();
    std::vector<ReceivedCommand> commands() const;
    std::vector<ReceivedPacket> packets() const;
    int count(std::uint8_t payloadId) const;
    // Parameters in effect (after a set-parameters command).
    Params negotiated() const;
    bool noticeMode() const;

    // Per-controller state of a plug-in, created on first use.
    template <class T> T &extension()
    {
        const std::lock_guard lock{mutex_};
        auto &slot = extensions_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *std::static_pointer_cast<T>(slot);
    }

private:
    struct Assembly;
    struct Pending;
    Packet dispatch(Bytes packet, const ReceivedPacket &seen);
    Packet onCommandPacket(Bytes packet, const ReceivedPacket &seen);
    Packet onResume(const ReceivedPacket &seen);
    Packet onCommandDone(const ReceivedPacket &seen);
    Packet onAbort(const ReceivedPacket &seen);
    void execute(const ReceivedCommand &command);
    Packet runMpi3(const ReceivedCommand &command, std::uint8_t &status);
    Packet primitive(std::uint8_t payloadId, std::uint8_t tag, std::optional<std::uint8_t> byte7 = {}) const;
    void notice(std::uint8_t payloadId, std::uint8_t tag, std::optional<std::uint8_t> byte7 = {});
    void finishPacket(Packet &packet) const;
    void resetNegotiation();

    Endpoint endpoint_;
    mutable std::mutex mutex_;
    Params params_;
    Params negotiated_;
    std::uint8_t uuid_[16] = {};
    std::map<std::uint8_t, Mpi3Handler> handlers_;
    std::map<std::uint8_t, std::shared_ptr<Assembly>> assemblies_;
    std::map<std::uint8_t, std::shared_ptr<Pending>> pending_;
    int received_ = 0;
    struct PacketScript {
        std::uint8_t payloadId;
        std::uint8_t byte7;
        bool process;
    };
    std::map<int, PacketScript> packetScripts_;
    struct Corruption {
        std::optional<std::size_t> at; // none: the integrity byte
        std::uint8_t mask;
    };
    std::map<int, Corruption> corrupt_;
    int holdResumes_ = 0;
    std::uint8_t resumeAnswer_ = 0;
    std::optional<std::uint8_t> nextStatus_;
    std::optional<std::uint32_t> nextLength_;
    bool completionNotices_ = true;
    bool beyondCapacity_ = false;
    std::uint8_t abortStatus_ = 0;
    bool abortMsgOkay_ = false;
    std::vector<Packet> events_;
    std::function<Packet(std::uint16_t)> eventListSource_;
    std::uint32_t eventSequence_ = 1;
    std::vector<ReceivedCommand> commands_;
    std::vector<ReceivedPacket> packets_;
    std::map<std::type_index, std::shared_ptr<void>> extensions_;
};

// Two made-up controllers for the demonstration, added when the environment asks for them.
void addDemoControllers();

} // namespace sim
