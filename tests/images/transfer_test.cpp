// Commands 256, 261 and 265 against a stand-in controller with two flash copies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "core/state/ctrl.h"
#include "sim/controller.h"
#include "sim/mpi3.h"
#include "sim/mpi3_images.h"
#include "tests/images/image_builder.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/harness.h"
#include "vornhold8/images.h"

using namespace vh8test;
using namespace imgtest;

namespace
{

class Flash : public LibraryTest
{
protected:
    std::uint32_t ctrlId = 0;
    std::shared_ptr<sim::Controller> controller;

    void SetUp() override
    {
        LibraryTest::SetUp();
        sim::mpi3::reset();
        beforeInit();
        ASSERT_EQ(initLib(), 0u);
        sim::Endpoint e;
        e.pciID = 0x0100;
        e.vendorID = kVendor;
        e.deviceID = kDevice;
        controller = std::make_shared<sim::Controller>(e);
        sim::addEndpoint(e, controller);
        ASSERT_EQ(sim::publishEndpoints(), 0u);
        std::vector<std::uint8_t> list(8 + 32, 0);
        Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1};
        command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_OUT);
        ASSERT_EQ(command.run(), 0u);
        ASSERT_EQ(list[8 + 8], 3) << "the controller is ready";
        ctrlId = std::uint32_t{list[8 + 4]} | (std::uint32_t{list[8 + 5]} << 8) | (std::uint32_t{list[8 + 6]} << 16);
        sim::mpi3::reset();
    }

    virtual void beforeInit() {}

    sim::FlashImages &flash() { return sim::flash(*controller); }

    // IOC facts with these exception bits and flags, for the next `times` reads.
    void scriptFacts(std::uint16_t exceptions, std::uint32_t flags, int times)
    {
        File facts(112, 0);
        put16(facts, 0, 112 / 4);
        put16(facts, 32, exceptions);
        put32(facts, 68, flags);
        for (int i = 0; i < times; ++i) {
            sim::mpi3::Script s;
            s.page = facts;
            sim::mpi3::script(0x01, s);
        }
    }

    std::uint32_t download(File image, std::uint8_t action = 1, std::uint8_t activation = 0)
    {
        image_ = std::move(image);
        QX8_DOWNLOAD_CI_PARAM param{};
        param.header.info.type = QX8_HEADER_TYPE_API;
        param.header.availableSizeInBytes = sizeof param;
        param.Action = action;
        param.activationFlags = activation;
        param_ = param;
        command_ = std::make_unique<Command>(QX8_CMD_TYPE_CONTROLLER, QX8_CMD_DOWNLOAD_CI, 2, ctrlId);
        command_->attach(0, param_, QX8_DATA_FLAG_IN);
        command_->attach(1, image_.data(), static_cast<std::uint32_t>(image_.size()), QX8_DATA_FLAG_IN);
        return command_->run();
    }

    std::uint32_t upload(std::uint8_t type, std::uint8_t flags, std::uint32_t length)
    {
        upParam_ = QX8_UPLOAD_CI_PARAM{};
        upParam_.header.info.type = QX8_HEADER_TYPE_API;
        upParam_.header.availableSizeInBytes = sizeof upParam_;
        upParam_.componentType = type;
        upParam_.uploadFlags = flags;
        out_.assign(length, 0xEE);
        command_ = std::make_unique<Command>(QX8_CMD_TYPE_CONTROLLER, QX8_CMD_UPLOAD_CI, 2, ctrlId);
        command_->attach(0, upParam_, QX8_DATA_FLAG_IN);
        command_->attach(1, out_.data(), length, QX8_DATA_FLAG_OUT);
        return command_->run();
    }

    QX8_CMD_RSP &rsp() { return (*command_)->cmdRsp; }

    File image_, out_;
    QX8_DOWNLOAD_CI_PARAM param_{};
    QX8_UPLOAD_CI_PARAM upParam_{};
    std::unique_ptr<Command> command_;
};

