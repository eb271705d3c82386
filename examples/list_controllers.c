/* Starts the library, lists the controllers it finds, asks a drive who it is, shows a controller's
   event log and an event that arrives through a callback, and stops again. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vornhold8/analyzer.h>
#include <vornhold8/devinfo.h>
#include <vornhold8/events.h>
#include <vornhold8/images.h>
#include <vornhold8/passthru.h>
#include <vornhold8/vornhold8.h>

/* A packet with room for a few buffer descriptors, 8-byte aligned. */
typedef struct {
    /* Rounds the packet's size up to whole 64-bit words: 100 bytes would take (100 + 7) / 8 = 13
       words, or 104 bytes. The element type gives the alignment. The largest command here, in
       showCapacity, uses four of the five descriptors. */
    uint64_t storage[(QX8_LIB_CMD_PARAM_SIZE(5) + 7) / 8];
} Command;

static QX8_LIB_CMD_PARAM *packetOf(Command *command)
{
    /* The library writes its response into the same storage, so results such as cmdRsp are read
       through this pointer after the call. */
    return (QX8_LIB_CMD_PARAM *)(void *)command->storage;
}

static void prepare(Command *command, uint8_t type, uint16_t code, uint32_t buffers)
{
    /* Wipes the descriptors and response of an earlier use, so one Command can serve several
       calls. For the same reason ctrlId, cmdParam and the buffers have to be set after prepare,
       never before it. */
    memset(command, 0, sizeof *command);
    packetOf(command)->cmdType = type;
    packetOf(command)->cmd = code;
    packetOf(command)->numDataBufElements = buffers;
}

static void attach(Command *command, uint32_t index, void *data, uint32_t length, uint32_t flags)
{
    /* Only the address is stored, so the data must outlive the call. The index has to be below the
       buffer count given to prepare. Going through uintptr_t lets a 32-bit pointer widen cleanly
       to the 64-bit field. */
    packetOf(command)->databuf[index].u.address = (uint64_t)(uintptr_t)data;
    packetOf(command)->databuf[index].length = length;
    packetOf(command)->databuf[index].flags = flags;
}

/* The controllers to manage: every function with this made-up vendor and device id. */
static uint32_t setManagedControllers(void)
{
    struct {
        QX8_ARRAY_HEADER header;
        QX8_PCIE_DEVICE_ID ids[1];
    } list;
    Command command;
    memset(&list, 0, sizeof list);
    list.header.info.type = QX8_HEADER_TYPE_ARRAY;
    /* Both counts are 1 because the list holds a single id; a longer list needs a larger `ids`
       array and both counts raised with it. */
    list.header.availableNumberOfElements = 1;
    list.header.numberOfArrayElements = 1;
    list.header.sizeOfEachElementInBytes = sizeof(QX8_PCIE_DEVICE_ID);
    list.ids[0].vendorID = 0x1F0A;
    list.ids[0].deviceID = 0x00D1;
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, 1);
    attach(&command, 0, &list, sizeof list, QX8_DATA_FLAG_IN);
    return ProcessLibCommand8(packetOf(&command));
}

/* The firmware a controller runs: its package and the version of each component. */
static void printFirmware(unsigned id)
{
    /* Room for at least seven component entries, the same number that bounds the print loop. Being
       static, the buffer is shared by all calls, hence the memset before each request. */
    static uint32_t storage[(sizeof(QX8_COMP_IMAGE_MANF_DETAILS) + 7 * sizeof(QX8_FLASH_COMP_INFO)) / 4];
    const QX8_COMP_IMAGE_MANF_DETAILS *firmware = (const QX8_COMP_IMAGE_MANF_DETAILS *)(void *)storage;
    Command command;
    uint16_t i;
    memset(storage, 0, sizeof storage);
    prepare(&command, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, 1);
    packetOf(&command)->ctrlId = id;
    attach(&command, 0, storage, sizeof storage, QX8_DATA_FLAG_OUT);
    (void)ProcessLibCommand8(packetOf(&command));
    /* The outcome is read from the status of buffer 0 and not from the call's return value, as it
       is this buffer's contents that are printed next. */
    if (packetOf(&command)->cmdRsp.dataBufStatus.dataBuffer[0].status != QX8_STATUS_COMPLETE) {
        printf("    firmware: not available\n");
        return;
    }
    printf("    firmware %s:", firmware->packageVersionString);
    /* The available count may be higher than what the buffer holds: with nine components, seven
       are printed. */
    for (i = 0; i < firmware->arrayHeader.availableNumberOfElements && i < 7; ++i) {
        printf(" %s %s", firmware->compInfo[i].name, firmware->compInfo[i].versionString);
    }
    printf("\n");
}

