// One MPI3 request as the transport carries it: the frame and a list of typed buffers.
#pragma once

#include <cstdint>

#include "vornhold8/layout.h"
#include "vornhold8/packet.h"

// Buffer types of a buffer-entry list.
inline constexpr std::uint8_t QX8_BUF_TYPE_RAID_MGMT_REQUEST = 1;   // to the controller
inline constexpr std::uint8_t QX8_BUF_TYPE_RAID_MGMT_RESPONSE = 2;  // from the controller
inline constexpr std::uint8_t QX8_BUF_TYPE_DATA_IN = 3;             // from the controller
inline constexpr std::uint8_t QX8_BUF_TYPE_DATA_OUT = 4;            // to the controller
inline constexpr std::uint8_t QX8_BUF_TYPE_MPI_REPLY_OR_STATUS = 5; // from the controller: QX8_MPI_REPLY_BUF
inline constexpr std::uint8_t QX8_BUF_TYPE_ERROR_RESPONSE = 6;      // from the controller: sense data
inline constexpr std::uint8_t QX8_BUF_TYPE_MPI_MESSAGE = 0x20;      // the frame's own slot in the image

struct QX8_BUF_ENTRY {
    std::uint8_t bufType;
    std::uint32_t bufLength; // for a buffer from the controller: the room offered, then the bytes received
    std::uint8_t *pBuf;
};

struct QX8_BUF_ENTRY_LIST {
    std::uint8_t numOfEntries;
    QX8_BUF_ENTRY bufEntry[1]; // numOfEntries entries, allocated to fit
};

struct QX8_MPI_COMMAND {
    QX8_CMD_RSP *pQx8Rsp; // the transport writes comStatus into it
    std::uint32_t ctrlId;
    std::uint16_t msgSizeInDwords; // 32-bit words of the frame that are sent
    std::uint16_t timeout;         // seconds; 0: the controller's mpi3FunctionTimeout
    std::uint64_t oemBufferAddress;
    QX8_BUF_ENTRY_LIST *pBufEntryList;
    std::uint8_t *pMpiMsg;
};

// Reply types of QX8_MPI_REPLY_BUF.
inline constexpr std::uint8_t QX8_MPI_REPLY_TYPE_DESCRIPTOR = 1; // a 16-byte MPI3 reply descriptor
inline constexpr std::uint8_t QX8_MPI_REPLY_TYPE_FRAME = 2;      // an MPI3 reply frame

// The type-5 buffer: reply type, three reserved bytes, then the reply.
struct QX8_MPI_REPLY_BUF {
    std::uint8_t MpiReplyType;
    std::uint8_t reserved[3];
    std::uint8_t reply[1];
};
inline constexpr std::uint32_t kMpiReplyHeaderSize = 4;

extern "C" {
// Carries one MPI3 request to the controller and unpacks the reply into the entries by type.
uint32_t issueMpiCallToDriver(QX8_MPI_COMMAND *pMpiCommand);

// The host NVMe variant: one image for both directions through two admin commands, whose transport
// performs no transfer in this system (the answer read back is the image as sent).
uint32_t issueMpiCallToHostNVMeDriver(QX8_MPI_COMMAND *pMpiCommand);
uint32_t issueNVMeVendorSpecificAdminCmd(QX8_MPI_COMMAND *pMpiCommand, uint8_t opcode, uint32_t lengthInDwords,
                                         uint16_t *pStatus, uint64_t bufferAddress, uint32_t lengthInBytes);
}