struct Seg {
    const char *signature;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint8_t msgFlags;
};

void expectSegments(const std::vector<sim::FlashImages::Segment> &got, const std::vector<Seg> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].signature1, sig(want[i].signature)) << i;
        EXPECT_EQ(got[i].imageOffset, want[i].offset) << i;
        EXPECT_EQ(got[i].segmentSize, want[i].size) << i;
        EXPECT_EQ(got[i].msgFlags, want[i].msgFlags) << i;
        EXPECT_EQ(got[i].action, 1) << i;
    }
}

File fmcWithRunningVersion(std::uint32_t flags = 0)
{
    File f = component("FMC ", 512, 8, 20);
    put8(f, 0x54, 3); // the stand-in runs 8.20.0.0.0.3
    put32(f, 0x3C, flags);
    seal(f);
    return f;
}

} // namespace

TEST_F(Flash, ComponentsGoInSegmentsToTheOtherCopy)
{
    const File app = component("APP ", 10000);
    const File bios = component("BIOS", 6144);
    const File oem = component("OEM ", 6145);
    ASSERT_EQ(download(join({app, bios, oem})), 0u);
    expectSegments(flash().segments(), {{"APP ", 0, 6144, 0},
                                        {"APP ", 6144, 3856, 0x80},
                                        {"BIOS", 0, 6144, 0x80},
                                        {"OEM ", 0, 6144, 0},
                                        {"OEM ", 6144, 1, 0x80}});
    EXPECT_EQ(flash().segments()[0].totalImageSize, 10000u);
    EXPECT_EQ(flash().component(1, sig("APP ")), app);
    EXPECT_EQ(flash().component(1, sig("OEM ")), oem);
    EXPECT_NE(flash().component(0, sig("APP ")), app) << "the running copy is not written";
    EXPECT_EQ(rsp().QXStatus, 0u);
    EXPECT_EQ(rsp().QXExtStat, 7u);
    EXPECT_EQ(command_->status(0).status, 7);
    EXPECT_EQ(command_->status(1).status, 7);
    EXPECT_EQ(command_->status(1).length, image_.size());
}

TEST_F(Flash, AControllerBootedFromCopyOneIsWrittenInCopyZero)
{
    scriptFacts(1, 0, 2);
    const File app = component("APP ", 700);
    ASSERT_EQ(download(app), 0u);
    EXPECT_EQ(flash().component(0, sig("APP ")), app);
    EXPECT_NE(flash().component(1, sig("APP ")), app);
}

TEST_F(Flash, ActivationSendsOneRequestWithoutData)
{
    ASSERT_EQ(download(File(16), 2, 0x07), 0u);
    ASSERT_EQ(flash().segments().size(), 1u);
    EXPECT_EQ(flash().segments()[0].action, 2);
    EXPECT_EQ(flash().segments()[0].msgFlags, 3);
    EXPECT_EQ(flash().segments()[0].segmentSize, 0u);
    EXPECT_TRUE(flash().segments()[0].data.empty());
    EXPECT_EQ(command_->status(1).status, 2) << "buffer 1 has an address but carries no image";
    ASSERT_EQ(download(File(16), 4, 0x07), 0u);
    EXPECT_EQ(flash().segments()[1].msgFlags, 0);
}

TEST_F(Flash, PackageBodyIsCheckedAndSentWithoutItsHeader)
{
    const File body = join({component("APP ", 700), component("BIOS", 300)});
    // The stand-in's IOC page 0 names vendor, device and subsystem ids of 0.
    ASSERT_EQ(download(package({pciRecord(7, 7, 7, 7), pciRecord(0, 0, 0, 0)}, body)), 0u);
    expectSegments(flash().segments(), {{"APP ", 0, 700, 0x80}, {"BIOS", 0, 300, 0x80}});
    EXPECT_EQ(download(package({pciRecord(7, 0, 0, 0)}, body)), 0x1000003Au);
    EXPECT_EQ(download(package({pciRecord(0, 0, 0, 0)}, body, {}, Checksum::Wrong)), 0x10000026u);
    File badBody = package({pciRecord(0, 0, 0, 0)}, body);
    badBody[badBody.size() - 5] ^= 1;
    EXPECT_EQ(download(badBody), 0x1000002Bu);
    EXPECT_EQ(flash().segments().size(), 2u) << "nothing more was sent";
}

