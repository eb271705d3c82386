// The stand-in controller's flash: two copies of every component, downloads reassembled from their
// segments into the copy the controller did not boot from, uploads served from either copy. It
// reads the frames by their documented byte offsets and shares no code with the library.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace sim
{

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
    };
    // One upload frame as received.
    struct Read {
        std::uint8_t msgFlags;
        std::uint32_t signature1;
        std::uint32_t imageOffset;
        std::uint32_t segmentSize;
    };

    static constexpr std::uint8_t kFunctionDownload = 0x06;
    static constexpr std::uint8_t kFunctionUpload = 0x07;
    static constexpr std::uint16_t kIocStatusInvalidField = 0x0004;

    // Answers a component-image frame: `reply` gets the reply (20 bytes for a download, 16 for an
    // upload), `dataIn` the bytes read. False for a frame of any other function.
    bool handle(Bytes frame, Bytes dataOut, Image &dataIn, Image &reply);

    void setBootCopy(std::uint8_t copy);
    std::uint8_t bootCopy() const;
    void setComponent(std::uint8_t copy, std::uint32_t signature1, Image image);
    // The component as the flash holds it; empty when absent.
    Image component(std::uint8_t copy, std::uint32_t signature1) const;
    // Fails the n-th component-image frame from now (1 the next) with this IOC status.
    void failFrame(int nth, std::uint16_t iocStatus);

    std::vector<Segment> segments() const;
    std::vector<Read> reads() const;

private:
    void download(const Segment &segment, Bytes data, Image &reply);
    void upload(const Read &read, Image &dataIn, Image &reply);

    struct Pending {
        std::uint32_t signature1 = 0;
        Image bytes;
        std::uint32_t received = 0;
    };

    mutable std::mutex mutex_;
    std::uint8_t bootCopy_ = 0;
    std::map<std::uint32_t, Image> flash_[2];
    Pending pending_;
    int failCountdown_ = 0;
    std::uint16_t failStatus_ = 0;
    std::vector<Segment> segments_;
    std::vector<Read> reads_;
};

} // namespace sim
