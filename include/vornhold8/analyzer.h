/*
 * The PCIe analyzer commands: passthru command 518 (QX8_CMD_NURV_PASSTHRU).
 *
 * Buffer 0 of the packet holds an 8-byte QX8_API_HEADER (not examined) followed by one NURV_COMMAND
 * (72 bytes in all). The command names the analyzer opcode, the device (DID, a controller id from the
 * controller list), the trace core (PID) and, for condition commands, the condition (CID). A handler
 * reads its input record at SendBuffAddr and writes its result record at ReceiveBuffAddr: both are
 * plain addresses in the application's own process, never rebased, low word used. The library writes
 * Result and ReceiveBuffLen back into the command in buffer 0. Every further buffer whose flags are
 * QX8_DATA_FLAG_OUT receives an API header and a copy of the result record.
 *
 * Answers: QXStatus is the library status; nurvStatus the analyzer status (NURV_STATUS_...).
 * QX8_ERR_NURV_CMD_FAILED with NURV_STATUS_FAILED: a request to the analyzer failed; with
 * NURV_STATUS_INVALID_PARAMETER: a missing or short record, or a bad slice. Before the analyzer
 * interface is initialised (NURV_OP_INITIALIZE) every other opcode answers
 * QX8_ERR_NURV_NOT_INITIALIZED.
 *
 * Reservation: opcodes marked "reserved" below run only when the command's ApplicationId pair is
 * (0, 0) or equals the pair that the device is reserved under (NURV_OP_RESERVE with the pair in
 * Parameter[0], Parameter[1]); otherwise NURV_STATUS_DEVICE_RESERVED. Commands for one device are
 * expected one at a time.
 *
 * Every record is little-endian; those with unaligned or odd-sized members are packed. Sizes and
 * offsets are asserted below.
 */
#ifndef VORNHOLD8_ANALYZER_H
#define VORNHOLD8_ANALYZER_H

#include <stdint.h>

#include "layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VH8_PACKED __attribute__((packed))

/* Opcodes (NURV_COMMAND.Opcode). The first five need no device. */
#define NURV_OP_INITIALIZE 0x06000001u
#define NURV_OP_EXIT 0x06000002u
#define NURV_OP_GET_VERSION 0x00000001u
#define NURV_OP_GET_DEVICE_COUNT 0x00000002u /* count in Result */
#define NURV_OP_GET_DEVICE_LIST 0x00000003u
#define NURV_OP_DEVICE_CAPABILITIES 0x01000001u
#define NURV_OP_DEVICE_RESERVE_CHECK 0x01000005u /* reserved; the analyzer's answer in Result */
#define NURV_OP_DEVICE_RESERVE 0x01000006u       /* reserved */
#define NURV_OP_DEVICE_RELEASE 0x01000007u       /* reserved */
#define NURV_OP_DEVICE_FORCE_RELEASE 0x01000008u /* reserved */
#define NURV_OP_DEVICE_GANG_START_STOP 0x01000009u
#define NURV_OP_DEVICE_CAPTURE_SUMMARY 0x01000011u
#define NURV_OP_DEVICE_PING 0x01000012u
#define NURV_OP_CAPTURE_CAPABILITIES 0x02000001u
#define NURV_OP_CAPTURE_GET_SETTINGS 0x02000002u
#define NURV_OP_CAPTURE_SET_SETTINGS 0x02000003u  /* reserved */
#define NURV_OP_CAPTURE_DATA_RETRIEVE 0x02000004u /* slice: offset Parameter[0], length Parameter[1] */
#define NURV_OP_FILTER_CAPABILITIES 0x03000001u
#define NURV_OP_FILTER_GET_SETTINGS 0x03000002u
#define NURV_OP_FILTER_SET_SETTINGS 0x03000003u /* reserved */
#define NURV_OP_CONDITION_CAPABILITIES 0x04000001u
#define NURV_OP_CONDITION_GET_SETTINGS 0x04000002u
#define NURV_OP_CONDITION_SET_SETTINGS 0x04000003u /* reserved */
#define NURV_OP_TRIGGER_CAPABILITIES 0x05000001u
#define NURV_OP_TRIGGER_GET_SETTINGS 0x05000002u
#define NURV_OP_TRIGGER_SET_SETTINGS 0x05000003u /* reserved */