TEST_F(Flash, PackagesInAnyOtherFormAreRefused)
{
    const File body = component("APP ", 700);
    const File zero = {0, 0};
    const std::vector<RawDescriptor> pci = {{0x0000, zero}, {0x0100, zero}, {0x0101, zero}, {0x0102, zero}};
    // The controller's own ids, with an enterprise id of four bytes among them.
    const std::vector<RawDescriptor> withEnterprise = {
        {0x0000, zero}, {0x0001, {0, 0, 0, 0}}, {0x0100, zero}, {0x0101, zero}, {0x0102, zero}};
    struct Case {
        const char *name;
        File package;
    };
    const Case cases[] = {
        {"an 8-bit component bitmap", package({deviceRecord(pci, 1)}, body, {}, Checksum::Standard, {}, 8)},
        {"a descriptor other than a 2-byte PCI id", package({deviceRecord(withEnterprise, 4)}, body)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(download(c.package), 0x1000003Au) << c.name;
    }
    EXPECT_TRUE(flash().segments().empty()) << "nothing was sent";
    ASSERT_EQ(download(package({deviceRecord(pci, 4)}, body)), 0u) << "the same ids in the one form read";
}

TEST_F(Flash, NothingIsSentBeforeTheWholeImagePassed)
{
    File badCrc = join({component("APP "), component("BIOS")});
    badCrc[700] ^= 1;
    File tail = join({component("APP "), component("BIOS")});
    tail.push_back(0);
    const File diFmc = join({fmcWithRunningVersion(0x10), component("APP ")});
    struct Case {
        const char *name;
        File file;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"bad crc in the last component", badCrc, 0x1000002B},   {"a byte after the last component", tail, 0x1000000F},
        {"unknown component", component("ZZZZ"), 0x10000037},    {"FMC changing key basis", diFmc, 0x10000029},
        {"only CPLD components", component("CPLD"), 0x1000003B},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(download(c.file), c.expected) << c.name;
        EXPECT_EQ(rsp().QXStatus, c.expected) << c.name;
    }
    EXPECT_TRUE(flash().segments().empty());
}

TEST_F(Flash, FmcOfAnotherVersionIsSkipped)
{
    const File fmc = component("FMC ", 512, 8, 21);
    ASSERT_EQ(download(join({fmc, component("APP ")})), 0x10000028u);
    expectSegments(flash().segments(), {{"APP ", 0, 512, 0x80}});
    // The same version as the running one is written.
    ASSERT_EQ(download(join({fmcWithRunningVersion(), component("APP ")})), 0u);
    EXPECT_EQ(flash().segments().size(), 3u);
    EXPECT_EQ(flash().segments()[1].signature1, sig("FMC "));
}

TEST_F(Flash, SkippedFmcDoesNotHideAFailedSend)
{
    // Frame 1 reads the running FMC's header; frame 3 is the second component's download.
    flash().failFrame(3, 0x0004);
    const File fmc = component("FMC ", 512, 8, 21);
    EXPECT_EQ(download(join({fmc, component("APP "), component("BIOS"), component("OEM ")})), 0x40000005u);
    EXPECT_EQ(rsp().QXExtStat, 1u);
    EXPECT_EQ(rsp().status.fwStatus.IOCStatus, 0x0004);
    EXPECT_EQ(flash().segments().size(), 2u) << "the download stops at the failed send";
    EXPECT_EQ(command_->status(0).status, 7);
}