/* How the library reaches one controller: its endpoint and the negotiated way of waiting. */
static void showTransport(uint32_t ctrlId)
{
    /* The command takes the device list as buffer 0 and the parameters as buffer 1. Only the
       parameters are printed, but the list must still be attached to keep the positions right. */
    uint8_t devices[sizeof(QX8_ARRAY_HEADER) + 4 * sizeof(QX8_PCIE_DEVICE_ID)];
    QX8_GET_OOB_PARAMS params;
    Command command;
    memset(&params, 0, sizeof params);
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, 2);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, devices, sizeof devices, QX8_DATA_FLAG_OUT);
    attach(&command, 1, &params, sizeof params, QX8_DATA_FLAG_OUT);
    /* A failure just leaves this line out of the listing; the caller carries on with the same
       controller. */
    if (ProcessLibCommand8(packetOf(&command)) != QX8_SUCCESS) {
        return;
    }
    printf("    endpoint 0x%X, responses %s, up to %u commands at once, time-out %u s\n", (unsigned)params.pciID,
           params.asyncCmdMode != 0 ? "announced" : "polled", (unsigned)params.maxCmdOutstanding,
           (unsigned)params.cmdResponseTimeoutInSec);
}

/* Lists the controllers; *firstReady receives the id of the first usable one, or stays as it was. */
/* One drive's capacity, from the first of its allocation units. */
static void showCapacity(uint32_t ctrlId, uint16_t persistentId)
{
    QX8_DCMD_PASSTHRU_T frame;
    struct {
        QX8_ARRAY_HEADER header;
        ZR8_PD_AU_REF refs[1];
    } refs;
    struct {
        QX8_ARRAY_HEADER header;
        ZR8_PD_AU_INFO infos[1];
    } infos;
    Command command;
    memset(&frame, 0, sizeof frame);
    memset(&refs, 0, sizeof refs);
    /* Zeroed so that the tests after the call find 0 elements and size 0 unless the library filled
       them in. */
    memset(&infos, 0, sizeof infos);
    frame.header.info.type = QX8_HEADER_TYPE_API;
    frame.header.availableSizeInBytes = sizeof frame;
    frame.opcode = ZR8_DCMD_PD_AU_INFO_GET;
    /* The drive is chosen by its persistent id in the first 16-bit mailbox word; the rest of the
       mailbox stays zero. */
    frame.mbox.s[0] = persistentId;
    prepare(&command, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, 4);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, &frame, sizeof frame, QX8_DATA_FLAG_IN);
    /* Buffers are told apart by position, so the unused second one is attached empty to keep the
       references at 2 and the details at 3. */
    attach(&command, 1, NULL, 0, QX8_DATA_FLAG_IN);
    attach(&command, 2, &refs, sizeof refs, QX8_DATA_FLAG_OUT);
    attach(&command, 3, &infos, sizeof infos, QX8_DATA_FLAG_OUT);
    if (ProcessLibCommand8(packetOf(&command)) == QX8_SUCCESS && infos.header.numberOfArrayElements != 0 &&
        infos.infos[0].statRawSize != 0) {
        /* Block count times block size, then shifted down to whole MiB: 2,097,152 blocks of 512
           bytes are 1,073,741,824 bytes, which prints as 1024 MiB. A remainder below one MiB is
           dropped. */
        const uint64_t bytes = infos.infos[0].statRawSize * infos.infos[0].statUserDataBlockSize;
        printf(", %llu MiB\n", (unsigned long long)(bytes >> 20));
    } else {
        /* Both branches end the line that showDevice left open, so a failed query must print
           something too. */
        printf(", capacity unknown\n");
    }
}

static uint64_t readU64(const uint8_t *at)
{
    uint64_t value;
    /* Copied bytewise because `at` need not be aligned for a 64-bit load; the value is taken in
       the host's byte order. */
    memcpy(&value, at, sizeof value);
    return value;
}

