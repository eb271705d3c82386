/*
 * Passthru commands (command type 2): the records an application puts in buffer 0 of commands 512 to
 * 517, and the direct-controller-command opcodes the library itself knows.
 *
 * 512 SCSI passthru: buffer 0 QX8_SCSI_PASSTHRU_T (input); buffer 1 the data when direction is 1
 *     (input) or 2 (output). Status 0x40000002 when the controller fails the command, with the IOC
 *     status, SCSI status and state and sense data in the response block; a CHECK CONDITION that the
 *     controller carried without error is status 0 with QXExtStat 4 and the sense data.
 * 513 SMP passthru: buffer 0 QX8_SMP_PASSTHRU_T, buffer 1 the SMP request (input), buffer 2 the SMP
 *     response (output). 0x40000009 when the controller fails it.
 * 514 direct controller command: buffer 0 QX8_DCMD_PASSTHRU_T (input, >= 48 bytes), buffers 1.. the
 *     command's data, each normally beginning with an API or array header. A failure of the firmware
 *     itself is status 0 with QXExtStat 3 and the firmware's status words in dcmdStat.
 * 515 NVMe encapsulated: buffer 0 QX8_NVME_ENCAP_PASSTHRU_T, buffer 1 the data when direction is not 0.
 *     An error response from the drive is given with QXExtStat 5 in the nvme member.
 * 516 configuration page: buffer 0 QX8_CONFIG_PAGE_INFO, buffer 1 the page (output: read it, input:
 *     write it). 0x40000001 with QXExtStat 2 when the controller fails the request.
 * 517 raw MPI3 message: buffer 0 the frame (input), buffer 1 the reply without the library's 4-byte
 *     header (output, 1..65531 bytes), buffers 2.. data (input or output).
 * 518 PCIe analyzer: see analyzer.h. 519 is not supported.
 *
 * All run on the calling thread; several may run at once for one controller up to its limit.
 */
#ifndef VORNHOLD8_PASSTHRU_H
#define VORNHOLD8_PASSTHRU_H

#include <stdint.h>

#include "layout.h"
#include "packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data directions of the SCSI and NVMe records. */
#define QX8_PASSTHRU_DIRECTION_NONE 0u
#define QX8_PASSTHRU_DIRECTION_WRITE 1u
#define QX8_PASSTHRU_DIRECTION_READ 2u

#define QX8_SCSI_MAX_CDB_LENGTH 32u
#define QX8_NVME_MAX_COMMAND_LENGTH 128u

typedef struct QX8_SCSI_PASSTHRU_T {
    QX8_API_HEADER header;
    uint8_t lun[8];   /* copied unchanged into the request */
    uint16_t timeout; /* seconds; 0 for the controller's SCSI IO time-out */
    uint16_t changeCount;
    uint16_t persistentId; /* the drive's persistent id */
    uint8_t direction;     /* QX8_PASSTHRU_DIRECTION_... */
    uint8_t cdbLength;     /* at most QX8_SCSI_MAX_CDB_LENGTH */
    uint8_t cdb[32];
} QX8_SCSI_PASSTHRU_T;
VH8_ASSERT_SIZE(QX8_SCSI_PASSTHRU_T, 56);
VH8_ASSERT_OFFSET(QX8_SCSI_PASSTHRU_T, timeout, 16, timeout);
VH8_ASSERT_OFFSET(QX8_SCSI_PASSTHRU_T, persistentId, 20, pid);
VH8_ASSERT_OFFSET(QX8_SCSI_PASSTHRU_T, direction, 22, direction);
VH8_ASSERT_OFFSET(QX8_SCSI_PASSTHRU_T, cdb, 24, cdb);

typedef struct QX8_NVME_ENCAP_PASSTHRU_T {
    QX8_API_HEADER header;
    uint16_t changeCount;
    uint16_t persistentId;
    uint16_t timeout; /* seconds; 0 for the controller's NVMe time-out */
    uint8_t direction;
    uint8_t reserved15;
    uint16_t flags; /* copied into the request */
    uint16_t reserved18;
    uint16_t encapsulatedCmdLength; /* 1..QX8_NVME_MAX_COMMAND_LENGTH */
    uint16_t reserved22;
    uint8_t encapsulatedNVMeCmd[128];
    uint32_t dataLength; /* 0 asks for 4096 */
    uint32_t reserved156;
} QX8_NVME_ENCAP_PASSTHRU_T;
VH8_ASSERT_SIZE(QX8_NVME_ENCAP_PASSTHRU_T, 160);
VH8_ASSERT_OFFSET(QX8_NVME_ENCAP_PASSTHRU_T, timeout, 12, timeout);
VH8_ASSERT_OFFSET(QX8_NVME_ENCAP_PASSTHRU_T, flags, 16, flags);
VH8_ASSERT_OFFSET(QX8_NVME_ENCAP_PASSTHRU_T, encapsulatedCmdLength, 20, cmd_length);
VH8_ASSERT_OFFSET(QX8_NVME_ENCAP_PASSTHRU_T, encapsulatedNVMeCmd, 24, cmd);
VH8_ASSERT_OFFSET(QX8_NVME_ENCAP_PASSTHRU_T, dataLength, 152, data_length);