TEST_F(Flash, SignedNvdataMustMatchTheController)
{
    // The controller requires signed NVDATA: two IOC facts reads during a download.
    scriptFacts(0, 1u << 16, 2);
    File unsignedBsp = component("BSP ");
    EXPECT_EQ(download(join({component("APP "), unsignedBsp, component("BIOS")})), 0x1000001Cu);
    expectSegments(flash().segments(), {{"APP ", 0, 512, 0x80}});
    scriptFacts(0, 1u << 16, 2);
    File signedBsp = component("BSP ");
    put32(signedBsp, 0x3C, 0x08);
    seal(signedBsp);
    ASSERT_EQ(download(join({signedBsp})), 0u);
    EXPECT_EQ(flash().segments().back().msgFlags, 0xA0);
}

TEST_F(Flash, UploadHeaderFirstThenTheData)
{
    const File app = component("APP ", 20000);
    flash().setComponent(0, sig("APP "), app);
    ASSERT_EQ(upload(1, 0, 300), 0u);
    const auto reads = flash().reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].segmentSize, 256u);
    EXPECT_EQ(reads[1].segmentSize, 300u);
    EXPECT_EQ(reads[1].imageOffset, 0u);
    EXPECT_EQ(reads[1].msgFlags, 0);
    EXPECT_TRUE(std::equal(out_.begin(), out_.end(), app.begin()));
    EXPECT_EQ(command_->status(1).status, 7);
    EXPECT_EQ(command_->status(1).length, 300u);
    // The flash form comes in 6144-byte segments.
    ASSERT_EQ(upload(1, 0, 20000), 0u);
    EXPECT_EQ(out_, app);
    EXPECT_EQ(flash().reads().size(), 2u + 1 + 4);
    EXPECT_EQ(flash().reads().back().imageOffset, 18432u);
    EXPECT_EQ(flash().reads().back().segmentSize, 20000u - 18432);
}

TEST_F(Flash, UploadResolvesTheCopyAndRefusesTooMuch)
{
    // Booted from copy 1: location 3 is copy 0, written back into the record.
    scriptFacts(1, 0, 1);
    ASSERT_EQ(upload(8, 3u << 6, 100), 0u);
    EXPECT_EQ(flash().reads()[0].msgFlags, 0);
    EXPECT_EQ(upParam_.uploadFlags >> 6, 0);
    scriptFacts(1, 0, 1);
    ASSERT_EQ(upload(8, 2u << 6, 100), 0u);
    EXPECT_EQ(flash().reads()[1].msgFlags, 1);
    EXPECT_EQ(upParam_.uploadFlags >> 6, 1);
    // More than the component holds: refused after the header, nothing copied.
    EXPECT_EQ(upload(1, 0, 1025), 0x10000009u);
    EXPECT_EQ(out_[0], 0xEE);
    EXPECT_EQ(command_->status(1).status, 1);
    // A component the copy does not hold.
    flash().removeComponent(0, sig("HIIA"));
    EXPECT_EQ(upload(6, 0, 100), 0x4000000Au);
    EXPECT_EQ(rsp().QXExtStat, 1u);
    EXPECT_EQ(rsp().status.fwStatus.mpiFunction, 7);
    EXPECT_EQ(upload(9, 0, 100), 0x1000000Au);
}

TEST_F(Flash, RunningFirmwareIsListedInItsOrder)
{
    flash().removeComponent(0, sig("HIIA"));
    File record(1884, 0xEE);
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1, ctrlId};
    command.attach(0, record.data(), 1884, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(0).status, 7);
    EXPECT_EQ(get32(record, 0), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(record.data() + 4), "SIM-PKG-8.20");
    QX8_COMP_IMAGE_MANF_DETAILS head;
    std::memcpy(&head, record.data(), sizeof head);
    EXPECT_EQ(head.arrayHeader.availableNumberOfElements, 6);
    EXPECT_EQ(head.arrayHeader.numberOfArrayElements, 7);
    const char *names[] = {"APP", "FMC", "BSP", "BIOS", "HIIM", "OEM"};
    for (std::size_t i = 0; i < 6; ++i) {
        QX8_FLASH_COMP_INFO e;
        std::memcpy(&e, record.data() + 148 + 248 * i, sizeof e);
        EXPECT_STREQ(e.name, names[i]);
        EXPECT_STREQ(e.versionString, "8.20.0.3");
        EXPECT_STREQ(e.buildDate, "Dec 01 2026");
        EXPECT_STREQ(e.buildTime, "12:00:00");
        EXPECT_EQ(e.FlashSize, 1024u);
        EXPECT_EQ(e.componentVersion[7], 8);
    }
    // Without a readable manifest the buffer reports a failure, though the elements were copied.
    flash().removeComponent(0, sig("MANF"));
    std::fill(record.begin(), record.end(), 0xEE);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(0).status, 1);
    EXPECT_EQ(command.status(0).length, 0u);
    EXPECT_EQ(record[148 + 8], 'A');
}

