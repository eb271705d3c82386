/*
 * The library command packet and everything of it that the application sees: the packet header, the
 * data-buffer descriptors, the response block with its status union and per-buffer statuses, and the two
 * 8-byte headers that begin every record inside a caller buffer.
 *
 * Every record is little-endian with a fixed layout. A 64-bit address field carries the address in its
 * low 32 bits; the library reads only the low word and stores 0 in the high word when it rewrites one.
 */
#ifndef VORNHOLD8_PACKET_H
#define VORNHOLD8_PACKET_H

#include <stdint.h>

#include "layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command types (QX8_LIB_CMD_PARAM.cmdType). A type above 3 answers QX8_ERR_UNSUPPORTED. */
#define QX8_CMD_TYPE_LIBRARY 0u
#define QX8_CMD_TYPE_CONTROLLER 1u
#define QX8_CMD_TYPE_PASSTHRU 2u
#define QX8_CMD_TYPE_PEL 3u

/* Library commands (type 0). */
#define QX8_CMD_INIT_LIB 0u
#define QX8_CMD_REGISTER_AENS 1u
#define QX8_CMD_UNREGISTER_AENS 2u
#define QX8_CMD_GET_CTRL_LIST 3u
#define QX8_CMD_GET_LIB_PARAMETERS 4u
#define QX8_CMD_SET_LIB_PARAMETERS 5u
#define QX8_CMD_EXIT_LIB 6u
#define QX8_CMD_GET_OOB_PARAMETERS 7u
#define QX8_CMD_SET_OOB_PARAMETERS 8u
#define QX8_CMD_SET_DEBUG_MODE 9u            /* not supported */
#define QX8_CMD_SET_UEFI_BSD_DRIVER_INFO 10u /* not supported */

/* Controller commands (type 1). Codes 262 and 264 are not commands at all. */
#define QX8_CMD_DOWNLOAD_CI 256u
#define QX8_CMD_GET_TOPOLOGY_INFO 257u
#define QX8_CMD_RESERVED_258 258u /* not supported */
#define QX8_CMD_RESERVED_259 259u /* not supported */
#define QX8_CMD_GET_BOOT_DEVICE_INFO 260u
#define QX8_CMD_UPLOAD_CI 261u
#define QX8_CMD_RESERVED_263 263u                 /* not supported */
#define QX8_CMD_GET_COMPONENT_INFO 265u           /* skips the entry's controller checks */
#define QX8_CMD_RESERVED_266 266u                 /* not supported */
#define QX8_CMD_READ_COMPONENT_IMAGE_DETAILS 267u /* touches no controller */
#define QX8_CMD_RESERVED_268 268u                 /* always answers QX8_ERR_INVALID_CTRL */
#define QX8_CMD_GET_IOC_CHANGE_COUNT 269u
#define QX8_CMD_REFRESH_CTRL_CACHE 270u
#define QX8_CMD_RESERVED_271 271u /* not supported */
#define QX8_CMD_RESERVED_272 272u /* not supported */
#define QX8_CMD_RESERVED_273 273u /* not supported */
#define QX8_CMD_RESERVED_274 274u /* not supported */
#define QX8_CMD_RESERVED_275 275u /* not supported */

/* Passthru commands (type 2). */
#define QX8_CMD_SCSI_PASSTHRU 512u
#define QX8_CMD_SMP_PASSTHRU 513u
#define QX8_CMD_DCMD_PASSTHRU 514u
#define QX8_CMD_NVME_ENCAP_PASSTHRU 515u
#define QX8_CMD_MPI_CONFIG_PAGE_PASSTHRU 516u
#define QX8_CMD_MPI_MESSAGE_PASSTHRU 517u
#define QX8_CMD_NURV_PASSTHRU 518u
#define QX8_CMD_RESERVED_519 519u /* not supported */

/* Persistent-event-log commands (type 3). */
#define QX8_CMD_PEL_GET_SEQUENCE_NUMBER 768u
#define QX8_CMD_PEL_GET_COUNT 769u
#define QX8_CMD_PEL_GET_LOG 770u
#define QX8_CMD_PEL_GET_PRINT_STRINGS 771u
#define QX8_CMD_PEL_CLEAR 772u
#define QX8_CMD_PEL_ACKNOWLEDGE 773u

/* Data-buffer directions (QX8_DATA_BUF.flags). */
#define QX8_DATA_FLAG_IN 1u  /* input to the library: the application filled it */
#define QX8_DATA_FLAG_OUT 2u /* output to the application */

/* Buffer and record states (QX8_DATA_BUF_STATUS.status, header info.status). */
#define QX8_STATUS_NOT_FILLED 1u
#define QX8_STATUS_NOT_USED 2u
#define QX8_STATUS_COMPLETE 7u

/* Header types (info.type). */
#define QX8_HEADER_TYPE_API 1u
#define QX8_HEADER_TYPE_ARRAY 2u

