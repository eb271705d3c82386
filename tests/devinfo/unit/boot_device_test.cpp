// Command 260 over scripted disks: the boot indicator of each layout, LUN selection, and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "devinfo/au_info.h"
#include "devinfo/boot_device.h"
#include "devinfo/drive_commands.h"
#include "tests/support/bytes.h"

namespace
{

using vh8test::get;
using vh8test::put;

constexpr std::uint16_t kPid = 0x0061;

// A disk of 512-byte or larger sectors, kept by LBA.
struct Disk {
    // An LBA missing here still reads successfully and leaves the caller's buffer as it was.
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
    // The default matches no LBA that these tests read, so a disk fails only where a test sets
    // this.
    std::uint32_t failAt = UINT32_MAX;
    std::uint32_t comFailAt = UINT32_MAX; // the read returns 0 but its communication status is not

    // The type byte lands at 446 + 16 + 4 = 466, in the second partition entry. The first entry
    // stays zero, so a scan that looked at it alone would find no partition type.
    static Disk mbr(bool signature = true, std::uint8_t type = 0x07)
    {
        Disk d;
        std::vector<std::uint8_t> s(512);
        if (signature) {
            s[510] = 0x55;
            s[511] = 0xAA;
        }
        s[446 + 16 + 4] = type;
        d.sectors[0] = s;
        return d;
    }
    // LBA 0 carries a protective MBR of type 0xEE and LBA 1 the header, with the entry array's LBA
    // at offset 72 and the entry count at 80. Both fields are written even without the "EFI PART"
    // signature, so that case differs by the signature alone. The entry sectors are never stored,
    // so reading them succeeds without supplying data.
    static Disk gpt(std::uint32_t entries, std::uint64_t entryLba = 2, bool header = true)
    {
        Disk d = mbr(true, 0xEE);
        std::vector<std::uint8_t> h(512);
        if (header) {
            std::memcpy(h.data(), "EFI PART", 8);
        }
        put(h.data() + 72, entryLba, 8);
        put(h.data() + 80, entries, 4);
        d.sectors[1] = h;
        return d;
    }
};

// Stands in for the controller: each override answers from the fields, which a test sets before
// running the command. The defaults describe a physical drive with one LUN of 512-byte sectors. A
// test then checks `reads` to see which sectors were asked for and in what order.
struct FakeSources : vh8::BootSources {
    bool known = true;
    std::uint8_t progress = 0;
    bool virtualDrive = false;
    std::uint16_t fillFwStatus = 0;
    std::uint32_t fillResult = 0x0F000000; // the last capacity read failed: the listed LUNs still stand
    bool fillLists = true;
    std::size_t secondClaim = 0; // LUNs that the second fill claims, when set
    int fills = 0;
    std::uint8_t interfaceType = 1;
    // One element for each LUN: the length of this list is the number of LUNs that reducedFill
    // reports, and the index is the LUN number.
    std::vector<std::uint16_t> sectorSizes = {512};
    std::map<std::uint64_t, Disk> disks; // by LUN
    std::vector<std::string> reads;