TEST_F(Flash, UploadTooShortForTheSizeFieldSkipsTheSizeTest)
{
    File odd = component("BIOS", 512);
    put32(odd, 0x18, 16); // a stated size smaller than what is asked
    flash().setComponent(0, sig("BIOS"), odd);
    EXPECT_EQ(upload(4, 0, 27), 0u);
    EXPECT_TRUE(std::equal(out_.begin(), out_.end(), odd.begin()));
    EXPECT_EQ(upload(4, 0, 28), 0x10000009u) << "28 bytes hold the size field";
    // The executable form's size field ends at 12.
    EXPECT_EQ(upload(4, QX8_UPLOAD_FLAG_EXECUTABLE, 11), 0u);
}

TEST_F(Flash, ManifestLargerThanOneCommandIsNotRead)
{
    File manf = sim::FlashImages::makeComponent(sig("MANF"), 1024, 20, "BIG");
    put32(manf, 0x18, 0x100000);
    flash().setComponent(0, sig("MANF"), manf);
    File record(1884, 0);
    Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1, ctrlId};
    command.attach(0, record.data(), 1884, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(0).status, 1);
    EXPECT_EQ(get32(record, 0), 0u) << "the head stays empty";
    int manifestReads = 0;
    for (const auto &read : flash().reads()) {
        manifestReads += read.signature1 == sig("MANF") ? 1 : 0;
    }
    EXPECT_EQ(manifestReads, 1) << "only its header was asked for";
    // A manifest whose fields lie beyond the component's stated size leaves the head empty too.
    put32(manf, 0x18, 0x120);
    flash().setComponent(0, sig("MANF"), manf);
    ASSERT_EQ(command.run(), 0u);
    EXPECT_EQ(command.status(0).status, 1);
    EXPECT_EQ(get32(record, 0), 0u);
}

namespace
{

File pblp(const char *base)
{
    File c = component("PBLP", 512);
    std::fill(c.begin() + 0x100, c.end(), 0);
    put32(c, 0x28, 0x100);
    putText(c, 0x104, std::string("BASE_PART_NUMBER=") + base);
    seal(c);
    return c;
}

// The configuration pages of a download, in the order it reads them: IOC page 0 twice, then IO
// unit page 10 for the image and once more for each "PBLP" component checked.
void scriptPsoc(const char *partNumber, int pblpChecks)
{
    sim::mpi3::Script iocPage0;
    iocPage0.page = File(28, 0);
    sim::mpi3::script(0x10, iocPage0);
    sim::mpi3::script(0x10, iocPage0);
    File page10(36, 0);
    page10[8] = 1;
    std::memcpy(page10.data() + 0x14, partNumber, std::strlen(partNumber));
    sim::mpi3::Script psoc;
    psoc.page = page10;
    for (int i = 0; i < 1 + pblpChecks; ++i) {
        sim::mpi3::script(0x10, psoc);
    }
}

} // namespace

