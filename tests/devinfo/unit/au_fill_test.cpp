// Allocation-unit elements filled from a scripted drive, in host bus adapter and RAID mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devinfo/au_fill.h"

namespace
{

// The scripted answers for one LUN. The defaults describe a healthy one, so a test changes only
// the field whose effect it checks.
struct FakeLun {
    std::uint64_t blocks = 0x10000;
    std::uint32_t blockLength = 512;
    std::uint8_t protectionType = 0;
    std::uint8_t protectionEnabled = 0;
    std::uint32_t capacityStatus = 0;
    std::uint8_t outcome = 0;
    // modeSense picks the entry by page control. The default value differs from the other two, so
    // a result built from the wrong page shows up in the tests.
    bool wce[3] = {true, false, true}; // current, default, changeable
    std::uint32_t modeSenseStatus = 0;
};

// A drive with LUNs 0, 1, 2... (REPORT LUNS entry k is {0, k, 0, ...}); it records every command.
class FakeDrive : public vh8::Drive
{
public:
    std::vector<FakeLun> luns;
    std::uint32_t reportStatus = 0;
    std::vector<std::string> calls;
    std::vector<std::uint16_t> pids;
    // The commands that this suite does not script fail with 1 and are not recorded, so calls and
    // pids speak only for READ CAPACITY, MODE SENSE and REPORT LUNS.
    std::uint32_t inquiry(std::uint16_t, std::uint8_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t logSense(std::uint16_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t securityDiscovery(std::uint16_t, vh8::MutableBytes, std::uint8_t &) override { return 1; }

    // The eight LUN bytes {0, k, 0, ...} read as a little-endian number: k = 2 gives 0x200. The
    // overrides below undo this with lun >> 8, which is also the index into luns.
    static std::uint64_t lunOf(std::size_t k) { return std::uint64_t{k} << 8; }

    std::uint32_t ataIdentify(std::uint16_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t nvmeIdentify(std::uint16_t, std::uint32_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t interfaceType(std::uint16_t, std::uint8_t &, QX8_CMD_RSP &) override { return 1; }
    std::uint32_t readCapacity(std::uint16_t pid, std::uint64_t lun, vh8::Capacity &capacity, std::uint8_t *outcome,
                               QX8_CMD_RSP *) override
    {
        record(pid, "RC " + std::to_string(lun >> 8));
        // at() throws for a LUN the test did not script, so a command to an unexpected unit fails
        // the test instead of reading stray memory.
        const FakeLun &l = luns.at(lun >> 8);
        if (outcome != nullptr) {
            *outcome = l.outcome;
        }
        // On failure the outcome is still written but the capacity is left as the caller had it,
        // so the code under test has to go by the status and not by the numbers.
        if (l.capacityStatus == 0) {
            capacity = vh8::Capacity{l.blocks, l.blockLength, 3, l.protectionType, l.protectionEnabled};
        }
        return l.capacityStatus;
    }
    std::uint32_t modeSense(std::uint16_t pid, std::uint8_t pageControl, std::uint8_t page, std::uint8_t,
                            vh8::MutableBytes buffer, std::uint64_t lun) override
    {
        // The page control is logged in decimal: a read of the changeable values, 0x40, appears as
        // "MS 64 0" for LUN 0.
        record(pid, "MS " + std::to_string(pageControl) + " " + std::to_string(lun >> 8));
        const FakeLun &l = luns.at(lun >> 8);
        if (l.modeSenseStatus != 0) {
            return l.modeSenseStatus;
        }
        const int which = pageControl == 0x00 ? 0 : pageControl == 0x80 ? 1 : 2;
        // The mode parameter header takes 4 bytes and the descriptor 8, so the page begins at byte
        // 12. The write-cache bit is 0x04 in the page's third byte, which is buffer[14]; the
        // caller's buffer must therefore hold at least 15 bytes.
        buffer[3] = 8; // one block descriptor
        buffer[12] = page;
        buffer[13] = 0x12;
        buffer[14] = l.wce[which] ? 0x04 : 0x00;
        return 0;
    }
    std::uint32_t reportLuns(std::uint16_t pid, vh8::MutableBytes buffer, std::uint16_t &count, QX8_CMD_RSP *) override
    {
        record(pid, "RL");
        // The list length is big-endian in the first four bytes, of which only the lower two are
        // written; four LUNs give 32 in buffer[3]. It tells of every LUN, even when the buffer is
        // too short for them.
        const std::size_t length = 8 * luns.size();
        buffer[2] = static_cast<std::uint8_t>(length >> 8);
        buffer[3] = static_cast<std::uint8_t>(length);
        // Entry k takes bytes 8(k+1) to 8(k+2)-1, so the loop ends at the first entry that would
        // not fit. A 32-byte buffer takes entries 0 to 2 of a drive with nine LUNs.
        for (std::size_t k = 0; k < luns.size() && 8 * (k + 2) <= buffer.size(); ++k) {
            buffer[8 * (k + 1) + 1] = static_cast<std::uint8_t>(k);
        }
        // The count is that of the whole drive, not of the entries copied, and a failing status
        // comes back with the list already written. A caller that trusts either one without
        // checking is caught by the RAID edge cases.
        count = static_cast<std::uint16_t>(length / 8);
        return reportStatus;
    }

private:
    // Adds to both lists together, so pids[i] is the drive that calls[i] was sent to.
    void record(std::uint16_t pid, const std::string &call)
    {
        pids.push_back(pid);
        calls.push_back(call);
    }
};

// Fits in one byte, which raidArrays relies on when it stores only the low byte of each drive
// number.
constexpr std::uint16_t kPid = 0x0042;

// The four buffers handed to the code under test: an 8-byte header, then n elements of 16 bytes
// for the references and 88 for the others. They start zeroed, so a nonzero mark was put there by
// the test or by the fill.
struct Arrays {
    explicit Arrays(std::size_t n) : refs(8 + 16 * n), infos(8 + 88 * n), populated(8 + 88 * n), contracts(8 + 88 * n)
    {
    }
    // The fill writes through these into the vectors, where the tests read the results. The Arrays
    // object has to outlive them, and its vectors must not be resized meanwhile.
    vh8::AuArrays spans() { return {refs, infos, populated, contracts}; }
    // Reads a little-endian number from element i, starting at the highest byte. For 88-byte
    // elements, i = 1 and at = 16, the field begins at 8 + 88 + 16 = 112.
    static std::uint64_t field(const std::vector<std::uint8_t> &a, std::size_t size, std::size_t i, std::size_t at,
                               int width)
    {
        std::uint64_t v = 0;
        for (int b = width - 1; b >= 0; --b) {
            v = (v << 8) | a.at(8 + size * i + at + b);
        }
        return v;
    }
    std::uint64_t info(std::size_t i, std::size_t at, int width = 1) const { return field(infos, 88, i, at, width); }
    // The populated array has the layout of the information array: a field's mark sits at the
    // field's own offset, with the bits set that the library filled.
    std::uint64_t mark(std::size_t i, std::size_t at, int width = 1) const
    {
        return field(populated, 88, i, at, width);
    }
    std::uint64_t ref(std::size_t i, std::size_t at, int width) const { return field(refs, 16, i, at, width); }
    static std::uint64_t header(const std::vector<std::uint8_t> &a, std::size_t at, int width)
    {
        // field() adds the 8 header bytes, so they are taken off here. For at = 2 the unsigned
        // subtraction wraps and the addition wraps back to 2, which is well defined.
        return field(a, 0, 0, at - 8, width);
    }

    std::vector<std::uint8_t> refs, infos, populated, contracts;
};

// A REPORT LUNS answer for LUNs 0 to n-1, as host bus adapter mode takes it from its caller. The
// length is kept in one byte, so n must not exceed 31.
std::vector<std::uint8_t> lunList(std::size_t n)
{
    std::vector<std::uint8_t> list(8 * (n + 1));
    list[3] = static_cast<std::uint8_t>(8 * n);
    for (std::size_t k = 0; k < n; ++k) {
        list[8 * (k + 1) + 1] = static_cast<std::uint8_t>(k);
    }
    return list;
}

} // namespace

TEST(AuFill, HostBusAdapterModeBuildsEveryUnit)
{
    FakeDrive drive;
    drive.luns.resize(3);
    // LUN 1 reports protection and LUN 2 has no blocks, while LUN 0 keeps the defaults, so one run
    // covers three different units.
    drive.luns[1].protectionType = 3;
    drive.luns[1].protectionEnabled = 1;
    drive.luns[2].blocks = 0;
    QX8_SCSI_CMD_STAT stat{};
    vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
    Arrays a{3};
    auto spans = a.spans();
    const auto list = lunList(3);
    EXPECT_EQ(vh8::fillAllPDAUInfoArray(fill, 3, list, spans), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.ref(i, 0, 2), kPid);
        EXPECT_EQ(a.ref(i, 8, 8), FakeDrive::lunOf(i));
        // The low three bits hold 1 for an element and the status sits above them: 1 | (7 << 3) is
        // 57. Status 7 means filled; the failure cases further down expect 1 in its place.
        EXPECT_EQ(a.info(i, 0), 1u | (7u << 3));
        EXPECT_EQ(a.info(i, 4, 4), 88u);
        EXPECT_EQ(a.info(i, 8, 2), kPid);
        EXPECT_EQ(a.info(i, 16, 8), FakeDrive::lunOf(i));
        EXPECT_EQ(a.info(i, 81), i);
        EXPECT_EQ(a.info(i, 75), 1u);
        EXPECT_EQ(a.info(i, 74), 0u);
        EXPECT_EQ(a.info(i, 44, 2), 512u);
        EXPECT_EQ(a.info(i, 46), 3u);
        EXPECT_EQ(a.info(i, 24) & 1u, 1u);       // changeable
        EXPECT_EQ(a.info(i, 52) & 0x30u, 0x10u); // current set, default clear
        // Every field the library filled is marked.
        EXPECT_EQ(a.mark(i, 8, 8), 0xFFFFFFFFFFFFFFFFULL);
        EXPECT_EQ(a.mark(i, 16, 8), 0xFFFFFFFFFFFFFFFFULL);
        EXPECT_EQ(a.mark(i, 56, 8), 0xFFFFFFFFFFFFFFFFULL);
        EXPECT_EQ(a.mark(i, 44, 2), 0xFFFFu);
        EXPECT_EQ(a.mark(i, 46, 2), 0xFFFFu); // emulated size and reduced-information type
        // The six bits of this byte are the protection type (0x07), formatted (0x08), current
        // write cache (0x10) and default write cache (0x20).
        EXPECT_EQ(a.mark(i, 52), 0x3Fu);
        EXPECT_EQ(a.mark(i, 24), 1u);
        EXPECT_EQ(a.mark(i, 50), 1u);
        EXPECT_EQ(a.mark(i, 72, 4), 0xFFFFFFFFu);
        EXPECT_EQ(a.mark(i, 75), 0xFFu);
        EXPECT_EQ(a.mark(i, 81), 0xFFu);
    }
    EXPECT_EQ(a.info(0, 56, 8), 0x10000u);
    EXPECT_EQ(a.info(1, 52) & 0x0Fu, 3u | 8u); // protection type as the drive reported it, formatted
    EXPECT_EQ(a.info(0, 72, 2), 3u);
    // The command succeeded but gave zero blocks, so the state differs from the 3 of a usable
    // unit.
    EXPECT_EQ(a.info(2, 72, 2), 4u); // no capacity
    EXPECT_EQ(Arrays::header(a.infos, 0, 1), 2u | (7u << 3));
    EXPECT_EQ(Arrays::header(a.infos, 2, 2), 3u);
    // Bytes 4 and 5 count the elements filled. They equal the total in bytes 2 and 3 only when no
    // unit was cut off or failed.
    EXPECT_EQ(Arrays::header(a.infos, 4, 2), 3u);
    EXPECT_EQ(Arrays::header(a.refs, 6, 2), 16u);
    for (const std::uint16_t pid : drive.pids) {
        EXPECT_EQ(pid, kPid);
    }
    EXPECT_EQ(stat.fwStatus, 0u);
}

TEST(AuFill, HostBusAdapterLunStates)
{
    // Each row pairs what READ CAPACITY returns with the LUN state expected and whether the size
    // may be marked as filled.
    struct Case {
        std::uint32_t status;
        std::uint8_t outcome;
        std::uint16_t lunState;
        bool sizeMarked;
    };
    const Case cases[] = {
        {0, 0, 3, true},
        {0xF0000003, 1, 4, false}, // READ CAPACITY(16) refused with sense
        {0xF0000001, 2, 0, false}, // the fallback failed
        {0x40000002, 0, 3, false},
    };
    for (const Case &c : cases) {
        FakeDrive drive;
        drive.luns.resize(1);
        drive.luns[0].capacityStatus = c.status;
        drive.luns[0].outcome = c.outcome;
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
        Arrays a{1};
        auto spans = a.spans();
        (void)vh8::fillAllPDAUInfoArray(fill, 1, lunList(1), spans);
        EXPECT_EQ(a.info(0, 72, 2), c.lunState) << std::hex << c.status;
        EXPECT_EQ(a.mark(0, 56, 8) != 0, c.sizeMarked);
        // Only the outcomes from 0xF0000001 up are noted in the status record. 0x40000002 leaves
        // it at 0, although the size stays unmarked.
        EXPECT_EQ(stat.fwStatus, c.status >= 0xF0000001 ? 1u : 0u);
    }
}

TEST(AuFill, SataAndSesDrivesAskLess)
{
    FakeDrive sata;
    sata.luns.resize(1);
    QX8_SCSI_CMD_STAT stat{};
    vh8::AuFill fill{sata, kPid, QX8_INTERFACE_SATA, false, stat};
    Arrays a{1};
    auto spans = a.spans();
    (void)vh8::fillAllPDAUInfoArray(fill, 1, lunList(1), spans);
    // The exact list shows that the default page, which would be logged as "MS 128 0", is not
    // asked of a SATA drive.
    EXPECT_EQ(sata.calls, (std::vector<std::string>{"RC 0", "MS 0 0", "MS 64 0"}));
    EXPECT_EQ(a.mark(0, 52) & 0x20u, 0u); // default write cache unmarked

    FakeDrive ses;
    ses.luns.resize(1);
    vh8::AuFill sesFill{ses, kPid, QX8_INTERFACE_SCSI, true, stat};
    Arrays b{1};
    auto sesSpans = b.spans();
    (void)vh8::fillAllPDAUInfoArray(sesFill, 1, lunList(1), sesSpans);
    // With the flag set no command is sent, yet the unit still gets its state and the fields that
    // need no drive, while the size stays unmarked.
    EXPECT_TRUE(ses.calls.empty());
    EXPECT_EQ(b.info(0, 72, 2), 3u);
    EXPECT_EQ(b.mark(0, 81), 0xFFu);
    EXPECT_EQ(b.mark(0, 74), 0xFFu);
    EXPECT_EQ(b.mark(0, 56, 8), 0u);
}

namespace
{

// The firmware's answer for `f` units of a RAID-mode drive, with one contract for all of them.
Arrays raidArrays(std::size_t n, std::uint16_t f, bool contractCoversSize)
{
    // n is the room in the arrays and f the units the firmware filled. f must not exceed n, or the
    // loop below writes past the vectors.
    Arrays a{n};
    a.infos[2] = static_cast<std::uint8_t>(f);
    for (std::size_t i = 0; i < f; ++i) {
        a.refs[8 + 16 * i] = kPid;
        a.infos[8 + 88 * i + 8] = kPid;
        // The second byte of the LUN field, so the number read back is i << 8, the same as
        // FakeDrive::lunOf(i).
        a.infos[8 + 88 * i + 16 + 1] = static_cast<std::uint8_t>(i);
        a.infos[8 + 88 * i + 72] = 3;
    }
    // The contract is repeated for all n elements, not just the firmware's f. A covered field is
    // the firmware's to give, so the library leaves it alone in the firmware's units.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t *c = &a.contracts[8 + 88 * i];
        if (contractCoversSize) {
            std::memset(c + 56, 0xFF, 8);
            std::memset(c + 44, 0xFF, 3);
            std::memset(c + 72, 0xFF, 2);
            c[52] = 0x07;
        }
        c[24] = 1;     // write cache changeable covered
        // With the size covered this byte becomes 0x27, which leaves the current write cache
        // (0x10) open. Bit 0x08 is clear too, but the RAID test expects no READ CAPACITY for the
        // firmware's units.
        c[52] |= 0x20; // default write cache covered
    }
    return a;
}

} // namespace

TEST(AuFill, RaidModeCompletesFirmwareUnitsAndBuildsTheRest)
{
    FakeDrive drive;
    // Two units more than the firmware answers for, so units 2 and 3 have to come from the drive.
    drive.luns.resize(4);
    QX8_SCSI_CMD_STAT stat{};
    vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
    Arrays a = raidArrays(4, 2, true);
    auto spans = a.spans();
    EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 4, spans), 0u);
    // Firmware units: only the current write cache was left open.
    EXPECT_EQ(drive.calls[0], "MS 0 0");
    EXPECT_EQ(drive.calls[1], "MS 0 1");
    // REPORT LUNS comes only after the firmware's units are completed, because it is needed just
    // for the elements beyond them.
    EXPECT_EQ(drive.calls[2], "RL");
    EXPECT_EQ(a.info(0, 72, 2), 3u);
    EXPECT_EQ(a.mark(0, 52), 0x10u);
    // The firmware gave the size, so it is not marked: the populated array tells only what the
    // library filled.
    EXPECT_EQ(a.mark(0, 56, 8), 0u);
    // Units 2 and 3 from REPORT LUNS entries 2 and 3, for the request's drive.
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(a.ref(i, 0, 2), kPid);
        EXPECT_EQ(a.ref(i, 8, 8), FakeDrive::lunOf(i));
        // Units built in RAID mode get state 1, where host bus adapter mode gives 3 for the same
        // answers from the drive.
        EXPECT_EQ(a.info(i, 72, 2), 1u);
        EXPECT_EQ(a.info(i, 74), 2u);
        EXPECT_EQ(a.info(i, 81), i);
        EXPECT_EQ(a.info(i, 56, 8), 0x10000u);
        EXPECT_EQ(a.info(i, 0), 1u | (7u << 3));
        EXPECT_EQ(Arrays::field(a.contracts, 88, i, 0, 1), 1u | (7u << 3));
    }
    for (const std::uint16_t pid : drive.pids) {
        EXPECT_EQ(pid, kPid);
    }
    EXPECT_EQ(Arrays::header(a.infos, 0, 1), 2u | (7u << 3));
    EXPECT_EQ(Arrays::header(a.infos, 4, 2), 4u);
}

