/*
 * Controller events: the event-log commands (command type 3), event registrations (library commands 1
 * and 2), the records they fill and the events the library makes itself.
 *
 * Event-log commands, each addressed to a controller (ctrlId):
 *   768 sequence numbers: buffer 0 (output, >= 32 bytes) receives a QX8_EVENT_SEQ_NUM.
 *   769 count: buffer 0 (input) an eventIn filter, buffer 1 (output, >= 16) a QX8_EVENT_COUNT.
 *   770 log: buffer 0 (input) an eventIn filter; buffers 1 to 4 (output) the four event lists:
 *       info (>= 32 bytes, required), description (>= 16), detail (>= 20) and format (>= 16). The
 *       events of the persistent log and of the controller's short event list are merged in ascending
 *       sequence-number order; the n-th record of every list belongs to the n-th qxEventInfo.
 *   771 print strings: cmdParam.firstEventCode; buffer 0 (output, >= 20) a string list, buffer 1
 *       (output, >= 16) an argument-map list.
 *   772 clear, no buffer. 773 acknowledge: buffer 0 (input) an eventIn, seqNum the event to
 *       acknowledge, the low byte of locale the safe-mode byte.
 * A reply that the controller fails answers QX8_ERR_PEL_FAILED with the controller's words in the
 * response block (QXExtStat 1 or 6).
 *
 * Registrations (library command 1): cmdParam.eventType 1 (the library's own events) or 2 (the events of
 * the controller named in the input). Buffer 0 (output, >= 16) receives a QX8_AEN_REG_OUTPUT with the
 * registration id, buffer 1 (input) a QX8_REG_AEN_INPUT, buffer 2 (output flags, >= 64) the
 * QX8_AEN_CB_PARAMS: four lists of the application's own, which the library fills on every delivery and
 * which must stay valid until the registration is removed. At most 64 registrations. From the start of
 * exit until the next initialisation, command 1 from any thread (a callback that runs while exit waits
 * for a worker included) answers QX8_ERR_NOT_INITIALIZED and registers nothing. Library command 2
 * removes the registration whose id is in cmdParam.registrationId.
 *
 * Callbacks run on a library thread: controller events on that registration's worker thread, library
 * events on the thread that posts them (discovery, removal, recovery), with the library's registration
 * lock held. A callback may send any command except initialise and exit; it may register (for instance
 * the controller that QX8_EVT_CTRL_DETECTED announces) and unregister (for instance on
 * QX8_EVT_CTRL_REMOVED). Command 2 sent from a controller-event callback answers
 * QX8_ERR_AEN_WORKER_IN_PROGRESS at once when the registration it names has a worker running, as its
 * own always has; from elsewhere it waits up to 26 seconds for that worker, other commands going on
 * meanwhile. The lists belong to the library while a callback runs.
 *
 * Delivery: a controller registration starts at the controller's newest event and receives every later
 * event once, in order, in polled and in notice mode and across a controller's recovery, provided that
 * the controller's sequence numbers are distinct, its event list can be read, and neither the log nor
 * the event list gains events between the two reads of one delivery. Events above what one delivery's
 * lists hold come with the next delivery.
 */
#ifndef VORNHOLD8_EVENTS_H
#define VORNHOLD8_EVENTS_H

#include <stdint.h>

#include "layout.h"
#include "packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a controller reply that failed an event-log request. */
#define QX8_ERR_PEL_FAILED 0x40000007u

/* The event filter of commands 769, 770 and 773. The minimum class is `eventClass`, since `class` is
 * a word of C++. */
typedef struct eventIn {
    QX8_API_HEADER header; /* type 1, availableSizeInBytes >= 16 */
    uint32_t seqNum;       /* first sequence number wanted; for 773 the one to acknowledge */
    uint16_t locale;       /* locale mask; for 773 its low byte is the safe-mode byte */
    uint8_t eventClass;    /* minimum class, 0 to 6 */
    uint8_t reserved;
} eventIn;
VH8_ASSERT_SIZE(eventIn, 16);
VH8_ASSERT_OFFSET(eventIn, seqNum, 8, seq);
VH8_ASSERT_OFFSET(eventIn, locale, 12, locale);
VH8_ASSERT_OFFSET(eventIn, eventClass, 14, cls);
/* The filter's earlier name. */
typedef eventIn QX8_EVENT_IN;

/* Answer of command 768: the controller's six sequence numbers. */
typedef struct QX8_EVENT_SEQ_NUM {
    QX8_API_HEADER header;
    uint32_t Newest;
    uint32_t Oldest;
    uint32_t Clear;
    uint32_t Shutdown;
    uint32_t Boot;
    uint32_t LastAckd; /* the last event acknowledged with command 773 */
} QX8_EVENT_SEQ_NUM;
VH8_ASSERT_SIZE(QX8_EVENT_SEQ_NUM, 32);
VH8_ASSERT_OFFSET(QX8_EVENT_SEQ_NUM, LastAckd, 28, ackd);

