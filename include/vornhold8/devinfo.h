/*
 * Device information: the controller information record, the physical-drive and allocation-unit
 * records, the topology buffer of command 257 and the boot-device request and answer of command 260.
 *
 * Every record is little-endian with a fixed layout; only the fields the library reads or writes are
 * named, the rest is reserved. Bit fields are numbered from bit 0 of their byte.
 */
#ifndef VORNHOLD8_DEVINFO_H
#define VORNHOLD8_DEVINFO_H

#include <stdint.h>

#include "layout.h"
#include "packet.h"
#include "passthru.h" /* the ZR8_DCMD_... opcodes */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Internal outcomes of the library's own drive commands. The drive-information answers report the
 * last one in the response block (QXExtStat 3, dcmdStat.fwStatus 1, fwExtStatus[0] 0x35 + reason << 16);
 * the reduced allocation-unit answer and command 260 may also return one as their status.
 */
#define QX8_SCSI_CMD_ERR_GENERAL 0xF0000001u
#define QX8_SCSI_CMD_ERR_TERMINATED 0xF0000002u
#define QX8_SCSI_CMD_ERR_NOT_READY 0xF0000003u
#define QX8_SCSI_CMD_ERR_MEDIUM 0xF0000004u

/* Drive interface types. */
#define QX8_INTERFACE_NONE 0u
#define QX8_INTERFACE_SCSI 1u
#define QX8_INTERFACE_SATA 2u
#define QX8_INTERFACE_NVME 3u

/* The controller's information: buffer 2 of ZR8_DCMD_CTRL_INFO_GET (336 bytes). */
typedef struct ZR8_API_VERSION {
    uint8_t major;
    uint8_t minor;
    uint8_t unit : 4;
    uint8_t dev : 4;
} ZR8_API_VERSION;
VH8_ASSERT_SIZE(ZR8_API_VERSION, 3);

typedef struct ZR8_ADAPTER_OPERATIONS {
    uint8_t reserved0 : 2; /* byte 133 */
    uint8_t supportCMDTimeoutInfo : 1;
    uint8_t reserved1 : 5;
    uint8_t reserved2 : 5; /* byte 134 */
    uint8_t supportPDIPassthru : 1;
    uint8_t reserved3 : 2;
} ZR8_ADAPTER_OPERATIONS;
VH8_ASSERT_SIZE(ZR8_ADAPTER_OPERATIONS, 2);

typedef struct ZR8_CTRL_STATIC_INFO {
    QX8_API_HEADER header; /* status 7 when the firmware filled the record */
    uint8_t reserved0[4];
    uint16_t vendorId;
    uint16_t devId;
    uint8_t reserved1[6];
    uint8_t bus;
    uint8_t device : 5;
    uint8_t function : 3;
    uint8_t reserved2[60];
    ZR8_API_VERSION zr8APIVersion;
    uint8_t reserved3[46];
    ZR8_ADAPTER_OPERATIONS adapterOperations;
    uint8_t reserved4[17];
    uint32_t reserved5 : 15;
    uint32_t supportManualPDPowerState : 2;
    uint32_t reserved6 : 15;
    uint8_t reserved7[142];
    uint8_t serialNumber[32]; /* characters, not necessarily terminated */
    uint8_t reserved8[6];
} ZR8_CTRL_STATIC_INFO;
VH8_ASSERT_SIZE(ZR8_CTRL_STATIC_INFO, 336);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, vendorId, 12, vendor);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, devId, 14, dev);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, bus, 22, bus);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, zr8APIVersion, 84, api_version);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, adapterOperations, 133, adapter_operations);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, reserved7, 156, after_power_state);
VH8_ASSERT_OFFSET(ZR8_CTRL_STATIC_INFO, serialNumber, 298, serial_number);

/*
 * A physical drive's static information: buffer 2 of ZR8_DCMD_PD_INFO_GET (56 bytes). Its bitmaps
 * (populated, contract, legacy contract) have the same layout; a field is covered when its bitmap bits
 * are set.
 */
