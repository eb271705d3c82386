// The whole library under load: threads send a mix of commands to several controllers while packets
// are lost and changed, an endpoint comes and goes, recoveries run and events arrive. Then the
// library shuts down, is unloaded, loaded again and answers again.
//
// The program loads the library itself (its path comes from the build), so that closing it really
// unloads it; the stand-in is linked, and the library finds it under the component's name.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller.h"
#include "sim/events.h"
#include "sim/mpi3.h"
#include "sim/mpi3_topology.h"
#include "sim/sim.h"
#include "tests/support/bytes.h"
#include "tests/support/command.h"
#include "tests/support/packets.h"
#include "vornhold8/events.h"
#include "vornhold8/passthru.h"
#include "vornhold8/vornhold8.h"

using namespace std::chrono_literals;

namespace
{

using vh8test::get32;

using Entry = std::uint32_t (*)(QX8_LIB_CMD_PARAM *);

// The library, opened by path and closed at the end of scope.
class Library
{
public:
    Library() : handle_{dlopen(VH8_TEST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)}
    {
        if (handle_ != nullptr) {
            entry_ = reinterpret_cast<Entry>(dlsym(handle_, "ProcessLibCommand8"));
        }
    }
    ~Library() { close(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool usable() const { return entry_ != nullptr; }
    std::uint32_t run(QX8_LIB_CMD_PARAM *packet) const { return entry_(packet); }
    void close()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
            handle_ = nullptr;
            entry_ = nullptr;
        }
    }
    // Whether the library is still mapped in the process.
    static bool loaded()
    {
        void *again = dlopen(VH8_TEST_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (again != nullptr) {
            dlclose(again);
        }
        return again != nullptr;
    }

private:
    void *handle_;
    Entry entry_ = nullptr;
};

const Library *gLibrary = nullptr;

// A command packet, run through the library this program loaded itself.
class Command : public vh8test::Command
{
public:
    using vh8test::Command::Command;
    // Runs the command; its status, which must also be the one in the response block.
    std::uint32_t run()
    {
        const std::uint32_t status = gLibrary->run(packet());
        EXPECT_EQ(packet()->cmdRsp.QXStatus, status);
        return status;
    }
};

// A failure status of the library's, as opposed to success or a number it never gives.
bool isErrorStatus(std::uint32_t status)
{
    const bool library = (status >> 16) == 0x1000 || (status >> 16) == 0x1004;
    const bool driver = status == 0x1081 || (status >= 0x10C1 && status <= 0x10CD);
    const bool controller = (status >> 4) == 0x4000000;
    return library || driver || controller;
}

constexpr std::uint16_t kVendor = 0x1F0A;
constexpr std::uint16_t kDevice = 0x00D1;
constexpr std::uint32_t kPciIds[] = {0x0100, 0x0200, 0x0300, 0x0400};
constexpr std::size_t kControllers = std::size(kPciIds);
constexpr std::uint32_t kComing = 0x0400;     // the endpoint that comes and goes
constexpr std::uint32_t kRecovering = 0x0300; // the controller sent through a recovery on purpose
constexpr std::uint8_t kSentinel = 0xE7;
constexpr std::size_t kBlock = 512;

std::uint32_t setDeviceList()
{
    std::vector<std::uint8_t> list = vh8test::deviceIdList(kVendor, kDevice);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1};
    command.attach(0, list.data(), list.size(), QX8_DATA_FLAG_IN);
    return command.run();
}

std::uint32_t initLib()
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB};
    command->cmdParam.whoInit = 1;
    return command.run();
}

std::uint32_t exitLib()
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
    return command.run();
}

// The listed controller ids, or the status.
struct Listed {
    std::uint32_t status;
    std::vector<std::uint32_t> ids;
};