    bool controllerKnown() override { return known; }
    // Only byte 20 is written. A value other than zero makes the command answer one undetermined
    // element without reading the disk.
    std::uint32_t ldProgress(std::uint16_t, vh8::MutableBytes out) override
    {
        out[20] = progress;
        return 0;
    }
    // The non-zero status is how a physical drive looks here: the command then goes on to the LUNs
    // from reducedFill. On success the LUN list is not needed.
    std::uint32_t vdInfo(std::uint16_t, vh8::MutableBytes out) override
    {
        if (!virtualDrive) {
            return 0x0100;
        }
        put(out.data() + 14, 512, 2);
        put(out.data() + 16, 1 << 20, 8);
        return 0;
    }
    // Writes two parallel lists into buffers 2 and 3 of the packet, each with an 8-byte header:
    // references of 16 bytes and infos of 88 bytes. Element k of one belongs to element k of the
    // other. A firmware status returns before either buffer is touched.
    std::uint32_t reducedFill(QX8_LIB_CMD_PARAM &p, std::uint16_t pid) override
    {
        EXPECT_EQ(pid, kPid);
        if (fillFwStatus != 0) {
            p.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus = fillFwStatus;
            return 1;
        }
        auto *refs = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(p.databuf[2].u.address));
        auto *infos = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(p.databuf[3].u.address));
        ++fills;
        const std::size_t n = fillLists ? sectorSizes.size() : 0;
        // The smaller of the two buffers limits the list. With 40 and 184 bytes, (40 - 8) / 16 and
        // (184 - 8) / 88 both give 2. Both lengths must be at least 8 for the subtraction to hold.
        const std::size_t fits = std::min((p.databuf[2].length - 8) / 16, (p.databuf[3].length - 8) / 88);
        // A set secondClaim changes only the counts in the headers. The loop below still writes no
        // more than the buffers hold, so the claim can exceed the elements that are really there.
        const std::size_t claimed = fills > 1 && secondClaim != 0 ? secondClaim : std::min(n, fits);
        refs[0] = infos[0] = 2 | (7 << 3);
        // Offset 2 holds the total and offset 4 the number returned. Three LUNs with room for one
        // give 3 and 1, which lets a caller size its arrays and fill again.
        put(refs + 2, fills > 1 && secondClaim != 0 ? secondClaim : n, 2);
        put(infos + 2, fills > 1 && secondClaim != 0 ? secondClaim : n, 2);
        put(refs + 4, claimed, 2);
        put(infos + 4, claimed, 2);
        put(refs + 6, 16, 2);
        put(infos + 6, 88, 2);
        // The reference number is k + 1, while the LUN goes into byte 9, the second byte of the
        // 8-byte field at offset 8. LUN 1 therefore reads back as 0x100, which readSectors undoes
        // with a shift by 8.
        for (std::size_t k = 0; k < std::min(n, fits); ++k) {
            put(refs + 8 + 16 * k, kPid, 2);
            put(refs + 8 + 16 * k + 4, k + 1, 4);
            refs[8 + 16 * k + 9] = static_cast<std::uint8_t>(k);
            put(infos + 8 + 88 * k + 44, sectorSizes[k], 2);
            put(infos + 8 + 88 * k + 56, 1000, 8);
            infos[8 + 88 * k + 75] = interfaceType;
        }
        return fillResult;
    }
    std::uint32_t readSectors(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks,
                              vh8::MutableBytes out, std::uint32_t &comStatus) override
    {
        EXPECT_EQ(pid, kPid);
        comStatus = 0;
        // Logged before the failures are decided, so a failed read is in the list too.
        // "0:2x32=16384" means LUN 0, LBA 2, 32 blocks into a buffer of 16384 bytes.
        reads.push_back(std::to_string(lun >> 8) + ":" + std::to_string(lba) + "x" + std::to_string(blocks) + "=" +
                        std::to_string(out.size()));
        // Indexing creates an empty disk for a LUN that a test did not describe; its reads succeed
        // and supply nothing.
        Disk &disk = disks[lun >> 8];
        if (lba == disk.failAt) {
            return 0xF0000003;
        }
        if (lba == disk.comFailAt) {
            comStatus = 4;
            return 0;
        }
        const auto it = disk.sectors.find(lba);
        if (it != disk.sectors.end()) {
            // The shorter side limits the copy: a stored sector of 512 bytes read into a 4096-byte
            // buffer sets the first 512 bytes and leaves the rest.
            std::memcpy(out.data(), it->second.data(), std::min(out.size(), it->second.size()));
        }
        return 0;
    }
};