typedef struct ZR8_PD_STATIC_INFO {
    QX8_API_HEADER header;
    uint16_t persistentId;
    uint8_t reserved0[2];
    uint8_t sed : 1; /* self-encrypting drive */
    uint8_t reserved1 : 7;
    uint8_t reserved2 : 4;
    uint8_t T10PowerMode : 1; /* the power-condition timers can be changed */
    uint8_t reserved3 : 3;
    uint8_t reserved4[3];
    uint8_t scsiDevType; /* peripheral device type; 0x1F when INQUIRY failed */
    uint8_t mediaType;   /* 1 rotating, 2 solid state */
    uint8_t sedType;     /* 0 none, 1 Enterprise, 2 Opal 2, 3 Ruby */
    uint16_t sesMarker;  /* 0xFFFF: an enclosure services device */
    uint8_t reserved5[2];
    uint8_t interfaceType; /* QX8_INTERFACE_... */
    uint8_t reserved6[31];
} ZR8_PD_STATIC_INFO;
VH8_ASSERT_SIZE(ZR8_PD_STATIC_INFO, 56);
VH8_ASSERT_OFFSET(ZR8_PD_STATIC_INFO, scsiDevType, 17, scsi_dev_type);
VH8_ASSERT_OFFSET(ZR8_PD_STATIC_INFO, sesMarker, 20, ses_marker);
VH8_ASSERT_OFFSET(ZR8_PD_STATIC_INFO, interfaceType, 24, interface_type);

#define ZR8_PD_SES_MARKER 0xFFFFu
#define ZR8_PD_STATE_UNUSABLE 6u
#define ZR8_PD_STATE_NOT_SED 0x2000u

/* A physical drive's dynamic information: buffer 4 of ZR8_DCMD_PD_INFO_GET (64 bytes). */
typedef struct ZR8_PD_DYNAMIC_INFO {
    QX8_API_HEADER header;
    uint8_t reserved0[16];
    uint16_t pdState; /* 6 unusable; bit 13: not self-encrypting */
    uint8_t powerState;
    uint8_t reserved1[5];
    uint8_t reducedInfoType;
    uint8_t auCount;
    uint8_t initFail : 1; /* unusableReason */
    uint8_t unsupported : 1;
    uint8_t reserved2 : 6;
    uint8_t reserved3;
    int16_t temperature; /* degrees Celsius */
    uint8_t reserved4[26];
} ZR8_PD_DYNAMIC_INFO;
VH8_ASSERT_SIZE(ZR8_PD_DYNAMIC_INFO, 64);
VH8_ASSERT_OFFSET(ZR8_PD_DYNAMIC_INFO, pdState, 24, pd_state);
VH8_ASSERT_OFFSET(ZR8_PD_DYNAMIC_INFO, reducedInfoType, 32, reduced_info_type);
VH8_ASSERT_OFFSET(ZR8_PD_DYNAMIC_INFO, temperature, 36, temperature);

/* One allocation unit (LUN or namespace) of a drive: elements of buffer 2 of ZR8_DCMD_PD_AU_INFO_GET. */
typedef struct ZR8_PD_AU_REF {
    uint16_t persistentId;
    uint16_t reserved;
    uint32_t nsId; /* NVMe namespace id; 0 for SCSI and SATA units */
    uint64_t lun;  /* the 8 LUN bytes as REPORT LUNS gave them, byte 0 lowest */
} ZR8_PD_AU_REF;
VH8_ASSERT_SIZE(ZR8_PD_AU_REF, 16);
VH8_ASSERT_OFFSET(ZR8_PD_AU_REF, lun, 8, lun);

