/* Records of the library commands that need no controller: parameters and the controller list. */
#ifndef VORNHOLD8_PARAMS_H
#define VORNHOLD8_PARAMS_H

#include <stdint.h>

#include "layout.h"
#include "packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library parameters: buffer 0 of commands 4 and 5. Buffers 1 and 2 are ZR8_GENERIC_DATA texts
 * without a terminator: the log directory and the log file name. */
typedef struct QX8_LIB_PARAMS {
    QX8_API_HEADER header;
    uint32_t level2Mask; /* flags suppressed at level 2; low 8 bits used */
    uint8_t debugLevel;  /* 0 off, 1 normal, 2 full */
    uint8_t overwrite;   /* 1 delete the existing log when logging starts */
    uint8_t buildPrintStringTable;
    uint8_t logFileCount;     /* held to 2..99 */
    uint32_t rotateLogSizeKB; /* 0xFFFFFFFF refused */
    uint32_t reserved;
} QX8_LIB_PARAMS;
VH8_ASSERT_SIZE(QX8_LIB_PARAMS, 24);
VH8_ASSERT_OFFSET(QX8_LIB_PARAMS, level2Mask, 8, mask);
VH8_ASSERT_OFFSET(QX8_LIB_PARAMS, debugLevel, 12, level);
VH8_ASSERT_OFFSET(QX8_LIB_PARAMS, logFileCount, 15, count);
VH8_ASSERT_OFFSET(QX8_LIB_PARAMS, rotateLogSizeKB, 16, rotate);

/* One entry of the list of controllers to manage. */
typedef struct QX8_PCIE_DEVICE_ID {
    uint16_t vendorID;
    uint16_t deviceID;
    uint16_t subsystemVendorID;
    uint16_t subsystemID;
    uint8_t subSystemInfoValid; /* non-zero: the subsystem ids must match too */
    uint8_t reserved[7];
} QX8_PCIE_DEVICE_ID;
VH8_ASSERT_SIZE(QX8_PCIE_DEVICE_ID, 16);
VH8_ASSERT_OFFSET(QX8_PCIE_DEVICE_ID, subSystemInfoValid, 8, valid);

/* Buffer 0 of commands 7 and 8: an array header, then QX8_PCIE_DEVICE_ID entries. */
typedef struct QX8_PCIE_DEVICE_ID_LIST {
    QX8_ARRAY_HEADER arrayHeader;
    QX8_PCIE_DEVICE_ID deviceId[];
} QX8_PCIE_DEVICE_ID_LIST;
VH8_ASSERT_SIZE(QX8_PCIE_DEVICE_ID_LIST, 8);

/* Buffer 1 of command 8. */
typedef struct QX8_SET_OOB_PARAMS {
    QX8_API_HEADER header;
    uint8_t reserved[2];
    uint8_t eventsPollIntervalInSec;
    uint8_t cmdResponsePollRetryCount;              /* 0: no limit */
    uint32_t cmdResponsePollIntervalInMilliSeconds; /* 0 means 10 */
} QX8_SET_OOB_PARAMS;
VH8_ASSERT_SIZE(QX8_SET_OOB_PARAMS, 16);
VH8_ASSERT_OFFSET(QX8_SET_OOB_PARAMS, eventsPollIntervalInSec, 10, events);
VH8_ASSERT_OFFSET(QX8_SET_OOB_PARAMS, cmdResponsePollIntervalInMilliSeconds, 12, interval);

/* Reported out-of-band controller states (QX8_GET_OOB_PARAMS.ctrlOobState). */
#define QX8_OOB_CTRL_STATE_READY 0u
#define QX8_OOB_CTRL_STATE_BUSY 1u
#define QX8_OOB_CTRL_STATE_UNRESPONSIVE 2u
#define QX8_OOB_CTRL_STATE_REMOVED 3u

