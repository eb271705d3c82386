// The five entry points of the driver-interface library and the stand-in's own threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/controller.h"
#include "sim/sim.h"

namespace
{

// The component's call records, as its users see them.
using EndpointListCallback = std::uint32_t (*)(void *list);
using AsyncCallback = std::uint8_t (*)(std::uint32_t pciID, void *record);

struct RegisterRecord {
    std::uint32_t registeredId;
    std::uint16_t vendorId;
    std::uint16_t libVersion;
    std::uint16_t driverVersion;
    std::uint8_t zero[6];
    EndpointListCallback endpointList;
    AsyncCallback async;
};

struct SendRecvRecord {
    std::uint32_t requestSize;
    std::uint32_t responseSize;
    std::uint8_t *request;
    std::uint8_t *response;
    std::uint64_t oem;
};

struct VendorInfo {
    std::uint8_t set;
    std::uint8_t pad;
    std::uint16_t deviceId;
    std::uint16_t vendorId;
    std::uint16_t pad2;
};

struct VendorInfoList {
    std::uint16_t count;
    std::uint8_t pad[6];
    VendorInfo element[1];
};

struct EndpointEntry {
    std::uint32_t pciId;
    std::uint8_t accepted;
    std::uint8_t pad[3];
    std::uint16_t validMask;
    std::uint16_t deviceId;
    std::uint16_t vendorId;
    std::uint16_t subsystemId;
    std::uint16_t subsystemVendorId;
    std::uint8_t pad2[6];
    VendorInfoList *vendorList;
};

struct EndpointListHeader {
    std::uint16_t count;
    std::uint8_t pad[6];
};

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kInvalidParams = 1;
constexpr std::uint32_t kInvalidPciId = 2;
constexpr std::uint32_t kTimeout = 4;

struct Managed {
    sim::Endpoint endpoint;
    std::shared_ptr<sim::Device> device;
    sim::SetParams setParams{};
    // The largest message the component reports: its own limit, lowered to the size it was last
    // given.
    std::uint16_t messageLimit() const
    {
        const std::uint16_t own = endpoint.maxMctpMsgSizeInBytes;
        return setParams.maxMctpMsgSizeInBytes != 0 ? std::min(own, setParams.maxMctpMsgSizeInBytes) : own;
    }
};

// A worker that runs callbacks one at a time, in order.
class CallbackThread
{
public:
    void post(std::function<void()> task)
    {
        std::unique_lock lock{mutex_};
        if (!thread_.joinable()) {
            stop_ = false;
            thread_ = std::thread{[this] { run(); }};
        }
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }
    // Runs `task` on the worker and waits for it.
    void call(const std::function<void()> &task)
    {
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        post([&] {
            task();
            const std::lock_guard lock{doneMutex};
            done = true;
            doneSignal.notify_all();
        });
        std::unique_lock lock{doneMutex};
        doneSignal.wait(lock, [&] { return done; });
    }
    void stop()
    {
        {
            const std::lock_guard lock{mutex_};
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }
    ~CallbackThread() { stop(); }

private:
    void run()
    {
        std::unique_lock lock{mutex_};
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
    bool stop_ = false;
};

struct State {
    std::mutex mutex;
    std::map<std::uint32_t, Managed> endpoints;
    RegisterRecord registration{};
    bool isRegistered = false;
    std::uint32_t nextRegisteredId = 0x5A10;
    std::uint32_t registerCode = kSuccess;
    std::uint16_t registerVersion = 2;
    std::deque<std::uint32_t> unregisterCodes;
    int unregisterCount = 0;
    bool publishInRegister = false;
    bool twoThreads = false;
    std::uint32_t paramsGetCode = kSuccess;
    std::uint32_t paramsSetCode = kSuccess;
    std::vector<std::uint8_t> accepted;
    // Packet scripts.
    int sendCounter = 0;
    std::map<int, std::uint32_t> failures;
    std::uint32_t overstate = 0;
    int holdFrom = 0; // sends numbered holdFrom .. holdTo wait at the gate
    int holdTo = 0;
    int heldCount = 0;
    bool released = false;
    std::condition_variable holdSignal;
    std::vector<sim::SentPacket> sentPackets;
    // Random faults.
    std::uint32_t faultSeed = 0;
    int dropPerMille = 0;
    int corruptPerMille = 0;
    int faultsDone = 0;
};

State &state()
{
    static State instance;
    return instance;
}

// Outside the state and its lock: the record sites of every plug-in ask on their own threads.
std::atomic<bool> &records()
{
    static std::atomic<bool> on{true};
    return on;
}

CallbackThread &listThread()
{
    static CallbackThread thread;
    return thread;
}

CallbackThread &messageThread()
{
    static CallbackThread thread;
    return state().twoThreads ? thread : listThread();
}

// Builds the list in the component's layout and hands it to the library; the caller is the
// stand-in's thread.
std::uint32_t deliverList()
{
    EndpointListCallback callback = nullptr;
    std::vector<Managed> endpoints;
    {
        const std::lock_guard lock{state().mutex};
        if (!state().isRegistered) {
            return 0xFFFFFFFFu;
        }
        callback = state().registration.endpointList;
        for (const auto &[id, managed] : state().endpoints) {
            endpoints.push_back(managed);
        }
    }
    std::vector<std::uint8_t> list(sizeof(EndpointListHeader) + sizeof(EndpointEntry) * (endpoints.size() + 1));
    std::vector<VendorInfoList> vendorLists(endpoints.size());
    EndpointListHeader header{};
    header.count = static_cast<std::uint16_t>(endpoints.size());
    std::memcpy(list.data(), &header, sizeof header);
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const sim::Endpoint &e = endpoints[i].endpoint;
        vendorLists[i] = VendorInfoList{1, {}, {{1, 0, e.deviceID, e.vendorID, 0}}};
        EndpointEntry entry{};
        entry.pciId = e.pciID;
        entry.validMask = e.validMask;
        entry.deviceId = e.deviceID;
        entry.vendorId = e.vendorID;
        entry.subsystemId = e.subsystemID;
        entry.subsystemVendorId = e.subsystemVendorID;
        entry.vendorList = &vendorLists[i];
        std::memcpy(list.data() + sizeof header + sizeof entry * i, &entry, sizeof entry);
    }
    const std::uint32_t result = callback(list.data());
    std::vector<std::uint8_t> accepted;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        EndpointEntry entry{};
        std::memcpy(&entry, list.data() + sizeof header + sizeof entry * i, sizeof entry);
        accepted.push_back(entry.accepted);
    }
    const std::lock_guard lock{state().mutex};
    state().accepted = std::move(accepted);
    return result;
}

sim::AsyncResult deliverMessage(std::uint32_t pciID, const sim::Packet &message, std::uint32_t room)
{
    AsyncCallback callback = nullptr;
    {
        const std::lock_guard lock{state().mutex};
        if (!state().isRegistered) {
            return {0xFF, {}};
        }
        callback = state().registration.async;
    }
    sim::Packet request = message;
    sim::Packet answer(room);
    SendRecvRecord record{static_cast<std::uint32_t>(request.size()), room, request.data(),
                          room != 0 ? answer.data() : nullptr, 0};
    const std::uint8_t code = callback(pciID, &record);
    answer.resize(std::min(record.responseSize, room));
    return {code, answer};
}

// Waits at the gate when this send is the held one; the caller holds the state mutex.
void passGate(std::unique_lock<std::mutex> &lock, int number)
{
    State &s = state();
    if (number < s.holdFrom || number > s.holdTo) {
        return;
    }
    ++s.heldCount;
    s.holdSignal.notify_all();
    s.holdSignal.wait(lock, [&] { return s.released; });
}

enum class Fault { None, LostRequest, LostAnswer, Corrupted };

struct ChosenFault {
    Fault fault = Fault::None;
    std::uint32_t where = 0; // which byte of the answer a corruption changes
};

// The fault of one send, from the seed and the send's number alone; the caller holds the state mutex.
ChosenFault chooseFault(int number)
{
    const State &s = state();
    if (s.dropPerMille == 0 && s.corruptPerMille == 0) {
        return {};
    }
    // splitmix64 of the seed and the number.
    std::uint64_t x = (std::uint64_t{s.faultSeed} << 32 | static_cast<std::uint32_t>(number)) + 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    const auto roll = static_cast<int>(x % 1000);
    const auto where = static_cast<std::uint32_t>(x >> 32);
    if (roll < s.dropPerMille) {
        return {(where & 1) != 0 ? Fault::LostAnswer : Fault::LostRequest, 0};
    }
    if (roll < s.dropPerMille + s.corruptPerMille) {
        return {Fault::Corrupted, where};
    }
    return {};
}

} // namespace

