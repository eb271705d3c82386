// Command 267: what an application learns of an image file before it downloads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/images/image_builder.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/harness.h"
#include "vornhold8/images.h"

using namespace vh8test;
using namespace imgtest;

namespace
{

// One 32-byte entry of a manifest: the signature is stored at its start, the major version at
// +0x17, and at +0x18 the offset of the version text.
struct Reference {
    const char *signature;
    std::uint8_t major;
    const char *version;
};

// A "MANF" component with an MPI manifest at 0x100 listing `refs`; its strings follow the refs.
File manifestComponent(const std::vector<Reference> &refs, std::uint8_t type = 0, std::uint32_t size = 1024)
{
    File m = component("MANF", size);
    // Clears whatever the component builder put behind the header, so that fields a test does not
    // set read as zero. `size` must reach past the texts from 0x300 on.
    std::fill(m.begin() + 0x100, m.end(), 0);
    put8(m, 0x100, type);
    put8(m, 0x110, static_cast<std::uint8_t>(refs.size()));
    put32(m, 0x130, 0x55AA); // security version
    put8(m, 0x13F, 9);       // package version major
    put32(m, 0x140, 0x300);  // package version string
    putText(m, 0x300, "PKG-9.1");
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Entries are 32 bytes apart and their texts 16, so the second entry lies at 0x1B0 with
        // its text at 0x330. A text may have 15 characters before its terminator, and eleven
        // entries fit before the package text at 0x300.
        const std::size_t at = 0x190 + 32 * i;
        put32(m, at, sig(refs[i].signature));
        put8(m, at + 0x17, refs[i].major);
        put32(m, at + 0x18, static_cast<std::uint32_t>(0x320 + 16 * i));
        putText(m, 0x320 + 16 * i, refs[i].version);
    }
    // Sealing comes after all edits. Several tests below patch a sealed manifest without resealing
    // and still expect success or a manifest error, so they rely on the command not checking the
    // manifest's own CRC.
    seal(m);
    return m;
}

// Reads entry `i` of an output whose entries start at `head`: 8 in the list, right after its array
// header, and 148 in the details. Entries are 248 bytes apart and are copied out, as the bytes
// need not be aligned.
QX8_FLASH_COMP_INFO element(const File &out, std::size_t head, std::size_t i)
{
    QX8_FLASH_COMP_INFO info;
    std::memcpy(&info, out.data() + head + 248 * i, sizeof info);
    return info;
}

QX8_ARRAY_HEADER arrayAt(const File &out, std::size_t at)
{
    QX8_ARRAY_HEADER header;
    std::memcpy(&header, out.data() + at, sizeof header);
    return header;
}

// Runs the command on an initialised library and keeps the file, both outputs and the command as
// members, so that a test can inspect them after run() returns. Each run replaces the previous
// one's.
class Details : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // A derived fixture sets library parameters here, after the base set-up and before
        // initialisation.
        beforeInit();
        ASSERT_EQ(initLib(), 0u);
    }
    virtual void beforeInit() {}

    // Runs command 267 on `file` with a list of `listSize` bytes and, when given, details of
    // `detailsSize` bytes.
    std::uint32_t run(File file, std::uint32_t listSize = 1024, std::uint32_t detailsSize = 2048,
                      std::uint32_t ctrl = 77)
    {
        file_ = std::move(file);
        // Both outputs start as 0xEE, so a byte the command leaves alone can be told from one it
        // sets to zero.
        list_.assign(listSize, 0xEE);
        details_.assign(detailsSize, 0xEE);
        // A buffer is passed only when the ones before it are too: details mean three buffers even
        // with an empty list, and with both sizes 0 the file goes alone.
        const std::uint32_t buffers = detailsSize != 0 ? 3 : (listSize != 0 ? 2 : 1);
        command_ =
            std::make_unique<Command>(QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, buffers, ctrl);
        command_->attach(0, file_.data(), static_cast<std::uint32_t>(file_.size()), QX8_DATA_FLAG_IN);
        if (buffers > 1) {
            command_->attach(1, list_.data(), listSize, QX8_DATA_FLAG_OUT);
        }
        if (buffers > 2) {
            command_->attach(2, details_.data(), detailsSize, QX8_DATA_FLAG_OUT);
        }
        (*command_)->cmdRsp.dataBufStatus.dataBuffer[0].length = 0x1234;
        // Entry 0 of the buffer statuses carries the marker 0x1234 into the call, so a test can
        // see that the file's entry is not written. Every run also checks that the returned status
        // is the stored one.
        const std::uint32_t status = command_->run();
        EXPECT_EQ((*command_)->cmdRsp.QXStatus, status);
        return status;
    }

    File file_, list_, details_;
    std::unique_ptr<Command> command_;
};

} // namespace