TEST_F(Flash, OnlyTheFirstMatchingPblpIsSent)
{
    scriptPsoc("123-45", 2);
    ASSERT_EQ(download(join({component("APP "), pblp("77"), pblp("123"), pblp("123")})), 0u);
    expectSegments(flash().segments(), {{"APP ", 0, 512, 0x80}, {"PBLP", 0, 512, 0x80}});
    EXPECT_EQ(flash().segments()[1].data, pblp("123"));
    // None matching: the others are sent, then the mismatch is reported.
    scriptPsoc("99", 2);
    EXPECT_EQ(download(join({pblp("77"), component("APP "), pblp("78")})), 0x1000003Du);
    EXPECT_EQ(flash().segments().size(), 3u);
    EXPECT_EQ(flash().segments()[2].signature1, sig("APP "));
}

// Which status a download ends with when several things go wrong: a failed send or a check of the
// loop wins over the skipped FMC, and a failed send wins over a PBLP that never matched.
TEST_F(Flash, TheFirstFailureDecidesTheStatus)
{
    const File skippedFmc = component("FMC ", 512, 8, 21);
    struct Case {
        const char *name;
        std::vector<File> parts;
        int failFrame; // 0: none; frame 1 reads the running FMC's header
        bool signedNvdata;
        int pblpChecks; // -1: the default page, no PSoC
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"FMC skipped, nothing else", {skippedFmc, component("APP ")}, 0, false, -1, 0x10000028},
        {"FMC skipped, unsigned BSP", {skippedFmc, component("BSP ")}, 0, true, -1, 0x1000001C},
        {"FMC skipped, no PBLP matches", {skippedFmc, pblp("77"), component("APP ")}, 0, false, 1, 0x1000003D},
        {"no PBLP matches, a send fails", {pblp("77"), component("APP "), component("BIOS")}, 2, false, 1, 0x40000005},
    };
    for (const Case &c : cases) {
        sim::mpi3::reset();
        if (c.failFrame != 0) {
            flash().failFrame(c.failFrame, 0x0004);
        }
        if (c.signedNvdata) {
            scriptFacts(0, 1u << 16, 2);
        }
        if (c.pblpChecks >= 0) {
            scriptPsoc("99", c.pblpChecks);
        }
        EXPECT_EQ(download(join(c.parts)), c.expected) << c.name;
        EXPECT_EQ(rsp().QXStatus, c.expected) << c.name;
    }
}

TEST_F(Flash, RunningHeaderOfAnotherComponentCountsAsCdi)
{
    // The copy's FMC slot answers a header that is not an FMC's, with a DI basis in its flags.
    File notFmc = sim::FlashImages::makeComponent(sig("APP "), 1024, 20, "");
    put32(notFmc, 0x3C, 0x10);
    flash().setComponent(0, sig("FMC "), notFmc);
    ASSERT_EQ(download(join({fmcWithRunningVersion(), component("APP ")})), 0u);
    EXPECT_EQ(flash().segments().size(), 2u) << "a CDI image FMC of the same version is written";
    EXPECT_EQ(download(join({fmcWithRunningVersion(0x10), component("APP ")})), 0x10000029u);
}

namespace
{

// The record's use count while the second exchange of `work` is held in the stand-in.
std::uint32_t usesDuringSecondSend(const std::function<void()> &work)
{
    sim::holdSend(2);
    std::thread running{work};
    sim::waitHeld();
    pthread_mutex_lock(&gQX8System.m_systemMutex);
    const std::uint32_t uses = gQX8System.m_firstCtrlNode->ctrl.useCount;
    pthread_mutex_unlock(&gQX8System.m_systemMutex);
    sim::release();
    running.join();
    return uses;
}

} // namespace

