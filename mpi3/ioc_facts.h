// IOC facts: the controller's identity and limits, read at discovery, recovery, listing and refresh.
#pragma once

#include <cstdint>
#include <iterator>

#include "vornhold8/layout.h"
#include "vornhold8/packet.h"

struct MPI3_IOC_FACTS_DATA {
    std::uint16_t IOCFactsDataLength;
    std::uint16_t reserved02;
    std::uint32_t reserved04;
    std::uint16_t fwVersionMajor;
    std::uint16_t fwVersionMinor;
    std::uint8_t fwVersionUnit;
    std::uint8_t fwVersionDev;
    std::uint8_t fwVersionBuild;
    std::uint8_t fwVersionCustomer;
    std::uint32_t IOCCapabilities;
    std::uint8_t IOCNumber;
    std::uint8_t WhoInit;
    std::uint16_t MaxMSIxVectors;
    std::uint16_t MaxOutstandingRequest;
    std::uint16_t ProductID;
    std::uint16_t IOCRequestFrameSize; // in 32-bit words
    std::uint16_t ReplyFrameSize;
    std::uint16_t IOCExceptions;
    std::uint16_t reserved22;
    std::uint8_t SGEModifierMask;
    std::uint8_t SGEModifierValue;
    std::uint8_t reserved26;
    std::uint8_t ProtocolFlags;
    std::uint16_t MaxInitiators;
    std::uint16_t reserved2A;
    std::uint16_t MaxSasExpanders;
    std::uint16_t MaxEnclosures;
    std::uint16_t MinDevHandle;
    std::uint16_t MaxDevHandle;
    std::uint8_t reserved34[8];
    std::uint16_t MaxHostPDs;
    std::uint16_t MaxAdvHostPDs;
    std::uint32_t reserved40;
    std::uint32_t Flags;
    std::uint16_t MaxOperationalRequestQueues;
    std::uint16_t MaxOperationalReplyQueues;
    std::uint32_t reserved4C;
    std::uint32_t DiagTraceSize;
    std::uint32_t DiagFwSize;
    std::uint32_t DiagDriverSize;
    std::uint8_t MaxHostPDNsCount;
    std::uint8_t MaxAdvHostPDNsCount;
    std::uint8_t reserved5E[18];
};
VH8_ASSERT_SIZE(MPI3_IOC_FACTS_DATA, 112);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, IOCNumber, 20, ioc_number);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, IOCRequestFrameSize, 28, request_frame);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, IOCExceptions, 32, exceptions);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, ProtocolFlags, 39, protocol_flags);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, MaxSasExpanders, 44, sas_expanders);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, MaxHostPDs, 60, host_pds);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, Flags, 68, flags);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, DiagTraceSize, 80, trace_size);
VH8_ASSERT_OFFSET(MPI3_IOC_FACTS_DATA, MaxHostPDNsCount, 92, host_pdns);

inline constexpr std::uint32_t kIocFactsPersonalityMask = 0x0F;
inline constexpr std::uint16_t kIocExceptionConditionShift = 8;
inline constexpr std::uint16_t kIocExceptionConditionMask = 0x7;
inline constexpr std::uint16_t kIocExceptionBit13 = 0x2000;

extern "C" {
// Reads the IOC facts into the caller's 112-byte buffer.
uint32_t getIOCFacts(uint32_t ctrlId, uint8_t *pIOCFactsData, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
}

namespace vh8
{

// The adapter condition that IOCExceptions gives, starting from the record's current one.
inline std::uint16_t adapterConditionFromExceptions(std::uint16_t exceptions, std::uint16_t current) noexcept
{
    constexpr std::uint16_t kConditions[] = {4, 1, 5, 6, 8, 9, 10};
    const unsigned code = (exceptions >> kIocExceptionConditionShift) & kIocExceptionConditionMask;
    // Bit 13 is the facts' own: copied, so a cleared bit clears it in a kept condition too.
    const std::uint16_t base = code < std::size(kConditions) ? kConditions[code] : current;
    return static_cast<std::uint16_t>((base & ~kIocExceptionBit13) | (exceptions & kIocExceptionBit13));
}

} // namespace vh8