TEST_F(Details, BareComponentIsDescribedFromItsHeader)
{
    File bios = component("BIOS", 600, 8, 21);
    // 0x1C holds the offset of the version text, counted from the start of the component; 0x180
    // lies within its 600 bytes.
    put32(bios, 0x1C, 0x180);
    putText(bios, 0x180, "8.21.0.0");
    put32(bios, 0x80, 3);
    seal(bios);
    ASSERT_EQ(run(bios), 0u);
    const QX8_ARRAY_HEADER list = arrayAt(list_, 0);
    EXPECT_EQ(list.info.type, 2);
    EXPECT_EQ(list.info.status, 7);
    EXPECT_EQ(list.availableNumberOfElements, 1);
    // This field gives the room in the buffer, not the number of entries written: (1024 - 8) / 248
    // is 4, while one element is available.
    EXPECT_EQ(list.numberOfArrayElements, (1024 - 8) / 248);
    EXPECT_EQ(list.sizeOfEachElementInBytes, 248);
    const QX8_FLASH_COMP_INFO e = element(list_, 8, 0);
    EXPECT_EQ(e.Signature1, sig("BIOS"));
    EXPECT_STREQ(e.name, "BIOS");
    EXPECT_STREQ(e.versionString, "8.21.0.0");
    EXPECT_EQ(e.componentVersion[7], 8);
    EXPECT_EQ(e.componentVersion[6], 21);
    EXPECT_EQ(e.SecurityVersion, 3u);
    EXPECT_EQ(list_[256], 0xEE) << "only 256 bytes are written";
    // The details become an empty record: only the head's own fields change.
    std::uint32_t valid = 1;
    // `valid` starts as 1, so reading 0 shows that the command cleared the field.
    std::memcpy(&valid, details_.data(), 4);
    EXPECT_EQ(valid, 0u);
    EXPECT_EQ(details_[4], 0);
    EXPECT_EQ(details_[132], 0xEE) << "package version left";
    // The details head has 4 bytes of flag, 128 of package text and 8 of package version before
    // this array header, so its entries start at 148.
    const QX8_ARRAY_HEADER empty = arrayAt(details_, 140);
    EXPECT_EQ(empty.info.type, 2);
    EXPECT_EQ(empty.info.status, 2);
    EXPECT_EQ(empty.availableNumberOfElements, 0);
    EXPECT_EQ(empty.numberOfArrayElements, 0);
    // The element size keeps its fill bytes: an empty record sets the type, status and counts of
    // its array header but not this field.
    EXPECT_EQ(empty.sizeOfEachElementInBytes, 0xEEEE);
    EXPECT_EQ(command_->status(1).status, 7);
    // A bare component reports the whole buffer as its length although only 256 bytes are written;
    // a manifest reports just the bytes used.
    EXPECT_EQ(command_->status(1).length, 1024u);
    EXPECT_EQ(command_->status(2).status, 2);
    EXPECT_EQ(command_->status(0).length, 0x1234u) << "entry 0 is not written";
    EXPECT_EQ((*command_)->cmdRsp.dataBufStatus.numberOfElements, 3u);
}

TEST_F(Details, UnnamedComponentFillsItsSlotButCountsNone)
{
    // 256 bytes are the 8-byte header and exactly one entry. The entry is filled with signature
    // and version, but without a known name it is not counted as available. A manifest does count
    // such an entry, as the next manifest test shows for the same signature.
    ASSERT_EQ(run(component("CPLD", 512, 3, 4), 256, 0), 0u);
    EXPECT_EQ(arrayAt(list_, 0).availableNumberOfElements, 0);
    const QX8_FLASH_COMP_INFO e = element(list_, 8, 0);
    EXPECT_EQ(e.Signature1, sig("CPLD"));
    EXPECT_STREQ(e.name, "");
    EXPECT_EQ(e.componentVersion[7], 3);
}