typedef struct QX8_EVENT_COUNT {
    QX8_API_HEADER header;
    uint32_t count; /* events that match the filter */
    uint32_t reserved;
} QX8_EVENT_COUNT;
VH8_ASSERT_SIZE(QX8_EVENT_COUNT, 16);

/* One event. */
typedef struct qxEventInfo {
    uint64_t timeStampUTC;
    uint32_t seqNumber;
    uint16_t eventCode;
    uint16_t eventArgType;
    uint16_t eventLocale;
    uint8_t eventClass;
    uint8_t eventFlags;
    uint8_t isNonPersistent : 1; /* from the controller's event list, not its persistent log */
    uint8_t isQXGen : 1;         /* made by the library */
    uint8_t reservedBits : 6;
    uint8_t reserved[3];
} qxEventInfo;
VH8_ASSERT_SIZE(qxEventInfo, 24);
VH8_ASSERT_OFFSET(qxEventInfo, seqNumber, 8, seq);
VH8_ASSERT_OFFSET(qxEventInfo, eventCode, 12, code);
VH8_ASSERT_OFFSET(qxEventInfo, eventLocale, 16, locale);
VH8_ASSERT_OFFSET(qxEventInfo, eventClass, 18, cls);

/*
 * The four event lists. The info list is an array header and one qxEventInfo per event. The other three
 * begin with an API header whose availableSizeInBytes counts the bytes used, header included, followed
 * by one variable-size entry per event:
 *   description: QX8_EVENT_DESC_ENTRY, then the text and its NUL (length 0: no text);
 *   detail: a QX8_API_HEADER whose size is 8 + the argument bytes, then those bytes;
 *   format: QX8_EVENT_FORMAT_ENTRY, then the event's fixed format strings.
 * Each record below has the smallest length that command 770 and a registration accept; a longer
 * list simply has more room for entries.
 */
typedef struct QX8_EVENT_INFO_LIST {
    QX8_ARRAY_HEADER header;
    qxEventInfo events[1];
} QX8_EVENT_INFO_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_INFO_LIST, 32);

typedef struct QX8_EVENT_DESC_LIST {
    QX8_API_HEADER header;
    uint8_t entries[8];
} QX8_EVENT_DESC_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_DESC_LIST, 16);

typedef struct QX8_EVENT_DETAIL_LIST {
    QX8_API_HEADER header;
    uint8_t entries[12];
} QX8_EVENT_DETAIL_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_DETAIL_LIST, 20);

typedef struct QX8_EVENT_FORMAT_LIST {
    QX8_API_HEADER header;
    uint8_t entries[8];
} QX8_EVENT_FORMAT_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_FORMAT_LIST, 16);

typedef struct QX8_EVENT_DESC_ENTRY {
    uint16_t length; /* text length + 1, or 0 */
    uint16_t reserved;
} QX8_EVENT_DESC_ENTRY;
VH8_ASSERT_SIZE(QX8_EVENT_DESC_ENTRY, 4);

typedef struct QX8_EVENT_FORMAT_ENTRY {
    uint16_t fixedFormatSize; /* bytes that follow */
    uint16_t reserved;
} QX8_EVENT_FORMAT_ENTRY;
VH8_ASSERT_SIZE(QX8_EVENT_FORMAT_ENTRY, 4);

/*
 * Command 771 fills two lists, each an API header (availableSizeInBytes: the bytes used, header
 * included) and one variable-size entry per print string: in buffer 0 a QX8_PRINT_STRING_ENTRY and the
 * string bytes, in buffer 1 a QX8_ARG_MAP_ENTRY and its maps. The records have the smallest lengths
 * accepted.
 */
typedef struct QX8_EVENT_PRINT_STRING_LIST {
    QX8_API_HEADER header;
    uint8_t entries[12];
} QX8_EVENT_PRINT_STRING_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_PRINT_STRING_LIST, 20);

typedef struct QX8_EVENT_ARG_MAP_LIST {
    QX8_API_HEADER header;
    uint8_t entries[8];
} QX8_EVENT_ARG_MAP_LIST;
VH8_ASSERT_SIZE(QX8_EVENT_ARG_MAP_LIST, 16);

/* One print string of buffer 0 ... */
typedef struct QX8_PRINT_STRING_ENTRY {
    uint16_t eventCode;
    uint16_t reserved0;
    uint16_t stringLength;
    uint16_t reserved1;
} QX8_PRINT_STRING_ENTRY;
VH8_ASSERT_SIZE(QX8_PRINT_STRING_ENTRY, 8);

