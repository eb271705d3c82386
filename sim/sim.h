// The stand-in driver-interface library: a plain model of the component that carries packets to the
// controllers, for tests and the example. It shares no record, packet or checksum code with the
// library: it reads the bytes as the component's own documentation describes them.
//
// Tests script it through this interface: endpoints come and go, callbacks are delivered on the
// stand-in's own threads, any packet can be failed or held, and every packet sent is recorded while
// records are kept (keepRecords).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sim
{

using Bytes = std::span<const std::uint8_t>;
using Packet = std::vector<std::uint8_t>;

// One controller behind an endpoint: answers each request packet with one packet.
class Device
{
public:
    virtual ~Device() = default;
    // Fills `answer` with the packet that the controller sends back; returns a completion code.
    virtual std::uint32_t onPacket(Bytes request, Packet &answer) = 0;
};

struct Endpoint {
    std::uint32_t pciID = 0;
    std::uint16_t vendorID = 0;
    std::uint16_t deviceID = 0;
    std::uint16_t subsystemVendorID = 0;
    std::uint16_t subsystemID = 0;
    std::uint16_t validMask = 0xF; // bit 0 device, 1 vendor, 2 subsystem, 3 subsystem vendor id
    // Driver parameters reported by the get-parameters entry point; the message size reported is
    // lowered to the one the library last set.
    std::uint16_t maxMctpMsgSizeInBytes = 1024;
    std::uint8_t asyncCmdMode = 0;
    std::uint8_t asyncEventMode = 0;
    std::uint8_t driverByte4 = 0;
    std::uint8_t transportMedium = 1;
};

struct SentPacket {
    std::uint32_t pciID;
    Packet bytes;
    std::chrono::steady_clock::time_point at; // when the library handed it over
};

// What the library last set with the set-parameters entry point.
struct SetParams {
    std::uint16_t maxMctpMsgSizeInBytes;
    std::uint16_t thirdValue;
    std::uint16_t msgTimeoutInSec;
};

// Forgets every endpoint, script and record; the next registration starts afresh.
void reset();

// Whether the stand-in keeps its records: the packets sent, what each controller received, the MPI3
// requests, flash frames, analyzer writes and drive commands. They are kept from the start, for the
// tests that read them; a program that runs long against the stand-in turns them off, and from then
// on nothing is recorded, so its memory stays flat. reset() leaves the choice as it is.
void keepRecords(bool on);
bool keepingRecords();

// Endpoints. Changes reach the library when the list is published (on the stand-in's thread).
void addEndpoint(const Endpoint &endpoint, std::shared_ptr<Device> device);
void removeEndpoint(std::uint32_t pciID);
// Calls the library's endpoint-list callback with the current list and waits until it has returned.
// Returns the callback's result, or 0xFFFFFFFF when no one is registered.
std::uint32_t publishEndpoints();
// Publishes the list from inside the registration call itself, before it returns.
void publishOnRegister(bool on);
// The accepted flags that the library wrote back into the last list it was given.
std::vector<std::uint8_t> acceptedFlags();

// Delivers an unsolicited message from an endpoint through the asynchronous callback, on the
// stand-in's thread, and waits for it. `answerRoom` bytes are offered for the library's answer.
struct AsyncResult {
    std::uint8_t code;
    Packet answer;
};
AsyncResult deliverAsync(std::uint32_t pciID, Bytes message, std::uint32_t answerRoom = 64);
// Queues an unsolicited message without waiting for it.
void queueAsync(std::uint32_t pciID, Bytes message);
// Delivers callbacks on two threads, one for endpoint lists and one for messages, instead of one.
void useTwoCallbackThreads(bool on);

// Registration.
void scriptRegister(std::uint32_t code, std::uint16_t interfaceVersion = 2);
void scriptUnregister(std::vector<std::uint32_t> codes); // consumed in order; 0 when exhausted
int unregisterCalls();
bool registered();
std::uint16_t registeredVendorId();
std::uint16_t registeredInterfaceVersion();

// Parameters.
void scriptParamsGet(std::uint32_t code);
void scriptParamsSet(std::uint32_t code);
SetParams lastSetParams(std::uint32_t pciID);

// Packets. `nth` counts send-and-receive calls to any endpoint from the time of the call, 1 the next.
void failSend(int nth, std::uint32_t code);
// Reports a received length larger than the room offered (a faulty component).
void overstateNextAnswer(std::uint32_t extra);
// Holds the n-th send in the stand-in until release() is called; waitHeld() returns when it is held.
void holdSend(int nth);
void waitHeld();
// Holds each of the next `count` sends until release(); waitHeld(n) returns when n of them are held.
void holdSends(int count);
void waitHeld(int count);
void release();
std::vector<SentPacket> sent();
void clearSent();
// Seeded faults on every send from now: of each thousand, about `dropPerMille` are lost (the
// component reports a time-out; half of them after the controller has seen the packet) and about
// `corruptPerMille` come back with one byte changed. Which sends are hit depends only on the seed
// and the send's number, so a run can be replayed. Zero rates or reset() turn them off.
void randomFaults(std::uint32_t seed, int dropPerMille, int corruptPerMille);
// The sends that the random faults have lost or changed so far.
int randomFaultsDone();

} // namespace sim