namespace sim
{

void reset()
{
    listThread().stop();
    messageThread().stop();
    State &s = state();
    const std::lock_guard lock{s.mutex};
    s.endpoints.clear();
    s.isRegistered = false;
    s.registration = {};
    s.registerCode = kSuccess;
    s.registerVersion = 2;
    s.unregisterCodes.clear();
    s.unregisterCount = 0;
    s.publishInRegister = false;
    s.paramsGetCode = kSuccess;
    s.paramsSetCode = kSuccess;
    s.accepted.clear();
    s.sendCounter = 0;
    s.failures.clear();
    s.overstate = 0;
    s.holdFrom = 0;
    s.holdTo = 0;
    s.heldCount = 0;
    s.released = false;
    s.sentPackets.clear();
    s.faultSeed = 0;
    s.dropPerMille = 0;
    s.corruptPerMille = 0;
    s.faultsDone = 0;
}

void keepRecords(bool on)
{
    records() = on;
}

bool keepingRecords()
{
    return records();
}

void addEndpoint(const Endpoint &endpoint, std::shared_ptr<Device> device)
{
    const std::lock_guard lock{state().mutex};
    state().endpoints[endpoint.pciID] = Managed{endpoint, std::move(device), {}};
}

void removeEndpoint(std::uint32_t pciID)
{
    const std::lock_guard lock{state().mutex};
    state().endpoints.erase(pciID);
}

std::uint32_t publishEndpoints()
{
    std::uint32_t result = 0;
    listThread().call([&] { result = deliverList(); });
    return result;
}

void publishOnRegister(bool on)
{
    const std::lock_guard lock{state().mutex};
    state().publishInRegister = on;
}

std::vector<std::uint8_t> acceptedFlags()
{
    const std::lock_guard lock{state().mutex};
    return state().accepted;
}

AsyncResult deliverAsync(std::uint32_t pciID, Bytes message, std::uint32_t answerRoom)
{
    AsyncResult result{};
    const Packet copy{message.begin(), message.end()};
    messageThread().call([&] { result = deliverMessage(pciID, copy, answerRoom); });
    return result;
}

void queueAsync(std::uint32_t pciID, Bytes message)
{
    Packet copy{message.begin(), message.end()};
    messageThread().post([pciID, copy] { (void)deliverMessage(pciID, copy, 64); });
}

void useTwoCallbackThreads(bool on)
{
    const std::lock_guard lock{state().mutex};
    state().twoThreads = on;
}

void scriptRegister(std::uint32_t code, std::uint16_t interfaceVersion)
{
    const std::lock_guard lock{state().mutex};
    state().registerCode = code;
    state().registerVersion = interfaceVersion;
}

void scriptUnregister(std::vector<std::uint32_t> codes)
{
    const std::lock_guard lock{state().mutex};
    state().unregisterCodes.assign(codes.begin(), codes.end());
}

int unregisterCalls()
{
    const std::lock_guard lock{state().mutex};
    return state().unregisterCount;
}

bool registered()
{
    const std::lock_guard lock{state().mutex};
    return state().isRegistered;
}

std::uint16_t registeredVendorId()
{
    const std::lock_guard lock{state().mutex};
    return state().registration.vendorId;
}

std::uint16_t registeredInterfaceVersion()
{
    const std::lock_guard lock{state().mutex};
    return state().registration.libVersion;
}

void scriptParamsGet(std::uint32_t code)
{
    const std::lock_guard lock{state().mutex};
    state().paramsGetCode = code;
}

void scriptParamsSet(std::uint32_t code)
{
    const std::lock_guard lock{state().mutex};
    state().paramsSetCode = code;
}

SetParams lastSetParams(std::uint32_t pciID)
{
    const std::lock_guard lock{state().mutex};
    const auto found = state().endpoints.find(pciID);
    return found != state().endpoints.end() ? found->second.setParams : SetParams{};
}

void failSend(int nth, std::uint32_t code)
{
    const std::lock_guard lock{state().mutex};
    state().failures[state().sendCounter + nth] = code;
}

void overstateNextAnswer(std::uint32_t extra)
{
    const std::lock_guard lock{state().mutex};
    state().overstate = extra;
}

void holdSend(int nth)
{
    const std::lock_guard lock{state().mutex};
    state().holdFrom = state().sendCounter + nth;
    state().holdTo = state().holdFrom;
    state().heldCount = 0;
    state().released = false;
}

void holdSends(int count)
{
    const std::lock_guard lock{state().mutex};
    state().holdFrom = state().sendCounter + 1;
    state().holdTo = state().sendCounter + count;
    state().heldCount = 0;
    state().released = false;
}

void waitHeld(int count)
{
    std::unique_lock lock{state().mutex};
    waitForGate(state().holdSignal, lock, [count] { return state().heldCount >= count; });
}

void waitHeld()
{
    std::unique_lock lock{state().mutex};
    waitForGate(state().holdSignal, lock, [] { return state().heldCount > 0; });
}

void release()
{
    const std::lock_guard lock{state().mutex};
    state().released = true;
    state().holdFrom = 0;
    state().holdTo = 0;
    state().holdSignal.notify_all();
}

std::vector<SentPacket> sent()
{
    const std::lock_guard lock{state().mutex};
    return state().sentPackets;
}

void clearSent()
{
    const std::lock_guard lock{state().mutex};
    state().sentPackets.clear();
}

void randomFaults(std::uint32_t seed, int dropPerMille, int corruptPerMille)
{
    const std::lock_guard lock{state().mutex};
    state().faultSeed = seed;
    state().dropPerMille = dropPerMille;
    state().corruptPerMille = corruptPerMille;
}

int randomFaultsDone()
{
    const std::lock_guard lock{state().mutex};
    return state().faultsDone;
}

} // namespace sim

