// Exported commands that this library answers as not supported, without touching a controller.
#include "core/state/response.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

// Sets the same status in the packet and in the return value, so a caller may check either. A null
// packet is accepted and gets the return value only.
uint32_t refuse(QX8_LIB_CMD_PARAM *plcp)
{
    if (plcp != nullptr) {
        plcp->cmdRsp.QXStatus = QX8_ERR_UNSUPPORTED;
    }
    return QX8_ERR_UNSUPPORTED;
}

// Logs entry and exit before refusing. The caller passes its own __func__ as site, because
// __func__ used in here would name this helper in the log.
uint32_t refuseTraced(QX8_LIB_CMD_PARAM *plcp, const char *site)
{
    DEBUG_LOG(vh8::kLogTrace, "%s: Entry", site);
    DEBUG_LOG(vh8::kLogError, "%s: Exit status=0x%x", site, QX8_ERR_UNSUPPORTED);
    return refuse(plcp);
}

} // namespace

extern "C" {

uint32_t setDebugMode(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t setUefiBSDDriverInfo(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t SendDiagBufferRegister(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t SendDiagBufferQuery(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t SendDiagBufferRefresh(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t SendDiagBufferUpload(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t SendDiagBufferManage(QX8_LIB_CMD_PARAM *plcp)
{
    return refuse(plcp);
}
uint32_t resetAdapter(QX8_LIB_CMD_PARAM *plcp)
{
    return refuseTraced(plcp, __func__);
}
uint32_t getPCIInfo(QX8_LIB_CMD_PARAM *plcp)
{
    return refuseTraced(plcp, __func__);
}
uint32_t discoverCtrl(QX8_LIB_CMD_PARAM *plcp)
{
    return refuseTraced(plcp, __func__);
}
// Has no packet to carry a status, so the return value is the only answer and the output buffer
// stays unwritten.
uint32_t getDriverVersion(uint32_t /*ctrlId*/, void * /*output*/)
{
    return QX8_ERR_UNSUPPORTED;
}
uint32_t logMsgToDiagBuffer(uint32_t /*first*/, uint32_t /*second*/)
{
    return QX8_ERR_UNSUPPORTED;
}
// The 0 here is the answer "no" for each buffer type, not a success status as in the other
// commands.
uint8_t isDiagBufferTypeSupported(uint32_t /*ctrlId*/, uint8_t /*bufferType*/)
{
    return 0;
}

} // extern "C"