/* Prints the record at `offset` and, for an expander, what hangs off its phys. */
static void showDevice(uint32_t ctrlId, const uint8_t *topology, uint32_t size, uint16_t offset, int depth,
                       uint8_t *shown)
{
    /* Offset 0 means that nothing is attached. Otherwise 24 bytes must fit, which covers the type
       byte at 8 and the address at 16: in a topology of 100 bytes, offset 80 is turned away
       because 104 exceeds 100. */
    if (offset == 0 || offset + 24u > size) {
        return;
    }
    /* A device reached twice (a wide port, the phy back to a parent) is shown once. */
    if (shown[offset / 8]) {
        return;
    }
    /* One mark stands for 8 bytes of topology, so offset 40 uses slot 5. It is set before the phys
       are followed: an expander whose phy leads back to its parent would otherwise recurse without
       end. */
    shown[offset / 8] = 1;
    /* Prints an empty string padded to a width, which indents by depth: 6 spaces at depth 1, 8 at
       depth 2. */
    printf("%*s", 4 + 2 * depth, "");
    switch (topology[offset + 8]) {
    case QX8_SAS_SATA_DEVICE: {
        QX8_TOPOLOGY_SAS_SATA_DEVICE_INFO d;
        memcpy(&d, topology + offset, sizeof d);
        printf("%s drive %u, SAS address 0x%016llX", (d.protocols & QX8_PROTOCOL_STP_SATA_TARGET) ? "SATA" : "SAS",
               (unsigned)d.persistentId, (unsigned long long)d.sasAddress);
        /* The line is still open here; showCapacity adds the size and the newline. */
        showCapacity(ctrlId, d.persistentId);
        break;
    }
    case QX8_PCIE_NVME_DEVICE: {
        QX8_TOPOLOGY_NVME_DEVICE_T d;
        memcpy(&d, topology + offset, sizeof d);
        printf("NVMe drive %u on port %u", (unsigned)d.persistentId, (unsigned)d.portNum);
        showCapacity(ctrlId, d.persistentId);
        break;
    }
    case QX8_SAS_EXPANDER_DEVICE: {
        QX8_TOPOLOGY_EXPANDER_DEVICE_T e;
        QX8_ARRAY_HEADER list;
        uint16_t i;
        memcpy(&e, topology + offset, sizeof e);
        /* phyListOffset counts from the start of the topology, not from the expander's own record. */
        memcpy(&list, topology + e.phyListOffset, sizeof list);
        printf("expander 0x%016llX, %u phys\n", (unsigned long long)readU64(topology + offset + 16),
               (unsigned)list.numberOfArrayElements);
        for (i = 0; i < list.numberOfArrayElements; ++i) {
            QX8_TOPOLOGY_EXPANDER_PHY_T phy;
            /* The phys follow the list's 8-byte header at 8 bytes each, so phy 2 lies 24 bytes
               after phyListOffset. */
            memcpy(&phy, topology + e.phyListOffset + 8 + 8 * i, sizeof phy);
            /* A phy that leads up to the controller is no child and is passed over. One with
               nothing attached has offset 0, and showDevice returns at once for it. */
            if (phy.attachedDeviceType != QX8_CONTROLLER_DEVICE) {
                showDevice(ctrlId, topology, size, phy.attachedDeviceOffset, depth + 1, shown);
            }
        }
        break;
    }
    default:
        printf("device of type %u\n", (unsigned)topology[offset + 8]);
        break;
    }
}

