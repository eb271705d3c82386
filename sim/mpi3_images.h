// The stand-in controller's flash: two copies of every component, downloads reassembled from their
// segments into the copy that the controller's IOC facts do not name as booted from, uploads served
// from either copy. It decodes the frames byte by byte on its own and shares no code with the
// library. Each controller starts with a full set of components in both copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace sim
{

class Controller;

class FlashImages
{
public:
    using Bytes = std::span<const std::uint8_t>;
    using Image = std::vector<std::uint8_t>;

    // One download frame as received.
    struct Segment {
        std::uint8_t action;
        std::uint8_t msgFlags;
        std::uint32_t signature1;
        std::uint32_t totalImageSize;
        std::uint32_t imageOffset;
        std::uint32_t segmentSize;
        Image data;
    };
    // One upload frame as received.
    struct Read {
        std::uint8_t msgFlags;
        std::uint32_t signature1;
        std::uint32_t imageOffset;
        std::uint32_t segmentSize;
    };

    static constexpr std::uint16_t kIocStatusInvalidField = 0x0004;

    FlashImages();

    // Answers a download (0x06) or upload (0x07) frame: the IOC status of the answer, and for an
    // upload the bytes read, at most `room` of them.
    std::uint16_t handle(Bytes frame, Bytes dataOut, std::uint32_t room, Image &dataIn);

    // A component of the default set: `size` bytes with version strings, the version 8.minor and
    // a CRC of its own; the "MANF" one holds a manifest naming package `package`.
    static Image makeComponent(std::uint32_t signature1, std::uint32_t size, std::uint8_t minor, const char *package);

    void setComponent(std::uint8_t copy, std::uint32_t signature1, Image image);
    void removeComponent(std::uint8_t copy, std::uint32_t signature1);
    // The component as the flash holds it; empty when absent.
    Image component(std::uint8_t copy, std::uint32_t signature1) const;
    // Fails the n-th component-image frame from now (1 the next) with this IOC status.
    void failFrame(int nth, std::uint16_t iocStatus);

    std::vector<Segment> segments() const;
    std::vector<Read> reads() const;

private:
    std::uint16_t download(Segment segment);
    std::uint16_t upload(const Read &read, std::uint32_t room, Image &dataIn);

    struct Pending {
        std::uint32_t signature1 = 0;
        Image bytes;
        std::uint32_t received = 0;
    };

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Image> flash_[2];
    Pending pending_;
    int failCountdown_ = 0;
    std::uint16_t failStatus_ = 0;
    std::vector<Segment> segments_;
    std::vector<Read> reads_;
};

// The flash of one controller.
FlashImages &flash(Controller &controller);

} // namespace sim
