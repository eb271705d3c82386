// The MPI3 request frames and replies that the library builds and reads. Every one is copied in and
// out of foreign bytes with load/store; none is ever cast onto a buffer.
#pragma once

#include <cstdint>

#include "vornhold8/layout.h"

namespace vh8::mpi3
{

// Functions (byte 3 of every frame).
inline constexpr std::uint8_t kFunctionIocFacts = 0x01;
inline constexpr std::uint8_t kFunctionIoUnitControl = 0x08;
inline constexpr std::uint8_t kFunctionPersistentEventLog = 0x09;
inline constexpr std::uint8_t kFunctionMgmtPassthrough = 0x0A;
inline constexpr std::uint8_t kFunctionConfig = 0x10;
inline constexpr std::uint8_t kFunctionScsiIo = 0x20;
inline constexpr std::uint8_t kFunctionSmpPassthrough = 0x22;
inline constexpr std::uint8_t kFunctionNvmeEncapsulated = 0x24;

// IOC statuses the issuers tell apart (masked with kIocStatusMask).
inline constexpr std::uint16_t kIocStatusMask = 0x7FFF;
inline constexpr std::uint16_t kIocStatusDeviceNotThere = 0x43;
inline constexpr std::uint16_t kIocStatusDataUnderrun = 0x45;

// Whether a masked IOC status let the data move: success, or a transfer shorter than asked for.
inline constexpr bool iocStatusMovedData(std::uint16_t masked)
{
    return masked == 0 || masked == kIocStatusDataUnderrun;
}

inline constexpr std::uint32_t kReplyDescriptorSize = 16;
inline constexpr std::uint32_t kReplyBufferHeaderSize = 4;
// A reply buffer's length fits in 16 bits with its header.
inline constexpr std::uint32_t kMaxReplyLength = 0xFFFF - kReplyBufferHeaderSize;

// Kinds of reply descriptor (bits 12-15 of ReplyFlags).
inline constexpr std::uint16_t kDescriptorKindShift = 12;
inline constexpr std::uint16_t kDescriptorKindSuccess = 1;
inline constexpr std::uint16_t kDescriptorKindStatus = 3;

struct ReplyDescriptor {
    std::uint16_t IOCStatus;
    std::uint16_t reserved02;
    std::uint32_t IOCLogInfo;
    std::uint8_t reserved08[6];
    std::uint16_t ReplyFlags;
};
VH8_ASSERT_SIZE(ReplyDescriptor, 16);
VH8_ASSERT_OFFSET(ReplyDescriptor, IOCLogInfo, 4, log_info);
VH8_ASSERT_OFFSET(ReplyDescriptor, ReplyFlags, 14, flags);

// The eight bytes that every request and reply frame begins with.
struct FrameHeader {
    std::uint16_t HostTag;
    std::uint8_t IOCUseOnly02;
    std::uint8_t Function;
    std::uint16_t IOCUseOnly04;
    std::uint8_t IOCUseOnly06;
    std::uint8_t MsgFlags;
};
VH8_ASSERT_SIZE(FrameHeader, 8);
VH8_ASSERT_OFFSET(FrameHeader, Function, 3, function);
VH8_ASSERT_OFFSET(FrameHeader, MsgFlags, 7, msg_flags);

// The part that every reply frame shares.
struct ReplyFrameHeader {
    FrameHeader frame;
    std::uint16_t IOCUseOnly08;
    std::uint16_t IOCStatus;
    std::uint32_t IOCLogInfo;
};
VH8_ASSERT_SIZE(ReplyFrameHeader, 16);
VH8_ASSERT_OFFSET(ReplyFrameHeader, IOCStatus, 10, ioc_status);
VH8_ASSERT_OFFSET(ReplyFrameHeader, IOCLogInfo, 12, log_info);

struct MPI3_CONFIG_REQUEST {
    FrameHeader header;
    std::uint8_t reserved08[4];
    std::uint8_t PageVersion;
    std::uint8_t PageNumber;
    std::uint8_t PageType;
    std::uint8_t Action;
    std::uint32_t PageAddress;
    std::uint16_t PageLength; // 32-bit words
    std::uint8_t reserved16[10];
    std::uint8_t SGL[16];
};
VH8_ASSERT_SIZE(MPI3_CONFIG_REQUEST, 48);
VH8_ASSERT_OFFSET(MPI3_CONFIG_REQUEST, PageVersion, 12, version);
VH8_ASSERT_OFFSET(MPI3_CONFIG_REQUEST, PageAddress, 16, address);
VH8_ASSERT_OFFSET(MPI3_CONFIG_REQUEST, PageLength, 20, length);
VH8_ASSERT_OFFSET(MPI3_CONFIG_REQUEST, SGL, 32, sgl);

inline constexpr std::uint8_t kConfigActionReadHeader = 0;
inline constexpr std::uint8_t kConfigActionReadCurrent = 2;

struct IocFactsRequest {
    FrameHeader header;
    std::uint8_t reserved08[24];
};
VH8_ASSERT_SIZE(IocFactsRequest, 32);
VH8_ASSERT_OFFSET(IocFactsRequest, reserved08, 8, rest);

struct MPI3_IOUNIT_CONTROL_REQUEST {
    FrameHeader header;
    std::uint8_t reserved08[3];
    std::uint8_t Operation;
    std::uint8_t reserved0C[36];
    std::uint16_t Param16[4];
    std::uint8_t Param8[8];
};
VH8_ASSERT_SIZE(MPI3_IOUNIT_CONTROL_REQUEST, 64);
VH8_ASSERT_OFFSET(MPI3_IOUNIT_CONTROL_REQUEST, Operation, 11, operation);
VH8_ASSERT_OFFSET(MPI3_IOUNIT_CONTROL_REQUEST, Param16, 48, param16);
VH8_ASSERT_OFFSET(MPI3_IOUNIT_CONTROL_REQUEST, Param8, 56, param8);

struct MPI3_IOUNIT_CONTROL_REPLY {
    ReplyFrameHeader header;
    std::uint8_t reserved10[32];
    std::uint16_t Value16[4];
    std::uint8_t Value8[8];
};
VH8_ASSERT_SIZE(MPI3_IOUNIT_CONTROL_REPLY, 64);
VH8_ASSERT_OFFSET(MPI3_IOUNIT_CONTROL_REPLY, Value16, 48, value16);
VH8_ASSERT_OFFSET(MPI3_IOUNIT_CONTROL_REPLY, Value8, 56, value8);

struct ScsiIoRequest {
    FrameHeader header;
    std::uint16_t ChangeCount;
    std::uint16_t DevHandle;
    std::uint32_t Flags;
    std::uint8_t reserved10[4];
    std::uint32_t DataLength;
    std::uint8_t LogicalUnitNumber[8];
    std::uint8_t CDB[32];
    std::uint8_t SGL[64];
};
VH8_ASSERT_SIZE(ScsiIoRequest, 128);
VH8_ASSERT_OFFSET(ScsiIoRequest, ChangeCount, 8, change_count);
VH8_ASSERT_OFFSET(ScsiIoRequest, DevHandle, 10, dev_handle);
VH8_ASSERT_OFFSET(ScsiIoRequest, Flags, 12, flags);
VH8_ASSERT_OFFSET(ScsiIoRequest, DataLength, 20, data_length);
VH8_ASSERT_OFFSET(ScsiIoRequest, LogicalUnitNumber, 24, lun);
VH8_ASSERT_OFFSET(ScsiIoRequest, CDB, 32, cdb);

inline constexpr std::uint32_t kScsiIoFlagsRead = 0x00080000;
inline constexpr std::uint32_t kScsiIoFlagsWrite = 0x00040000;
inline constexpr std::uint32_t kScsiIoFlagsLongCdb = 0x20000000;
inline constexpr std::uint32_t kScsiIoSentBytes = 64;

struct ScsiIoReply {
    ReplyFrameHeader header;
    std::uint8_t SCSIStatus;
    std::uint8_t SCSIState;
    std::uint16_t reserved12;
    std::uint32_t TransferCount;
    std::uint32_t SenseCount;
    std::uint8_t reserved1C[28];
};
VH8_ASSERT_SIZE(ScsiIoReply, 56);
VH8_ASSERT_OFFSET(ScsiIoReply, SCSIStatus, 16, status);
VH8_ASSERT_OFFSET(ScsiIoReply, TransferCount, 20, transfer);
VH8_ASSERT_OFFSET(ScsiIoReply, SenseCount, 24, sense);

inline constexpr std::uint8_t kScsiStatusGood = 0;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 2;
inline constexpr std::uint8_t kScsiStateSenseMask = 0x03;
inline constexpr std::uint8_t kScsiStateHighBits = 0xF0;
inline constexpr std::uint32_t kSenseBufferSize = 256;

struct SmpPassthroughRequest {
    FrameHeader header;
    std::uint16_t ChangeCount;
    std::uint8_t reserved0A;
    std::uint8_t IOUnitPort;
    std::uint8_t reserved0C[12];
    std::uint64_t SASAddress;
};
VH8_ASSERT_SIZE(SmpPassthroughRequest, 32);
VH8_ASSERT_OFFSET(SmpPassthroughRequest, ChangeCount, 8, change_count);
VH8_ASSERT_OFFSET(SmpPassthroughRequest, IOUnitPort, 11, port);
VH8_ASSERT_OFFSET(SmpPassthroughRequest, SASAddress, 24, sas_address);

struct SmpPassthroughReply {
    ReplyFrameHeader header;
    std::uint16_t ResponseDataLength;
    std::uint16_t reserved12;
};
VH8_ASSERT_SIZE(SmpPassthroughReply, 20);

struct NvmeEncapsulatedRequest {
    FrameHeader header;
    std::uint16_t ChangeCount;
    std::uint16_t DevHandle;
    std::uint16_t EncapsulatedCommandLength;
    std::uint16_t Flags;
    std::uint32_t DataLength;
    std::uint8_t reserved14[12];
    std::uint8_t Command[128];
};
VH8_ASSERT_SIZE(NvmeEncapsulatedRequest, 160);
VH8_ASSERT_OFFSET(NvmeEncapsulatedRequest, ChangeCount, 8, change_count);
VH8_ASSERT_OFFSET(NvmeEncapsulatedRequest, DevHandle, 10, dev_handle);
VH8_ASSERT_OFFSET(NvmeEncapsulatedRequest, EncapsulatedCommandLength, 12, length);
VH8_ASSERT_OFFSET(NvmeEncapsulatedRequest, DataLength, 16, data_length);
VH8_ASSERT_OFFSET(NvmeEncapsulatedRequest, Command, 32, command);

inline constexpr std::uint32_t kNvmeFrameHeaderSize = 32;
inline constexpr std::uint32_t kNvmeDefaultDataLength = 4096;

struct NvmeErrorReply {
    ReplyFrameHeader header;
    std::uint8_t ErrorResponse[16];
};
VH8_ASSERT_SIZE(NvmeErrorReply, 32);
// The completion status word inside the error response; bits 1-11 are the status proper.
inline constexpr std::uint32_t kNvmeCompletionStatusOffset = 14;
inline constexpr std::uint16_t kNvmeCompletionStatusMask = 0x0FFE;

struct MPI3_MGMT_PASSTHROUGH_REQUEST {
    FrameHeader header;
    std::uint8_t reserved08[56];
};
VH8_ASSERT_SIZE(MPI3_MGMT_PASSTHROUGH_REQUEST, 64);
VH8_ASSERT_OFFSET(MPI3_MGMT_PASSTHROUGH_REQUEST, reserved08, 8, rest);
inline constexpr std::uint16_t kMgmtPassthroughSentWords = 8;

struct ZR8_RAID_MGMT_REQUEST {
    std::uint8_t one;
    std::uint8_t length;
    std::uint8_t reserved02[4];
    std::uint16_t timeout;
    std::uint8_t lengthIn16;
    std::uint8_t reserved09[23];
    std::uint32_t opcode;
    std::uint8_t mbox[32];
    std::uint8_t reserved44[12];
};
VH8_ASSERT_SIZE(ZR8_RAID_MGMT_REQUEST, 80);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_REQUEST, timeout, 6, timeout);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_REQUEST, lengthIn16, 8, length16);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_REQUEST, opcode, 32, opcode);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_REQUEST, mbox, 36, mbox);

// The fixed part of the RAID-management response; a transfer length per data buffer follows.
struct ZR8_RAID_MGMT_RESPONSE {
    std::uint8_t reserved00[8];
    std::uint16_t fwStatus;
    std::uint16_t reserved0A;
    std::uint32_t fwExtStatus[2];
    std::uint8_t reserved14[7];
    std::uint8_t numBuffers;
};
VH8_ASSERT_SIZE(ZR8_RAID_MGMT_RESPONSE, 28);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_RESPONSE, fwStatus, 8, fw_status);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_RESPONSE, fwExtStatus, 12, fw_ext);
VH8_ASSERT_OFFSET(ZR8_RAID_MGMT_RESPONSE, numBuffers, 27, count);

} // namespace vh8::mpi3
