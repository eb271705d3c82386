// Records exchanged with the driver-interface library. They hold real pointers, so they are wider on
// a 64-bit host; their offsets are asserted where pointers are 4 bytes wide.
#pragma once

#include <cstdint>

#include "vornhold8/layout.h"

extern "C" {

struct MCTP7E_SEND_RECV_MSG_CMD;
struct MCTP7E_ENDPOINT_LIST;

typedef uint32_t (*MCTP7E_ENDPOINT_LIST_CALLBACK)(MCTP7E_ENDPOINT_LIST *pEndpointList);
typedef uint8_t (*MCTP7E_RECV_ASYNC_REQ_CALLBACK)(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd);

struct MCTP7E_REGISTER_CMD {
    uint32_t registeredID;     // out
    uint16_t vendorID;         // in
    uint16_t libIntfcVersion;  // in: 2
    uint16_t drvrIntfcVersion; // out
    uint8_t reserved[6];
    MCTP7E_ENDPOINT_LIST_CALLBACK pfnEndpointList;
    MCTP7E_RECV_ASYNC_REQ_CALLBACK pfnRecvAsyncReq;
};

struct MCTP7E_SEND_RECV_MSG_CMD {
    uint32_t reqSizeInBytes;
    uint32_t rspSizeInBytes; // in: capacity of the response buffer; out: length received
    uint8_t *pReqData;
    uint8_t *pRspData;
    uint64_t oemBufferAddress;
};

struct MCTP7E_SET_OOB_PARAMS_CMD {
    uint16_t maxMctpMsgSizeInBytes;
    uint16_t thirdValue;
    uint16_t msgTimeoutInSec;
    uint16_t reserved;
};
VH8_ASSERT_SIZE(MCTP7E_SET_OOB_PARAMS_CMD, 8);

struct MCTP7E_GET_OOB_PARAMS {
    uint16_t maxMctpMsgSizeInBytes;
    uint8_t asyncCmdMode;
    uint8_t asyncEventMode;
    uint8_t driverByte4;
    uint8_t transportMedium;
    uint8_t reserved[2];
};
VH8_ASSERT_SIZE(MCTP7E_GET_OOB_PARAMS, 8);

struct MCTP7E_VENDOR_ID_INFO {
    uint8_t VendorIDSet;
    uint8_t reserved;
    uint16_t deviceID;
    uint16_t vendorID;
    uint16_t reserved2;
};
VH8_ASSERT_SIZE(MCTP7E_VENDOR_ID_INFO, 8);

struct MCTP7E_VENDOR_ID_INFO_LIST {
    uint16_t numberOfArrayElements;
    uint8_t reserved[6];
    MCTP7E_VENDOR_ID_INFO element[1];
};

struct MCTP7E_ENDPOINT_ENTRY {
    uint32_t pciID;
    uint8_t accepted; // written back: 1 the library manages this endpoint
    uint8_t reserved[3];
    uint16_t validMask; // bit 0 device id, 1 vendor id, 2 subsystem id, 3 subsystem vendor id
    uint16_t deviceID;
    uint16_t vendorID;
    uint16_t subsystemID;
    uint16_t subsystemVendorID;
    uint8_t reserved2[6];
    MCTP7E_VENDOR_ID_INFO_LIST *ptrMctp7EVendorIDInfoList;
};

struct MCTP7E_ENDPOINT_LIST {
    uint16_t count;
    uint8_t reserved[6];
    MCTP7E_ENDPOINT_ENTRY entry[1];
};

typedef uint32_t (*PFN_MCTP7E_REGISTER)(MCTP7E_REGISTER_CMD *pCmd);
typedef uint32_t (*PFN_MCTP7E_UNREGISTER)(uint32_t registeredID);
typedef uint32_t (*PFN_MCTP7E_SEND_RECV_MSG)(uint32_t pciID, MCTP7E_SEND_RECV_MSG_CMD *pCmd);
typedef uint32_t (*PFN_MCTP7E_OOB_PARAMS_SET)(uint32_t pciID, MCTP7E_SET_OOB_PARAMS_CMD *pCmd);
typedef uint32_t (*PFN_MCTP7E_OOB_PARAMS_GET)(uint32_t pciID, MCTP7E_GET_OOB_PARAMS *pParams);

} // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
VH8_ASSERT_SIZE(MCTP7E_REGISTER_CMD, 24);
VH8_ASSERT_OFFSET(MCTP7E_REGISTER_CMD, pfnEndpointList, 16, endpoint_cb);
VH8_ASSERT_OFFSET(MCTP7E_REGISTER_CMD, pfnRecvAsyncReq, 20, async_cb);
VH8_ASSERT_SIZE(MCTP7E_SEND_RECV_MSG_CMD, 24);
VH8_ASSERT_OFFSET(MCTP7E_SEND_RECV_MSG_CMD, oemBufferAddress, 16, oem);
VH8_ASSERT_SIZE(MCTP7E_ENDPOINT_ENTRY, 28);
VH8_ASSERT_OFFSET(MCTP7E_ENDPOINT_ENTRY, ptrMctp7EVendorIDInfoList, 24, vendor_list);
VH8_ASSERT_OFFSET(MCTP7E_ENDPOINT_LIST, entry, 8, entries);
#endif

// Completion codes of the driver-interface library.
inline constexpr uint32_t MCTP_7E_CC_SUCCESS = 0;
inline constexpr uint32_t MCTP_7E_CC_INVALID_PARAMS = 1;
inline constexpr uint32_t MCTP_7E_CC_INVALID_PCIID = 2;
inline constexpr uint32_t MCTP_7E_CC_LENGTH_EXCEEDED = 3;
inline constexpr uint32_t MCTP_7E_CC_TIMEOUT = 4;
inline constexpr uint32_t MCTP_7E_CC_PCIID_BUSY = 5;
inline constexpr uint32_t MCTP_7E_CC_SEND_ERROR = 6;
inline constexpr uint32_t MCTP_7E_CC_RECV_OVERRUN = 7;
inline constexpr uint32_t MCTP_7E_CC_DRVR_FAULT = 8;
inline constexpr uint32_t MCTP_7E_CC_RECV_ERROR = 9;
inline constexpr uint32_t MCTP_7E_CC_INCOMPATIBLE_DRVR_INTFC_VERSION = 10;
inline constexpr uint32_t MCTP_7E_CC_OEM_ERROR = 11;
inline constexpr uint32_t MCTP_7E_CC_MAX = 12;
