// The component-image download and upload frames and replies, and the few controller reads that
// every image command shares.
#pragma once

#include <cstdint>

#include "core/support/bytes.h"
#include "mpi3/frames.h"
#include "vornhold8/layout.h"
#include "vornhold8/packet.h"

namespace vh8::images
{

// One frame for both directions: an upload leaves Action and TotalImageSize at 0.
struct MPI3_CI_REQUEST {
    mpi3::FrameHeader header;
    std::uint8_t reserved08[2];
    std::uint8_t Action;
    std::uint8_t reserved0B;
    std::uint32_t Signature1;
    std::uint32_t TotalImageSize;
    std::uint32_t ImageOffset;
    std::uint32_t SegmentSize;
    std::uint8_t reserved1C[20];
};
VH8_ASSERT_SIZE(MPI3_CI_REQUEST, 48);
VH8_ASSERT_OFFSET(MPI3_CI_REQUEST, Action, 10, action);
VH8_ASSERT_OFFSET(MPI3_CI_REQUEST, Signature1, 12, signature1);
VH8_ASSERT_OFFSET(MPI3_CI_REQUEST, ImageOffset, 20, image_offset);
VH8_ASSERT_OFFSET(MPI3_CI_REQUEST, SegmentSize, 24, segment_size);

inline constexpr std::uint8_t kFunctionCiDownload = 0x06;
inline constexpr std::uint8_t kFunctionCiUpload = 0x07;
inline constexpr std::uint8_t kMsgFlagLastSegment = 0x80;
inline constexpr std::uint8_t kMsgFlagSignedNvdata = 0x20;
inline constexpr std::uint8_t kMsgFlagExecutable = 0x02;
inline constexpr std::uint8_t kActivationFlagsMask = 0x03;
inline constexpr std::uint32_t kSegmentLimit = 6144;

struct MPI3_CI_DOWNLOAD_REPLY {
    mpi3::ReplyFrameHeader header;
    std::uint8_t detail[3];
    std::uint8_t reserved13;
};
VH8_ASSERT_SIZE(MPI3_CI_DOWNLOAD_REPLY, 20);
VH8_ASSERT_OFFSET(MPI3_CI_DOWNLOAD_REPLY, detail, 16, detail);

// What the image commands take from IOC facts.
struct BootFacts {
    std::uint8_t bootStatus; // the flash copy the controller booted from
    bool requiresSignedNvdata;
};

// Logs nothing: each caller words its own failure.
[[nodiscard]] std::uint32_t readBootFacts(std::uint32_t ctrlId, std::uint64_t oem, QX8_CMD_RSP *rsp,
                                          BootFacts &out) noexcept;

// One upload request for `data.size()` bytes at `imageOffset` of the component with `signature1`.
[[nodiscard]] std::uint32_t uploadSegment(std::uint32_t ctrlId, std::uint32_t signature1, std::uint8_t msgFlags,
                                          std::uint32_t imageOffset, MutableBytes data, std::uint64_t oem,
                                          mpi3::ReplyDescriptor &reply, std::uint32_t &comStatus) noexcept;

// The controller's PCI identity from IOC page 0.
struct PciIds {
    std::uint16_t vendor;
    std::uint16_t device;
    std::uint16_t subsystemVendor;
    std::uint16_t subsystem;
};

[[nodiscard]] std::uint32_t readPciIds(std::uint32_t ctrlId, std::uint64_t oem, QX8_CMD_RSP *rsp, PciIds &out,
                                       const char *site) noexcept;

} // namespace vh8::images