/* Analyzer statuses (nurvStatus). */
#define NURV_STATUS_SUCCESS 0u
#define NURV_STATUS_INVALID_PARAMETER 2u
#define NURV_STATUS_DEVICE_RESERVED 3u
#define NURV_STATUS_INVALID_CID 4u
#define NURV_STATUS_NO_DEVICE 7u
#define NURV_STATUS_FAILED 0x10000000u

typedef struct VH8_PACKED NURV_COMMAND {
    uint32_t Opcode;
    uint32_t DID; /* controller id */
    uint32_t PID; /* trace core; bit 0 selects the core of a station */
    uint32_t CID; /* condition, 0 or 1 */
    uint32_t ApplicationId[2];
    uint32_t Result;
    uint64_t SendBuffAddr;
    uint32_t SendBuffLen;
    uint32_t Reserved;
    uint64_t ReceiveBuffAddr;
    uint32_t ReceiveBuffLen; /* capacity on entry; lowered to the bytes written by most handlers */
    uint32_t Parameter[2];
} NURV_COMMAND;
VH8_ASSERT_SIZE(NURV_COMMAND, 64);
VH8_ASSERT_OFFSET(NURV_COMMAND, Result, 24, result);
VH8_ASSERT_OFFSET(NURV_COMMAND, SendBuffAddr, 28, send_addr);
VH8_ASSERT_OFFSET(NURV_COMMAND, SendBuffLen, 36, send_len);
VH8_ASSERT_OFFSET(NURV_COMMAND, ReceiveBuffAddr, 44, receive_addr);
VH8_ASSERT_OFFSET(NURV_COMMAND, ReceiveBuffLen, 52, receive_len);
VH8_ASSERT_OFFSET(NURV_COMMAND, Parameter, 56, parameter);

/* Begins every result record. */
typedef struct NURV_RESULT_HEADER {
    uint8_t RecordType;
    uint8_t RecordSubtype;
    uint8_t Byte2; /* 0x15 */
    uint8_t Byte3; /* 0x1A */
    uint32_t Size;
} NURV_RESULT_HEADER;
VH8_ASSERT_SIZE(NURV_RESULT_HEADER, 8);

#define NURV_HEADER_BYTE2 0x15u
#define NURV_HEADER_BYTE3 0x1Au

/* NURV_OP_GET_VERSION: three version fields of four bytes each. */
typedef struct NURV_VERSION {
    NURV_RESULT_HEADER Header; /* type 5, subtype 0 */
    uint8_t Version0[4];
    uint8_t Version1[4];
    uint8_t Version2[4];
} NURV_VERSION;
VH8_ASSERT_SIZE(NURV_VERSION, 20);

/* NURV_OP_GET_DEVICE_LIST: the header (type 0, subtype 0, size 8 + 16n), then n entries. Bytes 8-15 of
 * an entry keep what the caller's buffer held. */
typedef struct NURV_DEVICE_ENTRY {
    uint32_t DID;
    uint32_t Word4; /* 1 */
    uint8_t Bytes8[8];
} NURV_DEVICE_ENTRY;
VH8_ASSERT_SIZE(NURV_DEVICE_ENTRY, 16);

/* One trace core in the device capabilities. */
typedef struct NURV_DEVICE_CORE {
    uint32_t PID;
    uint32_t CoreSelect; /* PID & 1 */
    uint32_t Station;    /* PID >> 1 */
    char Name[17];       /* at most 15 characters, zero-filled */
    uint8_t HwRevision;
    uint8_t Byte30; /* 16 */
    uint8_t Byte31;
    uint32_t PortBitmap;
} NURV_DEVICE_CORE;
VH8_ASSERT_SIZE(NURV_DEVICE_CORE, 36);
VH8_ASSERT_OFFSET(NURV_DEVICE_CORE, HwRevision, 29, hw_revision);
VH8_ASSERT_OFFSET(NURV_DEVICE_CORE, PortBitmap, 32, port_bitmap);

/* NURV_OP_DEVICE_CAPABILITIES: this head, n core entries, then 72 zero bytes. Its Size field says
 * 92 + 36n although 164 + 36n bytes are written. */