TEST(AuFill, RaidModeEdges)
{
    // A contract that covers every field: no command for the firmware's units.
    {
        FakeDrive drive;
        drive.luns.resize(2);
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
        Arrays a = raidArrays(2, 2, true);
        for (std::size_t i = 0; i < 2; ++i) {
            // All six bits are covered and the firmware filled both elements, so neither MODE
            // SENSE nor REPORT LUNS has anything to add.
            a.contracts[8 + 88 * i + 52] = 0x3F;
        }
        auto spans = a.spans();
        EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 2, spans), 0u);
        EXPECT_TRUE(drive.calls.empty());
    }
    // No firmware unit at all: element 0 is built from REPORT LUNS too.
    {
        FakeDrive drive;
        drive.luns.resize(2);
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_NVME, false, stat};
        Arrays a = raidArrays(2, 0, false);
        auto spans = a.spans();
        EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 2, spans), 0u);
        EXPECT_EQ(drive.calls[0], "RL");
        EXPECT_EQ(a.info(0, 72, 2), 1u);
        EXPECT_EQ(a.ref(0, 4, 4), 1u); // namespace 1 for LUN 0
        EXPECT_EQ(a.ref(1, 4, 4), 2u);
    }
    // A failed REPORT LUNS keeps the firmware's units and reports the arrays as not filled.
    {
        FakeDrive drive;
        drive.luns.resize(4);
        // The fake still writes a full list and count with this status, so the case also shows
        // that a failed answer's data are not used.
        drive.reportStatus = 0xF0000002;
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
        Arrays a = raidArrays(4, 2, true);
        auto spans = a.spans();
        EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 4, spans), 0xF0000002u);
        EXPECT_EQ(Arrays::header(a.infos, 4, 2), 2u);
        // 2 | (1 << 3) is 10: the array header carries status 1 instead of 7, although its two
        // firmware units are kept and counted.
        EXPECT_EQ(Arrays::header(a.infos, 0, 1), 2u | (1u << 3));
        EXPECT_EQ(stat.fwStatus, 1u);
        EXPECT_EQ(stat.reasonCode, 9u);
    }
    // A unit whose last write-cache read fails: the later units are marked not filled, references untouched.
    {
        FakeDrive drive;
        drive.luns.resize(4);
        // LUN 2 is the first unit the library builds itself, so its failure ends the work before
        // unit 3 is begun.
        drive.luns[2].modeSenseStatus = 0xF0000004;
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
        Arrays a = raidArrays(4, 2, true);
        auto spans = a.spans();
        EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 4, spans), 0xF0000004u);
        // Unit 3 gets a header with status 1 in the information, contract and populated arrays, so
        // a reader does not take its zeros for values.
        EXPECT_EQ(a.info(3, 0), 1u | (1u << 3));
        EXPECT_EQ(Arrays::field(a.contracts, 88, 3, 0, 1), 1u | (1u << 3));
        EXPECT_EQ(a.mark(3, 0), 1u | (1u << 3));
        EXPECT_EQ(a.ref(3, 0, 8), 0u);
        EXPECT_EQ(a.ref(3, 8, 8), 0u);
        EXPECT_EQ(stat.reasonCode, 11u);
    }
    // A drive that reports more LUNs than the arrays hold fills only what they hold.
    {
        FakeDrive drive;
        // The fake counts nine LUNs but the arrays hold three. With one firmware unit, only units
        // 1 and 2 may be built; going by the count would write past the end.
        drive.luns.resize(9);
        QX8_SCSI_CMD_STAT stat{};
        vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
        Arrays a = raidArrays(3, 1, true);
        auto spans = a.spans();
        EXPECT_EQ(vh8::fillPDAUInfoArray(fill, 3, spans), 0u);
        EXPECT_EQ(Arrays::header(a.infos, 4, 2), 3u);
    }
}

