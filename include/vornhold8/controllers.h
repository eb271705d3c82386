/*
 * Controller commands of the library core and the exported helpers around the controller list.
 *
 * Controller commands (cmdType 1, ctrlId the controller's id from the list):
 *   269 IOC change count: buffer 0 (output) receives the u16 change count, or its low byte when the
 *       buffer holds one byte. QX8_ERR_INVALID_NUM_DATA_BUFS without buffers, QX8_ERR_INVALID_DATA_BUFFER
 *       without buffer 0, QX8_ERR_INVALID_DATA_FLAG unless it is an output, QX8_ERR_CHANGE_COUNT_FAILED
 *       when the controller could not be asked.
 *   270 refresh the cached facts: no buffers. Re-reads the IOC facts, the command time-outs and, when
 *       print-string tables are kept, the print strings; every step runs and the first failure is
 *       answered (QX8_ERR_REFRESH_IOC_FACTS_FAILED, QX8_ERR_REFRESH_TIMEOUTS_FAILED,
 *       QX8_ERR_REFRESH_PRINT_STRINGS_FAILED). The response block is cleared but for QXStatus.
 * Both run on the caller's thread and count against the controller's limit of outstanding commands.
 */
#ifndef VORNHOLD8_CONTROLLERS_H
#define VORNHOLD8_CONTROLLERS_H

#include <stdint.h>

#include "params.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reorders a controller list (as command 3 returns it) by the controllers' PCI location: segment,
 * bus, device, function, keeping the order of equal ones. Entries whose controller is gone keep
 * their place. Returns 0, or QX8_ERR_MEM_ALLOC_FAILED.
 */
uint32_t SortCtrlListBasedOnBDF(QX8_CTRL_LIST *pCtrlList);

/*
 * Adapter information for the host NVMe path, which out of band carries nothing: writes u32 1 at
 * byte 0, u32 182 at byte 8 and u32 1 at byte 36 of the caller's record (at least 40 bytes) and
 * leaves the rest. Returns 0.
 */
uint32_t getQX8NVMeAdapterInfo(uint32_t ctrlId, uint8_t *pAdapterInfo);

#ifdef __cplusplus
}
#endif

#endif
