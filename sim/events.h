// The stand-in controllers' events: a persistent event log whose events may span extension entries,
// a short event list of the latest 200 events numbered on the same counter (reading keeps them), and print strings
// served page by page. Read from the documented layouts; shares no record with the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace sim::events
{

struct LogEvent {
    std::uint16_t code = 0;
    std::vector<std::uint8_t> argData;     // a multiple of 4 bytes
    std::vector<std::uint8_t> fixedFormat; // a multiple of 4 bytes
    std::uint16_t locale = 0x0001;
    std::uint8_t eventClass = 2;
};

struct ListEvent {
    std::uint16_t code = 0;
    std::uint16_t argType = 0;
    std::uint16_t args[3] = {};
    std::uint64_t sasAddress = 0;
    std::uint32_t timeIncrement = 1;
    std::uint16_t locale = 0x0001;
    std::uint8_t eventClass = 2;
};

struct ArgMap {
    std::uint8_t type;
    std::uint8_t length;
    std::uint16_t start;
};

struct PrintString {
    std::uint16_t code;
    std::string text;
    std::vector<ArgMap> maps;
};

// A scripted reply for the next request of one action (1 sequence numbers, 3 log, 7 print strings...).
struct Reply {
    std::uint16_t iocStatus = 0;
    std::uint32_t logInfo = 0;
    std::uint16_t pelStatus = 0;
};

// Gives the controller the event model: function 9 and the event list. Call before discovery.
void attach(Controller &controller);
// Adds events; each gets the next sequence number, which is returned. `notify` sends an event notice.
std::uint32_t addLogEvent(Controller &controller, const LogEvent &event, bool notify = false);
std::uint32_t addListEvent(Controller &controller, const ListEvent &event, bool notify = false);
// The print strings, in ascending code order, and how many entries one page holds at most.
void setPrintStrings(Controller &controller, std::vector<PrintString> strings, std::size_t perPage = 64);
// The next request of the action gets this reply.
void scriptReply(Controller &controller, std::uint8_t action, const Reply &reply);
// The next request of the action is answered with these data in place of the model's (hostile answers).
void scriptData(Controller &controller, std::uint8_t action, std::vector<std::uint8_t> data);
// Frames received for an action, in order.
std::vector<Packet> frames(Controller &controller, std::uint8_t action);
std::uint32_t newest(Controller &controller);
// A gate for the requests that event workers make, so that races are shown without sleeps: the n-th
// request of a kind from the time of the call (an action of function 9, or kEventListRead for the
// event list) waits before it is answered until release(); waitHeld() returns once it waits.
// A kind with kAnswered added holds the request once its answer is made, before it is sent.
inline constexpr int kEventListRead = 0x100;
inline constexpr int kAnswered = 0x200;
void hold(Controller &controller, int kind, int nth = 1);
void waitHeld(Controller &controller);
void release(Controller &controller);
// The demonstration's controllers: print strings and a few events in the log and the list.
void demo(Controller &controller);

} // namespace sim::events