/* An allocation unit's information: elements of buffer 3 (and, as bitmaps, of buffers 8 and 9). */
typedef struct ZR8_PD_AU_INFO {
    QX8_API_HEADER header;
    ZR8_PD_AU_REF ref;
    uint8_t wceChangeable : 1;
    uint8_t reserved0 : 7;
    uint8_t reserved1[19];
    uint16_t statUserDataBlockSize;
    uint8_t statEmulatedBlockSize; /* logical blocks per physical block exponent */
    uint8_t reducedInfoType;
    uint8_t reserved2[2];
    uint8_t flag50 : 1;
    uint8_t reserved3 : 7;
    uint8_t reserved4;
    uint8_t piType : 3; /* protection type + 1; 0 without protection */
    uint8_t piFormatted : 1;
    uint8_t wceCurrent : 1;
    uint8_t wceDefault : 1;
    uint8_t reserved5 : 2;
    uint8_t reserved6[3];
    uint64_t statRawSize; /* capacity in logical blocks */
    uint8_t reserved7[8];
    uint16_t lunState;
    uint8_t auState; /* 2 beyond the firmware's units, 0 in host bus adapter mode */
    uint8_t interfaceType;
    uint8_t reserved8[5];
    uint8_t lunIndex;
    uint8_t reserved9[6];
} ZR8_PD_AU_INFO;
VH8_ASSERT_SIZE(ZR8_PD_AU_INFO, 88);
VH8_ASSERT_OFFSET(ZR8_PD_AU_INFO, statUserDataBlockSize, 44, user_block_size);
VH8_ASSERT_OFFSET(ZR8_PD_AU_INFO, reserved2, 48, after_reduced_info);
VH8_ASSERT_OFFSET(ZR8_PD_AU_INFO, statRawSize, 56, raw_size);
VH8_ASSERT_OFFSET(ZR8_PD_AU_INFO, lunState, 72, lun_state);
VH8_ASSERT_OFFSET(ZR8_PD_AU_INFO, lunIndex, 81, lun_index);

/* Topology buffer of command 257: device type codes, of every record and every phy or port entry. */
#define QX8_NO_DEVICE 0u
#define QX8_CONTROLLER_DEVICE 1u
#define QX8_SAS_SATA_DEVICE 2u
#define QX8_SAS_EXPANDER_DEVICE 3u
#define QX8_PCIE_NVME_DEVICE 4u
#define QX8_PCIE_SWITCH_DEVICE 5u
#define QX8_VIRTUAL_DEVICE 6u

/*
 * Layout: an API header whose size is what the whole answer needs (a buffer of exactly 8 bytes asks for
 * that size alone), the controller record at 8, its phy list at 24, then one record per device in the
 * order the walk reaches them. Every offset field counts from the start of the buffer.
 */
typedef struct QX8_TOPOLOGY_CONTROLLER_DEVICE_T {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_CONTROLLER_DEVICE */
    uint8_t reserved[5];
    uint16_t phyListOffset; /* always 24 */
} QX8_TOPOLOGY_CONTROLLER_DEVICE_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_CONTROLLER_DEVICE_T, 16);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_CONTROLLER_DEVICE_T, phyListOffset, 14, phy_list);

/* One controller phy, and the same shape for an expander phy. */
typedef struct QX8_TOPOLOGY_CONTROLLER_PHY_T {
    uint8_t ioUnitPort;
    uint8_t phyNum;
    union {
        uint8_t attachedExpPhyId;      /* SAS/SATA: the phy of the attached device */
        uint8_t attachedSwitchPortNum; /* PCIe: the port of the attached device */
    } attachedConnection;
    struct {
        uint8_t phyDisabledSASSATA : 1;
        uint8_t phyDisabledNVMe : 1;
        uint8_t reserved : 6;
    } flags; /* written as 0 */
    uint8_t attachedDeviceType;
    uint8_t reserved;
    uint16_t attachedDeviceOffset; /* 0 when there is no record */
} QX8_TOPOLOGY_CONTROLLER_PHY_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_CONTROLLER_PHY_T, 8);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_CONTROLLER_PHY_T, attachedConnection, 2, ctrl_phy_connection);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_CONTROLLER_PHY_T, flags, 3, ctrl_phy_flags);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_CONTROLLER_PHY_T, attachedDeviceType, 4, ctrl_phy_device_type);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_CONTROLLER_PHY_T, attachedDeviceOffset, 6, ctrl_phy_device_offset);

typedef struct QX8_TOPOLOGY_EXPANDER_PHY_T {
    uint8_t ioUnitPort;
    uint8_t phyNum;
    uint8_t attachedPhyId;
    uint8_t phyDisabled : 1;
    uint8_t virtualPhy : 1;
    uint8_t reserved0 : 6;
    uint8_t attachedDeviceType;
    uint8_t reserved1;
    uint16_t attachedDeviceOffset;
} QX8_TOPOLOGY_EXPANDER_PHY_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_EXPANDER_PHY_T, 8);