// A request that the command accepts, with the memory behind it. The packet keeps addresses of
// `request` and `answer`, so an object must not be copied, nor its answer resized, between
// construction and run.
struct Command {
    // The default answer of 72 bytes holds a header and four elements. `buffers` changes only the
    // count in the packet; the storage is sized for two descriptors and both are attached. The
    // namespace at offset 12 and the LUN at 16 stay zero, which selects LUN 0.
    explicit Command(std::uint32_t answerBytes = 8 + 16 * 4, std::uint32_t buffers = 2)
        : raw(QX8_LIB_CMD_PARAM_SIZE(2) / 8 + 1), answer(answerBytes)
    {
        packet().numDataBufElements = buffers;
        request[0] = 1;
        put(request + 4, 24, 4);
        put(request + 8, kPid, 2);
        attach(0, request, sizeof request, 1);
        attach(1, answer.data(), answerBytes, 2);
    }
    QX8_LIB_CMD_PARAM &packet() { return *reinterpret_cast<QX8_LIB_CMD_PARAM *>(raw.data()); }
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags)
    {
        packet().databuf[i].u.address = reinterpret_cast<std::uintptr_t>(data);
        packet().databuf[i].length = length;
        packet().databuf[i].flags = flags;
    }
    std::uint32_t run(FakeSources &s) { return vh8::answerBootDevice(packet(), s); }
    // Reads w bytes at offset `at` of element i, past the 8-byte header: element(1, 8, 8) starts
    // at 8 + 16 + 8 = 32. Offset 2 is the indicator, 4 the namespace and 8 the LUN.
    std::uint64_t element(std::size_t i, std::size_t at, int w) { return get(answer.data() + 8 + 16 * i + at, w); }

    std::vector<std::uint64_t> raw;
    std::uint8_t request[24] = {};
    std::vector<std::uint8_t> answer;
};

} // namespace

TEST(BootDevice, IndicatorOfEachLayout)
{
    struct Case {
        const char *what;
        Disk disk;
        std::uint16_t sector;
        std::uint8_t indicator;
        std::uint32_t status;
        std::vector<std::string> reads;
    };
    // The same header read fails in two ways. A returned status is passed on with the undetermined
    // indicator 0x0F; a communication status gives 0x0F as well but leaves the status 0.
    Disk failing = Disk::gpt(4);
    failing.failAt = 1;
    Disk cut = Disk::gpt(4);
    cut.comFailAt = 1;
    // GPT entries take 128 bytes, so 128 of them are 16384 bytes: 32 sectors of 512 or 4 of 4096.
    // Five entries are 640 bytes and round up to 2 sectors, and a count of 100000 is held to 128.
    // With no entries, or an entry LBA of 2^32, the header alone decides and no third read
    // follows.
    const Case cases[] = {
        {"mbr", Disk::mbr(), 512, 1, 0, {"0:0x1=512"}},
        {"no signature", Disk::mbr(false), 512, 0, 0, {"0:0x1=512"}},
        {"gpt of 128 entries", Disk::gpt(128), 512, 1, 0, {"0:0x1=512", "0:1x1=512", "0:2x32=16384"}},
        {"entry count is capped", Disk::gpt(100000), 512, 1, 0, {"0:0x1=512", "0:1x1=512", "0:2x32=16384"}},
        {"partial sector counts whole", Disk::gpt(5), 512, 1, 0, {"0:0x1=512", "0:1x1=512", "0:2x2=1024"}},
        {"no entries", Disk::gpt(0), 512, 1, 0, {"0:0x1=512", "0:1x1=512"}},
        {"entries past 32-bit LBAs", Disk::gpt(4, 0x100000000ULL), 512, 1, 0, {"0:0x1=512", "0:1x1=512"}},
        {"not a gpt header", Disk::gpt(4, 2, false), 512, 0, 0, {"0:0x1=512", "0:1x1=512"}},
        {"4096-byte sectors", Disk::gpt(128), 4096, 1, 0, {"0:0x1=4096", "0:1x1=4096", "0:2x4=16384"}},
        {"8192 read as 4096", Disk::mbr(), 8192, 1, 0, {"0:0x1=4096"}},
        {"failed read", failing, 512, 0x0F, 0xF0000003, {"0:0x1=512", "0:1x1=512"}},
        {"read failed by its communication status", cut, 512, 0x0F, 0, {"0:0x1=512", "0:1x1=512"}},
        {"no sector size", Disk::mbr(), 0, 0x0F, 0x1000001D, {}},
    };
    for (const Case &c : cases) {
        FakeSources s;
        s.disks[0] = c.disk;
        if (c.sector == 4096) {
            // The same layout on 4096-byte sectors.
            s.disks[0].sectors[0].resize(4096);
            s.disks[0].sectors[1].resize(4096);
        }
        const vh8::BootRead read = vh8::partitionIndicator(s, kPid, 0, 1000, c.sector);
        EXPECT_EQ(read.indicator, c.indicator) << c.what;
        EXPECT_EQ(read.status, c.status) << c.what;
        EXPECT_EQ(s.reads, c.reads) << c.what;
    }
}