/* Which member of the status union is valid (QX8_CMD_RSP.QXExtStat). */
#define QX8_EXT_STAT_NONE 0u
#define QX8_EXT_STAT_IOC 1u
#define QX8_EXT_STAT_CONFIG_PAGE 2u
#define QX8_EXT_STAT_DCMD 3u
#define QX8_EXT_STAT_SCSI 4u
#define QX8_EXT_STAT_NVME 5u
#define QX8_EXT_STAT_PEL 6u
#define QX8_EXT_STAT_CI_DOWNLOAD 7u

#define QX8_MAX_DATA_BUFFERS 35u

/* One caller buffer: where it is, how long, which way its data goes. */
typedef struct QX8_DATA_BUF {
    union {
        uint64_t address; /* low word used; an offset from dataBufBaseAddress when that is non-zero */
    } u;
    uint32_t length;
    uint32_t flags; /* QX8_DATA_FLAG_IN or QX8_DATA_FLAG_OUT */
    uint8_t reserved[8];
} QX8_DATA_BUF;
VH8_ASSERT_SIZE(QX8_DATA_BUF, 24);
VH8_ASSERT_OFFSET(QX8_DATA_BUF, length, 8, length);
VH8_ASSERT_OFFSET(QX8_DATA_BUF, flags, 12, flags);

/* The result for one data buffer. */
typedef struct QX8_DATA_BUF_STATUS {
    uint32_t length;    /* bytes the library filled in, or took from, the buffer */
    uint8_t status : 3; /* QX8_STATUS_... */
    uint8_t reserved0 : 5;
    uint8_t reserved[3];
} QX8_DATA_BUF_STATUS;
VH8_ASSERT_SIZE(QX8_DATA_BUF_STATUS, 8);

/* The header of every record inside a caller buffer. */
typedef struct QX8_HEADER_INFO {
    uint8_t type : 3;   /* QX8_HEADER_TYPE_... */
    uint8_t status : 3; /* QX8_STATUS_... */
    uint8_t reserved : 2;
} QX8_HEADER_INFO;
VH8_ASSERT_SIZE(QX8_HEADER_INFO, 1);

typedef struct QX8_API_HEADER {
    QX8_HEADER_INFO info;
    uint8_t reserved[3];
    uint32_t availableSizeInBytes; /* the record's size, header included */
} QX8_API_HEADER;
VH8_ASSERT_SIZE(QX8_API_HEADER, 8);
VH8_ASSERT_OFFSET(QX8_API_HEADER, availableSizeInBytes, 4, size);

typedef struct QX8_ARRAY_HEADER {
    QX8_HEADER_INFO info;
    uint8_t reserved;
    uint16_t availableNumberOfElements; /* elements available */
    uint16_t numberOfArrayElements;     /* elements the array holds */
    uint16_t sizeOfEachElementInBytes;
} QX8_ARRAY_HEADER;
VH8_ASSERT_SIZE(QX8_ARRAY_HEADER, 8);
VH8_ASSERT_OFFSET(QX8_ARRAY_HEADER, availableNumberOfElements, 2, available);
VH8_ASSERT_OFFSET(QX8_ARRAY_HEADER, numberOfArrayElements, 4, number);
VH8_ASSERT_OFFSET(QX8_ARRAY_HEADER, sizeOfEachElementInBytes, 6, size);

/* An API header whose size counts the header and the bytes behind it. */
typedef struct ZR8_GENERIC_DATA {
    QX8_API_HEADER header;
    uint8_t data[];
} ZR8_GENERIC_DATA;
VH8_ASSERT_SIZE(ZR8_GENERIC_DATA, 8);

/* Direct controller command status: the controller firmware's own status words. */
typedef struct QX8_DCMD_STAT {
    uint32_t fwExtStatus[2];
    uint16_t fwStatus; /* non-zero: the firmware failed the command */
    uint16_t reserved;
    uint32_t nurvStatus; /* analyzer status */
    uint32_t nurvExtStatus[2];
} QX8_DCMD_STAT;
VH8_ASSERT_SIZE(QX8_DCMD_STAT, 24);

typedef struct QX8_CONFIG_PAGE_STAT {
    uint8_t reserved[8];
    uint8_t PageVersion;
    uint8_t PageNumber;
    uint8_t PageType;
    uint8_t Action;
    uint32_t PageAddress;
    uint16_t PageLength; /* in 4-byte words */
} QX8_CONFIG_PAGE_STAT;

typedef struct QX8_FW_STATUS {
    uint8_t mpiFunction; /* MPI3 Function of the request whose reply is reported */
    uint8_t reserved;
    uint16_t IOCStatus;
    uint32_t IOCLogInfo;
    union {
        QX8_DCMD_STAT dcmdStat;
        uint16_t PELogStatus;
        QX8_CONFIG_PAGE_STAT configPage;
        uint8_t ciDownload[3]; /* bytes 16, 17 and 18 of the image download reply */
    } extStatus;
} QX8_FW_STATUS;