TEST_F(Details, ShortDetailsBufferIsNotWrittenPastItsEnd)
{
    // 100 bytes end inside the package text, which runs from 4 to 131, so the record can't even
    // hold its array header. The first and last byte are cleared and the run still succeeds.
    ASSERT_EQ(run(component("APP "), 256, 100), 0u);
    EXPECT_EQ(details_[0], 0);
    EXPECT_EQ(details_[99], 0);
    EXPECT_EQ(command_->status(2).status, 2);
}

TEST_F(Details, ManifestListsItsReferencesInOrder)
{
    // The manifest stands behind two other components and lists a different set: what is reported
    // comes from its references, not from the components found on the way.
    const File app = component("APP ");
    const File manf = manifestComponent({{"BIOS", 4, "b-4"}, {"APP ", 8, "a-8"}, {"CPLD", 1, "c-1"}});
    File afterManf = component("OEM ");
    afterManf[0x150] ^= 1; // a bad CRC behind the manifest is never seen
    File stream = join({app, component("FMC "), manf, afterManf});
    ASSERT_EQ(run(stream), 0u);
    const QX8_ARRAY_HEADER list = arrayAt(list_, 0);
    EXPECT_EQ(list.availableNumberOfElements, 3);
    EXPECT_EQ(list.numberOfArrayElements, 4);
    const QX8_ARRAY_HEADER details = arrayAt(details_, 140);
    EXPECT_EQ(details.info.status, 7);
    EXPECT_EQ(details.availableNumberOfElements, 3);
    // 1900 bytes behind the head hold 7 whole entries of 248.
    EXPECT_EQ(details.numberOfArrayElements, (2048 - 148) / 248);
    // The signature's trailing blank is not part of the name, and a signature without a known name
    // gives an empty one while still being counted.
    const char *names[] = {"BIOS", "APP", ""};
    const char *versions[] = {"b-4", "a-8", "c-1"};
    for (std::size_t i = 0; i < 3; ++i) {
        for (const auto &[out, head] : {std::pair{&list_, 8}, std::pair{&details_, 148}}) {
            const QX8_FLASH_COMP_INFO e = element(*out, static_cast<std::size_t>(head), i);
            EXPECT_STREQ(e.name, names[i]);
            EXPECT_STREQ(e.versionString, versions[i]);
            // The entries all take the manifest's single security version, as a reference here
            // carries none of its own.
            EXPECT_EQ(e.SecurityVersion, 0x55AAu);
        }
    }
    std::uint32_t valid = 0;
    std::memcpy(&valid, details_.data(), 4);
    EXPECT_EQ(valid, 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(details_.data() + 4), "PKG-9.1");
    // Byte 139 is the last of the 8-byte package version and holds the major number, just as index
    // 7 does in a component version.
    EXPECT_EQ(details_[139], 9);
    EXPECT_EQ(command_->status(1).length, 8u + 3 * 248);
    EXPECT_EQ(command_->status(2).length, 148u + 3 * 248);
    // Three entries end at 8 + 744 = 752, and the byte there is still the fill.
    EXPECT_EQ(list_[8 + 3 * 248], 0xEE);
}

TEST_F(Details, ListCutToItsBuffer)
{
    const File stream =
        join({component("APP "), manifestComponent({{"APP ", 8, "a"}, {"FMC ", 8, "f"}, {"BSP ", 8, "b"}})});
    ASSERT_EQ(run(stream, 256, 0), 0u);
    // The available count still gives all three references, so a caller can tell that the list was
    // cut and how large a buffer it needs: 8 + 3 * 248 = 752 bytes.
    EXPECT_EQ(arrayAt(list_, 0).availableNumberOfElements, 3);
    EXPECT_EQ(arrayAt(list_, 0).numberOfArrayElements, 1);
    EXPECT_EQ(command_->status(1).length, 256u);
    EXPECT_EQ(command_->status(2).status, 2) << "no details buffer";
}