TEST(BootDevice, MultiLunAnswerIsCutToWholeElements)
{
    FakeSources s;
    s.sectorSizes = {512, 512, 512};
    for (std::uint64_t k = 0; k < 3; ++k) {
        s.disks[k] = Disk::mbr();
    }
    // 40 bytes hold the header and two elements, 8 + 2 * 16, for three LUNs.
    Command cmd{40};
    cmd.packet().cmdParam.multiLun = 1;
    EXPECT_EQ(cmd.run(s), 0u);
    EXPECT_EQ(cmd.answer[0], 2 | (7 << 3));
    EXPECT_EQ(get(cmd.answer.data() + 2, 2), 3u);
    EXPECT_EQ(get(cmd.answer.data() + 4, 2), 2u);
    EXPECT_EQ(get(cmd.answer.data() + 6, 2), 16u);
    EXPECT_EQ(cmd.element(1, 0, 2), kPid);
    EXPECT_EQ(cmd.element(1, 2, 1), 1u);
    EXPECT_EQ(cmd.element(1, 8, 8), 0x100u);
    // The LUN whose element did not fit is read all the same.
    EXPECT_EQ(s.reads.size(), 3u);
    const auto &rsp = cmd.packet().cmdRsp;
    EXPECT_EQ(rsp.dataBufStatus.numberOfElements, 2u);
    EXPECT_EQ(rsp.dataBufStatus.dataBuffer[1].status, 7u);
    EXPECT_EQ(rsp.dataBufStatus.dataBuffer[1].length, 40u);
}

TEST(BootDevice, LunFailures)
{
    // A LUN without a sector size is undetermined but does not stop the next; its status is the answer's.
    {
        FakeSources s;
        s.sectorSizes = {0, 512, 512};
        s.disks[1] = Disk::mbr();
        s.disks[2] = Disk::mbr(false);
        Command cmd;
        cmd.packet().cmdParam.multiLun = 1;
        EXPECT_EQ(cmd.run(s), 0x1000001Du);
        EXPECT_EQ(cmd.element(0, 2, 1), 0x0Fu);
        EXPECT_EQ(cmd.element(1, 2, 1), 1u);
        EXPECT_EQ(cmd.element(2, 2, 1), 0u);
    }
    // A failed read leaves every later LUN undetermined and unread.
    {
        FakeSources s;
        s.sectorSizes = {512, 512, 512};
        s.disks[0] = Disk::mbr();
        s.disks[1].failAt = 0;
        s.disks[2] = Disk::mbr();
        Command cmd;
        cmd.packet().cmdParam.multiLun = 1;
        EXPECT_EQ(cmd.run(s), 0xF0000003u);
        EXPECT_EQ(cmd.element(0, 2, 1), 1u);
        EXPECT_EQ(cmd.element(1, 2, 1), 0x0Fu);
        EXPECT_EQ(cmd.element(2, 2, 1), 0x0Fu);
        // The failed read of LUN 1 is logged as well, so two entries mean that LUN 2 was not
        // touched.
        EXPECT_EQ(s.reads.size(), 2u);
    }
}

TEST(BootDevice, SingleLunAndNvme)
{
    FakeSources s;
    s.sectorSizes = {512, 512};
    s.disks[1] = Disk::mbr();
    Command cmd;
    put(cmd.request + 16, 0x100, 8); // LUN 1
    EXPECT_EQ(cmd.run(s), 0u);
    // The drive lists two LUNs, but without multiLun the total covers only the selected one.
    EXPECT_EQ(get(cmd.answer.data() + 2, 2), 1u);
    EXPECT_EQ(s.reads, (std::vector<std::string>{"1:0x1=512"}));

    // Interface type 3 makes the command select by the namespace at request offset 12; the LUN
    // field of the request stays zero.
    FakeSources nvme;
    nvme.interfaceType = 3;
    nvme.sectorSizes = {512, 512};
    nvme.disks[1] = Disk::mbr();
    Command byNamespace;
    put(byNamespace.request + 12, 2, 4); // namespace 2 is the reference of LUN 1
    EXPECT_EQ(byNamespace.run(nvme), 0u);
    EXPECT_EQ(nvme.reads, (std::vector<std::string>{"1:0x1=512"})); // read at its LUN, not at 2
    EXPECT_EQ(byNamespace.element(0, 4, 4), 2u);
    EXPECT_EQ(byNamespace.element(0, 8, 8), 0xFFFFFFFFFFFFFFFFULL);
}