/* The controller's topology as a tree: its phys, and what each reaches. */
static void showTopology(uint32_t ctrlId)
{
    /* Static because 64 KiB is a lot for a stack. Each call overwrites both arrays, so only one
       thread at a time may run this function. */
    static uint8_t topology[65536];
    static uint8_t shown[65536 / 8];
    QX8_API_HEADER header;
    QX8_ARRAY_HEADER phys;
    Command command;
    uint16_t i;
    prepare(&command, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1);
    packetOf(&command)->ctrlId = ctrlId;
    /* The first request fetches just the header, to learn the full size. A topology larger than
       the 65,536-byte array is reported as missing and not cut short, since its offsets could
       point past the cut. */
    attach(&command, 0, &header, sizeof header, QX8_DATA_FLAG_OUT);
    if (ProcessLibCommand8(packetOf(&command)) != QX8_SUCCESS || header.availableSizeInBytes > sizeof topology) {
        printf("    no topology\n");
        return;
    }
    /* The packet is built afresh for the second request, which asks for exactly the size the
       header gave. */
    prepare(&command, QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, 1);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, topology, header.availableSizeInBytes, QX8_DATA_FLAG_OUT);
    if (ProcessLibCommand8(packetOf(&command)) != QX8_SUCCESS) {
        printf("    no topology\n");
        return;
    }
    /* Offsets mean something else for each controller, and marks left from the one before would
       hide devices. */
    memset(shown, 0, sizeof shown);
    /* The array header of the phys sits at byte 24 and takes 8 bytes, so the first phy is at 32
       and the fourth at 56. */
    memcpy(&phys, topology + 24, sizeof phys);
    printf("    topology:\n");
    for (i = 0; i < phys.numberOfArrayElements; ++i) {
        QX8_TOPOLOGY_CONTROLLER_PHY_T phy;
        memcpy(&phy, topology + 32 + 8 * i, sizeof phy);
        if (phy.attachedDeviceOffset != 0) {
            /* Printed for each phy with something attached, even when its device was already
               shown. The second phy of a wide port thus gets a heading with nothing under it. */
            printf("    phy %u:\n", (unsigned)phy.phyNum);
            showDevice(ctrlId, topology, header.availableSizeInBytes, phy.attachedDeviceOffset, 1, shown);
        }
    }
}

/* The caller sets *firstReady to 0xFFFFFFFF beforehand: that value means "none yet", and only
   while it is there is an id stored. Later ready controllers therefore don't replace the first. */
static uint32_t listControllers(uint32_t *firstReady)
{
    struct {
        QX8_ARRAY_HEADER header;
        QX8_CTRL_LIST_ENTRY entries[8];
    } list;
    Command command;
    uint32_t status;
    uint16_t i;
    memset(&list, 0, sizeof list);
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, 1);
    attach(&command, 0, &list, sizeof list, QX8_DATA_FLAG_OUT);
    status = ProcessLibCommand8(packetOf(&command));
    if (status != QX8_SUCCESS) {
        return status;
    }
    printf("controllers: %u\n", (unsigned)list.header.availableNumberOfElements);
    /* The heading gives the number available, while this loop stops at the eight entries there is
       room for. */
    for (i = 0; i < list.header.numberOfArrayElements && i < 8; ++i) {
        const QX8_CTRL_LIST_ENTRY *entry = &list.entries[i];
        /* The id comes as three bytes, lowest first: 0x01, 0x02, 0x00 make 0x0201, which is 513. */
        const unsigned id = entry->ctrlId[0] | (entry->ctrlId[1] << 8) | ((unsigned)entry->ctrlId[2] << 16);
        printf("  controller %u: %s, condition %u, personality %u\n", id,
               entry->adapterStat.state == 3 ? "ready" : "not ready", (unsigned)entry->adapterStat.condition,
               (unsigned)entry->personality);
        showTransport(id);
        /* Firmware is asked for only in the ready state; transport and topology are tried for
           every listed controller and cope with a refusal themselves. */
        if (entry->adapterStat.state == 3) {
            printFirmware(id);
        }
        showTopology(id);
        if (entry->adapterStat.state == 3 && *firstReady == 0xFFFFFFFFu) {
            *firstReady = id;
        }
    }
    return QX8_SUCCESS;
}

/* One analyzer command through passthru command 518, sent by way of a ready controller. */
static uint32_t analyzer(uint32_t ctrlId, NURV_COMMAND *nurv)
{
    /* The command travels behind an API header in one contiguous record, so it is copied in here
       and out again after the call. */
    uint8_t record[sizeof(QX8_API_HEADER) + sizeof(NURV_COMMAND)];
    Command command;
    uint32_t status;
    memset(record, 0, sizeof record);
    memcpy(record + sizeof(QX8_API_HEADER), nurv, sizeof *nurv);
    prepare(&command, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NURV_PASSTHRU, 1);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, record, sizeof record, QX8_DATA_FLAG_IN);
    status = ProcessLibCommand8(packetOf(&command));
    /* Copied back whatever the status, because the record also carries results: showAnalyzer works
       out its record count from the ReceiveBuffLen returned this way. */
    memcpy(nurv, record + sizeof(QX8_API_HEADER), sizeof *nurv);
    return status;
}

