#include "sim/mpi3_images.h"

#include <algorithm>
#include <cstring>

#include "sim/controller.h"
#include "sim/mpi3.h"

namespace sim
{

namespace
{

std::uint32_t u32(FlashImages::Bytes b, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

std::uint8_t u8(FlashImages::Bytes b, std::size_t at)
{
    return at < b.size() ? b[at] : 0;
}

void put(FlashImages::Image &b, std::size_t at, std::uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) {
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void putText(FlashImages::Image &b, std::size_t at, const char *text)
{
    std::memcpy(b.data() + at, text, std::strlen(text) + 1);
}

// Reflected 0xEDB88320, bit by bit, no inversions.
std::uint32_t crc(const std::uint8_t *p, std::size_t n, std::uint32_t value)
{
    for (std::size_t i = 0; i < n; ++i) {
        value ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
    }
    return value;
}

std::uint32_t sig(const char *four)
{
    return static_cast<std::uint8_t>(four[0]) | static_cast<std::uint8_t>(four[1]) << 8 |
           static_cast<std::uint8_t>(four[2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[3])) << 24;
}

constexpr std::uint8_t kFunctionDownload = 0x06;
constexpr std::uint8_t kFunctionUpload = 0x07;
constexpr std::uint8_t kLastSegment = 0x80;
constexpr std::uint8_t kActionDownload = 1;
constexpr std::uint32_t kDefaultSize = 1024;

const char *const kDefaultSet[] = {"APP ", "FMC ", "BSP ", "BIOS", "HIIM", "HIIA", "MANF", "OEM "};

} // namespace

FlashImages::FlashImages()
{
    for (std::uint8_t copy = 0; copy < 2; ++copy) {
        for (const char *name : kDefaultSet) {
            flash_[copy][sig(name)] = makeComponent(sig(name), kDefaultSize, 20, "SIM-PKG-8.20");
        }
    }
}

FlashImages::Image FlashImages::makeComponent(std::uint32_t signature1, std::uint32_t size, std::uint8_t minor,
                                              const char *package)
{
    Image c(std::max<std::uint32_t>(size, 0x400), 0);
    put(c, 0x00, 0xEB00003E, 4);
    put(c, 0x10, signature1, 4);
    put(c, 0x18, static_cast<std::uint32_t>(c.size()), 4);
    put(c, 0x08, static_cast<std::uint32_t>(c.size()) - 0x100, 4); // executable form
    put(c, 0x1C, 0x180, 4);
    put(c, 0x20, 0x1A0, 4);
    put(c, 0x24, 0x1C0, 4);
    c[0x5B] = 8;
    c[0x5A] = minor;
    c[0x54] = 3;
    putText(c, 0x180, minor == 20 ? "8.20.0.3" : "8.x");
    putText(c, 0x1A0, "Dec 01 2026");
    putText(c, 0x1C0, "12:00:00");
    if (signature1 == sig("MANF")) {
        put(c, 0x140, 0x300, 4); // the package version string, counted from the header
        c[0x13F] = 8;
        c[0x13E] = minor;
        putText(c, 0x300, package);
    }
    const std::uint32_t head = crc(c.data(), 0x38, 0);
    put(c, 0x38, crc(c.data() + 0x3C, c.size() - 0x3C, head), 4);
    return c;
}

std::uint16_t FlashImages::handle(Bytes frame, Bytes dataOut, std::uint32_t room, Image &dataIn)
{
    const std::lock_guard lock{mutex_};
    const bool fail = failCountdown_ > 0 && --failCountdown_ == 0;
    dataIn.clear();
    if (u8(frame, 3) == kFunctionDownload) {
        Segment segment{u8(frame, 10),
                        u8(frame, 7),
                        u32(frame, 12),
                        u32(frame, 16),
                        u32(frame, 20),
                        u32(frame, 24),
                        Image(dataOut.begin(), dataOut.end())};
        if (keepingRecords()) {
            segments_.push_back(segment);
        }
        return fail ? failStatus_ : download(std::move(segment));
    }
    const Read read{u8(frame, 7), u32(frame, 12), u32(frame, 20), u32(frame, 24)};
    if (keepingRecords()) {
        reads_.push_back(read);
    }
    return fail ? failStatus_ : upload(read, room, dataIn);
}

std::uint16_t FlashImages::download(Segment segment)
{
    if (segment.action != kActionDownload) {
        return 0; // activation: nothing to store
    }
    if (segment.imageOffset == 0) {
        pending_ = {segment.signature1, Image(segment.totalImageSize), 0};
    }
    const bool inOrder = segment.signature1 == pending_.signature1 && segment.imageOffset == pending_.received &&
                         segment.segmentSize == segment.data.size() &&
                         segment.segmentSize <= pending_.bytes.size() - pending_.received;
    if (!inOrder) {
        pending_ = {};
        return kIocStatusInvalidField;
    }
    std::copy(segment.data.begin(), segment.data.end(), pending_.bytes.begin() + pending_.received);
    pending_.received += segment.segmentSize;
    if ((segment.msgFlags & kLastSegment) == 0) {
        return 0;
    }
    const bool whole = pending_.received == pending_.bytes.size();
    if (whole) {
        // New firmware goes to the copy the controller is not running.
        flash_[1 - mpi3::bootCopy()][pending_.signature1] = pending_.bytes;
    }
    pending_ = {};
    return whole ? 0 : kIocStatusInvalidField;
}

std::uint16_t FlashImages::upload(const Read &read, std::uint32_t room, Image &dataIn)
{
    const auto &copy = flash_[read.msgFlags & 1];
    const auto found = copy.find(read.signature1);
    if (found == copy.end()) {
        return kIocStatusInvalidField;
    }
    const Image &image = found->second;
    dataIn.assign(std::min(read.segmentSize, room), 0);
    if (read.imageOffset < image.size()) {
        const std::size_t n = std::min<std::size_t>(dataIn.size(), image.size() - read.imageOffset);
        std::copy_n(image.begin() + read.imageOffset, n, dataIn.begin());
    }
    return 0;
}

void FlashImages::setComponent(std::uint8_t copy, std::uint32_t signature1, Image image)
{
    const std::lock_guard lock{mutex_};
    flash_[copy & 1][signature1] = std::move(image);
}

void FlashImages::removeComponent(std::uint8_t copy, std::uint32_t signature1)
{
    const std::lock_guard lock{mutex_};
    flash_[copy & 1].erase(signature1);
}

FlashImages::Image FlashImages::component(std::uint8_t copy, std::uint32_t signature1) const
{
    const std::lock_guard lock{mutex_};
    const auto found = flash_[copy & 1].find(signature1);
    return found != flash_[copy & 1].end() ? found->second : Image{};
}

void FlashImages::failFrame(int nth, std::uint16_t iocStatus)
{
    const std::lock_guard lock{mutex_};
    failCountdown_ = nth;
    failStatus_ = iocStatus;
}

std::vector<FlashImages::Segment> FlashImages::segments() const
{
    const std::lock_guard lock{mutex_};
    return segments_;
}

std::vector<FlashImages::Read> FlashImages::reads() const
{
    const std::lock_guard lock{mutex_};
    return reads_;
}

FlashImages &flash(Controller &controller)
{
    return controller.extension<FlashImages>();
}

namespace
{

// The reply slot: a reply frame for a download, a reply descriptor for an upload, each behind the
// 4-byte header that names its kind.
Packet replyFor(std::uint8_t function, std::uint16_t iocStatus)
{
    constexpr std::uint8_t kDescriptor = 1;
    constexpr std::uint8_t kFrame = 2;
    constexpr std::uint16_t kKindSuccess = 1;
    constexpr std::uint16_t kKindStatus = 3;
    if (function == kFunctionDownload) {
        Packet reply(4 + 20, 0);
        reply[0] = kFrame;
        reply[4 + 3] = function;
        put(reply, 4 + 10, iocStatus, 2);
        return reply;
    }
    Packet reply(4 + 16, 0);
    reply[0] = kDescriptor;
    put(reply, 4 + 0, iocStatus, 2);
    put(reply, 4 + 14, static_cast<std::uint32_t>(iocStatus != 0 ? kKindStatus : kKindSuccess) << 12, 2);
    return reply;
}

void serve(Controller &controller, const Mpi3Request &in, Mpi3Response &out)
{
    const Mpi3Buffer *dataOut = in.find(kBufDataOut);
    const Mpi3Buffer *dataIn = in.find(kBufDataIn);
    const Mpi3Buffer *replySlot = in.find(kBufReply);
    FlashImages::Image data;
    const std::uint16_t iocStatus =
        flash(controller)
            .handle(in.frame, dataOut != nullptr ? FlashImages::Bytes{dataOut->data} : FlashImages::Bytes{},
                    dataIn != nullptr ? dataIn->length : 0, data);
    if (replySlot != nullptr) {
        Packet reply = replyFor(in.function(), iocStatus);
        reply.resize(std::min<std::size_t>(reply.size(), replySlot->length));
        out.add(kBufReply, std::move(reply));
    }
    if (dataIn != nullptr) {
        out.add(kBufDataIn, std::move(data));
    }
}

const Mpi3Plugin kDownload{kFunctionDownload, serve};
const Mpi3Plugin kUpload{kFunctionUpload, serve};

} // namespace

} // namespace sim
