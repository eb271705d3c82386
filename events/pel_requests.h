// The persistent-event-log request (MPI3 function 9): one frame layout, eight actions.
#pragma once

#include <cstdint>

#include "vornhold8/events.h"
#include "vornhold8/layout.h"
#include "vornhold8/packet.h"

inline constexpr std::uint8_t MPI3_FUNCTION_PERSISTENT_EVENT_LOG = 0x09;

inline constexpr std::uint8_t MPI3_PEL_ACTION_GET_SEQNUM = 1;
inline constexpr std::uint8_t MPI3_PEL_ACTION_CLEAR = 2;
inline constexpr std::uint8_t MPI3_PEL_ACTION_GET_LOG = 3;
inline constexpr std::uint8_t MPI3_PEL_ACTION_GET_COUNT = 4;
inline constexpr std::uint8_t MPI3_PEL_ACTION_WAIT = 5;
inline constexpr std::uint8_t MPI3_PEL_ACTION_ABORT = 6;
inline constexpr std::uint8_t MPI3_PEL_ACTION_GET_PRINT_STRINGS = 7;
inline constexpr std::uint8_t MPI3_PEL_ACTION_ACKNOWLEDGE = 8;

// The largest frame of the function; each action sends a prefix of it.
struct MPI3_PEL_REQUEST {
    std::uint16_t HostTag;
    std::uint8_t IOCUseOnly02;
    std::uint8_t Function;
    std::uint8_t IOCUseOnly04[3];
    std::uint8_t MsgFlags; // acknowledge: the safe-mode byte
    std::uint16_t ChangeCount;
    std::uint8_t Action;
    std::uint8_t Reserved0B;
    std::uint32_t SequenceNumber; // get log, count, wait: start; acknowledge: the event; clear: type byte
    std::uint16_t LocaleMask;     // abort: host tag; print strings: start index
    std::uint8_t Class;
    std::uint8_t Reserved13[29];
};
VH8_ASSERT_SIZE(MPI3_PEL_REQUEST, 48);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, Function, 3, function);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, MsgFlags, 7, msg_flags);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, Action, 10, action);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, SequenceNumber, 12, seq);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, LocaleMask, 16, locale);
VH8_ASSERT_OFFSET(MPI3_PEL_REQUEST, Class, 18, cls);

struct MPI3_PEL_REPLY {
    std::uint8_t Reserved00[10];
    std::uint16_t IOCStatus;
    std::uint32_t IOCLogInfo;
    std::uint8_t Reserved10[4];
    std::uint16_t PELogStatus;
    std::uint8_t Reserved16[6];
};
VH8_ASSERT_SIZE(MPI3_PEL_REPLY, 28);
VH8_ASSERT_OFFSET(MPI3_PEL_REPLY, IOCStatus, 10, ioc_status);
VH8_ASSERT_OFFSET(MPI3_PEL_REPLY, IOCLogInfo, 12, log_info);
VH8_ASSERT_OFFSET(MPI3_PEL_REPLY, PELogStatus, 20, pel_status);

struct MPI3_PEL_SEQ {
    std::uint32_t Newest;
    std::uint32_t Oldest;
    std::uint32_t Clear;
    std::uint32_t Shutdown;
    std::uint32_t Boot;
    std::uint32_t LastAckd;
};
VH8_ASSERT_SIZE(MPI3_PEL_SEQ, 24);

namespace vh8::events
{
inline constexpr std::uint16_t kIocStatusMask = 0x7FFF;
inline constexpr std::uint32_t kPrintStringPageBytes = 4096;
inline bool iocFailed(const MPI3_PEL_REPLY &reply) noexcept
{
    return (reply.IOCStatus & kIocStatusMask) != 0;
}

// Fills the response block from a reply, as every event-log command reports it.
void reportPelReply(QX8_CMD_RSP &rsp, const MPI3_PEL_REPLY &reply, std::uint32_t comStatus, std::uint32_t status,
                    std::uint32_t extStat) noexcept;
// QXExtStat of a reply: 6 with a PELogStatus, 1 with an IOC status or log info, else 0.
std::uint32_t pelExtStat(const MPI3_PEL_REPLY &reply) noexcept;
} // namespace vh8::events

extern "C" {
uint32_t pelGetSequenceNumberAction(uint32_t ctrlId, MPI3_PEL_SEQ *pSeq, MPI3_PEL_REPLY *pReply,
                                    uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t pelClearAction(uint32_t ctrlId, MPI3_PEL_REPLY *pReply, uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t pelGetLogAction(uint32_t ctrlId, const eventIn *pEventIn, uint8_t *pLogData, uint32_t logDataLength,
                         MPI3_PEL_REPLY *pReply, uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t pelGetCountAction(uint32_t ctrlId, const eventIn *pEventIn, uint32_t *pCount, MPI3_PEL_REPLY *pReply,
                           uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t pelGetPrintStringsAction(uint32_t ctrlId, uint16_t startIndex, uint8_t *pPage, MPI3_PEL_REPLY *pReply,
                                  uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t pelAckAction(uint32_t ctrlId, uint32_t seqNum, uint8_t safeMode, MPI3_PEL_REPLY *pReply,
                      uint64_t oemBufferAddress, uint32_t *pComStatus);

uint32_t pelGetSequenceNumber(QX8_LIB_CMD_PARAM *plcp);
uint32_t pelGetCount(QX8_LIB_CMD_PARAM *plcp);
uint32_t pelClear(QX8_LIB_CMD_PARAM *plcp);
uint32_t pelAcknowledge(QX8_LIB_CMD_PARAM *plcp);
}
