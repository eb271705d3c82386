// The out-of-band block of the controller record and the wire record of negotiated message
// parameters that it keeps.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "vornhold8/layout.h"

// Internal out-of-band states of a controller.
inline constexpr std::uint8_t QX8_OOB_INT_CTRL_STATE_READY = 0;
inline constexpr std::uint8_t QX8_OOB_INT_CTRL_STATE_INTERMEDIATE = 1;
inline constexpr std::uint8_t QX8_OOB_INT_CTRL_STATE_BUSY = 2;
inline constexpr std::uint8_t QX8_OOB_INT_CTRL_STATE_UNRESPONSIVE = 3;
inline constexpr std::uint8_t QX8_OOB_INT_CTRL_STATE_REMOVED = 4;

inline constexpr std::uint32_t QX8_INVALID_CTRL_ID = 0xFFFFFFFFu;
inline constexpr std::uint32_t QX8_INVALID_PCI_ID = 0xFFFFFFFFu;

// The controller's message parameters (answer of the get and set parameter commands).
struct __attribute__((packed)) KELD_VDM_PARAMS {
    std::uint32_t MaxVdmPayloadSize; // largest request or response data of one command
    std::uint16_t MaxVdmMsgSize;     // largest packet
    std::uint8_t MaxOutstandingCmds;
    std::uint8_t DefCmdToS; // default command time-out in seconds
    std::uint16_t VdmConfiguration;
    std::uint16_t reserved;
    std::uint16_t minCmdPollInterval;
    std::uint16_t MinEventPollInterval;
    std::uint8_t DefMsgToS;
    std::uint8_t abortTimeout;
};
VH8_ASSERT_SIZE(KELD_VDM_PARAMS, 18);
VH8_ASSERT_OFFSET(KELD_VDM_PARAMS, VdmConfiguration, 8, config);
VH8_ASSERT_OFFSET(KELD_VDM_PARAMS, minCmdPollInterval, 12, min_poll);
VH8_ASSERT_OFFSET(KELD_VDM_PARAMS, DefMsgToS, 16, def_msg);

inline constexpr std::uint16_t kVdmConfigAsyncCmdRspNotify = 1u << 0;
inline constexpr std::uint16_t kVdmConfigAsyncEventNotify = 1u << 1;
inline constexpr std::uint16_t kVdmConfigSasAddrInPdEvtInfo = 1u << 2;

// A request waiting for its completion or abort-done notice.
struct QX8_REQ_COMPLETION_NODE {
    std::uint8_t tag;
    std::uint8_t payloadId;
    std::uint8_t abortStatus;
    std::uint8_t received;
    QX8_REQ_COMPLETION_NODE *next;
};

struct QX8_ASYNC_EVENT_INFO {
    std::uint8_t pending;
    std::uint8_t tag;
    std::uint8_t payloadId;
    std::uint32_t pciID;
    std::uint16_t numPendingEvents;
    std::uint8_t flag;
};

// Fields marked (M) are read and written only under mctpCtrlInfoMutex.
struct QX8_CTRL_MCTP_INFO {
    pthread_mutex_t mctpCtrlInfoMutex;
    std::uint32_t pciID;
    std::uint8_t currAppMsgTag; // (M)
    std::uint8_t asyncEventMode;
    std::uint8_t eventPollIntervalInSec;
    std::uint8_t transportMediumInUse;
    std::uint8_t maxCmdOutstanding;     // (M) commands now outstanding
    std::uint8_t logDataNotifyEnabled;  // (M)
    std::uint8_t eventLogNotifyEnabled; // (M)
    std::uint8_t recoveryThreadInProg;  // (M)
    std::uint8_t uuid[16];
    std::uint16_t vendorID;
    std::uint16_t deviceID;
    std::uint16_t subsystemID;
    std::uint16_t subsystemVendorID;
    std::uint8_t oobCtrlState; // (M)
    QX8_ASYNC_EVENT_INFO asyncEvent;
    KELD_VDM_PARAMS keldVdmParams;
    std::uint16_t eventListEntrySize;         // 0 means 32
    QX8_REQ_COMPLETION_NODE *pCompletionList; // (M)
};