/* Lists the analyzer devices; returns the id of the first, or 0xFFFFFFFF when there is none. */
static uint32_t listAnalyzerDevices(uint32_t ctrlId)
{
    struct {
        NURV_RESULT_HEADER header;
        NURV_DEVICE_ENTRY entries[8];
    } list;
    NURV_COMMAND nurv;
    uint32_t count;
    uint32_t i;
    memset(&list, 0, sizeof list);
    memset(&nurv, 0, sizeof nurv);
    nurv.Opcode = NURV_OP_GET_DEVICE_LIST;
    nurv.ReceiveBuffAddr = (uint64_t)(uintptr_t)&list;
    nurv.ReceiveBuffLen = sizeof list;
    if (analyzer(ctrlId, &nurv) != QX8_SUCCESS) {
        printf("analyzer devices: none\n");
        return 0xFFFFFFFFu;
    }
    /* Size includes the header, which is taken off before dividing. The loop below is capped
       separately, as the count may exceed the eight entries held here. */
    count = (list.header.Size - (uint32_t)sizeof list.header) / (uint32_t)sizeof list.entries[0];
    printf("analyzer devices: %u\n", (unsigned)count);
    for (i = 0; i < count && i < 8; ++i) {
        printf("  analyzer device %u\n", (unsigned)list.entries[i].DID);
    }
    return list.entries[0].DID;
}

/* Lists the analyzer devices and reads the trace of the first one's core 0. */
static void showAnalyzer(uint32_t ctrlId)
{
    /* Room for the capture header and 16 trace records; the length passed in ReceiveBuffLen tells
       the library so. */
    static uint8_t trace[sizeof(NURV_CAP_BUFFER) + 16 * sizeof(NURV_TRACE0)];
    NURV_COMMAND nurv;
    uint32_t did;
    uint32_t records;
    uint32_t i;
    memset(&nurv, 0, sizeof nurv);
    nurv.Opcode = NURV_OP_INITIALIZE;
    /* Without a successful initialise there is nothing to list or to end, so the closing command
       is skipped as well. */
    if (analyzer(ctrlId, &nurv) != QX8_SUCCESS) {
        return;
    }
    did = listAnalyzerDevices(ctrlId);
    memset(&nurv, 0, sizeof nurv);
    nurv.Opcode = NURV_OP_CAPTURE_DATA_RETRIEVE;
    nurv.DID = did;
    nurv.ReceiveBuffAddr = (uint64_t)(uintptr_t)trace;
    nurv.ReceiveBuffLen = sizeof trace;
    if (did != 0xFFFFFFFFu && analyzer(ctrlId, &nurv) == QX8_SUCCESS) {
        /* ReceiveBuffLen went in as the buffer's size and is read here as the number of bytes
           returned, header included. */
        records = (nurv.ReceiveBuffLen - (uint32_t)sizeof(NURV_CAP_BUFFER)) / (uint32_t)sizeof(NURV_TRACE0);
        printf("  trace of device %u, core 0: %u records\n", (unsigned)did, (unsigned)records);
        for (i = 0; i < records; ++i) {
            const uint8_t *r = trace + sizeof(NURV_CAP_BUFFER) + i * sizeof(NURV_TRACE0);
            printf("    record %u: %02X %02X %02X %02X %02X %02X %02X %02X\n", (unsigned)i, r[0], r[1], r[2], r[3],
                   r[4], r[5], r[6], r[7]);
        }
    }
    memset(&nurv, 0, sizeof nurv);
    /* Sent also when no device was found or the retrieval failed, so that every successful
       initialise is matched by an exit. */
    nurv.Opcode = NURV_OP_EXIT;
    (void)analyzer(ctrlId, &nurv);
}