Listed listControllers()
{
    std::vector<std::uint8_t> list(8 + 32 * (kControllers + 1), kSentinel);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
    command.attach(0, list.data(), list.size(), QX8_DATA_FLAG_OUT);
    Listed listed{command.run(), {}};
    if (listed.status == 0) {
        const std::size_t count = list[4] | (list[5] << 8);
        EXPECT_LE(count, kControllers);
        for (std::size_t i = 0; i < std::min(count, kControllers); ++i) {
            const std::uint8_t *entry = &list[8 + 32 * i];
            listed.ids.push_back(entry[4] | (entry[5] << 8) | (entry[6] << 16));
        }
        EXPECT_EQ(list[8 + 32 * count], kSentinel) << "nothing is written beyond the listed entries";
    }
    return listed;
}

// Command 7 for one controller: its endpoint and state.
struct Oob {
    std::uint32_t status;
    QX8_GET_OOB_PARAMS params;
};

Oob oobParams(std::uint32_t ctrlId)
{
    std::vector<std::uint8_t> devices(8 + 16 * 4);
    Oob oob{0, {}};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2, ctrlId};
    command.attach(0, devices.data(), devices.size(), QX8_DATA_FLAG_OUT);
    command.attach(1, &oob.params, sizeof oob.params, QX8_DATA_FLAG_OUT);
    oob.status = command.run();
    return oob;
}

// Command 257 into a buffer of `room` bytes: the status and the whole buffer.
struct Topology {
    std::uint32_t status;
    std::vector<std::uint8_t> buffer;
    std::uint32_t size() const { return get32(&buffer[4]); }
};

Topology topology(std::uint32_t ctrlId, std::size_t room)
{
    Topology t{0, std::vector<std::uint8_t>(room, kSentinel)};
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1, ctrlId};
    command.attach(0, t.buffer.data(), t.buffer.size(), QX8_DATA_FLAG_OUT);
    t.status = command.run();
    return t;
}

// A READ(10) of `blocks` blocks at `lba` of the model's drive; on success the data must be the
// drive's, and the buffer after it untouched.
std::uint32_t readBlocks(std::uint32_t ctrlId, std::uint8_t lba, std::uint8_t blocks)
{
    QX8_SCSI_PASSTHRU_T record{};
    record.header.info.type = QX8_HEADER_TYPE_API;
    record.header.availableSizeInBytes = sizeof record;
    record.persistentId = sim::mpi3::kDrivePersistentId;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.cdbLength = 10;
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, lba, 0, 0, blocks, 0};
    std::memcpy(record.cdb, cdb, sizeof cdb);
    std::vector<std::uint8_t> data(kBlock * blocks + 64, kSentinel);
    Command command{QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2, ctrlId};
    command.attach(0, &record, sizeof record, QX8_DATA_FLAG_IN);
    command.attach(1, data.data(), data.size(), QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    if (status == 0) {
        for (std::size_t i = 0; i < kBlock * blocks; ++i) {
            const std::size_t block = lba + i / kBlock;
            if (data[i] != static_cast<std::uint8_t>(block * 3 + i % kBlock)) {
                ADD_FAILURE() << "byte " << i << " of a read of " << int{blocks} << " blocks at " << int{lba}
                              << " of controller " << ctrlId << " is not the drive's";
                break;
            }
        }
        EXPECT_TRUE(std::all_of(data.end() - 64, data.end(), [](auto b) { return b == kSentinel; }));
    }
    return status;
}