TEST_F(Details, SecureBootManifestReadsItsDigests)
{
    File m = manifestComponent({}, 1);
    // This manifest type lists digests instead of references. The element at 0x200 starts with its
    // type, has the digest count at +4 and its digests from +8 on, 92 bytes apart, so the second
    // one lies at 0x264.
    put32(m, 0x14C, 0x200); // element offset from the header
    put8(m, 0x200, 1);
    put8(m, 0x204, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        put32(m, 0x208 + 92 * i, sig(i == 0 ? "HIIM" : "PBLP"));
        // Both digests point at the package text, which is why the version read back below is the
        // package's.
        put32(m, 0x208 + 92 * i + 0x18, 0x300);
    }
    ASSERT_EQ(run(m), 0u);
    EXPECT_EQ(arrayAt(list_, 0).availableNumberOfElements, 2);
    EXPECT_STREQ(element(list_, 8, 0).name, "HIIM");
    EXPECT_STREQ(element(list_, 8, 1).name, "PBLP");
    EXPECT_STREQ(element(list_, 8, 1).versionString, "PKG-9.1");
    // Only the element's type changes, so the error must come from that check. The outputs then
    // report status 7 with length 0, as for other failures inside the manifest.
    put8(m, 0x200, 2);
    EXPECT_EQ(run(m), 0x10000043u);
    EXPECT_EQ(command_->status(1).status, 7);
    EXPECT_EQ(command_->status(1).length, 0u);
}

TEST_F(Details, StringMeetingTheEndOfTheFileIsCut)
{
    File m = manifestComponent({{"APP ", 8, "x"}});
    // The last four bytes of the 1024-byte file are a valid place for a text. The reader has to
    // stop at the end of the file by itself; offset 1024 is refused in HostileFiles.
    put32(m, 0x190 + 0x18, 1020);
    std::memcpy(m.data() + 1020, "ABCD", 4); // no terminator before the end of the file
    ASSERT_EQ(run(m), 0u);
    EXPECT_STREQ(element(list_, 8, 0).versionString, "ABCD");
    // Without a manifest, a version string offset outside the file gives an empty text.
    File bios = component("BIOS");
    put32(bios, 0x1C, 0xFFFFFF00);
    // Resealed, unlike the manifest above, because the CRC of an ordinary component is checked.
    seal(bios);
    ASSERT_EQ(run(bios), 0u);
    EXPECT_STREQ(element(list_, 8, 0).versionString, "");
}