// Command 265 keeps its controller's record while it reads, even when the endpoint leaves meanwhile.
TEST_F(Flash, RunningFirmwareReadKeepsItsRecordThroughARemoval)
{
    File record(1884, 0);
    Command info{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1, ctrlId};
    info.attach(0, record.data(), 1884, QX8_DATA_FLAG_OUT);
    // The command entry holds the record of an upload; command 265 passes the entry unchecked and
    // must hold it itself.
    const std::uint32_t held = usesDuringSecondSend([&] { (void)upload(1, 0, 300); });
    EXPECT_EQ(usesDuringSecondSend([&] { (void)info.run(); }), held);

    sim::holdSend(2);
    std::uint32_t status = 1;
    std::thread reading{[&] { status = info.run(); }};
    sim::waitHeld();
    sim::removeEndpoint(0x0100);
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlCount, 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 1u) << "the record in use stays";
    sim::release();
    reading.join();
    EXPECT_EQ(status, 0u) << "command 265 answers 0 whatever its reads gave";
    EXPECT_EQ(info.status(0).status, 1) << "the reads after the removal failed";
    ASSERT_EQ(sim::publishEndpoints(), 0u);
    EXPECT_EQ(gQX8System.m_ctrlEntryCount, 0u) << "the drained record leaves with the next list";
}

TEST_F(Flash, ExecutableUploadIsOneRequest)
{
    ASSERT_EQ(upload(1, QX8_UPLOAD_FLAG_EXECUTABLE, 600), 0u);
    const auto reads = flash().reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].msgFlags, 0) << "the header is read in the flash form";
    EXPECT_EQ(reads[1].msgFlags, 2);
    EXPECT_EQ(reads[1].segmentSize, 600u);
}

TEST_F(Flash, EveryAllocationFailureIsAnswered)
{
    const File image = join({component("APP ", 7000), component("BIOS")});
    std::uint32_t status = 1;
    long n = 1;
    for (; n < 400 && status != 0; ++n) {
        vh8test_failAllocation(n);
        status = download(image);
        vh8test_failAllocation(0);
        if (n == 1) {
            EXPECT_EQ(status, 0x1000000Cu) << "the image copy";
        }
    }
    EXPECT_EQ(status, 0u) << "a run with no failed allocation succeeds";
    EXPECT_GT(n, 10) << "the download allocates along the way";
}

namespace
{

// Everything logged, hex dumps included.
class FlashLogged : public Flash
{
protected:
    void beforeInit() override { ASSERT_EQ(setLibParams(detailLogParams(), dir.path(), "vh8.log"), 0u); }
    TempDir dir;
};

} // namespace

