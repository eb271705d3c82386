// The stream walk, the CRC, the checks that need no controller and the package parser, on hostile
// bytes as much as on good ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "images/checks.h"
#include "images/component_image.h"
#include "images/package.h"
#include "images/records.h"
#include "tests/images/image_builder.h"
#include "vornhold8/images.h"

using namespace imgtest;

namespace
{

std::uint32_t hostBoot(const File &f)
{
    return validateImageDuringHostBoot(f.data(), static_cast<std::uint32_t>(f.size()));
}

std::uint32_t pldmHostBoot(const File &f, std::uint32_t &headerLength, std::uint8_t &validated)
{
    headerLength = 0xDEAD;
    validated = 0;
    return validatePLDMImageDuringHostBoot(f.data(), static_cast<std::uint32_t>(f.size()), &headerLength, &validated);
}

} // namespace

TEST(Crc, CheckValuesAndSlicingAgreeWithBitwise)
{
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(genPldmCrc32(digits, 9, 0xFFFFFFFF), 0xCBF43926u);
    EXPECT_EQ(genCrc32Seed(digits, 9, 0), 0x2DFD2D88u);
    EXPECT_EQ(genCrc32(digits, 9, 0), 0x2DFD2D88u);
    // Every length and start around the four-byte step.
    File data(64);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    for (std::size_t start = 0; start < 4; ++start) {
        for (std::uint32_t n = 0; n + start <= data.size(); ++n) {
            ASSERT_EQ(genCrc32Seed(data.data() + start, n, 0x1234567), crcBits(data.data() + start, n, 0x1234567))
                << start << "+" << n;
        }
    }
}

TEST(Crc, ImageCrcLeavesItsOwnFieldOut)
{
    File c = component("APP ", 300);
    const std::uint32_t crc = vh8::images::imageCrc(c);
    EXPECT_EQ(crc, get32(c, 0x38));
    put32(c, 0x38, 0x12345678);
    EXPECT_EQ(vh8::images::imageCrc(c), crc);
    for (std::size_t at : {std::size_t{0}, std::size_t{0x37}, std::size_t{0x3C}, c.size() - 1}) {
        File changed = c;
        changed[at] ^= 1;
        EXPECT_NE(vh8::images::imageCrc(changed), crc) << at;
    }
}

TEST(HostBootStream, HostileFilesGiveAStatus)
{
    const File good = join({component("APP ", 512), component("BIOS", 300)});
    File badCrc = good;
    badCrc[400] ^= 1;
    File unknown = component("XYZ ", 512);
    File size0 = component("APP ", 512);
    put32(size0, 0x18, 0);
    File size59 = component("APP ", 512);
    put32(size59, 0x18, 59);
    File tooLong = component("APP ", 512);
    put32(tooLong, 0x18, 513);
    File wraps = join({component("APP ", 512), component("BIOS", 512)});
    put32(wraps, 512 + 0x18, 0xFFFFFFF0);
    File shortTail = component("APP ", 512);
    shortTail.resize(511);
    put32(shortTail, 0x18, 511);
    seal(shortTail);
    shortTail.push_back(0);
    struct Case {
        const char *name;
        File file;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"two good components", good, 0},
        {"one component exactly the length", component("SPD ", 256), 0},
        {"bad crc", badCrc, 0x1000002B},
        {"unknown signature", unknown, 0x10000037},
        {"flash size 0", size0, 0x1000000F},
        {"flash size 59", size59, 0x1000000F},
        {"flash size past the end", tooLong, 0x1000000F},
        {"flash size that wraps", wraps, 0x1000000F},
        {"one byte after the last component", shortTail, 0x1000000F},
        {"shorter than a header", File(255), 0x1000000F},
        {"version 8.17", component("APP ", 512, 8, 17), 0x10000044},
        {"version 8.18", component("APP ", 512, 8, 18), 0},
        {"version 9.0", component("APP ", 512, 9, 0), 0},
        {"version 7.30", component("APP ", 512, 7, 30), 0},
        // The floor comes before the signature test.
        {"8.2 with an unknown signature", component("XYZ ", 512, 8, 2), 0x10000044},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hostBoot(c.file), c.expected) << c.name;
    }
    EXPECT_EQ(validateImageDuringHostBoot(nullptr, 10), 0x10000006u);
    EXPECT_EQ(validateImageDuringHostBoot(good.data(), 0), 0x1000000Fu);
}