typedef struct NURV_DEVICE_CAPABILITIES {
    NURV_RESULT_HEADER Header; /* type 1, subtype 0 */
    uint32_t DID;
    uint32_t Word12;
    uint32_t Word16;
    char DeviceModel[16];
    char SerialNumber[16];
    char DeviceName[16];
    uint32_t Word68; /* 0x10000000 */
    uint32_t Word72; /* 0 */
    uint32_t Word76; /* 1 */
    uint32_t Word80;
    uint32_t CapabilityBits;
    uint32_t CoreCount;
} NURV_DEVICE_CAPABILITIES;
VH8_ASSERT_SIZE(NURV_DEVICE_CAPABILITIES, 92);
VH8_ASSERT_OFFSET(NURV_DEVICE_CAPABILITIES, DeviceModel, 20, model);
VH8_ASSERT_OFFSET(NURV_DEVICE_CAPABILITIES, Word68, 68, word68);
VH8_ASSERT_OFFSET(NURV_DEVICE_CAPABILITIES, CoreCount, 88, core_count);

/* NURV_OP_DEVICE_CAPTURE_SUMMARY: this head, then the analyzer's 32-byte summary of each core. */
typedef struct NURV_CAPTURE_SUMMARY {
    NURV_RESULT_HEADER Header; /* type 3, subtype 0, size 16 + 32n */
    uint32_t DID;
    uint32_t Zero;
} NURV_CAPTURE_SUMMARY;
VH8_ASSERT_SIZE(NURV_CAPTURE_SUMMARY, 16);

/* NURV_OP_DEVICE_GANG_START_STOP input, at least 28 bytes; bytes 0-11 are not read. */
typedef struct VH8_PACKED NURV_START_STOP {
    uint8_t Bytes0[12];
    uint32_t PIDBitmap;     /* bit i: trace core i */
    uint64_t StartArgument; /* sent with Action NURV_ACTION_START only */
    uint32_t Action;
} NURV_START_STOP;
VH8_ASSERT_SIZE(NURV_START_STOP, 28);
VH8_ASSERT_OFFSET(NURV_START_STOP, StartArgument, 16, start_argument);

#define NURV_ACTION_START 1u

/* NURV_OP_TRIGGER_CAPABILITIES. */
typedef struct NURV_TRIGGER_CAPABILITIES {
    NURV_RESULT_HEADER Header; /* type 0, subtype 4 */
    uint32_t DID;
    uint32_t PID;
    uint32_t Word16;             /* 2 */
    uint32_t EventCounterCount;  /* 2 */
    uint32_t CounterWidthBits;   /* 26 */
    uint32_t TriggerSourceFlags; /* 0xFFF */
    uint32_t EventTypeFlags;     /* 0x45F */
    uint32_t Words36[8];         /* 1, 1, 1, 9, 1, 1, 9, 0 */
} NURV_TRIGGER_CAPABILITIES;
VH8_ASSERT_SIZE(NURV_TRIGGER_CAPABILITIES, 68);

/* One event counter of the trigger settings. */
typedef struct NURV_EVENT_COUNTER {
    uint32_t EventTypeFlags;
    uint32_t EventNumber;  /* with flag bit 10 */
    uint32_t CountValue;   /* 26 bits */
    uint32_t CurrentValue; /* reported only */
} NURV_EVENT_COUNTER;
VH8_ASSERT_SIZE(NURV_EVENT_COUNTER, 16);

/* NURV_OP_TRIGGER_GET_SETTINGS result and NURV_OP_TRIGGER_SET_SETTINGS input. On input, bit 31 of
 * TriggerSourceFlags applies the source choice and bit 11 arms the trigger. */
typedef struct NURV_TRIGGER_SETTINGS {
    NURV_RESULT_HEADER Header; /* type 1, subtype 4 */
    uint32_t DID;
    uint32_t PID;
    uint32_t TriggerSourceFlags;
    uint32_t TriggerValue;       /* 24 bits */
    uint32_t Source8Parameter;   /* with source 8 */
    uint32_t TriggerEventNumber; /* with source flag bit 10 */
    uint32_t ControlWord;
    uint32_t TriggerStatus;
    NURV_EVENT_COUNTER EventCounter[2];
} NURV_TRIGGER_SETTINGS;
VH8_ASSERT_SIZE(NURV_TRIGGER_SETTINGS, 72);
VH8_ASSERT_OFFSET(NURV_TRIGGER_SETTINGS, EventCounter, 40, event_counter);

/* NURV_OP_FILTER_CAPABILITIES. */
typedef struct NURV_FILTER_CAPABILITIES {
    NURV_RESULT_HEADER Header; /* type 0, subtype 2 */
    uint32_t DID;
    uint32_t PID;
    uint32_t TlpFieldFlags; /* 0x3FF */
    uint32_t Word20;        /* bit 0: the analyzer's version is not 0 */
    uint32_t Word24;        /* 0 */
} NURV_FILTER_CAPABILITIES;
VH8_ASSERT_SIZE(NURV_FILTER_CAPABILITIES, 28);

