#include "sim/mpi3_images.h"

#include <algorithm>

namespace sim
{

namespace
{

std::uint32_t u32(FlashImages::Bytes b, std::size_t at)
{
    if (at + 4 > b.size()) {
        return 0;
    }
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint8_t u8(FlashImages::Bytes b, std::size_t at)
{
    return at < b.size() ? b[at] : 0;
}

void put16(FlashImages::Image &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Download reply frame: IOCStatus at 10. Upload reply descriptor: IOCStatus at 0.
FlashImages::Image downloadReply(std::uint16_t iocStatus)
{
    FlashImages::Image reply(20);
    put16(reply, 10, iocStatus);
    return reply;
}

FlashImages::Image uploadReply(std::uint16_t iocStatus)
{
    FlashImages::Image reply(16);
    put16(reply, 0, iocStatus);
    return reply;
}

constexpr std::uint8_t kLastSegment = 0x80;
constexpr std::uint8_t kActionDownload = 1;

} // namespace

bool FlashImages::handle(Bytes frame, Bytes dataOut, Image &dataIn, Image &reply)
{
    const std::uint8_t function = u8(frame, 3);
    if (function != kFunctionDownload && function != kFunctionUpload) {
        return false;
    }
    std::lock_guard lock{mutex_};
    const bool fail = failCountdown_ > 0 && --failCountdown_ == 0;
    if (function == kFunctionDownload) {
        const Segment segment{u8(frame, 10),  u8(frame, 7),   u32(frame, 12),
                              u32(frame, 16), u32(frame, 20), u32(frame, 24)};
        segments_.push_back(segment);
        if (fail) {
            reply = downloadReply(failStatus_);
            return true;
        }
        download(segment, dataOut, reply);
    } else {
        const Read read{u8(frame, 7), u32(frame, 12), u32(frame, 20), u32(frame, 24)};
        reads_.push_back(read);
        if (fail) {
            reply = uploadReply(failStatus_);
            dataIn.clear();
            return true;
        }
        upload(read, dataIn, reply);
    }
    return true;
}

void FlashImages::download(const Segment &segment, Bytes data, Image &reply)
{
    reply = downloadReply(0);
    if (segment.action != kActionDownload) {
        return; // activation: nothing to store
    }
    if (segment.imageOffset == 0) {
        pending_ = {segment.signature1, Image(segment.totalImageSize), 0};
    }
    const bool inOrder = segment.signature1 == pending_.signature1 && segment.imageOffset == pending_.received &&
                         segment.segmentSize == data.size() &&
                         segment.segmentSize <= pending_.bytes.size() - pending_.received;
    if (!inOrder) {
        reply = downloadReply(kIocStatusInvalidField);
        pending_ = {};
        return;
    }
    std::copy(data.begin(), data.end(), pending_.bytes.begin() + pending_.received);
    pending_.received += segment.segmentSize;
    if ((segment.msgFlags & kLastSegment) != 0) {
        if (pending_.received != pending_.bytes.size()) {
            reply = downloadReply(kIocStatusInvalidField);
        } else {
            // New firmware goes to the copy the controller is not running.
            flash_[1 - bootCopy_][pending_.signature1] = pending_.bytes;
        }
        pending_ = {};
    }
}

void FlashImages::upload(const Read &read, Image &dataIn, Image &reply)
{
    const auto &copy = flash_[read.msgFlags & 1];
    const auto found = copy.find(read.signature1);
    if (found == copy.end()) {
        reply = uploadReply(kIocStatusInvalidField);
        dataIn.clear();
        return;
    }
    reply = uploadReply(0);
    dataIn.assign(read.segmentSize, 0);
    const Image &image = found->second;
    if (read.imageOffset < image.size()) {
        const std::size_t n = std::min<std::size_t>(read.segmentSize, image.size() - read.imageOffset);
        std::copy_n(image.begin() + read.imageOffset, n, dataIn.begin());
    }
}

void FlashImages::setBootCopy(std::uint8_t copy)
{
    std::lock_guard lock{mutex_};
    bootCopy_ = copy & 1;
}

std::uint8_t FlashImages::bootCopy() const
{
    std::lock_guard lock{mutex_};
    return bootCopy_;
}

void FlashImages::setComponent(std::uint8_t copy, std::uint32_t signature1, Image image)
{
    std::lock_guard lock{mutex_};
    flash_[copy & 1][signature1] = std::move(image);
}

FlashImages::Image FlashImages::component(std::uint8_t copy, std::uint32_t signature1) const
{
    std::lock_guard lock{mutex_};
    const auto found = flash_[copy & 1].find(signature1);
    return found != flash_[copy & 1].end() ? found->second : Image{};
}

void FlashImages::failFrame(int nth, std::uint16_t iocStatus)
{
    std::lock_guard lock{mutex_};
    failCountdown_ = nth;
    failStatus_ = iocStatus;
}

std::vector<FlashImages::Segment> FlashImages::segments() const
{
    std::lock_guard lock{mutex_};
    return segments_;
}

std::vector<FlashImages::Read> FlashImages::reads() const
{
    std::lock_guard lock{mutex_};
    return reads_;
}

} // namespace sim