std::uint32_t sequenceNumbers(std::uint32_t ctrlId)
{
    QX8_EVENT_SEQ_NUM seq{};
    Command command{QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, 1, ctrlId};
    command.attach(0, &seq, sizeof seq, QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    return status;
}

// Event registrations: which controller each one is for, and what every callback said.
constexpr std::uint32_t kLibraryEvents = 0xFFFFFFFF;
std::mutex gCallbacksMutex;
std::vector<aenCallBackDetail> gCallbacks;

std::uint32_t onEvents(aenCallBackDetail detail)
{
    const std::lock_guard lock{gCallbacksMutex};
    gCallbacks.push_back(detail);
    return 0;
}

// The lists of one registration; they live as long as the test.
struct Lists {
    std::vector<std::uint8_t> info = std::vector<std::uint8_t>(8 + 24 * 16);
    std::vector<std::uint8_t> desc = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> detail = std::vector<std::uint8_t>(512);
    std::vector<std::uint8_t> format = std::vector<std::uint8_t>(512);
};

// Registers for library events or one controller's, and notes the registration's controller.
std::uint32_t registerFor(std::uint8_t eventType, std::uint32_t ctrlId, Lists &lists,
                          std::map<std::uint32_t, std::uint32_t> &registeredFor)
{
    QX8_AEN_REG_OUTPUT out{};
    QX8_REG_AEN_INPUT input{};
    input.header.info.type = QX8_HEADER_TYPE_API;
    input.header.availableSizeInBytes = sizeof input;
    input.ptrFunc = onEvents;
    input.ctrlId = ctrlId;
    input.locale = 0xFFFF;
    auto list = [](std::vector<std::uint8_t> &v) {
        return QX8_AEN_LIST{{reinterpret_cast<std::uintptr_t>(v.data())}, static_cast<std::uint32_t>(v.size()), 0};
    };
    QX8_AEN_CB_PARAMS params{list(lists.info), list(lists.detail), list(lists.desc), list(lists.format)};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3};
    command->cmdParam.eventType = eventType;
    command.attach(0, &out, sizeof out, QX8_DATA_FLAG_OUT);
    command.attach(1, &input, sizeof input, QX8_DATA_FLAG_IN);
    command.attach(2, &params, sizeof params, QX8_DATA_FLAG_OUT);
    const std::uint32_t status = command.run();
    if (status == 0) {
        registeredFor[out.registrationId] = eventType == QX8_EVENT_TYPE_LIBRARY ? kLibraryEvents : ctrlId;
    }
    return status;
}

// One simulated controller: its topology differs from every other's by its number of drives.
std::shared_ptr<sim::Controller> makeController(std::uint32_t pciID)
{
    sim::Endpoint e;
    e.pciID = pciID;
    e.vendorID = kVendor;
    e.deviceID = kDevice;
    const bool notices = pciID == 0x0100 || pciID == 0x0300;
    e.asyncCmdMode = notices ? 1 : 0;
    e.asyncEventMode = notices ? 1 : 0;
    auto controller = std::make_shared<sim::Controller>(e);
    auto model = sim::topology::demoModel();
    for (std::uint8_t phy = 1; phy <= pciID >> 8; ++phy) {
        const auto handle = static_cast<std::uint16_t>(0x0040 + phy);
        model->sasDrive(handle, static_cast<std::uint16_t>(0x20 + phy), false, 0x5000BB0000000000ULL + pciID + phy);
        model->link(0x0011, phy, handle, 0);
    }
    sim::topology::install(*controller, model);
    sim::events::attach(*controller);
    return controller;
}

// What each controller id must answer, learnt before any fault.
struct Known {
    std::uint32_t pciID;
    std::uint32_t topologySize;
    std::vector<std::uint8_t> topology; // the whole answer in a buffer of the largest size
};

// Ends the process when the run has not finished in time: a hang is a failure, not a wait.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_{[this, limit] {
              std::unique_lock lock{mutex_};
              if (!signal_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "the stress run has not ended after %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }}
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock{mutex_};
            done_ = true;
        }
        signal_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool done_ = false;
    std::thread thread_;
};

// The churn's settling takes longer than a plain exchange; poll it less often.
bool settles(const std::function<bool()> &condition)
{
    return vh8test::eventually(condition, 30s, 2ms);
}

int resetsSeen(const sim::Controller &controller)
{
    const auto commands = controller.commands();
    return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                          [](const sim::ReceivedCommand &c) { return c.command == 127; }));
}