typedef struct QX8_SMP_PASSTHRU_T {
    QX8_API_HEADER header;
    uint16_t changeCount;
    uint16_t timeout; /* seconds; 0 for the controller's SMP time-out */
    uint8_t physicalPort;
    uint8_t reserved13[3];
    uint64_t SASAddress;
} QX8_SMP_PASSTHRU_T;
VH8_ASSERT_SIZE(QX8_SMP_PASSTHRU_T, 24);
VH8_ASSERT_OFFSET(QX8_SMP_PASSTHRU_T, physicalPort, 12, port);
VH8_ASSERT_OFFSET(QX8_SMP_PASSTHRU_T, SASAddress, 16, sas_address);

typedef struct QX8_CONFIG_PAGE_INFO {
    QX8_API_HEADER header;
    uint8_t PageVersion;
    uint8_t PageNumber;
    uint8_t PageType;
    uint8_t Action;
    uint32_t PageAddress;
    uint16_t PageLength; /* in 4-byte words */
    uint16_t reserved18;
} QX8_CONFIG_PAGE_INFO;
VH8_ASSERT_SIZE(QX8_CONFIG_PAGE_INFO, 20);
VH8_ASSERT_OFFSET(QX8_CONFIG_PAGE_INFO, PageAddress, 12, address);
VH8_ASSERT_OFFSET(QX8_CONFIG_PAGE_INFO, PageLength, 16, length);

/* A direct controller command: header, opcode, time-out and the 32-byte mailbox. */
typedef struct QX8_DCMD_PASSTHRU_T {
    QX8_API_HEADER header; /* availableSizeInBytes at least 48 */
    uint32_t opcode;
    uint16_t timeout; /* seconds; 0 for the opcode's own time-out */
    uint16_t reserved14;
    union {
        uint8_t b[32];
        uint16_t s[16];
        uint32_t w[8];
    } mbox;
} QX8_DCMD_PASSTHRU_T;
VH8_ASSERT_SIZE(QX8_DCMD_PASSTHRU_T, 48);
VH8_ASSERT_OFFSET(QX8_DCMD_PASSTHRU_T, opcode, 8, opcode);
VH8_ASSERT_OFFSET(QX8_DCMD_PASSTHRU_T, timeout, 12, timeout);
VH8_ASSERT_OFFSET(QX8_DCMD_PASSTHRU_T, mbox, 16, mbox);

/* Direct-controller-command opcodes that the library sends or answers itself. */
#define ZR8_DCMD_DEVICE_LIST_GET 0x00010000u
#define ZR8_DCMD_PDI_PASSTHRU 0x00120100u
#define ZR8_DCMD_CTRL_INFO_GET 0x01010000u /* answered by the library */
#define ZR8_DCMD_CTRL_PROPERTIES_GET 0x01020100u
#define ZR8_DCMD_PD_INFO_GET 0x02010000u    /* answered by the library */
#define ZR8_DCMD_PD_AU_INFO_GET 0x02020000u /* answered by the library */
#define ZR8_DCMD_LD_INFO_GET 0x03020000u
#define ZR8_DCMD_LD_PROGRESS_GET 0x03080100u
#define ZR8_DCMD_CTRL_FUNC_LIST_GET 0x06010000u
#define ZR8_DCMD_CMD_TIMEOUT_INFO_GET 0x0C010000u

/*
 * Configuration-page readers that no command of the library uses, for an application's own needs.
 * ctrlId is a controller's id as the controller list gives it; *ppPage points at the caller's buffer,
 * which must hold the whole page; pCmdRsp receives the IOC status and log information of a failure.
 * getIOUnitPage4 fills 32 bytes. getEnclosurePage0 leaves the 16-byte status descriptor in
 * pStatusReplyDescriptor (the caller's). getDriverPage0 also gives three of the page's values.
 */
uint32_t getIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp);
uint32_t getIOUnitPage4(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp);
uint32_t getEnclosurePage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                           uint8_t *pStatusReplyDescriptor, QX8_CMD_RSP *pCmdRsp);
uint32_t getIOCPage2(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp);
uint32_t getDriverPage0(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp, uint8_t *pSSUTimeout,
                        uint8_t *pTURRetries, uint8_t *pTURInterval);
uint32_t getDriverPage1(uint32_t ctrlId, uint8_t **ppPage, QX8_CMD_RSP *pCmdRsp);

/*
 * Diagnostics. A tree of the direct commands whose data buffers carry no header is the library's own;
 * preOrder logs the opcodes of such a tree (debug level 2). bitmapWordArrayClearBit clears bit `bit`
 * of an array of 32-bit words and returns the mask it applied to the word.
 */
struct QX8_EXCEPTION_NODE;
void preOrder(struct QX8_EXCEPTION_NODE *pRoot);
uint32_t bitmapWordArrayClearBit(uint32_t *pWords, uint32_t bit);

#ifdef __cplusplus
}
#endif

#endif