/* NURV_OP_FILTER_GET_SETTINGS result and NURV_OP_FILTER_SET_SETTINGS input. Field groups are pairs
 * of a first and a second member; bit 31 of a flag or control word applies it on input. */
typedef struct NURV_FILTER_SETTINGS {
    NURV_RESULT_HEADER Header; /* type 1, subtype 2 */
    uint32_t DID;
    uint32_t PID;
    uint32_t FilterControl; /* bit 0 enable, bit 2 reset, bit 31 modify */
    uint32_t TlpFieldFlags;
    uint32_t TlpInvFieldFlags;
    uint32_t ClearFlags;
    uint8_t Group0[2];
    uint8_t Group1[2];
    uint8_t Group2[2];
    uint8_t Group3[2];
    uint8_t Group4[2];
    uint16_t Group5[2];
    uint16_t Group6[2];
    uint16_t Group7[2];
    uint8_t Group8[2];
    uint64_t Group9[2];
    uint32_t NormalControl;
    uint32_t InverseControl;
    uint32_t ControlClear;
    uint8_t Extra[2];
    uint8_t Zero[2];
} NURV_FILTER_SETTINGS;
VH8_ASSERT_SIZE(NURV_FILTER_SETTINGS, 88);
VH8_ASSERT_OFFSET(NURV_FILTER_SETTINGS, Group5, 42, group5);
VH8_ASSERT_OFFSET(NURV_FILTER_SETTINGS, Group8, 54, group8);
VH8_ASSERT_OFFSET(NURV_FILTER_SETTINGS, Group9, 56, group9);
VH8_ASSERT_OFFSET(NURV_FILTER_SETTINGS, NormalControl, 72, normal_control);
VH8_ASSERT_OFFSET(NURV_FILTER_SETTINGS, Extra, 84, extra);

/* NURV_OP_CONDITION_CAPABILITIES. */
typedef struct NURV_CONDITION_CAPABILITIES {
    NURV_RESULT_HEADER Header; /* type 0, subtype 3 */
    uint32_t DID;
    uint32_t PID;
    uint32_t CID;
    uint32_t ConditionCount; /* 2 */
    uint32_t TlpFlags;       /* 0x7FF */
    uint32_t OsFlags;        /* 0xFDF */
    uint32_t Word32;         /* 0 */
} NURV_CONDITION_CAPABILITIES;
VH8_ASSERT_SIZE(NURV_CONDITION_CAPABILITIES, 36);

/* NURV_OP_CONDITION_GET_SETTINGS result and NURV_OP_CONDITION_SET_SETTINGS input: TLP field groups
 * 0-10 and ordered-set field groups 0-11 (group 5 has no members). */
typedef struct VH8_PACKED NURV_CONDITION_SETTINGS {
    NURV_RESULT_HEADER Header; /* type 1, subtype 3 */
    uint32_t DID;
    uint32_t PID;
    uint32_t CID;
    uint32_t TlpFlags;
    uint32_t TlpInvFlags;
    uint32_t TlpClearFlags;
    uint8_t TlpGroup0[2];
    uint8_t TlpGroup1[2];
    uint8_t TlpGroup2[2];
    uint8_t TlpGroup3[2];
    uint8_t TlpGroup4[2];
    uint16_t TlpGroup5[2];
    uint16_t TlpGroup6[2];
    uint16_t TlpGroup7[2];
    uint8_t TlpGroup8[2];
    uint64_t TlpGroup9[2];
    uint64_t TlpGroup10[2];
    uint32_t OsFlags;
    uint32_t OsInvFlags;
    uint32_t OsClearFlags;
    uint8_t OsGroup0[2];
    uint8_t OsGroup1[2];
    uint8_t OsGroup2[2];
    uint8_t OsGroup3[2];
    uint8_t OsGroup4[2];
    uint8_t Zero[2];
    uint8_t OsGroup6[2];
    uint8_t OsGroup7[2];
    uint8_t OsGroup8[2];
    uint8_t OsGroup9[2];
    uint8_t OsGroup10[2];
    uint8_t OsGroup11[2];
} NURV_CONDITION_SETTINGS;
VH8_ASSERT_SIZE(NURV_CONDITION_SETTINGS, 124);
VH8_ASSERT_OFFSET(NURV_CONDITION_SETTINGS, TlpGroup9, 56, tlp_group9);
VH8_ASSERT_OFFSET(NURV_CONDITION_SETTINGS, OsFlags, 88, os_flags);
VH8_ASSERT_OFFSET(NURV_CONDITION_SETTINGS, OsGroup0, 100, os_group0);
VH8_ASSERT_OFFSET(NURV_CONDITION_SETTINGS, OsGroup6, 112, os_group6);