/* A drive's standard INQUIRY data through the SCSI passthru command. */
static uint32_t inquire(uint32_t ctrlId, uint16_t persistentId)
{
    QX8_SCSI_PASSTHRU_T record;
    /* Standard INQUIRY data of 36 bytes: vendor at 8, product at 16 and revision at 32. */
    uint8_t data[36];
    Command command;
    uint32_t status;
    memset(&record, 0, sizeof record);
    memset(data, 0, sizeof data);
    record.header.info.type = QX8_HEADER_TYPE_API;
    record.header.availableSizeInBytes = sizeof record;
    record.persistentId = persistentId;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.cdbLength = 6;
    record.cdb[0] = 0x12; /* INQUIRY */
    /* Byte 4 of the CDB is the allocation length. It has to match the buffer attached below, and
       36 fits in the single byte. */
    record.cdb[4] = sizeof data;
    prepare(&command, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, 2);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, &record, sizeof record, QX8_DATA_FLAG_IN);
    attach(&command, 1, data, sizeof data, QX8_DATA_FLAG_OUT);
    status = ProcessLibCommand8(packetOf(&command));
    if (status != QX8_SUCCESS) {
        return status;
    }
    /* The text fields are padded and have no terminating zero, so the precisions 8, 16 and 4 are
       what stops printf. The byte count comes from response entry 1, which belongs to the data
       buffer attached at that index. */
    printf("  drive %u on controller %u: vendor \"%.8s\", product \"%.16s\", revision \"%.4s\" (%u bytes)\n",
           (unsigned)persistentId, (unsigned)ctrlId, (const char *)data + 8, (const char *)data + 16,
           (const char *)data + 32, (unsigned)packetOf(&command)->cmdRsp.dataBufStatus.dataBuffer[1].length);
    return QX8_SUCCESS;
}

/* The lists that the library fills for a registration; they must live until it is removed. */
static uint8_t gInfoList[8 + 24 * 4];
static uint8_t gDescList[512];
/* Volatile so that main's waiting loop reads it anew on each pass. */
static volatile int gLibraryEvents = 0;

static uint32_t onLibraryEvent(aenCallBackDetail detail)
{
    /* A library event's description starts 12 bytes into its list. */
    printf("  event callback (registration %u): \"%s\"\n", (unsigned)detail.regID, (const char *)gDescList + 12);
    /* Counted after the text is printed, since main stops waiting on this count and goes on to
       unregister. */
    gLibraryEvents = gLibraryEvents + 1;
    return 0;
}

/* Registers for the library's own events; returns the registration id or 0xFFFFFFFF. */
static uint32_t registerForLibraryEvents(void)
{
    QX8_AEN_REG_OUTPUT out;
    QX8_REG_AEN_INPUT input;
    QX8_AEN_CB_PARAMS lists;
    Command command;
    /* These three structures end with this function, while the registration lives on. What must
       last is the two global arrays whose addresses go into `lists`. */
    memset(&out, 0, sizeof out);
    memset(&input, 0, sizeof input);
    memset(&lists, 0, sizeof lists);
    input.header.info.type = QX8_HEADER_TYPE_API;
    input.header.availableSizeInBytes = sizeof input;
    input.ptrFunc = onLibraryEvent;
    lists.evtInfoList.u.address = (uint64_t)(uintptr_t)gInfoList;
    lists.evtInfoList.length = sizeof gInfoList;
    lists.descList.u.address = (uint64_t)(uintptr_t)gDescList;
    lists.descList.length = sizeof gDescList;
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3);
    packetOf(&command)->cmdParam.eventType = QX8_EVENT_TYPE_LIBRARY;
    attach(&command, 0, &out, sizeof out, QX8_DATA_FLAG_OUT);
    attach(&command, 1, &input, sizeof input, QX8_DATA_FLAG_IN);
    attach(&command, 2, &lists, sizeof lists, QX8_DATA_FLAG_OUT);
    /* Failure is marked by 0xFFFFFFFF because 0 can be a real id: the registry's smallestFreeId
       starts counting there. */
    return ProcessLibCommand8(packetOf(&command)) == QX8_SUCCESS ? out.registrationId : 0xFFFFFFFFu;
}

static void unregisterEvents(uint32_t registrationId)
{
    Command command;
    /* No buffers are needed, as the registration id travels in the packet itself. */
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS, 0);
    packetOf(&command)->cmdParam.registrationId = registrationId;
    (void)ProcessLibCommand8(packetOf(&command));
}