TEST_F(Details, HostileFiles)
{
    const File manf = manifestComponent({{"APP ", 8, "a"}});
    // The cut at 0x1A8 falls inside the first reference, which runs from 0x190 to 0x1B0, so the
    // manifest's fixed fields are still there.
    const File refOutside(manf.begin(), manf.begin() + 0x1A8);
    File manyRefs = manf;
    // 200 references would end at 0x190 + 200 * 32 = 6800, far beyond the 1024 bytes of the file.
    put8(manyRefs, 0x110, 200);
    File stringOutside = manf;
    put32(stringOutside, 0x190 + 0x18, 1024);
    File packageStringOutside = manf;
    put32(packageStringOutside, 0x140, 0xFFFFFFFF);
    File manifestOutside = manf;
    // Offsets near the top of 32 bits catch a bounds check that wraps: 0xFFFFFFF0 plus 0x10 is 0
    // in 32-bit arithmetic and would look as if it were inside the file.
    put32(manifestOutside, 0x0C, 0xFFFFFFF0);
    File elementOutside = manifestComponent({}, 1);
    put32(elementOutside, 0x14C, 0xFFFFFFFC);
    File type2 = manifestComponent({{"APP ", 8, "a"}}, 2);
    const File body = component("APP ");
    File pkg = package({}, body);
    File smallStored = pkg;
    // The package stores its header size at offset 17. The two cases sit just outside the accepted
    // range: 3, one below the minimum of 4, and one more than the file has.
    put16(smallStored, 17, 3);
    File storedBeyond = pkg;
    put16(storedBeyond, 17, static_cast<std::uint16_t>(pkg.size() + 1));
    File wrongSum = package({}, body, {}, Checksum::Wrong);
    File pkgNoBody = package({}, File(255, 1));
    File badCrc = join({component("APP "), manf});
    // Offset 0x120 lies in the component before the manifest, whose CRC is checked on the way.
    badCrc[0x120] ^= 1;
    File badSize = join({component("APP "), manf});
    put32(badSize, 0x18, 40);
    File neither = component("APP ");
    put32(neither, 0, 0x12345678);
    struct Case {
        const char *name;
        File file;
        std::uint32_t expected;
        bool manifestStep; // reached the common end: both outputs report 7 with length 0
    };
    const Case cases[] = {
        {"under 37 bytes", File(36, 0x3E), 0x1000000F, false},
        {"neither package nor stream", neither, 0x1000000F, false},
        {"stored header size below 4", smallStored, 0x1000000F, false},
        {"stored header size beyond the file", storedBeyond, 0x1000000F, false},
        {"package header cut", File(pkg.begin(), pkg.begin() + 50), 0x1000000F, false},
        {"wrong package checksum", wrongSum, 0x10000026, false},
        {"under 256 bytes behind the package header", pkgNoBody, 0x1000000F, false},
        {"bad crc before the manifest", badCrc, 0x1000002B, false},
        {"bad size before the manifest", badSize, 0x1000000F, false},
        {"manifest type 2", type2, 0x10000042, true},
        {"manifest offset outside", manifestOutside, 0x1000000A, true},
        {"reference outside", refOutside, 0x1000000A, true},
        {"200 references in a short file", manyRefs, 0x1000000A, true},
        {"reference string outside", stringOutside, 0x1000000A, true},
        {"package string outside", packageStringOutside, 0x1000000A, true},
        {"element outside", elementOutside, 0x1000000A, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.file), c.expected) << c.name;
        if (c.manifestStep) {
            EXPECT_EQ(command_->status(1).status, 7) << c.name;
            EXPECT_EQ(command_->status(1).length, 0u) << c.name;
            EXPECT_EQ(command_->status(2).status, 7) << c.name;
            EXPECT_EQ(command_->status(2).length, 0u) << c.name;
        } else {
            EXPECT_EQ(command_->status(1).status, 0) << c.name << ": statuses untouched";
        }
        // No refused file leaves a partial result in the list, whichever step refused it.
        EXPECT_EQ(list_[0], 0xEE) << c.name;
    }
    // The package's body is described, the header skipped.
    EXPECT_EQ(run(package({}, manf)), 0u);
    EXPECT_EQ(arrayAt(list_, 0).availableNumberOfElements, 1);
}

TEST_F(Details, BufferChecks)
{
    File file = component("APP ");
    File out(1024), small(255);
    // Commands are put together by hand here because run() always passes proper flags and
    // addresses. The accepted row has flags 1 on the file and 2 on outputs, and the wrong-flag
    // rows swap them. Columns for buffers beyond the row's count are ignored.
    struct Case {
        const char *name;
        std::uint32_t buffers;
        std::uint32_t length1;
        std::uint32_t flags0, flags1, flags2;
        bool address2;
        std::uint32_t expected;
    };
    // The list must hold its header and one entry, 8 + 248 = 256 bytes, so 255 is refused. Length
    // 0 gets the same answer as a missing address. The details have no such minimum, as the
    // 100-byte run above shows.
    const Case cases[] = {
        {"no buffers", 0, 1024, 1, 2, 2, true, 0x1000002E},
        {"file with wrong flags", 1, 1024, 2, 2, 2, true, 0x1000002A},
        {"list with wrong flags", 2, 1024, 1, 1, 2, true, 0x1000002A},
        {"list too short", 2, 255, 1, 2, 2, true, 0x1000000A},
        {"list without length", 2, 0, 1, 2, 2, true, 0x10000014},
        {"details without address", 3, 1024, 1, 2, 2, false, 0x10000014},
        {"details with wrong flags", 3, 1024, 1, 2, 1, true, 0x1000002A},
        {"file alone", 1, 1024, 1, 2, 2, true, 0},
    };
    for (const Case &c : cases) {
        Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, c.buffers};
        if (c.buffers > 0) {
            command.attach(0, file.data(), static_cast<std::uint32_t>(file.size()), c.flags0);
        }
        if (c.buffers > 1) {
            command.attach(1, out.data(), c.length1, c.flags1);
        }
        if (c.buffers > 2) {
            command.attach(2, c.address2 ? small.data() : nullptr, 255, c.flags2);
        }
        EXPECT_EQ(command.run(), c.expected) << c.name;
    }
    Command missing{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 1};
    missing.attach(0, nullptr, 512, QX8_DATA_FLAG_IN);
    EXPECT_EQ(missing.run(), 0x10000014u);
}