/* ... and the maps of one print string in buffer 1, followed by its maps. */
typedef struct QX8_ARG_MAP_ENTRY {
    uint16_t eventCode;
    uint8_t numArgMaps;
    uint8_t reserved;
} QX8_ARG_MAP_ENTRY;
VH8_ASSERT_SIZE(QX8_ARG_MAP_ENTRY, 4);

/* Where an argument lies in an event's data. */
typedef struct QX8_ARG_MAP {
    uint8_t ArgType; /* 0 fixed format string, 1 integer, 2 string, 3 bit field */
    uint8_t Length;
    uint16_t startLocation;
} QX8_ARG_MAP;
VH8_ASSERT_SIZE(QX8_ARG_MAP, 4);

/* What a callback receives. */
typedef struct aenCallBackDetail {
    uint32_t size; /* 24 */
    uint32_t status;
    uint32_t regID;
    uint32_t ctrlID;   /* 0xFFFFFFFF for library events */
    uint32_t evtCount; /* events now in the lists */
    uint32_t reserved;
} aenCallBackDetail;
VH8_ASSERT_SIZE(aenCallBackDetail, 24);

/* The callback; its result is only logged. */
typedef uint32_t (*QX8_AEN_CALLBACK)(aenCallBackDetail detail);

/* Buffer 1 of command 1. Holds a function pointer, so it is wider than 28 bytes on a 64-bit host. */
typedef struct QX8_REG_AEN_INPUT {
    QX8_API_HEADER header;
    QX8_AEN_CALLBACK ptrFunc; /* required */
    uint32_t ctrlId;          /* event type 2 */
    uint32_t startSeqNum;     /* not used: a registration starts at the controller's newest event */
    uint16_t locale;
    uint16_t eventClass; /* minimum class, 0 to 6 */
    uint8_t reserved[4];
} QX8_REG_AEN_INPUT;
#if UINTPTR_MAX == 0xFFFFFFFFu
VH8_ASSERT_SIZE(QX8_REG_AEN_INPUT, 28);
VH8_ASSERT_OFFSET(QX8_REG_AEN_INPUT, ctrlId, 12, ctrl);
VH8_ASSERT_OFFSET(QX8_REG_AEN_INPUT, locale, 20, locale);
#endif

/* One list of a registration: address (low word used) and length; 0 for a list not wanted. */
typedef struct QX8_AEN_LIST {
    union {
        uint64_t address;
    } u;
    uint32_t length;
    uint32_t reserved;
} QX8_AEN_LIST;
VH8_ASSERT_SIZE(QX8_AEN_LIST, 16);

/* Buffer 2 of command 1. */
typedef struct QX8_AEN_CB_PARAMS {
    QX8_AEN_LIST evtInfoList;     /* QX8_EVENT_INFO_LIST, required */
    QX8_AEN_LIST argDetailList;   /* QX8_EVENT_DETAIL_LIST */
    QX8_AEN_LIST descList;        /* QX8_EVENT_DESC_LIST */
    QX8_AEN_LIST fixedFormatList; /* QX8_EVENT_FORMAT_LIST */
} QX8_AEN_CB_PARAMS;
VH8_ASSERT_SIZE(QX8_AEN_CB_PARAMS, 64);

/* Buffer 0 of command 1. */
typedef struct QX8_AEN_REG_OUTPUT {
    QX8_API_HEADER header;
    uint32_t registrationId;
    uint32_t reserved;
} QX8_AEN_REG_OUTPUT;
VH8_ASSERT_SIZE(QX8_AEN_REG_OUTPUT, 16);

/* Event types of command 1. */
#define QX8_EVENT_TYPE_LIBRARY 1u
#define QX8_EVENT_TYPE_CONTROLLER 2u

/* The library's own events (eventType 1 registrations; isQXGen set, locale 0x8000, class 2). */
#define QX8_EVT_CTRLS_DISCOVERED 0u  /* no argument */
#define QX8_EVT_CTRL_DETECTED 1u     /* detail: u32 controller id */
#define QX8_EVT_CTRL_REMOVED 2u      /* detail: u32 controller id */
#define QX8_EVT_CTRL_STATE_CHANGE 3u /* detail: u32 controller id, u8 previous, u8 current state */

/* Exported helpers of the event log. */
uint32_t pelWaitAction(uint32_t ctrlId, eventIn *pEventIn, uint32_t *pComStatus);
uint32_t pelAbortAction(uint32_t ctrlId, uint32_t reserved, uint32_t *pComStatus);
/* The code is a u8 value; it is declared as the type it is promoted to, since the arguments after it are
 * read as variadic ones and their start is taken from it. */
uint32_t logVornholdEvent(uint32_t eventCode, ...);
void notifyEventsHost(void);

#ifdef __cplusplus
}
#endif

#endif