/* NURV_OP_CAPTURE_CAPABILITIES: a constant record apart from DID and PID; named by offset. */
typedef struct VH8_PACKED NURV_CAPTURE_CAPABILITIES {
    NURV_RESULT_HEADER Header; /* type 0, subtype 1 */
    uint32_t DID;
    uint32_t PID;
    uint8_t Byte16;
    uint8_t Zero17[3];
    uint32_t Words20[9];
    uint8_t Byte56;
    uint8_t Zero57[3];
    uint32_t Words60[3];
    uint8_t Bytes72[3];
    uint8_t Zero75;
    uint8_t Byte76;
    uint8_t Byte77; /* PID bit 0 */
    uint8_t Zero78[8];
    uint8_t Byte86;
    uint8_t Zero87[3];
} NURV_CAPTURE_CAPABILITIES;
VH8_ASSERT_SIZE(NURV_CAPTURE_CAPABILITIES, 90);
VH8_ASSERT_OFFSET(NURV_CAPTURE_CAPABILITIES, Byte56, 56, byte56);
VH8_ASSERT_OFFSET(NURV_CAPTURE_CAPABILITIES, Bytes72, 72, bytes72);
VH8_ASSERT_OFFSET(NURV_CAPTURE_CAPABILITIES, Byte86, 86, byte86);

/* NURV_OP_CAPTURE_GET_SETTINGS result and NURV_OP_CAPTURE_SET_SETTINGS input (104 bytes read). */
typedef struct VH8_PACKED NURV_CAPTURE_SETTINGS {
    NURV_RESULT_HEADER Header; /* type 1, subtype 1 */
    uint32_t DID;
    uint32_t PID;
    uint8_t Zero16[8];
    uint32_t CurrentCaptureMode; /* bits 0-6 one mode, bit 31 apply */
    uint32_t LimitEnables;       /* bits 0 and 1, bit 31 apply */
    uint32_t LimitA;             /* 11 bits */
    uint32_t LimitB;             /* 16 bits */
    uint8_t Zero40[4];
    uint32_t Word44;
    uint32_t Word48;
    uint64_t Value52;
    uint64_t Value60;
    uint32_t Word68;
    uint32_t Word72;
    uint32_t Word76; /* bit 31 apply */
    uint32_t Word80; /* a power of two */
    uint8_t Zero84[8];
    uint8_t Byte92;
    uint8_t Byte93;
    uint8_t Byte94;
    uint8_t Zero95[3];
    uint16_t Word98;
    uint8_t Byte100;
    uint8_t Zero101;
    uint8_t Byte102;
    uint8_t Byte103; /* bit 7 applies Byte102 */
    uint8_t Zero104[12];
} NURV_CAPTURE_SETTINGS;
VH8_ASSERT_SIZE(NURV_CAPTURE_SETTINGS, 116);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, CurrentCaptureMode, 24, mode);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Word44, 44, word44);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Value52, 52, value52);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Word80, 80, word80);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Byte92, 92, byte92);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Word98, 98, word98);
VH8_ASSERT_OFFSET(NURV_CAPTURE_SETTINGS, Byte102, 102, byte102);

/* One trace record, as the analyzer delivers it. */
typedef struct NURV_TRACE0 {
    uint8_t Bytes[72];
} NURV_TRACE0;
VH8_ASSERT_SIZE(NURV_TRACE0, 72);

#define NURV_TRACE_HEADER_SIZE 200u

/* NURV_OP_CAPTURE_DATA_RETRIEVE: this head (216 bytes), then the trace records, oldest first. The
 * whole buffer, or the slice of Parameter[1] bytes (to the end when 0) from byte Parameter[0]. */
typedef struct NURV_CAP_BUFFER {
    NURV_RESULT_HEADER Header; /* type 2, subtype 1, size 216 + 72n */
    uint32_t DID;
    uint32_t PID;
    uint8_t TraceHeader[NURV_TRACE_HEADER_SIZE];
} NURV_CAP_BUFFER;
VH8_ASSERT_SIZE(NURV_CAP_BUFFER, 216);

#ifdef __cplusplus
}
#endif

#endif