TEST(AuFill, DecodersOfLunsAndModePages)
{
    // The namespace is one more than the LUN's number: 0x0500 is LUN 5 and gives 6. 0x0100 and
    // 0x0001 both give 2, and the bit set high up in the last row does not count.
    const std::pair<std::uint64_t, std::uint32_t> namespaces[] = {
        {0x0000, 1},
        {0x0100, 2},
        {0x0500, 6},
        {0x0001, 2},
        {0x00000000FF000000ULL, 0xFF000001},
        {0x0001000000000000ULL, 1},
    };
    for (const auto &[lun, ns] : namespaces) {
        EXPECT_EQ(vh8::namespaceOfLun(lun), ns) << std::hex << lun;
    }
    std::uint8_t page[16] = {};
    page[3] = 0;
    // With no block descriptor the page begins at byte 4 and its write-cache byte is byte 6, so 7
    // bytes are just enough.
    page[6] = 0x04;
    EXPECT_EQ(vh8::writeCacheEnabled(vh8::Bytes{page, 7}), true);
    page[3] = 8; // the page begins past the answer
    EXPECT_FALSE(vh8::writeCacheEnabled(vh8::Bytes{page, 14}).has_value());
    page[14] = 0;
    // With an 8-byte descriptor the write-cache byte is byte 14, so 15 bytes give an answer where
    // 14 gave none. An empty optional does not equal false, so this tells "off" from "not known".
    EXPECT_EQ(vh8::writeCacheEnabled(vh8::Bytes{page, 15}), false);
}