typedef struct QX8_TOPOLOGY_SWITCH_PORT_T {
    uint8_t ioUnitPort;
    uint8_t portNum;
    uint8_t attachedPortNum; /* 0xFF */
    uint8_t attachedDeviceType;
    uint16_t attachedDeviceOffset;
    uint8_t reserved[2];
} QX8_TOPOLOGY_SWITCH_PORT_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_SWITCH_PORT_T, 8);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_SWITCH_PORT_T, attachedDeviceOffset, 4, offset);

/* The phy and port lists: an array header (element size 8) and its entries. */
typedef struct QX8_TOPOLOGY_CONTROLLER_PHY_LIST_T {
    QX8_ARRAY_HEADER header;
    QX8_TOPOLOGY_CONTROLLER_PHY_T phyList[];
} QX8_TOPOLOGY_CONTROLLER_PHY_LIST_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_CONTROLLER_PHY_LIST_T, 8);

typedef struct QX8_TOPOLOGY_EXPANDER_PHY_LIST_T {
    QX8_ARRAY_HEADER header;
    QX8_TOPOLOGY_EXPANDER_PHY_T phyList[];
} QX8_TOPOLOGY_EXPANDER_PHY_LIST_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_EXPANDER_PHY_LIST_T, 8);

typedef struct QX8_TOPOLOGY_SWITCH_PORT_LIST_T {
    QX8_ARRAY_HEADER header;
    QX8_TOPOLOGY_SWITCH_PORT_T portList[];
} QX8_TOPOLOGY_SWITCH_PORT_LIST_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_SWITCH_PORT_LIST_T, 8);

/* Protocol bits of a SAS or SATA device. */
#define QX8_PROTOCOL_SMP_INITIATOR 0x01u
#define QX8_PROTOCOL_STP_INITIATOR 0x02u
#define QX8_PROTOCOL_SSP_INITIATOR 0x04u
#define QX8_PROTOCOL_SMP_TARGET 0x08u
#define QX8_PROTOCOL_STP_SATA_TARGET 0x10u
#define QX8_PROTOCOL_SSP_TARGET 0x20u

typedef struct QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_SAS_SATA_DEVICE */
    uint8_t reserved0[3];
    uint16_t persistentId;
    uint8_t protocols; /* QX8_PROTOCOL_... */
    uint8_t reserved1;
    uint64_t sasAddress;
} QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO, 24);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO, persistentId, 12, persistent_id);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO, sasAddress, 16, sas_address);

typedef struct QX8_TOPOLOGY_NVME_DEVICE_T {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_PCIE_NVME_DEVICE */
    uint8_t portNum;
    uint16_t persistentId;
    uint8_t reserved[4];
    uint64_t wwid;
} QX8_TOPOLOGY_NVME_DEVICE_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_NVME_DEVICE_T, 24);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_NVME_DEVICE_T, persistentId, 10, persistent_id);

typedef struct QX8_TOPOLOGY_VIRTUAL_DEVICE_T {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_VIRTUAL_DEVICE */
    uint8_t phyNum;
    uint16_t persistentId;
    uint8_t reserved[12];
    uint64_t wwid;
} QX8_TOPOLOGY_VIRTUAL_DEVICE_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_VIRTUAL_DEVICE_T, 32);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_VIRTUAL_DEVICE_T, wwid, 24, wwid);

/* An expander or a switch; its phy or port list follows the record at once. */
typedef struct QX8_TOPOLOGY_EXPANDER_DEVICE_T {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_SAS_EXPANDER_DEVICE */
    uint8_t reserved[5];
    uint16_t phyListOffset;
    uint64_t sasAddress;
} QX8_TOPOLOGY_EXPANDER_DEVICE_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_EXPANDER_DEVICE_T, 24);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_EXPANDER_DEVICE_T, phyListOffset, 14, phy_list);

typedef struct QX8_TOPOLOGY_SWITCH_DEVICE_T {
    QX8_API_HEADER header;
    uint8_t deviceType; /* QX8_PCIE_SWITCH_DEVICE */
    uint8_t reserved[5];
    uint16_t portListOffset;
    uint64_t wwid;
} QX8_TOPOLOGY_SWITCH_DEVICE_T;
VH8_ASSERT_SIZE(QX8_TOPOLOGY_SWITCH_DEVICE_T, 24);
VH8_ASSERT_OFFSET(QX8_TOPOLOGY_SWITCH_DEVICE_T, portListOffset, 14, port_list);