TEST(BootDevice, VirtualDrives)
{
    FakeSources s;
    s.progress = 5;
    Command busy;
    EXPECT_EQ(busy.run(s), 0u);
    EXPECT_EQ(busy.element(0, 2, 1), 0x0Fu);
    EXPECT_EQ(busy.packet().cmdRsp.dataBufStatus.dataBuffer[1].status, 1u);
    EXPECT_TRUE(s.reads.empty());

    FakeSources vd;
    vd.virtualDrive = true;
    vd.disks[0] = Disk::mbr();
    Command cmd;
    EXPECT_EQ(cmd.run(vd), 0u);
    EXPECT_EQ(cmd.element(0, 2, 1), 1u);
    EXPECT_EQ(cmd.element(0, 8, 8), 0u);
}

// Each case spoils one thing in a command that would otherwise succeed. The status must come back
// both as the return value and in the response block, and no sector may be read.
TEST(BootDevice, RefusedRequests)
{
    struct Case {
        const char *what;
        std::function<void(Command &, FakeSources &)> change;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"one buffer", [](Command &c, FakeSources &) { c.packet().numDataBufElements = 1; }, 0x1000002E},
        {"no controller", [](Command &, FakeSources &s) { s.known = false; }, 0x10000003},
        {"short request", [](Command &c, FakeSources &) { c.packet().databuf[0].length = 20; }, 0x1000000B},
        {"size 0", [](Command &c, FakeSources &) { put(c.request + 4, 0, 4); }, 0x1000000A},
        {"request flags", [](Command &c, FakeSources &) { c.packet().databuf[0].flags = 2; }, 0x1000002A},
        {"answer of 5 bytes", [](Command &c, FakeSources &) { c.packet().databuf[1].length = 5; }, 0x1000000B},
        {"answer flags", [](Command &c, FakeSources &) { c.packet().databuf[1].flags = 1; }, 0x1000002A},
        {"no drive", [](Command &c, FakeSources &) { put(c.request + 8, 0xFFFF, 2); }, 0x1000001D},
        {"firmware refused the fill", [](Command &, FakeSources &s) { s.fillFwStatus = 0x22; }, 0x1000001D},
        {"no such LUN", [](Command &c, FakeSources &) { put(c.request + 16, 0x900, 8); }, 0x1000001D},
    };
    for (const Case &c : cases) {
        FakeSources s;
        Command cmd;
        c.change(cmd, s);
        EXPECT_EQ(cmd.run(s), c.status) << c.what;
        EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, c.status) << c.what;
        EXPECT_TRUE(s.reads.empty()) << c.what;
    }
}

// The bit count is in the first two bytes, low byte first, and the bitmap starts at byte 4. An id
// is 8 * byte + bit: 0x82 in bitmap byte 4 has bits 1 and 7 set, giving 32 + 1 = 33 and 32 + 7 =
// 39.
TEST(BootDevice, DeviceIdsFromTheBitmap)
{
    std::vector<std::uint8_t> answer(12);
    answer[0] = 40;
    answer[4] = 0x01;     // id 0
    answer[4 + 4] = 0x82; // ids 33 and 39
    std::uint16_t list[8] = {};
    EXPECT_EQ(vh8::idsFromBitmap(answer, list, 8), 3u);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 33);
    EXPECT_EQ(list[2], 39);
    // A list shorter than the bitmap's ids ends the search when it is full.
    std::uint16_t two[2] = {};
    EXPECT_EQ(vh8::idsFromBitmap(answer, two, 2), 2u);
    // The count now claims 65535 bits, while the 12-byte answer holds 8 bitmap bytes, or 64 bits.
    answer[0] = 0xFF;
    answer[1] = 0xFF; // a bit count past the answer: only the bits it holds
    EXPECT_EQ(vh8::idsFromBitmap(answer, list, 8), 3u);
}

