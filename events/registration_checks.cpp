// The checks of command 1's buffers, in the order in which a refusal is reported, and what they read.
#include "events/registration_checks.h"

#include "core/state/ctrl.h"
#include "core/state/response.h"
#include "core/support/debug.h"
#include "events/pel_checks.h"
#include "events/pel_log.h"
#include "events/registrations.h"
#include "events/registry.h"
#include "vornhold8/status.h"

using namespace vh8;

namespace vh8::events
{
namespace
{

std::uint32_t limitStatus(const char *site) noexcept
{
    const RegLock lock{site};
    return checkRegistrationCount(site);
}

std::uint32_t checkAnswerBuffer(QX8_LIB_CMD_PARAM &packet, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (const std::uint32_t status = checkPresent(packet, 0, site); status != 0) {
        return status;
    }
    if (buffers.length(0) < sizeof(QX8_AEN_REG_OUTPUT)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegOutputSize:actualSize] [0x%x:0x%llx]", site,
                  buffers.length(0), static_cast<unsigned long long>(sizeof(QX8_AEN_REG_OUTPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

std::uint32_t checkInputBuffer(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (const std::uint32_t status = checkPresent(packet, 1, site); status != 0) {
        return status;
    }
    const Bytes bytes = buffers.bytes(1);
    const auto header = load<QX8_API_HEADER>(bytes);
    if (!header) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegInputSize:actaulsize] [0x%x:0x%llx]", site,
                  buffers.length(1), static_cast<unsigned long long>(sizeof(QX8_REG_AEN_INPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&*header); status != 0) {
        return status;
    }
    if (header->availableSizeInBytes == 0) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [0x%x]", site,
                  header->availableSizeInBytes);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (bytes.size() < sizeof(QX8_REG_AEN_INPUT)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [aenRegInputSize:actaulsize] [0x%x:0x%llx]", site,
                  buffers.length(1), static_cast<unsigned long long>(sizeof(QX8_REG_AEN_INPUT)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (bytes.size() < header->availableSizeInBytes) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes:aenRegInputSize] [0x%x:0x%x]", site,
                  header->availableSizeInBytes, buffers.length(1));
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffers.flags(1) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[1] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    reg.input = *load<QX8_REG_AEN_INPUT>(bytes);
    return 0;
}

std::uint32_t checkTarget(const Registration &reg, const char *site) noexcept
{
    if (reg.eventType != QX8_EVENT_TYPE_LIBRARY && reg.eventType != QX8_EVENT_TYPE_CONTROLLER) {
        DEBUG_LOG(kLogError, "%s: Invalid EventType %d", site, reg.eventType);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        if (!ControllerRef::find(reg.input.ctrlId)) {
            DEBUG_LOG(kLogError, "%s: No controller with this ctrlId 0x%x", site, reg.input.ctrlId);
            return QX8_ERR_INVALID_CTRL;
        }
        if (!isEvtMasksValid(reg.input.locale, reg.input.eventClass)) {
            DEBUG_LOG(kLogError, "%s: Event Masks are not valid", site);
            return QX8_ERR_INVALID_PARAMETER;
        }
    }
    DEBUG_HEX_DUMP("QX8 AEN REG INPUT:", &reg.input, sizeof reg.input);
    if (reg.input.ptrFunc == nullptr) {
        DEBUG_LOG(kLogError, "%s: pRegAenInput->ptrFunc is NULL", site);
        return QX8_ERR_AEN_NULL_CALLBACK;
    }
    return 0;
}

// The optional lists of a controller registration must be long enough for command 770, or no
// delivery could ever succeed.
std::uint32_t checkOptionalLists(const Registration &reg, const char *site) noexcept
{
    struct Minimum {
        const QX8_AEN_LIST QX8_AEN_CB_PARAMS::*list;
        std::uint32_t minimum;
    };
    constexpr Minimum kMinimums[] = {{&QX8_AEN_CB_PARAMS::descList, sizeof(QX8_EVENT_DESC_LIST)},
                                     {&QX8_AEN_CB_PARAMS::argDetailList, sizeof(QX8_EVENT_DETAIL_LIST)},
                                     {&QX8_AEN_CB_PARAMS::fixedFormatList, sizeof(QX8_EVENT_FORMAT_LIST)}};
    for (const Minimum &m : kMinimums) {
        const QX8_AEN_LIST &list = reg.cbParams.*m.list;
        if (addressToPointer(list.u.address) != nullptr && list.length != 0 && list.length < m.minimum) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, list.length,
                      static_cast<unsigned long long>(m.minimum));
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
    }
    return 0;
}

std::uint32_t checkListsBuffer(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    const PacketBuffers buffers{packet};
    if (!buffers.present(2)) {
        DEBUG_LOG(kLogError, "%s: databuf[2] address 0x%llx", site,
                  static_cast<unsigned long long>(buffers.has(2) ? buffers.descriptor(2).u.address : 0));
        DEBUG_LOG(kLogError, "%s: databuf[2] length 0x%x", site, buffers.length(2));
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (buffers.length(2) < sizeof(QX8_AEN_CB_PARAMS)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, buffers.length(2),
                  static_cast<unsigned long long>(sizeof(QX8_AEN_CB_PARAMS)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    reg.cbParams = *load<QX8_AEN_CB_PARAMS>(buffers.bytes(2));
    const QX8_AEN_LIST &info = reg.cbParams.evtInfoList;
    if (addressToPointer(info.u.address) == nullptr || info.length == 0) {
        DEBUG_LOG(kLogError, "%s: cbParams.evtInfoList.u.address 0x%llx", site,
                  static_cast<unsigned long long>(info.u.address));
        DEBUG_LOG(kLogError, "%s: cbParams.evtInfoList.length 0x%x", site, info.length);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (info.length < sizeof(QX8_EVENT_INFO_LIST)) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [cbParamSize:actualSize] [0x%x:0x%llx]", site, info.length,
                  static_cast<unsigned long long>(sizeof(QX8_EVENT_INFO_LIST)));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(2) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[2] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (reg.eventType == QX8_EVENT_TYPE_CONTROLLER) {
        return checkOptionalLists(reg, site);
    }
    return 0;
}

} // namespace

std::uint32_t checkRegistration(QX8_LIB_CMD_PARAM &packet, Registration &reg, const char *site) noexcept
{
    if (const std::uint32_t status = limitStatus(site); status != 0) {
        return status;
    }
    if (isSystemInitDone() == 0 || registryClosed()) {
        DEBUG_LOG(kLogError, "%s: Vornhold8 is not initialized", site);
        return answer(packet, QX8_ERR_NOT_INITIALIZED);
    }
    const PacketBuffers buffers{packet};
    if (buffers.count() < 3) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is %d", site, static_cast<int>(buffers.count()));
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    reg.eventType = packet.cmdParam.eventType;
    reg.oemBufferAddress = packet.oemBufferAddress;
    std::uint32_t status = checkAnswerBuffer(packet, site);
    if (status == 0) {
        status = checkInputBuffer(packet, reg, site);
    }
    if (status == 0) {
        status = checkTarget(reg, site);
    }
    if (status == 0) {
        status = checkListsBuffer(packet, reg, site);
    }
    return status != 0 ? answer(packet, status) : 0;
}

} // namespace vh8::events