/* Command 260: buffer 0 (flags 1) is the request; cmdParam byte 0 = 1 asks for every LUN of a drive. */
typedef struct QX8_BOOT_DEVICE_REQUEST {
    QX8_API_HEADER header; /* type 1; size non-zero, within the buffer */
    uint16_t persistentId;
    uint8_t reserved[2];
    uint32_t nsId; /* NVMe namespace, for one LUN of an NVMe drive */
    uint64_t lun;  /* for one LUN of a SCSI or SATA drive */
} QX8_BOOT_DEVICE_REQUEST;
VH8_ASSERT_SIZE(QX8_BOOT_DEVICE_REQUEST, 24);

#define QX8_BOOT_INDICATOR_NONE 0u
#define QX8_BOOT_INDICATOR_FOUND 1u
#define QX8_BOOT_INDICATOR_UNKNOWN 0x0Fu

/* Buffer 1 (flags 2): an array header (element size 16) followed by one element per LUN. */
typedef struct QX8_BOOT_DEVICE_INFO {
    uint16_t devPersistentId;
    uint8_t bootIndicator; /* QX8_BOOT_INDICATOR_... */
    uint8_t reserved;
    uint32_t nsId; /* for an NVMe drive, else 0 */
    uint64_t lun;  /* all ones for an NVMe drive */
} QX8_BOOT_DEVICE_INFO;
VH8_ASSERT_SIZE(QX8_BOOT_DEVICE_INFO, 16);

/*
 * Calls beside the command entry. Each returns a library status. Drive commands address a drive by
 * its persistent id; their SCSI outcome is left in the given response block.
 */
/* The controller information record and its populated bitmap (336 bytes each). */
uint32_t getCtrlInfo(uint32_t ctrlId, ZR8_CTRL_STATIC_INFO *pCtrlStaticInfo, ZR8_CTRL_STATIC_INFO *pPopulatedBitmap,
                     QX8_CMD_RSP *pCmdRsp);
/* A negotiated SAS link rate (0x08-0x0C) as 1-5; a supported-speeds mask of NVMe as 128 + its highest bit. */
uint8_t convertSASSpeedToZRSpeed(uint8_t sasLinkRate);
uint8_t convertNVMeSupportedSpeedToZRSpeed(uint8_t supportedSpeeds);
/* The ids of the controller's devices, at most `capacity` of them; nothing is written at capacity 0. */
uint32_t getQx8DeviceList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pCount, uint16_t *pList,
                          uint32_t capacity);
/* The same without a capacity: the list must hold one id per device present. */
uint32_t getDevicesPersistentIdList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pList,
                                    uint16_t *pCount);
/* The first allocation unit of a drive (96 bytes: an array header and one ZR8_PD_AU_INFO). */
uint32_t getQx8PdAUInfo(uint32_t ctrlId, uint16_t persistentId, uint8_t *pOutput, uint64_t oemBufferAddress);
/* Always QX8_ERR_UNSUPPORTED. */
uint32_t getOsDevicesName(QX8_LIB_CMD_PARAM *plcp);
uint32_t fireTURCmd(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, QX8_CMD_RSP *pCmdRsp);
uint32_t issueFireSCSIInquiry(uint32_t ctrlId, uint16_t persistentId, uint16_t allocationLength, uint8_t *pBuffer,
                              QX8_CMD_RSP *pCmdRsp);
uint32_t issueDriveSpinUpCmd(uint32_t ctrlId, uint16_t persistentId, uint8_t timeout, QX8_CMD_RSP *pCmdRsp);
/* Sends nothing; always 0. */
uint32_t issueTURAndSpinUpCommand(uint32_t ctrlId, uint16_t persistentId);
/* The PCI location of the controller function in use, into a 32-byte record: byte 24 device (bits 0-4)
   and function (bits 5-7), byte 25 bus, the u32 at 28. */
uint32_t getNVMeBDFForNSPF(uint32_t ctrlId, uint8_t *pNVMeAdpInfo);

#ifdef __cplusplus
}
#endif

#endif
