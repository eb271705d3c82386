/*
 * Vornhold8: out-of-band management of storage controllers.
 *
 * Everything goes through ProcessLibCommand8. Start the library with, in this order:
 *   1. QX8_CMD_SET_OOB_PARAMETERS (the PCI ids of the controllers to manage; required),
 *   2. optionally QX8_CMD_SET_LIB_PARAMETERS (debug log settings; without it the library reads
 *      "vornhold8conf.ini" from the working directory),
 *   3. QX8_CMD_INIT_LIB.
 * Controllers are discovered afterwards, on the driver-interface library's thread; list them with
 * QX8_CMD_GET_CTRL_LIST. QX8_CMD_EXIT_LIB stops every thread of the library before it returns.
 *
 * Threads: commands may be sent from several threads at once, for the same or different controllers;
 * a controller refuses a command (QX8_ERR_MCTP_MAX_CMDS_OUTSTANDING) while it has its limit of commands
 * outstanding. Initialisation and shut-down must not overlap any other command.
 */
#ifndef VORNHOLD8_VORNHOLD8_H
#define VORNHOLD8_VORNHOLD8_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "packet.h"
#include "params.h"
#include "status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A controller record: opaque to applications. */
struct QX8_CTRL;

/*
 * Runs one command. Returns its status, which is also stored in plcp->cmdRsp.QXStatus, except for a
 * null packet (QX8_ERR_NULL_CMD_PACKET, nothing stored) and QX8_CMD_EXIT_LIB after initialisation (0,
 * the packet untouched). Before initialisation only library commands 0, 4, 5, 7, 8, 9 and 10 run;
 * every other command, exit included, answers QX8_ERR_NOT_INITIALIZED.
 *
 * Library commands (cmdType 0):
 *   0 initialise. cmdParam.whoInit must be non-zero; with 2, buffer 0 (input, >= 4 bytes) is an
 *     argument buffer. Buffer 1, optional, output of >= 40 bytes, is validated but not filled.
 *     QX8_ERR_OOB_PARAMS_NOT_SET before command 8; QX8_ERR_MCTP_DRVR_LOAD_FAILED when the
 *     driver-interface library cannot be loaded. A second initialise answers 0 and changes nothing.
 *   1 register for events, 2 unregister: see events.h.
 *   3 list controllers: buffer 0 (output, >= 40 bytes) receives a QX8_CTRL_LIST.
 *   4 get / 5 set library parameters: buffer 0 QX8_LIB_PARAMS, buffer 1 log directory and buffer 2 log
 *     file name (ZR8_GENERIC_DATA texts). Command 5 needs all three buffers until each setting has been
 *     given once; afterwards it changes only the level and the mask.
 *   6 exit: stops the library's threads, unregisters from the driver, frees every controller record.
 *   7 get out-of-band parameters: buffer 0 (output) the device-id list; buffer 1 (output) the addressed
 *     controller's QX8_GET_OOB_PARAMS.
 *   8 set out-of-band parameters: buffer 0 (input) a QX8_PCIE_DEVICE_ID_LIST, appended to the stored
 *     list; buffer 1 (input, optional) QX8_SET_OOB_PARAMS. Accepted before initialisation.
 *   9, 10 not supported.
 * More than QX8_MAX_DATA_BUFFERS descriptors answers QX8_ERR_INVALID_NUM_DATA_BUFS.
 */
uint32_t ProcessLibCommand8(QX8_LIB_CMD_PARAM *plcp);

/*
 * A small bounded formatter: %s %d %u %x %X %c with '-', '0', width and precision. Every integer
 * argument is read as 64 bits (pass int64_t or uint64_t; a text's address as a 64-bit value), 'x'
 * prints upper-case digits and a precision cuts integers as it cuts texts. Stores at most 1023
 * characters and a terminator in buffer (which must hold 1024 bytes), or prints to standard output
 * when buffer is null. Returns the number of characters stored or printed.
 */
int buffPrintf(char *buffer, const char *format, ...);

/* Commands that this library does not support: each stores and returns QX8_ERR_UNSUPPORTED. */
uint32_t setDebugMode(QX8_LIB_CMD_PARAM *plcp);
uint32_t setUefiBSDDriverInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t SendDiagBufferRegister(QX8_LIB_CMD_PARAM *plcp);
uint32_t SendDiagBufferQuery(QX8_LIB_CMD_PARAM *plcp);
uint32_t SendDiagBufferRefresh(QX8_LIB_CMD_PARAM *plcp);
uint32_t SendDiagBufferUpload(QX8_LIB_CMD_PARAM *plcp);
uint32_t SendDiagBufferManage(QX8_LIB_CMD_PARAM *plcp);
uint32_t resetAdapter(QX8_LIB_CMD_PARAM *plcp);
uint32_t getPCIInfo(QX8_LIB_CMD_PARAM *plcp);
uint32_t discoverCtrl(QX8_LIB_CMD_PARAM *plcp);
uint32_t getDriverVersion(uint32_t ctrlId, void *output);
uint32_t logMsgToDiagBuffer(uint32_t first, uint32_t second);
uint8_t isDiagBufferTypeSupported(uint32_t ctrlId, uint8_t bufferType);