TEST(HostBootStream, EveryTruncationIsRefusedWithoutReadingPastIt)
{
    const File good = join({component("APP ", 700), component("MANF", 400)});
    for (std::size_t n = 1; n < good.size(); ++n) {
        if (n == 700) {
            continue; // the first component alone is a good stream
        }
        // A copy of exactly n bytes, so the sanitizer sees any read beyond.
        const File cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(hostBoot(cut), 0u) << n;
    }
    EXPECT_EQ(hostBoot(good), 0u);
}

TEST(Locate, FirstLocatableComponentWhateverTheSignatureAsked)
{
    const File biosThenFmc = join({component("BIOS"), component("FMC ")});
    const File cpldThenFmc = join({component("CPLD"), component("GAS "), component("FMC ")});
    const File cpldOnly = join({component("CPLD"), component("SPD ")});
    std::uint32_t offset = 0xFFFF;
    EXPECT_EQ(getCIOffsetForSignature(biosThenFmc.data(), 1024, sig("FMC "), &offset), 0u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(getCIOffsetForSignature(cpldThenFmc.data(), 1536, sig("FMC "), &offset), 0u);
    EXPECT_EQ(offset, 1024u);
    EXPECT_EQ(getCIOffsetForSignature(cpldOnly.data(), 1024, sig("FMC "), &offset), 0x1000003Cu);
    File zeroSize = component("CPLD");
    put32(zeroSize, 0x18, 0);
    EXPECT_EQ(getCIOffsetForSignature(zeroSize.data(), 512, sig("FMC "), &offset), 0x1000003Cu);
    EXPECT_EQ(getCIOffsetForSignature(nullptr, 512, sig("FMC "), &offset), 0x10000006u);
    EXPECT_EQ(getCIOffsetForSignature(cpldOnly.data(), 0, sig("FMC "), &offset), 0x10000006u);
}

TEST(KeyBasis, Decisions)
{
    using vh8::images::fmcDecision;
    EXPECT_EQ(fmcDecision(0, 0, true), 2);
    EXPECT_EQ(fmcDecision(0, 0, false), 1);
    EXPECT_EQ(fmcDecision(1, 1, false), 2);
    EXPECT_EQ(fmcDecision(0, 1, true), 0xFF);
    EXPECT_EQ(fmcDecision(1, 0, true), 0xFF);
    EXPECT_EQ(fmcDecision(2, 2, true), 0xFF);
    EXPECT_EQ(fmcDecision(3, 0, true), 0xFF);
}

TEST(Environment, LookupStaysInsideItsComponent)
{
    File c(64);
    const char block[] = "\0\0\0\0AB=1\0A=\0BASE_PART_NUMBER=123\0\0";
    std::memcpy(c.data() + 8, block, sizeof block - 1);
    auto text = [](std::optional<vh8::Bytes> v) {
        return v ? std::string(reinterpret_cast<const char *>(v->data()), v->size()) : std::string("<none>");
    };
    EXPECT_EQ(text(vh8::images::EnvGet("A", c, 8)), "");
    EXPECT_EQ(text(vh8::images::EnvGet("AB", c, 8)), "1");
    EXPECT_EQ(text(vh8::images::EnvGet("BASE_PART_NUMBER", c, 8)), "123");
    EXPECT_EQ(text(vh8::images::EnvGet("B", c, 8)), "<none>");
    // A block outside the component, or a value that runs to its end, is not found.
    EXPECT_EQ(text(vh8::images::EnvGet("A", c, 61)), "<none>");
    EXPECT_EQ(text(vh8::images::EnvGet("A", c, 0xFFFFFFF0)), "<none>");
    const vh8::Bytes cut{c.data(), 8 + 4 + 5 + 3 + 19};
    EXPECT_EQ(text(vh8::images::EnvGet("BASE_PART_NUMBER", cut, 8)), "<none>");
}

TEST(Numbers, AtoiAndPartNumbers)
{
    EXPECT_EQ(atoi_qx8("  -12x"), 0xFFFFFFF4u);
    EXPECT_EQ(atoi_qx8("\t+42"), 42u);
    EXPECT_EQ(atoi_qx8("abc"), 0u);
    EXPECT_EQ(atoi_qx8(""), 0u);
    EXPECT_EQ(vh8::images::partNumberValue("123-45"), 123u);
    EXPECT_EQ(vh8::images::partNumberValue("-123"), 123u);
    EXPECT_EQ(vh8::images::partNumberValue("--"), 0u);
    EXPECT_EQ(vh8::images::partNumberValue(""), 0u);
}

TEST(Package, RecognisedAndMeasured)
{
    const File body = component("APP ", 512);
    const File pkg = package({pciRecord(1, 2, 3, 4)}, body, {{0, 512}});
    const auto layout = vh8::images::measurePackage(pkg);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->headerLength(), pkg.size() - body.size());
    EXPECT_EQ(vh8::images::storedHeaderSize(pkg).value(), pkg.size() - body.size());
    std::uint32_t size = 0xFFFF;
    EXPECT_EQ(SkipPLDMheader(pkg.data(), static_cast<std::uint32_t>(pkg.size()), &size), 0u);
    EXPECT_EQ(size, pkg.size() - body.size());
    EXPECT_EQ(SkipPLDMheader(body.data(), static_cast<std::uint32_t>(body.size()), &size), 0u);
    EXPECT_EQ(size, 0u);
    // Fewer bytes than the header's fixed part: no header is recognised and none beyond them is read.
    const File head(pkg.begin(), pkg.begin() + 36);
    size = 0xFFFF;
    EXPECT_EQ(SkipPLDMheader(head.data(), static_cast<std::uint32_t>(head.size()), &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(SkipPLDMheader(pkg.data(), 37, &size), 0u);
    EXPECT_EQ(size, pkg.size() - body.size());
    // Every cut inside the header is refused; nothing is read beyond the cut.
    for (std::size_t n = 37; n < layout->headerLength(); ++n) {
        const File cut(pkg.begin(), pkg.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(vh8::images::measurePackage(cut).has_value()) << n;
    }
    // A record length that points past the end.
    File longRecord = pkg;
    put16(longRecord, 40, 0xFFFF);
    EXPECT_FALSE(vh8::images::measurePackage(longRecord).has_value());
}

TEST(Package, DeviceRecordsMatchTheController)
{
    const vh8::images::PciIds ctrl{0x1000, 0x00B2, 0x1028, 0x2200};
    struct Case {
        const char *name;
        std::vector<File> records;
        bool expected;
    };
    const Case cases[] = {
        {"one full record", {pciRecord(0x1000, 0xB2, 0x1028, 0x2200)}, true},
        {"second record matches",
         {pciRecord(0x1000, 0xB4, 0x1028, 0x2200), pciRecord(0x1000, 0xB2, 0x1028, 0x2200)},
         true},
        {"subsystem missing", {deviceRecord({{0, 0x1000}, {0x100, 0xB2}, {0x101, 0x1028}})}, false},
        // Ids from two records that each name only part of the controller add up.
        {"split over two records",
         {deviceRecord({{0, 0x1000}, {0x100, 0xB2}}), deviceRecord({{0, 0x1000}, {0x101, 0x1028}, {0x102, 0x2200}})},
         true},
        // An earlier match no longer counts once a record names only another value for that id.
        {"device named otherwise later",
         {deviceRecord({{0, 0x1000}, {0x100, 0xB2}}),
          deviceRecord({{0, 0x1000}, {0x100, 0xB4}, {0x101, 0x1028}, {0x102, 0x2200}})},
         false},
        {"vendor only in an additional descriptor",
         {deviceRecord({{0x100, 0xB2}, {0, 0x1000}, {0x101, 0x1028}, {0x102, 0x2200}})},
         false},
    };
    for (const Case &c : cases) {
        const File pkg = package(c.records, component("APP "));
        const auto layout = vh8::images::measurePackage(pkg);
        ASSERT_TRUE(layout.has_value()) << c.name;
        EXPECT_EQ(vh8::images::packageNamesController(pkg, *layout, ctrl, "test"), c.expected) << c.name;
    }
    // Descriptors beyond the record's own length are not read, even if the bytes would match.
    File record = pciRecord(0x1000, 0xB2, 0x1028, 0x2200);
    record.resize(record.size() - 6);
    put16(record, 0, static_cast<std::uint16_t>(record.size()));
    File pkg = package({record}, component("APP "));
    const auto layout = vh8::images::measurePackage(pkg);
    ASSERT_TRUE(layout.has_value());
    EXPECT_FALSE(vh8::images::packageNamesController(pkg, *layout, ctrl, "test"));
}

TEST(HostBootPackage, ChecksumFloorAndFallback)
{
    const File body = component("APP ", 512);
    // An old component of which only 200 bytes, its version among them, lie in the file.
    const File old = component("APP ", 512, 8, 17);
    const File cutOld(old.begin(), old.begin() + 200);
    std::uint32_t headerLength = 0;
    std::uint8_t validated = 0;
    struct Case {
        const char *name;
        File file;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"standard checksum", package({}, body, {{0, 512}}), 0},
        {"old checksum", package({}, body, {{0, 512}}, Checksum::Old), 0},
        {"wrong checksum", package({}, body, {{0, 512}}, Checksum::Wrong), 0x10000026},
        // The floor comes before the checksum.
        {"component 8.17", package({}, component("APP ", 512, 8, 17), {{0, 512}}, Checksum::Wrong), 0x10000044},
        {"component 8.17 placed beyond the end", package({}, component("APP ", 512, 8, 17), {{600, 512}}), 0},
        {"component record larger than the file", package({}, component("APP ", 512, 8, 17), {{0, 513}}), 0},
        {"component header cut by the end", package({}, cutOld, {{0, 100}}), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pldmHostBoot(c.file, headerLength, validated), c.expected) << c.name;
        EXPECT_EQ(validated, 0) << c.name;
    }
    const File good = package({}, body, {{0, 512}});
    ASSERT_EQ(pldmHostBoot(good, headerLength, validated), 0u);
    EXPECT_EQ(headerLength, good.size() - body.size());
    // Without a package header the stream check runs and marks the file validated.
    EXPECT_EQ(pldmHostBoot(body, headerLength, validated), 0u);
    EXPECT_EQ(headerLength, 0u);
    EXPECT_EQ(validated, 1);
    File badBody = body;
    badBody[300] ^= 1;
    EXPECT_EQ(pldmHostBoot(badBody, headerLength, validated), 0x1000002Bu);
    EXPECT_EQ(validated, 0);
    // A header that passes the end is refused, not tried again as a stream.
    const File cut(good.begin(), good.begin() + 45);
    EXPECT_EQ(pldmHostBoot(cut, headerLength, validated), 0x1000000Fu);
    EXPECT_EQ(validatePLDMImageDuringHostBoot(nullptr, 10, &headerLength, &validated), 0x10000006u);
    EXPECT_EQ(validatePLDMImageDuringHostBoot(good.data(), 10, nullptr, &validated), 0x10000006u);
}

namespace
{

// A "MANF" component whose manifest at 0x100 names these PCI ids.
File manifest(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem)
{
    File m = component("MANF", 512);
    put16(m, 0x120, vendor);
    put16(m, 0x122, device);
    put16(m, 0x124, subVendor);
    put16(m, 0x126, subsystem);
    seal(m);
    return m;
}

} // namespace

TEST(ControllerStream, ManifestIdsDecideAndWinOverACrcFailure)
{
    const vh8::images::PciIds ctrl{0x1000, 0x00B2, 0x1028, 0x2200};
    const vh8::images::PciIds rv2{0x2000, 0x00F0, 0x1, 0x2};
    const vh8::images::PciIds onB3{0x1000, 0x00B3, 0x1028, 0x2200};
    File badLater = component("OEM ");
    badLater[300] ^= 1;
    File manifestBeyond = manifest(0x1000, 0xB2, 0x1028, 0x2200);
    put32(manifestBeyond, 0x0C, 512 - 0x27); // the ids' 0x28 bytes no longer fit
    seal(manifestBeyond);
    struct Case {
        const char *name;
        File file;
        const vh8::images::PciIds *ctrl;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"no manifest passes", join({component("APP "), component("BIOS")}), &ctrl, 0},
        {"matching manifest second", join({component("APP "), manifest(0x1000, 0xB2, 0x1028, 0x2200)}), &ctrl, 0},
        {"mismatch, then a bad crc", join({manifest(0x1000, 0xB4, 0x1028, 0x2200), badLater}), &ctrl, 0x10000036},
        {"match, then a bad crc", join({manifest(0x1000, 0xB2, 0x1028, 0x2200), badLater}), &ctrl, 0x1000002B},
        {"one of two manifests matches", join({manifest(1, 2, 3, 4), manifest(0x1000, 0xB2, 0x1028, 0x2200)}), &ctrl,
         0},
        {"image B3 on controller F0", manifest(0x9999, 0xB3, 0x9, 0x9), &rv2, 0},
        {"image B4 on controller B3", manifest(0x1000, 0xB4, 0x1028, 0x2200), &onB3, 0x10000036},
        {"manifest beyond its component", manifestBeyond, &ctrl, 0x1000000F},
        {"unknown signature", component("ZZZZ"), &ctrl, 0x10000037},
        // No floor against a controller.
        {"version 8.17", component("APP ", 512, 8, 17), &ctrl, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vh8::images::checkStream(c.file, *c.ctrl, "test"), c.expected) << c.name;
    }
}

TEST(Psoc, BasePartNumberOfPblpComponents)
{
    auto pblp = [](const char *block, std::size_t length, std::uint32_t at = 0x100) {
        File c = component("PBLP", 512);
        put32(c, 0x28, at);
        std::memcpy(c.data() + 0x100, block, length);
        seal(c);
        return c;
    };
    const char base123[] = "\0\0\0\0X=1\0BASE_PART_NUMBER=123\0\0";
    const char base77[] = "\0\0\0\0BASE_PART_NUMBER=77\0\0";
    const char none[] = "\0\0\0\0X=1\0\0";
    struct Case {
        const char *name;
        File file;
        std::uint32_t status;
        bool matched;
    };
    File unterminated = component("PBLP", 512);
    put32(unterminated, 0x28, 480);
    std::memcpy(unterminated.data() + 480, "\0\0\0\0BASE_PART_NUMBER=12312312312", 32);
    const Case cases[] = {
        {"match", pblp(base123, sizeof base123), 0, true},
        {"second component matches", join({pblp(base77, sizeof base77), pblp(base123, sizeof base123)}), 0, true},
        {"no match", pblp(base77, sizeof base77), 0, false},
        {"no key", join({component("APP "), pblp(none, sizeof none)}), 0x10000035, false},
        {"block outside the component", pblp(base123, sizeof base123, 0xFFFFFFFE), 0x10000035, false},
        {"value runs to the end", unterminated, 0x10000035, false},
        {"no pblp", component("APP "), 0, false},
    };
    for (const Case &c : cases) {
        bool matched = false;
        EXPECT_EQ(vh8::images::findMatchingPblp(c.file, 123, matched, "test"), c.status) << c.name;
        EXPECT_EQ(matched, c.matched) << c.name;
    }
}

namespace
{

// A copy of a file that ends where a page without access begins, so that a read past its end
// faults in every build, not only under the address sanitizer.
class GuardedCopy
{
public:
    explicit GuardedCopy(const File &f)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (f.size() + page - 1) / page + 1;
        size_ = pages * page;
        void *base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        base_ = static_cast<std::uint8_t *>(base);
        EXPECT_EQ(mprotect(base_ + size_ - page, page, PROT_NONE), 0);
        data_ = base_ + size_ - page - f.size();
        std::memcpy(data_, f.data(), f.size());
        bytes_ = vh8::Bytes{data_, f.size()};
    }
    ~GuardedCopy() { munmap(base_, size_); }
    GuardedCopy(const GuardedCopy &) = delete;
    GuardedCopy &operator=(const GuardedCopy &) = delete;
    vh8::Bytes bytes() const { return bytes_; }

private:
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    vh8::Bytes bytes_;
};

} // namespace

