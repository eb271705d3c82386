// The benchmark program: one figure a run, named by the first argument. Instruction counts come from
// callgrind, which this program tells where a measured command begins and ends; scripts/bench runs
// it under the right tool and prints the table.
//
//   scsi          a 512-byte SCSI read: packets, and instructions under callgrind
//   download      a 16 MiB component download: packets, and instructions under callgrind
//   topology N    the topology of N drives: instructions under callgrind
//   hold          CPU used while a controller holds its answer for 2 s, in notice mode
//   scale         commands a second on 8 controllers over those on 1, with 1 ms a packet
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/fixture.h"

namespace
{

using namespace std::chrono_literals;
using bench::Bytes;

constexpr std::uint32_t kDownloadSize = 16u * 1024 * 1024;
constexpr std::uint32_t kSegmentSize = 6144;

// MPI3 functions of the requests an operation must send.
constexpr std::uint8_t kIocFacts = 0x01;
constexpr std::uint8_t kDownload = 0x06;
constexpr std::uint8_t kUpload = 0x07;
constexpr std::uint8_t kIoUnitControl = 0x08;
constexpr std::uint8_t kConfig = 0x10;
constexpr std::uint8_t kScsiIo = 0x20;

// The wire's count, on the figure's output line: the packets sent, the fewest that carry the
// commands the operation must send, and the commands that were sent.
void printTally(const bench::Wire::Tally &tally, const std::map<std::uint8_t, int> &prescribed)
{
    std::printf(" packets %ld fewest %ld commands", tally.packets, tally.fewestFor(prescribed));
    for (const auto &[function, count] : tally.functions()) {
        std::printf(" 0x%02x:%d", function, count);
    }
    std::printf("\n");
}

int scsi()
{
    bench::Rig rig{1, {}};
    Bytes block;
    // The first read finds what every later one reuses; the figure is the steady state.
    bench::require(bench::scsiRead(rig.ctrlId(0), block) == 0, "SCSI read");
    rig.wire(0).clear();
    CALLGRIND_ZERO_STATS;
    const std::uint32_t status = bench::scsiRead(rig.ctrlId(0), block);
    CALLGRIND_DUMP_STATS_AT("scsi");
    bench::require(status == 0, "SCSI read", status);
    std::printf("scsi bytes %zu", block.size());
    // The persistent id's handle look-up, then the SCSI IO.
    printTally(rig.wire(0).tally(), {{kIoUnitControl, 1}, {kScsiIo, 1}});
    return 0;
}

int download()
{
    bench::Rig rig{1, {}};
    const Bytes image = bench::componentImage(kDownloadSize);
    CALLGRIND_ZERO_STATS;
    const std::uint32_t status = bench::download(rig.ctrlId(0), image);
    CALLGRIND_DUMP_STATS_AT("download");
    bench::require(status == 0, "download", status);
    // The checks read IOC page 0 twice (the package check, then the stream check), IO unit page 10,
    // IOC facts twice (the FMC check, then the download) and the running FMC's header; then the
    // component goes in 6144-byte segments.
    constexpr int kSegments = (kDownloadSize + kSegmentSize - 1) / kSegmentSize;
    std::printf("download bytes %u", kDownloadSize);
    printTally(rig.wire(0).tally(), {{kConfig, 3}, {kIocFacts, 2}, {kUpload, 1}, {kDownload, kSegments}});
    return 0;
}

int topology(int drives)
{
    bench::Rig rig{1, {false, 0us, [drives](sim::Controller &c) { bench::installTopology(c, drives); }}};
    Bytes answer;
    // The first call asks for the size; the measured one fills a buffer of that size.
    bench::require(bench::topology(rig.ctrlId(0), answer) == 0, "topology");
    CALLGRIND_ZERO_STATS;
    const std::uint32_t status = bench::topology(rig.ctrlId(0), answer);
    CALLGRIND_DUMP_STATS_AT("topology");
    bench::require(status == 0, "topology", status);
    std::printf("topology drives %d bytes %zu\n", drives, answer.size());
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int hold()
{
    bench::Rig rig{1, {true, 0us, nullptr}};
    sim::Controller &controller = rig.controller(0);
    bench::require(controller.noticeMode(), "notice mode");
    controller.forget();
    controller.holdResponse(-1);
    std::uint32_t status = 1;
    Bytes block;
    std::thread reader{[&] { status = bench::scsiRead(rig.ctrlId(0), block); }};
    // Wait until the held command has arrived and the library waits for its notice.
    for (int i = 0; i < 5000 && controller.commands().empty(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    bench::require(!controller.commands().empty(), "held command");
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    const double before = cpuSeconds();
    std::this_thread::sleep_for(2s);
    const double used = cpuSeconds() - before;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    controller.holdResponse(0);
    controller.releaseResponse();
    reader.join();
    bench::require(status == 0, "held SCSI read", status);
    std::printf("hold cpu %.6f elapsed %.6f\n", used, elapsed);
    return 0;
}

// Commands completed in `seconds` by one thread per controller on the first `controllers`.
long commandsIn(bench::Rig &rig, int controllers, std::chrono::seconds seconds)
{
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + seconds;
    std::vector<std::thread> threads;
    for (int i = 0; i < controllers; ++i) {
        threads.emplace_back([&, i] {
            Bytes block;
            while (std::chrono::steady_clock::now() < deadline) {
                if (bench::scsiRead(rig.ctrlId(i), block) != 0) {
                    failed = true;
                    return;
                }
                ++done;
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    bench::require(!failed, "SCSI read under load");
    return done;
}

int scale()
{
    constexpr int kControllers = 8;
    bench::Rig rig{kControllers, {false, 1ms, nullptr}};
    const long one = commandsIn(rig, 1, 3s);
    const long all = commandsIn(rig, kControllers, 3s);
    std::printf("scale one %ld all %ld seconds 3\n", one, all);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string figure = argc > 1 ? argv[1] : "";
    if (figure == "scsi") {
        return scsi();
    }
    if (figure == "download") {
        return download();
    }
    if (figure == "topology" && argc > 2) {
        return topology(std::atoi(argv[2]));
    }
    if (figure == "hold") {
        return hold();
    }
    if (figure == "scale") {
        return scale();
    }
    std::fprintf(stderr, "usage: %s scsi|download|topology N|hold|scale\n", argv[0]);
    return 2;
}