/* The controller's events, decoded by the library with the controller's own print strings. */
static uint32_t showEventLog(uint32_t ctrlId)
{
    eventIn filter;
    /* Room for eight events of 24 bytes behind the 8-byte array header, 200 bytes in all. */
    uint8_t info[8 + 24 * 8];
    uint8_t desc[1024];
    Command command;
    uint32_t status;
    uint16_t count;
    uint16_t i;
    /* Starts behind the description list's own 8-byte header. */
    size_t at = 8;
    memset(&filter, 0, sizeof filter);
    filter.header.info.type = QX8_HEADER_TYPE_API;
    filter.header.availableSizeInBytes = sizeof filter;
    filter.locale = 0xFFFF;
    prepare(&command, QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_LOG, 3);
    packetOf(&command)->ctrlId = ctrlId;
    attach(&command, 0, &filter, sizeof filter, QX8_DATA_FLAG_IN);
    attach(&command, 1, info, sizeof info, QX8_DATA_FLAG_OUT);
    attach(&command, 2, desc, sizeof desc, QX8_DATA_FLAG_OUT);
    status = ProcessLibCommand8(packetOf(&command));
    if (status != QX8_SUCCESS) {
        return status;
    }
    /* The element count lies 4 bytes into the array header. It is copied out because a byte array
       promises no alignment. */
    memcpy(&count, info + 4, sizeof count);
    printf("  event log of controller %u: %u events\n", (unsigned)ctrlId, (unsigned)count);
    for (i = 0; i < count; ++i) {
        qxEventInfo event;
        QX8_EVENT_DESC_ENTRY entry;
        /* Events have a fixed size and are found by index, descriptions vary and are found by
           walking; both lists run in the same order, so one pass pairs them. */
        memcpy(&event, info + 8 + i * sizeof event, sizeof event);
        memcpy(&entry, desc + at, sizeof entry);
        printf("    #%u code %u%s: %s\n", (unsigned)event.seqNumber, (unsigned)event.eventCode,
               event.isNonPersistent ? " (event list)" : "", entry.length != 0 ? (const char *)desc + at + 4 : "");
        /* Steps over the entry's header and its text: from 8, a 4-byte header and 20 bytes of text
           lead to 32. An entry without text still advances by its header. */
        at += sizeof entry + entry.length;
    }
    return QX8_SUCCESS;
}

int main(void)
{
    uint32_t ready = 0xFFFFFFFFu;
    Command command;
    /* The ids to manage are set before initialisation, because discovery starts from there. A
       failure here or in the next call returns without an exit command, as the library is not yet
       running. */
    uint32_t status = setManagedControllers();
    if (status != QX8_SUCCESS) {
        fprintf(stderr, "setting the controllers to manage failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, 0);
    packetOf(&command)->cmdParam.whoInit = 1;
    status = ProcessLibCommand8(packetOf(&command));
    if (status != QX8_SUCCESS) {
        fprintf(stderr, "initialisation failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    printf("library initialised\n");
    /* Discovery runs on the driver's thread; give it a moment. */
    sleep(1);
    /* This status alone decides the exit code at the end; failures of the inquiry or the event log
       are only reported. */
    status = listControllers(&ready);
    if (status != QX8_SUCCESS) {
        fprintf(stderr, "listing controllers failed: 0x%08X\n", (unsigned)status);
    } else if (ready != 0xFFFFFFFFu) {
        /* A drive's persistent id comes from the controller's topology; the demonstration's first
           drive has id 5. */
        const uint32_t asked = inquire(ready, 5);
        uint32_t logged;
        if (asked != QX8_SUCCESS) {
            fprintf(stderr, "INQUIRY failed: 0x%08X\n", (unsigned)asked);
        }
        showAnalyzer(ready);
        logged = showEventLog(ready);
        if (logged != QX8_SUCCESS) {
            fprintf(stderr, "reading the event log failed: 0x%08X\n", (unsigned)logged);
        }
    }
    {
        /* The first registration starts the event handler, which announces the controllers that
           were discovered before anyone listened. */
        const uint32_t registration = registerForLibraryEvents();
        int waited;
        /* Waits three seconds at most and stops at the first callback. A failed registration is
           waited out too, since no callback then comes. */
        for (waited = 0; waited < 3 && gLibraryEvents == 0; ++waited) {
            sleep(1);
        }
        if (registration != 0xFFFFFFFFu) {
            /* Done before the exit command, so the application removes its own registration and
               the exit has none of it left to clear. */
            unregisterEvents(registration);
        }
    }
    /* Reached after a failed listing as well: once initialisation has succeeded, the library is
       stopped on every path. */
    prepare(&command, QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB, 0);
    (void)ProcessLibCommand8(packetOf(&command));
    printf("library stopped\n");
    return status == QX8_SUCCESS ? 0 : 1;
}