typedef struct QX8_SCSI_STATUS {
    uint8_t mpiFunction;
    uint8_t reserved;
    uint16_t IOCStatus;
    uint32_t IOCLogInfo;
    uint8_t cdb[32];
    uint16_t scsiState;
    uint16_t scsiStatus;
    uint32_t SenseDataLength;
    uint8_t senseData[256];
} QX8_SCSI_STATUS;

typedef struct QX8_NVME_STATUS {
    uint8_t mpiFunction;
    uint8_t reserved;
    uint16_t IOCStatus;
    uint32_t IOCLogInfo;
    uint8_t nvmeCommand[128];
    uint16_t errorResponseCount;
    uint8_t errorResponseData[16];
} QX8_NVME_STATUS;

typedef union QX8_STATUS_UNION {
    QX8_FW_STATUS fwStatus;
    QX8_SCSI_STATUS scsi;
    QX8_NVME_STATUS nvme;
    uint8_t raw[1024];
} QX8_STATUS_UNION;
VH8_ASSERT_SIZE(QX8_STATUS_UNION, 1024);

typedef struct QX8_CMD_RSP {
    uint32_t QXStatus;  /* final status of the command */
    uint32_t comStatus; /* transport status of the last exchange */
    uint32_t QXExtStat; /* QX8_EXT_STAT_...: which member of status is valid */
    uint32_t reserved;
    QX8_STATUS_UNION status;
    struct {
        uint32_t numberOfElements;
        QX8_DATA_BUF_STATUS dataBuffer[QX8_MAX_DATA_BUFFERS];
    } dataBufStatus;
    uint32_t reserved2;
} QX8_CMD_RSP;
VH8_ASSERT_SIZE(QX8_CMD_RSP, 1328);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status, 16, status);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.IOCStatus, 18, ioc_status);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.IOCLogInfo, 20, ioc_log_info);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.extStatus.dcmdStat.fwStatus, 32, dcmd_fw_status);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.extStatus.dcmdStat.nurvStatus, 36, nurv_status);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.extStatus.configPage.PageVersion, 32, page_version);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.extStatus.configPage.PageAddress, 36, page_address);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.fwStatus.extStatus.configPage.PageLength, 40, page_length);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.scsi.scsiState, 56, scsi_state);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.scsi.SenseDataLength, 60, sense_length);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.scsi.senseData, 64, sense_data);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.nvme.errorResponseCount, 152, error_response_count);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, status.nvme.errorResponseData, 154, error_response_data);
VH8_ASSERT_OFFSET(QX8_CMD_RSP, dataBufStatus, 1040, data_buf_status);

/* Per-command parameter: which member applies depends on the command. */
typedef union QX8_CMD_PARAM {
    uint8_t whoInit;         /* initialise */
    uint8_t eventType;       /* register for events: 1 library, 2 controller */
    uint32_t registrationId; /* unregister */
    uint16_t firstEventCode; /* print strings */
    uint8_t multiLun;        /* boot device */
    uint8_t raw[8];
    uint64_t value;
} QX8_CMD_PARAM;
VH8_ASSERT_SIZE(QX8_CMD_PARAM, 8);

/* The library command packet: 1488 + 24 x numDataBufElements bytes, 8-byte aligned. */
typedef struct QX8_LIB_CMD_PARAM {
    uint32_t ctrlId;
    uint32_t numDataBufElements; /* at most QX8_MAX_DATA_BUFFERS */
    uint16_t cmd;
    uint8_t cmdType;
    uint8_t reserved[5];
    uint64_t dataBufBaseAddress; /* non-zero (its low word): descriptor addresses are offsets from it.
                                    Applied to controller, passthru and event-log commands (types 1 to
                                    3), except controller commands 265, 267 and 268; never to library
                                    commands (type 0) */
    QX8_CMD_PARAM cmdParam;
    uint64_t oemBufferAddress; /* handed through to the driver-interface library */
    uint8_t reserved2[120];
    QX8_CMD_RSP cmdRsp;
    QX8_DATA_BUF databuf[];
} QX8_LIB_CMD_PARAM;
VH8_ASSERT_SIZE(QX8_LIB_CMD_PARAM, 1488);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, cmd, 8, cmd);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, cmdType, 10, cmd_type);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, dataBufBaseAddress, 16, base);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, cmdParam, 24, cmd_param);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, oemBufferAddress, 32, oem);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, cmdRsp, 160, cmd_rsp);
VH8_ASSERT_OFFSET(QX8_LIB_CMD_PARAM, databuf, 1488, databuf);

/* Size of a packet with n data-buffer descriptors. */
#define QX8_LIB_CMD_PARAM_SIZE(n) (sizeof(QX8_LIB_CMD_PARAM) + (n) * sizeof(QX8_DATA_BUF))

#ifdef __cplusplus
}
#endif

#endif