TEST_F(Details, AllocationFailureIsAnswered)
{
    const File stream = manifestComponent({{"APP ", 8, "a"}});
    // The argument picks which allocation fails, so each of the first three is made to fail in
    // turn and has to give the same answer.
    for (long n = 1; n <= 3; ++n) {
        vh8test_failAllocation(n);
        EXPECT_EQ(run(stream), 0x1000000Cu) << n;
    }
    // Zero switches the failures off. The success that follows shows that the failed runs left
    // nothing behind that blocks the next one.
    vh8test_failAllocation(0);
    EXPECT_EQ(run(stream), 0u);
}

TEST_F(Details, DamagedFilesAlwaysGetAnAnswer)
{
    File sb = manifestComponent({}, 1);
    put32(sb, 0x14C, 0x200);
    put8(sb, 0x200, 1);
    put8(sb, 0x204, 2);
    const File files[] = {
        package({pciRecord(1, 2, 3, 4)},
                join({component("APP "), manifestComponent({{"APP ", 8, "a"}, {"FMC ", 8, "f"}})})),
        join({component("BIOS"), sb}),
    };
    // A fixed seed makes each run of the test damage the files in the same way, so a failure can
    // be repeated.
    std::uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this generator repeat after short periods, so they are dropped before
        // the modulo operations use the value.
        return seed >> 8;
    };
    for (int round = 0; round < 1500; ++round) {
        File f = files[round % 2];
        for (int i = 0; i < 3; ++i) {
            f[next() % f.size()] = static_cast<std::uint8_t>(next());
        }
        // Hit the lengths and offsets the readers follow.
        const std::size_t fields[] = {17, 35, 0x0C, 0x1C, 0x18, 0x140, 0x110, 0x14C, 0x204, 0x1A8};
        const std::size_t at = fields[next() % std::size(fields)];
        if (at < f.size()) {
            f[at] = static_cast<std::uint8_t>(next());
        }
        if (next() % 5 == 0) {
            // The new length is between 1 and the old one, so a file is never emptied or grown.
            f.resize(1 + next() % f.size());
        }
        (void)run(f, 256 + next() % 1024, next() % 1500);
        // Any status is accepted; what must hold is that no reported length exceeds its buffer.
        // The list has at least 256 bytes, so the length check lets it through, and a details size
        // of 0 leaves that buffer out and requires length 0.
        EXPECT_LE(command_->status(1).length, list_.size());
        EXPECT_LE(command_->status(2).length, details_.size());
    }
}

namespace
{

class DetailsLogged : public Details
{
protected:
    // Runs from SetUp, when the object is complete, so `dir` already exists although it belongs to
    // the derived class.
    void beforeInit() override { ASSERT_EQ(setLibParams(detailLogParams(), dir.path(), "vh8.log"), 0u); }
    TempDir dir;
};

} // namespace