/* Debug log settings. These take no lock: change them before initialisation or from one thread. */
uint8_t getDebugLevel(void);
uint32_t setDebugLevel(uint32_t level); /* 0, 1 or 2, else QX8_ERR_INVALID_PARAMETER */
uint32_t getDebugLevelMask(void);
void setDebugLevelMask(uint32_t mask);
uint32_t getDebugLogSize(void);
uint32_t setDebugLogSize(uint32_t sizeKB); /* 0xFFFFFFFF refused */
uint8_t getAppend(void);
uint32_t setAppend(uint32_t overwrite); /* 1 deletes the old log at start, 0 keeps it */
uint8_t getDebugFileCount(void);
void setDebugFileCount(uint32_t count); /* held to 2..99 */
const char *getDebugDirPath(void);
uint32_t setDebugDirPath(const char *dir, uint32_t length);
uint32_t setDebugFileName(const char *name, uint32_t length);
uint32_t getDebugFileName(char *buffer, uint32_t length);
void setMaxVDMBufSize(uint16_t size);
FILE *getDebugFile(void);
void setDebugFile(FILE *file);

/* Seconds since 2000-01-01 00:00:00 local time. */
uint32_t getLocalTimeStamp(void);

/* Registry and controller accessors. A record pointer stays valid only while the controller lives. */
uint32_t getSystemCtrlWithoutMutex(uint32_t ctrlId, struct QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlByPositionWithoutMutex(uint32_t position, struct QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlByPortNum(uint32_t port, struct QX8_CTRL **ppCtrl);
uint32_t getSystemCtrlIndex(uint32_t ctrlId, uint32_t *unused);
/* 0 and the live controller of that PCI id, or 1 and none; the registry is walked without its mutex. */
uint32_t system_getCtrlByPciID(uint32_t pciID, struct QX8_CTRL **ppCtrl);
uint32_t removeSystemCtrlByPos(uint32_t position);
uint32_t getSystemCtrlCount(void);
uint32_t getSystemCtrlUniqueID(void);
uint8_t isSystemInitDone(void);
void setSystemInitDone(uint8_t done);
pthread_mutex_t *getSystemMutex(void);
void setSystemCtrlCount(uint32_t count);
void setVendorID(uint16_t vendorId);
uint32_t system_getMCTPDrvrRegisteredID(void);
void system_setMCTPDrvrRegisteredID(uint32_t registeredID);
uint16_t getVendorID(void);
uint32_t getCtrlHandle(const struct QX8_CTRL *pCtrl);
void setCtrlHandle(struct QX8_CTRL *pCtrl, uint32_t handle);
uint32_t getCtrlId(const struct QX8_CTRL *pCtrl);
uint32_t getCtrlPortNum(const struct QX8_CTRL *pCtrl);
void setCtrlPortNum(struct QX8_CTRL *pCtrl, uint32_t port);
uint32_t getCtrlEid(const struct QX8_CTRL *pCtrl);
void setCtrlEid(struct QX8_CTRL *pCtrl, uint32_t eid);
void setCtrlId(struct QX8_CTRL *pCtrl, uint32_t ctrlId);
pthread_mutex_t *getCtrlMutex(struct QX8_CTRL *pCtrl);
void setCtrlAdapterMode(struct QX8_CTRL *pCtrl, uint32_t mode);
uint8_t getCtrlAdapterType(const struct QX8_CTRL *pCtrl);
void setCtrlAdapterType(struct QX8_CTRL *pCtrl, uint32_t type);
uint8_t getCtrlFuncType(const struct QX8_CTRL *pCtrl);
void setCtrlFuncType(struct QX8_CTRL *pCtrl, uint32_t type);
uint32_t getCtrlAdapterMode(const struct QX8_CTRL *pCtrl);
uint32_t getCtrlDiagDriverSize(const struct QX8_CTRL *pCtrl);
void setCtrlDiagDriverSize(struct QX8_CTRL *pCtrl, uint32_t size);
uint8_t getCtrlSSUTimeout(const struct QX8_CTRL *pCtrl);
void SetCtrlSSUTimeout(struct QX8_CTRL *pCtrl, uint32_t timeout);
uint8_t getCtrlTURInterval(const struct QX8_CTRL *pCtrl);
void SetCtrlTURInterval(struct QX8_CTRL *pCtrl, uint32_t interval);
uint8_t getCtrlTURRetries(const struct QX8_CTRL *pCtrl);
void SetCtrlTURRetries(struct QX8_CTRL *pCtrl, uint32_t retries);
uint8_t getCtrlChangeCount(const struct QX8_CTRL *pCtrl);
void setCtrlChangeCount(struct QX8_CTRL *pCtrl, uint32_t count);

/* The stored list of controllers to manage. */
uint32_t addPcieDeviceID(QX8_PCIE_DEVICE_ID deviceId);
uint32_t getPcieDeviceID(uint32_t index, QX8_PCIE_DEVICE_ID **ppDeviceId);
uint16_t getDeviceIDCount(void);
void setDeviceIDCount(uint16_t count);
/* The first stored entry; each node begins with its QX8_PCIE_DEVICE_ID. */
struct QX8_PCIE_DEVICE_ID_NODE *getFirstPCIeDeviceNode(void);

#ifdef __cplusplus
}
#endif

#endif