// One life of the library: start, the load, then shut-down. `seed` makes the faults of this life.
// With `settle`, the faults stop and every controller must be ready again before shut-down;
// without, shut-down comes at once, while packets still fail and recoveries run.
void oneLife(std::uint32_t seed, bool settle)
{
    sim::reset();
    sim::mpi3::reset();
    ASSERT_EQ(setDeviceList(), 0u);
    ASSERT_EQ(initLib(), 0u);
    std::map<std::uint32_t, std::shared_ptr<sim::Controller>> controllers;
    for (const std::uint32_t pciID : kPciIds) {
        controllers[pciID] = makeController(pciID);
        sim::addEndpoint(controllers[pciID]->endpoint(), controllers[pciID]);
    }
    ASSERT_EQ(sim::publishEndpoints(), 0u);

    // What every controller answers while nothing fails.
    const Listed listed = listControllers();
    ASSERT_EQ(listed.status, 0u);
    ASSERT_EQ(listed.ids.size(), kControllers);
    std::map<std::uint32_t, Known> known;
    std::size_t room = 0;
    for (const std::uint32_t id : listed.ids) {
        const Oob oob = oobParams(id);
        ASSERT_EQ(oob.status, 0u);
        ASSERT_EQ(oob.params.ctrlOobState, QX8_OOB_CTRL_STATE_READY);
        const Topology header = topology(id, 8);
        ASSERT_EQ(header.status, 0u);
        known[id] = {oob.params.pciID, header.size(), {}};
        room = std::max<std::size_t>(room, header.size() + 64);
    }
    for (auto &[id, k] : known) {
        Topology whole = topology(id, room);
        ASSERT_EQ(whole.status, 0u);
        k.topology = std::move(whole.buffer);
        for (const auto &[other, o] : known) {
            ASSERT_TRUE(id == other || k.topologySize != o.topologySize)
                << "each controller answers a topology of its own";
        }
    }
    std::vector<std::uint32_t> ids = listed.ids;

    std::vector<Lists> lists(kControllers + 1);
    std::map<std::uint32_t, std::uint32_t> registeredFor;
    ASSERT_EQ(registerFor(QX8_EVENT_TYPE_LIBRARY, 0, lists[kControllers], registeredFor), 0u);
    for (std::size_t i = 0; i < kControllers; ++i) {
        ASSERT_EQ(registerFor(QX8_EVENT_TYPE_CONTROLLER, ids[i], lists[i], registeredFor), 0u);
    }
    {
        const std::lock_guard lock{gCallbacksMutex};
        gCallbacks.clear();
    }

    sim::randomFaults(seed, 15, 15);
    const int resetsBefore = resetsSeen(*controllers[kRecovering]);
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};
    constexpr int kCommandsPerWorker = 120;
    auto worker = [&](unsigned workerSeed) {
        std::mt19937 random{workerSeed};
        for (int n = 0; n < kCommandsPerWorker; ++n) {
            const std::uint32_t id = ids[random() % ids.size()];
            const Known &k = known.at(id);
            std::uint32_t status = 0;
            switch (random() % 5) {
            case 0:
                status = listControllers().status;
                break;
            case 1: {
                const Oob oob = oobParams(id);
                status = oob.status;
                if (status == 0) {
                    EXPECT_EQ(oob.params.pciID, k.pciID) << "controller " << id << " answered for another";
                }
                break;
            }
            case 2: {
                const Topology t = topology(id, room);
                status = t.status;
                if (status == 0) {
                    EXPECT_EQ(t.size(), k.topologySize) << "controller " << id << " answered another's topology";
                    EXPECT_TRUE(t.buffer == k.topology) << "controller " << id << " answered a different topology";
                }
                break;
            }
            case 3:
                status = readBlocks(id, static_cast<std::uint8_t>(random() % 60),
                                    static_cast<std::uint8_t>(1 + random() % 3));
                break;
            default:
                status = sequenceNumbers(id);
                break;
            }
            EXPECT_TRUE(status == 0 || isErrorStatus(status)) << std::hex << status;
            ++(status == 0 ? answered : refused);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < 4; ++w) {
        threads.emplace_back(worker, seed * 16 + w);
    }
    // The endpoint that comes and goes, and one recovery made on purpose.
    const std::shared_ptr<sim::Controller> recovering = controllers[kRecovering];
    std::thread churn{[&] {
        // A service error sends the controller to recovery, whether it answers a request packet or a
        // resume; of three packets in a row at least one is of those.
        for (int nth = 1; nth <= 3; ++nth) {
            recovering->answerPacket(nth, 0xA7);
        }
        for (int round = 0; round < 4 && !stop; ++round) {
            sim::removeEndpoint(kComing);
            (void)sim::publishEndpoints();
            std::this_thread::sleep_for(5ms);
            controllers[kComing] = makeController(kComing);
            sim::addEndpoint(controllers[kComing]->endpoint(), controllers[kComing]);
            (void)sim::publishEndpoints();
            std::this_thread::sleep_for(5ms);
        }
    }};
    // Events, and their notices, from every controller but the one that comes and goes.
    const std::vector<std::shared_ptr<sim::Controller>> staying{controllers[0x0100], controllers[0x0200],
                                                                controllers[0x0300]};
    std::thread events{[&] {
        for (int round = 0; round < 20 && !stop; ++round) {
            for (const auto &controller : staying) {
                sim::events::ListEvent event;
                event.code = static_cast<std::uint16_t>(0x10 + round);
                (void)sim::events::addListEvent(*controller, event, true);
            }
            std::this_thread::sleep_for(3ms);
        }
    }};
    for (std::thread &t : threads) {
        t.join();
    }
    stop = true;
    churn.join();
    events.join();
    EXPECT_GT(answered.load(), 0);
    std::size_t callbacks = 0;
    {
        const std::lock_guard lock{gCallbacksMutex};
        callbacks = gCallbacks.size();
        for (const aenCallBackDetail &detail : gCallbacks) {
            const auto found = registeredFor.find(detail.regID);
            ASSERT_NE(found, registeredFor.end()) << "a callback for registration " << detail.regID;
            EXPECT_EQ(detail.ctrlID, found->second) << "a callback of registration " << detail.regID;
        }
    }
    std::printf("life %u: %d answered, %d refused, %d packets lost or changed so far, %zu callbacks\n", seed,
                answered.load(), refused.load(), sim::randomFaultsDone(), callbacks);

    if (!settle) {
        EXPECT_EQ(exitLib(), 0u);
        sim::randomFaults(0, 0, 0);
        return;
    }
    // Without faults every controller that stayed becomes ready again and answers.
    sim::randomFaults(0, 0, 0);
    EXPECT_TRUE(settles([&] { return resetsSeen(*recovering) > resetsBefore; })) << "the recovery made on purpose ran";
    for (const auto &[id, k] : known) {
        if (k.pciID == kComing) {
            continue;
        }
        EXPECT_TRUE(settles([&, id = id] {
            const Oob oob = oobParams(id);
            return oob.status == 0 && oob.params.ctrlOobState == QX8_OOB_CTRL_STATE_READY;
        })) << "controller "
            << id << " is ready again";
        const Topology t = topology(id, room);
        EXPECT_EQ(t.status, 0u);
        EXPECT_TRUE(t.buffer == k.topology);
    }
    EXPECT_EQ(exitLib(), 0u);
}

// The first life shuts down in the middle of its faults and recoveries; the library is unloaded
// and the second life, in a freshly loaded library, must find and serve every controller again.
TEST(Whole, LoadFaultsShutDownUnloadAndStartAgain)
{
    const Watchdog watchdog{120s};
    for (std::uint32_t life = 1; life <= 2; ++life) {
        {
            Library library;
            ASSERT_TRUE(library.usable()) << dlerror();
            gLibrary = &library;
            oneLife(life, life > 1);
            const bool stopped = ::testing::Test::HasFatalFailure();
            if (stopped) {
                (void)exitLib();
            }
            gLibrary = nullptr;
            if (stopped) {
                return;
            }
        }
        EXPECT_FALSE(Library::loaded()) << "closing the library unloads it";
    }
    sim::reset();
}

} // namespace