TEST(BootDevice, InternalCallsRefuseNullPointers)
{
    std::uint8_t fde[512] = {};
    QX8_CMD_RSP rsp{};
    // isSedDrive appears twice because its response and its output pointer are refused separately.
    const std::uint32_t statuses[] = {
        getBootDeviceInfo(nullptr),
        fillLimitedPDAUInfoForNSPF(nullptr, 0, 0),
        getPartitionInfo(0, 0, 0, 1000, 512, nullptr, 0),
        isSedDrive(0, 0, fde, sizeof fde, 0, &rsp, nullptr),
        isSedDrive(0, 0, fde, sizeof fde, 0, nullptr, fde),
    };
    for (std::size_t i = 0; i < std::size(statuses); ++i) {
        EXPECT_EQ(statuses[i], 0x10000006u) << i;
    }
}

// What the reduced fill leaves decides the command: running out of memory is reported whatever it
// listed; a failure without a firmware status that listed nothing finds no device; a second answer
// that claims more LUNs than the first sized the arrays for is taken only as far as they hold.
TEST(BootDevice, ReducedFillOutcomes)
{
    struct Case {
        const char *what;
        std::uint32_t fillResult;
        bool fillLists;
        std::size_t secondClaim;
        std::uint32_t status;
        std::size_t luns;
    };
    // `luns` is both the number of reads and the count expected in the answer. The last case
    // claims five on the second fill and must still end with the two that the first fill reported.
    const Case cases[] = {
        {"out of memory after listing", 0x1000000C, true, 0, 0x1000000C, 0},
        {"out of memory before listing", 0x1000000C, false, 0, 0x1000000C, 0},
        {"failed and listed nothing", 0xF0000001, false, 0, 0x1000001D, 0},
        {"second answer claims five", 0, true, 5, 0, 2},
    };
    for (const Case &c : cases) {
        FakeSources s;
        s.sectorSizes = {512, 512};
        s.fillResult = c.fillResult;
        s.fillLists = c.fillLists;
        s.secondClaim = c.secondClaim;
        Command cmd;
        cmd.packet().cmdParam.multiLun = 1;
        EXPECT_EQ(cmd.run(s), c.status) << c.what;
        EXPECT_EQ(cmd.packet().cmdRsp.QXStatus, c.status) << c.what;
        EXPECT_EQ(s.reads.size(), c.luns) << c.what;
        if (c.luns != 0) {
            EXPECT_EQ(get(cmd.answer.data() + 2, 2), c.luns) << c.what;
            EXPECT_EQ(get(cmd.answer.data() + 4, 2), c.luns) << c.what;
        }
    }
}

// A virtual drive being initialised answers its one element as far as the caller's buffer holds it.
TEST(BootDevice, InitialisingVirtualDriveIsCutToTheBuffer)
{
    // 8 bytes hold only the header, 20 cut the element after 12 of its 16 bytes, 24 fit exactly,
    // and 40 leave 16 bytes that must not be written.
    for (const std::uint32_t length : {8u, 20u, 24u, 40u}) {
        FakeSources s;
        s.progress = 3;
        Command cmd{length};
        // The pattern shows up any write past the end of the element, which zeros would hide.
        std::fill(cmd.answer.begin(), cmd.answer.end(), 0xEE);
        EXPECT_EQ(cmd.run(s), 0u) << length;
        std::uint8_t whole[24] = {};
        whole[0] = 2 | (7 << 3);
        put(whole + 2, 1, 2);
        put(whole + 4, 1, 2);
        put(whole + 6, 16, 2);
        put(whole + 8, kPid, 2);
        whole[8 + 2] = 0x0F;
        std::vector<std::uint8_t> expected(length, 0xEE);
        std::memcpy(expected.data(), whole, std::min<std::size_t>(length, sizeof whole));
        EXPECT_EQ(cmd.answer, expected) << length;
        // The buffer status is 1 even when the element was cut, unlike the 7 of a shortened
        // multi-LUN answer.
        EXPECT_EQ(cmd.packet().cmdRsp.dataBufStatus.dataBuffer[1].status, 1u) << length;
    }
}

// Without an output the wrappers still tell a send that failed.
TEST(BootDevice, WrappersWithoutOutputReturnTheSendStatus)
{
    // 0x10000003 is also what the command returns for an unknown controller.
    EXPECT_EQ(getQx8VirtualdriveInfo(0x77, 0x20, nullptr, 0), 0x10000003u);
    EXPECT_EQ(getQx8PdAUInfo(0x77, 0x20, nullptr, 0), 0x10000003u);
}