TEST(Hostile, DamagedFilesNeverReadOutside)
{
    // A package holding a manifest, a PBLP and an APP component; each round damages a few bytes or
    // cuts the file, and every reader must answer without leaving the copy.
    File manf = component("MANF", 512);
    put8(manf, 0x110, 3);
    seal(manf);
    File pblpPart = component("PBLP", 512);
    put32(pblpPart, 0x28, 0x100);
    std::memcpy(pblpPart.data() + 0x104, "BASE_PART_NUMBER=5", 19);
    seal(pblpPart);
    const File body = join({component("APP ", 700), pblpPart, manf});
    const File good = package({pciRecord(1, 2, 3, 4), pciRecord(5, 6, 7, 8)}, body, {{0, 700}, {700, 512}});
    const vh8::images::PciIds ctrl{1, 2, 3, 4};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        File damaged = good;
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            // Damage lands mostly in the header, where the lengths are.
            const std::size_t at = next() % 2 == 0 ? next() % 120 : next() % damaged.size();
            damaged[at] = static_cast<std::uint8_t>(next());
        }
        if (next() % 4 == 0) {
            damaged.resize(next() % damaged.size());
        }
        const GuardedCopy copy{damaged};
        const vh8::Bytes f = copy.bytes();
        std::uint32_t headerLength = 0;
        std::uint8_t validated = 0;
        const std::uint32_t status =
            validatePLDMImageDuringHostBoot(f.data(), static_cast<std::uint32_t>(f.size()), &headerLength, &validated);
        if (status == 0) {
            ++accepted;
            ASSERT_LE(headerLength, f.size()) << round;
        } else {
            ++refused;
        }
        if (const auto layout = vh8::images::measurePackage(f)) {
            ASSERT_LE(layout->headerLength(), f.size()) << round;
            (void)vh8::images::packageNamesController(f, *layout, ctrl, "test");
        }
        const vh8::Bytes stream = f.subspan(std::min(f.size(), good.size() - body.size()));
        (void)vh8::images::checkStream(stream, ctrl, "test");
        bool matched = false;
        (void)vh8::images::findMatchingPblp(stream, 5, matched, "test");
        std::uint32_t offset = 0;
        if (getCIOffsetForSignature(stream.data(), static_cast<std::uint32_t>(stream.size()), 0, &offset) == 0) {
            ASSERT_LT(offset, stream.size()) << round;
        }
    }
    // The damage leaves some packages whole enough to pass and refuses the rest.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// The element count an array header reports: 0 for a buffer shorter than its head, never more than
// the 16-bit field holds.
TEST(Records, ArrayRoomStaysWithinItsField)
{
    struct Case {
        std::uint32_t length;
        std::uint32_t head;
        std::uint16_t expected;
    };
    constexpr Case cases[] = {
        {0, 148, 0},
        {147, 148, 0},
        {148 + 247, 148, 0},
        {148 + 248, 148, 1},
        {256, 8, 1},
        {8 + 248 * 3 - 1, 8, 2},
        {8 + 248u * 65535, 8, 65535},
        {8 + 248u * 65536, 8, 65535},
        {0xFFFFFFFF, 8, 65535},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vh8::images::arrayRoom(c.length, c.head), c.expected) << c.length << " behind " << c.head;
    }
}
