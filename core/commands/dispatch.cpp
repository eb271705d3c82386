#include "core/commands/dispatch.h"

#include <iterator>

#include "analyzer/handlers.h"
#include "core/commands/ctrl_info.h"
#include "core/commands/handlers.h"
#include "core/state/response.h"
#include "core/support/debug.h"
#include "devinfo/commands.h"
#include "events/pel_log.h"
#include "events/pel_requests.h"
#include "events/print_strings.h"
#include "events/registrations.h"
#include "images/commands.h"
#include "mpi3/passthru.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using Handler = uint32_t (*)(QX8_LIB_CMD_PARAM *);

struct CommandRow {
    std::uint8_t type;
    std::uint16_t code;
    Handler handler; // none: the command is listed but not supported
};

constexpr CommandRow kCommands[] = {
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB, initLib},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, registerAENs},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_UNREGISTER_AENS, unRegisterAENs},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_CTRL_LIST, getCtrlList},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_LIB_PARAMETERS, getLibParameters},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_LIB_PARAMETERS, setLibParameters},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_GET_OOB_PARAMETERS, getOobParameters},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, setOobParameters},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_DEBUG_MODE, setDebugMode},
    {QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_UEFI_BSD_DRIVER_INFO, setUefiBSDDriverInfo},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_DOWNLOAD_CI, downloadCI},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_TOPOLOGY_INFO, getTopologyInfo},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_BOOT_DEVICE_INFO, getBootDeviceInfo},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_UPLOAD_CI, uploadCI},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_COMPONENT_INFO, getComponentInfo},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_READ_COMPONENT_IMAGE_DETAILS, readComponentImageDetails},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_GET_IOC_CHANGE_COUNT, getIOCChangeCount},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_REFRESH_CTRL_CACHE, refreshCtrlCache},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_258, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_259, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_263, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_266, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_271, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_272, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_273, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_274, nullptr},
    {QX8_CMD_TYPE_CONTROLLER, QX8_CMD_RESERVED_275, nullptr},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SCSI_PASSTHRU, sendSCSIPassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_SMP_PASSTHRU, sendSMPPassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU, sendDCMDPassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NVME_ENCAP_PASSTHRU, sendNVMEEncapPassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_CONFIG_PAGE_PASSTHRU, mpiCofigPagePassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_MPI_MESSAGE_PASSTHRU, mpiMessagePassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_NURV_PASSTHRU, sendNURVPassthru},
    {QX8_CMD_TYPE_PASSTHRU, QX8_CMD_RESERVED_519, nullptr},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_SEQUENCE_NUMBER, pelGetSequenceNumber},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_COUNT, pelGetCount},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_LOG, pelGetLog},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_GET_PRINT_STRINGS, pelGetPrintStrings},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_CLEAR, pelClear},
    {QX8_CMD_TYPE_PEL, QX8_CMD_PEL_ACKNOWLEDGE, pelAcknowledge},
};

const CommandRow *findRow(std::uint8_t type, std::uint16_t code)
{
    for (const CommandRow &row : kCommands) {
        if (row.type == type && row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

namespace vh8
{

std::uint32_t dispatchCommand(QX8_LIB_CMD_PARAM &packet)
{
    static constexpr const char *site = "ProcessLibCommand8";
    if (packet.cmdType > QX8_CMD_TYPE_PEL) {
        DEBUG_LOG(kLogError, "%s: Exit cmdType=0x%x, cmd=0x%x, retVal=0x%x", site, packet.cmdType, packet.cmd,
                  QX8_ERR_UNSUPPORTED);
        return QX8_ERR_UNSUPPORTED;
    }
    const CommandRow *row = findRow(packet.cmdType, packet.cmd);
    if (row == nullptr) {
        DEBUG_LOG(kLogError, "%s: Hit default case for plcp->cmdType=0x%x", site, packet.cmdType);
        return QX8_ERR_UNSUPPORTED;
    }
    if (row->handler == nullptr) {
        return answer(packet, QX8_ERR_UNSUPPORTED);
    }
    std::uint32_t status = row->handler(&packet);
    if (packet.cmdType == QX8_CMD_TYPE_LIBRARY && packet.cmd == QX8_CMD_REGISTER_AENS &&
        status == QX8_ERR_AEN_CTRL_INTERMEDIATE) {
        status = answer(packet, QX8_ERR_MCTP_CTRL_BUSY);
    }
    return status;
}

} // namespace vh8