extern "C" {

__attribute__((visibility("default"))) std::uint32_t mctp7ERegister(RegisterRecord *record)
{
    if (record == nullptr || record->endpointList == nullptr || record->async == nullptr) {
        return kInvalidParams;
    }
    // The demonstration's population, announced as soon as the library has registered.
    const bool demo = std::getenv("VORNHOLD8_SIM_DEMO") != nullptr;
    bool empty = false;
    {
        const std::lock_guard lock{state().mutex};
        empty = state().endpoints.empty();
    }
    if (demo && empty) {
        // An application runs against the demonstration for as long as it likes: nobody reads the
        // records.
        records() = false;
        sim::addDemoControllers();
    }
    bool publish = false;
    {
        const std::lock_guard lock{state().mutex};
        if (state().registerCode != kSuccess) {
            return state().registerCode;
        }
        record->registeredId = state().nextRegisteredId++;
        record->driverVersion = state().registerVersion;
        state().registration = *record;
        state().isRegistered = true;
        publish = state().publishInRegister;
    }
    if (publish) {
        (void)sim::publishEndpoints();
    } else if (demo) {
        listThread().post([] { (void)deliverList(); });
    }
    return kSuccess;
}

__attribute__((visibility("default"))) std::uint32_t mctp7EUnregister(std::uint32_t registeredId)
{
    std::uint32_t code = kSuccess;
    {
        const std::lock_guard lock{state().mutex};
        ++state().unregisterCount;
        if (!state().unregisterCodes.empty()) {
            code = state().unregisterCodes.front();
            state().unregisterCodes.pop_front();
        }
        if (code != kSuccess) {
            return code;
        }
        if (!state().isRegistered || registeredId != state().registration.registeredId) {
            return kInvalidParams;
        }
        state().isRegistered = false;
    }
    return kSuccess;
}

__attribute__((visibility("default"))) std::uint32_t mctp7ESendRecvMsg(std::uint32_t pciID, SendRecvRecord *record)
{
    if (record == nullptr || record->request == nullptr || record->requestSize == 0) {
        return kInvalidParams;
    }
    std::shared_ptr<sim::Device> device;
    std::uint32_t overstate = 0;
    ChosenFault chosen;
    {
        std::unique_lock lock{state().mutex};
        const int number = ++state().sendCounter;
        if (records()) {
            state().sentPackets.push_back({pciID, sim::Packet(record->request, record->request + record->requestSize),
                                           std::chrono::steady_clock::now()});
        }
        passGate(lock, number);
        chosen = chooseFault(number);
        if (chosen.fault != Fault::None) {
            ++state().faultsDone;
        }
        if (chosen.fault == Fault::LostRequest) {
            record->responseSize = 0;
            return kTimeout;
        }
        const auto failure = state().failures.find(number);
        if (failure != state().failures.end()) {
            const std::uint32_t code = failure->second;
            state().failures.erase(failure);
            record->responseSize = 0;
            return code;
        }
        const auto found = state().endpoints.find(pciID);
        if (found == state().endpoints.end()) {
            record->responseSize = 0;
            return kInvalidPciId;
        }
        device = found->second.device;
        overstate = std::exchange(state().overstate, 0);
    }
    sim::Packet answer;
    const std::uint32_t code =
        device != nullptr ? device->onPacket({record->request, record->requestSize}, answer) : kInvalidPciId;
    if (code != kSuccess || chosen.fault == Fault::LostAnswer) {
        record->responseSize = 0;
        return code != kSuccess ? code : kTimeout;
    }
    const std::size_t copied =
        std::min<std::size_t>(answer.size(), record->response != nullptr ? record->responseSize : 0);
    if (copied != 0) {
        std::memcpy(record->response, answer.data(), copied);
        if (chosen.fault == Fault::Corrupted) {
            record->response[chosen.where % copied] ^= 0xA5;
        }
    }
    record->responseSize = static_cast<std::uint32_t>(copied) + overstate;
    return kSuccess;
}

__attribute__((visibility("default"))) std::uint32_t mctp7EOobParamsSet(std::uint32_t pciID,
                                                                        const std::uint16_t *params)
{
    const std::lock_guard lock{state().mutex};
    if (state().paramsSetCode != kSuccess) {
        return state().paramsSetCode;
    }
    const auto found = state().endpoints.find(pciID);
    if (found == state().endpoints.end() || params == nullptr) {
        return kInvalidPciId;
    }
    found->second.setParams = {params[0], params[1], params[2]};
    return kSuccess;
}

__attribute__((visibility("default"))) std::uint32_t mctp7EOobParamsGet(std::uint32_t pciID, std::uint8_t *params)
{
    const std::lock_guard lock{state().mutex};
    if (state().paramsGetCode != kSuccess) {
        return state().paramsGetCode;
    }
    const auto found = state().endpoints.find(pciID);
    if (found == state().endpoints.end() || params == nullptr) {
        return kInvalidPciId;
    }
    const sim::Endpoint &e = found->second.endpoint;
    const std::uint16_t limit = found->second.messageLimit();
    std::memcpy(params, &limit, 2);
    params[2] = e.asyncCmdMode;
    params[3] = e.asyncEventMode;
    params[4] = e.driverByte4;
    params[5] = e.transportMedium;
    return kSuccess;
}

} // extern "C"