TEST(AuFill, HostBusAdapterModeAsksUnitZeroWhenNoLunIsListed)
{
    FakeDrive drive;
    // The fake needs a LUN here even though the list names none, since READ CAPACITY for unit 0
    // looks it up in luns.
    drive.luns.resize(1);
    QX8_SCSI_CMD_STAT stat{};
    vh8::AuFill fill{drive, kPid, QX8_INTERFACE_SCSI, false, stat};
    Arrays a{1};
    auto spans = a.spans();
    EXPECT_EQ(vh8::fillAllPDAUInfoArray(fill, 0, lunList(0), spans), 0u);
    ASSERT_FALSE(drive.calls.empty());
    EXPECT_EQ(drive.calls[0], "RC 0");
    EXPECT_EQ(a.info(0, 44, 2), 512u);
    EXPECT_EQ(Arrays::header(a.infos, 4, 2), 0u); // the headers still count no unit
    EXPECT_EQ(Arrays::header(a.refs, 2, 2), 0u);

    // Arrays with no room for an element are not visited at all.
    FakeDrive none;
    Arrays empty{0};
    auto emptySpans = empty.spans();
    vh8::AuFill noneFill{none, kPid, QX8_INTERFACE_SCSI, false, stat};
    EXPECT_EQ(vh8::fillAllPDAUInfoArray(noneFill, 0, lunList(0), emptySpans), 0u);
    // This drive has no LUNs, so a capacity or mode command would have thrown in the fake as well
    // as been recorded.
    EXPECT_TRUE(none.calls.empty());
}