TEST_F(DetailsLogged, PackageRecordsAreLoggedOnTheWayToTheChecksum)
{
    File downstream(9);
    // The record's first two bytes are its own length, which the log repeats as recordLength=0x9.
    put16(downstream, 0, 9);
    const File body = component("BIOS", 512);
    ASSERT_EQ(run(package({pciRecord(0x1000, 0x00D1, 0x1000, 0x0040), deviceRecord({{0x0000, 0x1F0A}})}, body,
                          {{0, 512}}, Checksum::Standard, {downstream})),
              0u);
    // The library exits before the log is read, so that everything it had to write is in the file.
    exitLib();
    const std::string log = readFile(dir.file("vh8.log"));
    // The four areas and the checksum add up to the header size: 39 + 61 + 10 + 24 + 4 = 138, or
    // 0x8a. The record lengths 0x27 and 0x15 are the 39 and 21 bytes within the second area.
    for (const char *line : {
             "readComponentImageDetails: DeviceIDNum=0",
             "readComponentImageDetails: recordLength=0x27",
             "readComponentImageDetails: descriptorCount=0x4",
             "readComponentImageDetails: descriptor 3 type=0x102 length=0x2 value=0x40",
             "readComponentImageDetails: DeviceIDNum=1",
             "readComponentImageDetails: descriptor 0 type=0x0 length=0x2 value=0x1f0a",
             "readComponentImageDetails: DownstreamDeviceIDNum=0 recordLength=0x9",
             "readComponentImageDetails: componentSize=0x200",
             "readComponentImageDetails nCompImgAreaSz = 0x18",
             "PackageHeaderChecksum",
             "readComponentImageDetails: Calculated New PLDM header CRC = 0x",
             // The header size comes from the package's own record of it, recognised again there.
             " : qx8PldmFwPkgHdr : Length: 0x25\n0000 : 12 44 D2 64 8D 7D 47 18 A0 30 FC 8A 56 58 7D 5A ",
             "SkipPLDMheader: PLDM header match with spec version 1.1.0 retVal=0x0",
             "SkipPLDMheader pPLDMHeaderSize=0x8a\n",
             // Measured: H 36 + 3, D 1 + 39 + 21, W 1 + 9, K 2 + 22, and the checksum's 4.
             "readComponentImageDetails: DeviceIDRecord=0 recordLength=0x27",
             "readComponentImageDetails: DeviceIDRecord=1 recordLength=0x15",
             "PackageHeaderChecksum",
             "readComponentImageDetails: computed H=0x27 D=0x3d W=0xa K=0x18 header length=0x8a",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // Two device records were built, so a third index would mean that the walk ran on into the
    // next area.
    EXPECT_EQ(log.find("DeviceIDNum=2"), std::string::npos);
}

TEST_F(DetailsLogged, TheHostBootCheckLogsItsAreasAndABareStreamIsNoPackage)
{
    File downstream(9);
    put16(downstream, 0, 9);
    const File pkg = package({pciRecord(0x1000, 0x00D1, 0x1000, 0x0040)}, component("BIOS", 512), {{0, 512}},
                             Checksum::Standard, {downstream});
    std::uint32_t headerLength = 0;
    std::uint8_t validated = 0;
    ASSERT_EQ(
        validatePLDMImageDuringHostBoot(pkg.data(), static_cast<std::uint32_t>(pkg.size()), &headerLength, &validated),
        0u);
    // With one device record the second area shrinks to 1 + 39 = 40 bytes, giving 39 + 40 + 10 +
    // 24 + 4 = 117, or 0x75. The areas follow each other directly, so the downstream one starts at
    // 0x27 + 0x28 = 0x4f.
    EXPECT_EQ(headerLength, 0x75u);
    // Run on a bare stream for its log lines: the package check finds no match and reports header
    // size 0, yet the command succeeds.
    ASSERT_EQ(run(component("BIOS", 512)), 0u);
    exitLib();
    const std::string log = readFile(dir.file("vh8.log"));
    for (const char *line : {
             "validatePLDMImageDuringHostBoot: DeviceIDRecord=0 recordLength=0x27",
             "validatePLDMImageDuringHostBoot: DownstreamDeviceIDNum=0 recordLength=0x9",
             "validatePLDMImageDuringHostBoot: nPldmHeaderInfoLen           = 0x27\n",
             "validatePLDMImageDuringHostBoot: device identification area at 0x27 length=0x28",
             "validatePLDMImageDuringHostBoot: downstream device area at 0x4f length=0xa",
             "validatePLDMImageDuringHostBoot: computed H=0x27 D=0x28 W=0xa K=0x18 header length=0x75",
             "SkipPLDMheader: PLDM header does not match with spec version 1.1.0 retVal=0x1",
             "SkipPLDMheader pPLDMHeaderSize=0x0\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}