/* Buffer 1 of command 7: the addressed controller's parameters. */
typedef struct QX8_GET_OOB_PARAMS {
    QX8_API_HEADER header;
    uint32_t pciID;
    uint8_t ctrlOobState;
    uint8_t asyncCmdMode;
    uint8_t asyncEventMode;
    uint8_t eventsPollIntervalInSec;
    uint8_t transportMediumInUse;
    uint8_t maxCmdOutstanding; /* commands the library lets be outstanding at once */
    uint8_t cmdResponseTimeoutInSec;
    uint8_t cmdResponsePollRetryCount;
    uint32_t cmdResponsePollIntervalInMilliSeconds;
    uint16_t cmdResponseMinCmdPollIntervalInSec;
    uint8_t reserved[6];
} QX8_GET_OOB_PARAMS;
VH8_ASSERT_SIZE(QX8_GET_OOB_PARAMS, 32);
VH8_ASSERT_OFFSET(QX8_GET_OOB_PARAMS, ctrlOobState, 12, state);
VH8_ASSERT_OFFSET(QX8_GET_OOB_PARAMS, maxCmdOutstanding, 17, max);
VH8_ASSERT_OFFSET(QX8_GET_OOB_PARAMS, cmdResponsePollIntervalInMilliSeconds, 20, interval);
VH8_ASSERT_OFFSET(QX8_GET_OOB_PARAMS, cmdResponseMinCmdPollIntervalInSec, 24, min_poll);

/* Controller list (command 3). */
typedef struct QX8_ADAPTER_STAT {
    uint8_t state; /* 3 usable, 0 not usable now */
    uint8_t reserved;
    uint16_t condition;
    uint32_t reserved2;
    uint32_t reasonCode[4];
} QX8_ADAPTER_STAT;
VH8_ASSERT_SIZE(QX8_ADAPTER_STAT, 24);

typedef struct QX8_CTRL_LIST_ENTRY {
    uint32_t personality; /* adapter mode: bits 0-3 of the IOC facts' flags */
    uint8_t ctrlId[3];    /* low 24 bits of the controller id, little-endian */
    uint8_t libtype;
    QX8_ADAPTER_STAT adapterStat;
} QX8_CTRL_LIST_ENTRY;
VH8_ASSERT_SIZE(QX8_CTRL_LIST_ENTRY, 32);
VH8_ASSERT_OFFSET(QX8_CTRL_LIST_ENTRY, libtype, 7, libtype);
VH8_ASSERT_OFFSET(QX8_CTRL_LIST_ENTRY, adapterStat, 8, adapter_stat);
VH8_ASSERT_OFFSET(QX8_CTRL_LIST_ENTRY, adapterStat.condition, 10, condition);
VH8_ASSERT_OFFSET(QX8_CTRL_LIST_ENTRY, adapterStat.reasonCode, 16, reason);

typedef struct QX8_CTRL_LIST {
    QX8_ARRAY_HEADER arrayHeader;
    QX8_CTRL_LIST_ENTRY ctrlInfoArray[];
} QX8_CTRL_LIST;
VH8_ASSERT_SIZE(QX8_CTRL_LIST, 8);

/* Command time-outs in seconds, as the controller record keeps them. */
typedef struct QX8_CMD_TIMEOUT {
    QX8_API_HEADER header;
    uint16_t mpi3FunctionTimeout;
    uint16_t mpi3TaskMgmtTimeout;
    uint16_t mpi3SCSIIOTimeout;
    uint16_t mpi3SMPTimeout;
    uint16_t mpi3MgmtTimeout;
    uint16_t mpi3NVMeTimeout;
    uint8_t reserved[4];
} QX8_CMD_TIMEOUT;
VH8_ASSERT_SIZE(QX8_CMD_TIMEOUT, 24);
VH8_ASSERT_OFFSET(QX8_CMD_TIMEOUT, mpi3NVMeTimeout, 18, nvme);

/* Per-opcode time-out of a direct controller command. */
typedef struct ZR8_DCMD_TIMEOUT_INFO {
    QX8_API_HEADER header;
    uint32_t opcode;
    uint16_t timeout; /* seconds */
    uint16_t reserved;
} ZR8_DCMD_TIMEOUT_INFO;
VH8_ASSERT_SIZE(ZR8_DCMD_TIMEOUT_INFO, 16);

typedef struct ZR8_DCMD_TIMEOUT_INFO_ARRAY {
    QX8_ARRAY_HEADER arrayHeader;
    ZR8_DCMD_TIMEOUT_INFO timeoutInfo[];
} ZR8_DCMD_TIMEOUT_INFO_ARRAY;
VH8_ASSERT_SIZE(ZR8_DCMD_TIMEOUT_INFO_ARRAY, 8);

#ifdef __cplusplus
}
#endif

#endif