TEST_F(FlashLogged, TheFullestLogNamesEachStep)
{
    File downstream(9);
    put16(downstream, 0, 9);
    ASSERT_EQ(download(package({pciRecord(0, 0, 0, 0)}, join({component("FMC ", 512, 8, 21), component("APP ")}),
                               {{0, 512}}, Checksum::Standard, {downstream})),
              0x10000028u);
    ASSERT_EQ(upload(1, 0, 300), 0u);
    File record(1884, 0);
    Command info{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1, ctrlId};
    info.attach(0, record.data(), 1884, QX8_DATA_FLAG_OUT);
    ASSERT_EQ(info.run(), 0u);
    File bad = component("APP ");
    bad[0x1C] = 0xFF; // a version string offset far outside
    File out(256);
    Command details{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 2};
    details.attach(0, bad.data(), static_cast<std::uint32_t>(bad.size()), QX8_DATA_FLAG_IN);
    details.attach(1, out.data(), 256, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(details.run(), 0x1000002Bu);
    // A part number that fills the page's 16 characters, without a NUL after them.
    scriptPsoc("123-456789012345", 1);
    ASSERT_EQ(download(join({pblp("123"), component("APP ")})), 0u);
    exitLib();
    const std::string log = readFile(dir.file("vh8.log"));
    for (const char *line :
         {"validatePSOCPartNumber: ctrlPartNumStr=123-456789012345, pIOUnitPage10->PartNumber=123-456789012345\n",
          "getCIOffsetForSignature: Sig::PBLP found offset=0x0",
          "validatePLDMImage: PLDM header match with spec version 1.1.0 retVal=0x0",
          "getCIOffsetForSignature: Sig::FMC found offset=0x0",
          "validateFmcImgForDeviceKeyBasis: FW using CDI, isFmcDownloadAllowed = 0x1",
          "downloadCI: Exit status=0x10000028",
          "uploadCI: Exit status 0x0",
          "getComponentImage: Exit status 0x0",
          "getFirmwarePackageDeatils: Exit status 0x0",
          "readComponentImageDetails: Image CRC validation failed",
          "validatePLDMImage: descriptorCount=0x4",
          "validatePLDMImage: applicableComponents=0x0",
          "validatePLDMImage: descriptor 0 type=0x0 length=0x2 value=0x0",
          "validatePLDMImage: componentSize=0x200",
          "validatePLDMImage: useCompCompareStamp=0x0",
          "nImageBuffLen= 0x400, bootStatus= 0x0",
          "validatePLDMImage: DeviceIDRecord=0 recordLength=0x27",
          "validatePLDMImage: DownstreamDeviceIDNum=0 recordLength=0x9",
          "PackageHeaderChecksum\n",
          "validatePLDMImage: computed H=0x27 D=0x28 W=0xa K=0x18 header length=0x75"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// Each failure in its own words, and once.
TEST_F(FlashLogged, FailuresAreLoggedAsTheirStepSays)
{
    flash().failFrame(1, 0x0004);
    EXPECT_EQ(download(File(16), 2), 0x40000005u);
    sim::mpi3::Script factsFail;
    factsFail.iocStatus = 0x0004;
    sim::mpi3::script(0x01, factsFail);
    EXPECT_NE(upload(1, 0, 300), 0u);
    // A record size beyond buffer 0.
    upParam_ = QX8_UPLOAD_CI_PARAM{};
    upParam_.header.info.type = QX8_HEADER_TYPE_API;
    upParam_.header.availableSizeInBytes = sizeof upParam_ + 1;
    upParam_.componentType = 1;
    out_.assign(64, 0);
    Command tooLarge{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_UPLOAD_CI, 2, ctrlId};
    tooLarge.attach(0, upParam_, QX8_DATA_FLAG_IN);
    tooLarge.attach(1, out_.data(), 64, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(tooLarge.run(), 0x10000009u);
    // A secure-boot manifest whose element lies outside the file.
    File manf = component("MANF", 1024);
    std::fill(manf.begin() + 0x100, manf.end(), 0);
    put8(manf, 0x100, 1);
    put32(manf, 0x14C, 0xFFFFFFFC);
    seal(manf);
    File list(256), details(512);
    Command describe{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 3};
    describe.attach(0, manf.data(), static_cast<std::uint32_t>(manf.size()), QX8_DATA_FLAG_IN);
    describe.attach(1, list.data(), 256, QX8_DATA_FLAG_OUT);
    describe.attach(2, details.data(), 512, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(describe.run(), 0x1000000Au);
    // The running components are read as APP, FMC, BSP, ...: the third read fails.
    flash().failFrame(3, 0x0004);
    File record(1884, 0);
    Command info{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1, ctrlId};
    info.attach(0, record.data(), 1884, QX8_DATA_FLAG_OUT);
    EXPECT_EQ(info.run(), 0u);
    exitLib();
    const std::string log = readFile(dir.file("vh8.log"));
    const auto count = [&log](const std::string &text) {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("downloadCI: sendMpiDownloadCI failed status=0x40000005"), 1u) << "the activation logs one line";
    EXPECT_EQ(count("uploadCI: getIOCFacts failed status:0x"), 1u);
    EXPECT_EQ(count("uploadCI: Incorrect length [availableSizeInBytes] [13]"), 1u);
    EXPECT_EQ(count("readComponentImageDetails: pMPI3SBManfCompImageDigest is NULL"), 1u);
    EXPECT_EQ(count("pMPI3CIManfCompImageRef is NULL"), 0u);
    EXPECT_EQ(count("getFlashComponentVersion: getComponentImage(BSP) version failed status 0x"), 1u);
    EXPECT_EQ(count("version failed status"), 1u) << "only the failed component is named";
}
