// Image files: the checks made during host boot and before a download, the package header, and
// what command 267 reports of a file; with options, a download of the file to a controller of the
// stand-in. Before use the file's checksums are made right (unless the options say otherwise), so
// that the input gets past them: the package header's checksum, and the CRC of every component of
// the streams that start after the header, at each component record's location, or at 0.
//
// The input is one options byte, the sizes of the list and details buffers of command 267 (16 bits
// each), then the file.
#include <cstring>
#include <memory>
#include <vector>

#include "images/checks.h"
#include "images/component_image.h"
#include "images/package.h"
#include "tests/fuzz/support.h"
#include "vornhold8/images.h"

namespace
{

constexpr std::uint8_t kKeepComponentCrcs = 0x01;
constexpr std::uint8_t kKeepPackageChecksum = 0x02;
constexpr std::uint8_t kDownload = 0x04;
constexpr std::uint32_t kPciId = 0x0100;
constexpr std::size_t kHeaderBytes = 256;
constexpr std::size_t kFlashSizeAt = 0x18;
constexpr std::size_t kCrcAt = 0x38;
constexpr std::size_t kCrcResumesAt = 0x3C;
constexpr std::size_t kSmallestComponent = 60;

// Seals each component of the stream at `at`: its CRC covers its bytes before the CRC field and
// after it, from seed 0 with no inversion.
void sealStream(std::vector<std::uint8_t> &file, std::size_t at)
{
    while (at < file.size() && file.size() - at >= kHeaderBytes) {
        const std::uint32_t size = fuzz::get32(file, at + kFlashSizeAt);
        if (size < kSmallestComponent || size > file.size() - at) {
            return;
        }
        const fuzz::Bytes component{file.data() + at, size};
        const std::uint32_t head = fuzz::crc32Raw(component.first(kCrcAt), 0);
        fuzz::put32(file.data() + at + kCrcAt, fuzz::crc32Raw(component.subspan(kCrcResumesAt), head));
        at += size;
    }
}

// The streams start after the package header, at each component record's location, or at 0 in a
// file without one. Every start is read before anything is written: the records are only to be
// walked as they were measured.
std::vector<std::size_t> streamStarts(const std::vector<std::uint8_t> &file)
{
    const auto layout = vh8::images::measurePackage(file);
    if (!layout) {
        return {0};
    }
    std::vector<std::size_t> starts{layout->headerLength()};
    if (const auto stored = vh8::images::storedHeaderSize(file)) {
        starts.push_back(*stored);
    }
    vh8::images::PackageComponents components{file, *layout};
    while (const auto component = components.next()) {
        starts.push_back(component->locationOffset);
    }
    return starts;
}

// The component CRCs first, then the package checksum over the header as they left it.
void repair(std::vector<std::uint8_t> &file, std::uint8_t options)
{
    if ((options & kKeepComponentCrcs) == 0) {
        for (const std::size_t at : streamStarts(file)) {
            sealStream(file, at);
        }
    }
    const auto layout = vh8::images::measurePackage(file);
    if (layout && (options & kKeepPackageChecksum) == 0) {
        const std::size_t covered = layout->checksumOffset();
        fuzz::put32(file.data() + covered, ~fuzz::crc32Raw({file.data(), covered}, 0xFFFFFFFFu));
    }
}

// Buffers of exactly the asked size, so that a write past one is caught.
std::unique_ptr<std::uint8_t[]> buffer(std::size_t size)
{
    auto b = std::make_unique<std::uint8_t[]>(size);
    std::memset(b.get(), 0xEE, size);
    return b;
}

void details(std::vector<std::uint8_t> &file, std::uint16_t listSize, std::uint16_t detailsSize)
{
    const auto list = buffer(listSize);
    const auto out = buffer(detailsSize);
    fuzz::Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, 3};
    command.attach(0, file.data(), static_cast<std::uint32_t>(file.size()), QX8_DATA_FLAG_IN);
    command.attach(1, list.get(), listSize, QX8_DATA_FLAG_OUT);
    command.attach(2, out.get(), detailsSize, QX8_DATA_FLAG_OUT);
    (void)command.run();
}

// The library and its controller live for the whole run: a download changes only the stand-in's
// flash.
std::uint32_t controller()
{
    static const std::uint32_t ctrlId = [] {
        if (!fuzz::startLibrary()) {
            return fuzz::kNoController;
        }
        const sim::Endpoint endpoint = fuzz::endpoint(kPciId, false);
        return fuzz::addController(endpoint, fuzz::fullController(endpoint));
    }();
    return ctrlId;
}

void download(std::vector<std::uint8_t> &file)
{
    QX8_DOWNLOAD_CI_PARAM param{};
    param.header.info.type = QX8_HEADER_TYPE_API;
    param.header.availableSizeInBytes = sizeof param;
    param.Action = QX8_CI_ACTION_DOWNLOAD;
    fuzz::Command command{QX8_CMD_TYPE_CONTROLLER, QX8_CMD_DOWNLOAD_CI, 2, controller()};
    command.attach(0, &param, sizeof param, QX8_DATA_FLAG_IN);
    command.attach(1, file.data(), static_cast<std::uint32_t>(file.size()), QX8_DATA_FLAG_IN);
    (void)command.run();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in{{data, size}};
    const std::uint8_t options = in.u8();
    const std::uint16_t listSize = in.u16();
    const std::uint16_t detailsSize = in.u16();
    const fuzz::Bytes rest = in.rest();
    // The file in a block of its own size, so that reading past its end is caught.
    std::vector<std::uint8_t> file{rest.begin(), rest.end()};
    repair(file, options);
    const auto length = static_cast<std::uint32_t>(file.size());
    if (controller() == fuzz::kNoController) {
        return 0;
    }
    (void)validateImageDuringHostBoot(file.data(), length);
    std::uint32_t headerLength = 0;
    std::uint8_t validated = 0;
    (void)validatePLDMImageDuringHostBoot(file.data(), length, &headerLength, &validated);
    bool matched = false;
    const vh8::images::PciIds ids{fuzz::kVendor, fuzz::kDevice, fuzz::kVendor, 0x0A01};
    (void)vh8::images::checkStream(file, ids, "fuzz");
    (void)vh8::images::findMatchingPblp(file, 0x1234, matched, "fuzz");
    details(file, listSize, detailsSize);
    if ((options & kDownload) != 0) {
        download(file);
    }
    return 0;
}
