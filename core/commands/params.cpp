// Library parameters (commands 4 and 5) and out-of-band parameters (commands 7 and 8).
#include <cstring>

#include "core/commands/handlers.h"
#include "core/state/ctrl.h"
#include "core/state/outstanding.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "core/support/device_ids.h"
#include "core/support/os.h"
#include "transport/link/oob_state.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

#ifndef VORNHOLD8_PCI_VENDOR_ID
#define VORNHOLD8_PCI_VENDOR_ID 0
#endif

std::uint8_t gEventPollIntervalInSec = 0;

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::kLogWarn;

constexpr std::uint32_t kHeaderSize = sizeof(QX8_API_HEADER);
constexpr std::uint32_t kMinDeviceListSize = 24;
constexpr std::uint32_t kMinSetOobSize = sizeof(QX8_SET_OOB_PARAMS);
// Bytes of QX8_LIB_PARAMS up to the last field that each form of command 5 reads.
constexpr std::uint32_t kLevelAndMaskSize = offsetof(QX8_LIB_PARAMS, debugLevel) + 1;
constexpr std::uint32_t kAllLibParamsSize = offsetof(QX8_LIB_PARAMS, rotateLogSizeKB) + 4;

// Command 7's buffers. The parameter record may be cut to any length from its header on; the
// message names its full size.
constexpr vh8::BufferNeeds kOobParamsOutNeeds{.minimum = kHeaderSize,
                                              .flags = QX8_DATA_FLAG_OUT,
                                              .lengthText =
                                                  "%s: Insufficient length [oobParamSize:actualSize] [%u:%lu]",
                                              .flagText = "%s: buffer[1] data flag is invalid",
                                              .logged = sizeof(QX8_GET_OOB_PARAMS)};
constexpr vh8::BufferNeeds kDeviceListOutNeeds{.minimum = kMinDeviceListSize,
                                               .flags = QX8_DATA_FLAG_OUT,
                                               .lengthText =
                                                   "%s: Insufficient length [pcieDeviceListSize:actualSize] [%u:%lu]",
                                               .flagText = "%s: buffer[0] data flag is invalid"};

constexpr vh8::LockTexts kDebugLockTexts{"%s: [gQX8Debug.m_mutex] acquireMutex failed, mutexRetVal=0x%x",
                                         "%s: [gQX8Debug.m_mutex] releaseMutex failed, mutexRetVal=0x%x"};

std::uint32_t finish(QX8_LIB_CMD_PARAM &packet, std::uint32_t status, const char *site)
{
    DEBUG_LOG(status == 0 ? kLogTrace : kLogError, "%s: Exit, rval=0x%x", site, status);
    return vh8::answer(packet, status);
}

std::uint32_t noBuffers(QX8_LIB_CMD_PARAM &packet, std::uint32_t status, const char *site)
{
    DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, status);
    return vh8::answer(packet, status);
}

// The opening of commands 7 and 8: no buffer is filled until it is, and there is at least one.
std::uint32_t openOobCommand(QX8_LIB_CMD_PARAM &packet, vh8::PacketBuffers &buffers, const char *site)
{
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    buffers.publishCount();
    return buffers.count() == 0 ? noBuffers(packet, QX8_ERR_NO_DATA_BUFFERS, site) : 0;
}

// The controller of a command 7 or 8 that names one. Before initialisation there is no registry to
// look in (its mutex does not exist): then the controller is missing only when `neededBeforeInit`.
std::uint32_t findOobCtrl(QX8_LIB_CMD_PARAM &packet, vh8::ControllerRef &ctrl, bool neededBeforeInit, const char *site)
{
    if (isSystemInitDone() != 0) {
        ctrl = vh8::ControllerRef::find(packet.ctrlId);
    } else if (!neededBeforeInit) {
        return 0;
    }
    if (!ctrl) {
        DEBUG_LOG(kLogError, "%s: Exit status 0x%x", site, QX8_ERR_INVALID_CTRL);
        return finish(packet, QX8_ERR_INVALID_CTRL, site);
    }
    return 0;
}

// The checks an input text record (ZR8_GENERIC_DATA) or the library-parameter record passes before
// anything is read from it. `lengthText` names the sizes in the message.
std::uint32_t checkInputRecord(const vh8::PacketBuffers &buffers, std::uint32_t index, const char *flagText,
                               const char *lengthText, const char *site)
{
    if (!buffers.present(index)) {
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    if (buffers.flags(index) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, flagText, site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    const vh8::MutableBytes bytes = buffers.bytes(index);
    const auto header = vh8::load<QX8_API_HEADER>(bytes);
    if (!header) {
        DEBUG_LOG(kLogError, lengthText, site, buffers.length(index), static_cast<unsigned long>(kHeaderSize), 0u);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    const std::uint32_t status = validateQX8APIHeaderInfo(&*header);
    if (status != 0) {
        return status;
    }
    if (header->availableSizeInBytes == 0) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [%u]", site, header->availableSizeInBytes);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (header->availableSizeInBytes < kHeaderSize) {
        DEBUG_LOG(kLogError, lengthText, site, buffers.length(index), static_cast<unsigned long>(kHeaderSize),
                  header->availableSizeInBytes);
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    // A text is read by its stated size, so it must lie inside its buffer.
    if (index != 0 && header->availableSizeInBytes > buffers.length(index)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    return 0;
}

// The text of an input text record, copied by length and terminated, at most `capacity` - 1
// characters; returns the length the record states, which may be more.
std::uint32_t copyRecordText(const vh8::PacketBuffers &buffers, std::uint32_t index, char *text, std::size_t capacity)
{
    const vh8::MutableBytes bytes = buffers.bytes(index);
    const auto header = vh8::loadZeroExtended<QX8_API_HEADER>(bytes);
    const std::uint32_t stated = header.availableSizeInBytes - kHeaderSize;
    const std::size_t length = std::min<std::size_t>(stated, capacity - 1);
    std::memcpy(text, bytes.data() + kHeaderSize, length);
    text[length] = '\0';
    return stated;
}

// Writes a text as a ZR8_GENERIC_DATA record cut to the buffer; returns the record's full size.
std::uint32_t writeTextRecord(vh8::MutableBytes out, const char *text)
{
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    QX8_API_HEADER header{};
    setAPIHeader(&header, QX8_STATUS_COMPLETE, length + kHeaderSize);
    (void)vh8::store(out, header);
    (void)vh8::copyBounded(out.subspan(kHeaderSize), vh8::Bytes{reinterpret_cast<const std::uint8_t *>(text), length});
    return length + kHeaderSize;
}

// The log file name: the part of the path after the directory and its separator.
const char *logFileName()
{
    const char *dir = gQX8Debug.debugDir;
    const std::size_t dirLength = std::strlen(dir);
    if (gQX8Debug.debugPath[0] == '\0' || std::strncmp(gQX8Debug.debugPath, dir, dirLength) != 0) {
        return "";
    }
    if (std::strcmp(dir, "/") == 0 || std::strcmp(dir, "\\") == 0) {
        return gQX8Debug.debugPath + 1;
    }
    const char *rest = gQX8Debug.debugPath + dirLength;
    return *rest != '\0' ? rest + 1 : rest;
}

std::uint32_t checkOutputRecord(const vh8::PacketBuffers &buffers, std::uint32_t index, std::uint32_t minimum,
                                const char *flagText, const char *lengthText, const char *site)
{
    if (buffers.flags(index) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, flagText, site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    if (buffers.length(index) < minimum) {
        DEBUG_LOG(kLogError, lengthText, site, buffers.length(index), static_cast<unsigned long>(minimum));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    return 0;
}

std::uint32_t ensureDebugMutex(const char *site)
{
    bool created = false;
    const std::uint32_t status = vh8::createDebugMutex(created);
    if (created) {
        DEBUG_LOG(kLogDetail, "%s: [gQX8Debug.m_mutex] created", site);
    }
    return status;
}

struct LibSettings {
    QX8_LIB_PARAMS params;
    bool full; // every setting, not only level and mask
    bool dirGiven;
    bool nameGiven;
    // One byte more than a directory may have, so that a longer one is refused rather than cut.
    char dir[258];
    std::uint32_t dirLength;
    char name[1025];
    std::uint32_t nameLength;
};

// Everything command 5 checks before it changes anything.
std::uint32_t readLibSettings(const vh8::PacketBuffers &buffers, LibSettings &settings, const char *site)
{
    const std::uint32_t needed = gQX8Debug.libParamsSet != kLibParamsAllGiven ? 3 : 1;
    if (buffers.count() < needed) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_INVALID_DATA_BUFFER);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    std::uint32_t status = 0;
    if (buffers.count() >= 3 &&
        (status = checkInputRecord(buffers, 2, "%s: buffer[2] data flag is invalid",
                                   "%s: Insufficient length [length:actualSize:availSize] [%u:%lu:%u]", site)) != 0) {
        return status;
    }
    if (buffers.count() >= 2 &&
        (status = checkInputRecord(buffers, 1, "%s: buffer[1] data flag is invalid",
                                   "%s: Insufficient length [genDataSize:actualSize:availSize] [%u:%lu:%u]", site)) !=
            0) {
        return status;
    }
    status = checkInputRecord(buffers, 0, "%s: buffer[0] data flag is invalid",
                              "%s: Insufficient length [libParamSize:actualSize:availSize] [%u:%lu:%u]", site);
    if (status != 0) {
        return status;
    }
    settings.full = gQX8Debug.libParamsSet == 0;
    if (buffers.length(0) < (settings.full ? kAllLibParamsSize : kLevelAndMaskSize)) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    settings.params = vh8::loadZeroExtended<QX8_LIB_PARAMS>(buffers.bytes(0));
    const QX8_LIB_PARAMS &params = settings.params;
    if (params.debugLevel > 2) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (settings.full && (params.overwrite > 1 || params.rotateLogSizeKB == 0xFFFFFFFFu)) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    settings.dirGiven = settings.full && buffers.count() >= 2;
    settings.nameGiven = settings.full && buffers.count() >= 3;
    if (settings.dirGiven) {
        settings.dirLength = std::min<std::uint32_t>(copyRecordText(buffers, 1, settings.dir, sizeof settings.dir),
                                                     sizeof settings.dir - 1);
    }
    if (settings.nameGiven) {
        settings.nameLength = std::min<std::uint32_t>(copyRecordText(buffers, 2, settings.name, sizeof settings.name),
                                                      sizeof settings.name - 1);
    }
    return 0;
}

// Command 5 once any setting has been given, by an earlier command 5 or the configuration file:
// the level and the mask change and nothing else, so the log file in use is kept whatever
// `overwrite` said when it was started.
void applyLevelAndMask(vh8::PacketBuffers &buffers, const QX8_LIB_PARAMS &params)
{
    const vh8::ScopedLock lock{gQX8Debug.m_mutex, kDebugLockTexts};
    setDebugLevelMask(params.level2Mask);
    (void)setDebugLevel(params.debugLevel);
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    for (std::uint32_t i = 1; buffers.has(i); ++i) {
        buffers.setStatus(i, QX8_STATUS_NOT_USED, 0);
    }
}

// Takes one text record of the first command 5; false when its path cannot be used.
bool applyLogPathPart(vh8::PacketBuffers &buffers, std::uint32_t index, std::uint32_t (*set)(const char *, uint32_t),
                      const char *text, std::uint32_t length)
{
    buffers.setStatus(index, QX8_STATUS_NOT_FILLED, 0);
    if (set(text, length) != 0) {
        return false;
    }
    buffers.setStatus(index, QX8_STATUS_COMPLETE,
                      vh8::loadZeroExtended<QX8_API_HEADER>(buffers.bytes(index)).availableSizeInBytes);
    return true;
}

// The first command 5 gives every setting. Logging is off while the path is being set, so that no
// line goes to a path half changed, and an old log that is to be overwritten is deleted here, once:
// this is where logging starts.
void applyAllSettings(vh8::PacketBuffers &buffers, const LibSettings &settings)
{
    const QX8_LIB_PARAMS &params = settings.params;
    const vh8::ScopedLock lock{gQX8Debug.m_mutex, kDebugLockTexts};
    (void)setDebugLevel(0);
    setDebugLevelMask(params.level2Mask);
    (void)setAppend(params.overwrite);
    setDebugFileCount(params.logFileCount);
    (void)setDebugLogSize(params.rotateLogSizeKB);
    gQX8Debug.buildPrintStringTable = params.buildPrintStringTable;
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    gQX8Debug.libParamsSet = kLibParamsGiven;
    bool pathUsable = true;
    if (settings.dirGiven) {
        pathUsable = applyLogPathPart(buffers, 1, setDebugDirPath, settings.dir, settings.dirLength) && pathUsable;
        gQX8Debug.libParamsSet |= kLibParamsDirGiven;
    }
    if (settings.nameGiven) {
        pathUsable = applyLogPathPart(buffers, 2, setDebugFileName, settings.name, settings.nameLength) && pathUsable;
        gQX8Debug.libParamsSet |= kLibParamsNameGiven;
    }
    if (pathUsable) {
        (void)setDebugLevel(params.debugLevel);
    }
    if (getDebugLevel() != 0 && gQX8Debug.append == 0) {
        std::remove(gQX8Debug.debugPath);
    }
}

// Everything command 8 checks before it stores anything.
std::uint32_t checkSetOobBuffers(const vh8::PacketBuffers &buffers, QX8_ARRAY_HEADER &listHeader,
                                 QX8_SET_OOB_PARAMS &oob, const char *site)
{
    if (buffers.count() >= 2) {
        if (!buffers.present(1)) {
            return QX8_ERR_INVALID_DATA_BUFFER;
        }
        const vh8::MutableBytes bytes = buffers.bytes(1);
        const auto header = vh8::load<QX8_API_HEADER>(bytes);
        if (!header) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [oobParamSize:actualSize] [%u:%lu]", site, buffers.length(1),
                      static_cast<unsigned long>(kMinSetOobSize));
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
        std::uint32_t status = validateQX8APIHeaderInfo(&*header);
        if (status != 0) {
            DEBUG_LOG(kLogError, "%s:  validateQX8APIHeaderInfo failed rval=0x%x", site, status);
            return status;
        }
        if (header->availableSizeInBytes == 0) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [availableSizeInBytes] [%u]", site,
                      header->availableSizeInBytes);
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
        if (buffers.length(1) < kMinSetOobSize) {
            DEBUG_LOG(kLogError, "%s: Insufficient length [oobParamSize:actualSize] [%u:%lu]", site, buffers.length(1),
                      static_cast<unsigned long>(kMinSetOobSize));
            return QX8_ERR_INSUFFICIENT_LENGTH;
        }
        if (buffers.length(1) < header->availableSizeInBytes) {
            DEBUG_LOG(kLogError, "%s: Incorrect length [oobParamSize:availableSizeInBytes] [%u:%u]", site,
                      buffers.length(1), header->availableSizeInBytes);
            return QX8_ERR_INVALID_PARAMETER;
        }
        if (buffers.flags(1) != QX8_DATA_FLAG_IN) {
            DEBUG_LOG(kLogError, "%s: buffer[1] data flag is invalid", site);
            return QX8_ERR_INVALID_DATA_FLAG;
        }
        oob = vh8::loadZeroExtended<QX8_SET_OOB_PARAMS>(bytes);
    }
    if (!buffers.present(0)) {
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    const vh8::MutableBytes bytes = buffers.bytes(0);
    const auto header = vh8::load<QX8_ARRAY_HEADER>(bytes);
    if (!header) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [pcieDeviceListSize:actualSize] [%u:%lu]", site,
                  buffers.length(0), static_cast<unsigned long>(kMinDeviceListSize));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    std::uint32_t status = validateQX8ArrayHeaderInfo(&*header);
    if (status != 0) {
        return status;
    }
    if (header->availableNumberOfElements == 0 || header->numberOfArrayElements == 0 ||
        header->sizeOfEachElementInBytes == 0 || header->availableNumberOfElements != header->numberOfArrayElements) {
        DEBUG_LOG(kLogError, "%s: Invalid array header", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffers.length(0) < kMinDeviceListSize) {
        DEBUG_LOG(kLogError, "%s: Insufficient length [pcieDeviceListSize:actualSize] [%u:%lu]", site,
                  buffers.length(0), static_cast<unsigned long>(kMinDeviceListSize));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    const std::uint64_t listBytes =
        std::uint64_t{header->numberOfArrayElements} * std::uint64_t{header->sizeOfEachElementInBytes};
    if (listBytes > buffers.length(0)) {
        DEBUG_LOG(kLogError,
                  "%s: Insufficient length [numberOfArrayElements:sizeOfEachElementInBytes:pcieDeviceListSize] "
                  "[0x%x:0x%x:%u]",
                  site, header->numberOfArrayElements, header->sizeOfEachElementInBytes, buffers.length(0));
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    const std::uint64_t entriesEnd =
        sizeof(QX8_ARRAY_HEADER) + std::uint64_t{header->numberOfArrayElements} * sizeof(QX8_PCIE_DEVICE_ID);
    if (entriesEnd > buffers.length(0)) {
        return QX8_ERR_INSUFFICIENT_LENGTH;
    }
    if (std::size_t{getDeviceIDCount()} + header->numberOfArrayElements > vh8::kMaxDeviceIds) {
        return QX8_ERR_INVALID_PARAMETER;
    }
    listHeader = *header;
    return 0;
}

std::uint32_t storeDeviceIds(vh8::PacketBuffers &buffers, const QX8_ARRAY_HEADER &listHeader, const char *site)
{
    buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
    const vh8::MutableBytes bytes = buffers.bytes(0);
    const std::uint16_t count = listHeader.numberOfArrayElements;
    vh8::Buffer entries = vh8::Buffer::allocate(sizeof(QX8_PCIE_DEVICE_ID) * count);
    if (!entries) {
        DEBUG_LOG(kLogError, "%s: Exit status 0x%x", site, QX8_ERR_MEM_ALLOC_FAILED);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::memcpy(entries.data(), bytes.data() + sizeof(QX8_ARRAY_HEADER), entries.size());
    // Heap memory is aligned for any record.
    const auto *list = static_cast<const QX8_PCIE_DEVICE_ID *>(static_cast<const void *>(entries.data()));
    // The count is checked again under the list's own lock, against a command 8 on another thread.
    const std::uint32_t status = vh8::appendDeviceIds(list, count);
    if (status == QX8_ERR_MEM_ALLOC_FAILED) {
        DEBUG_LOG(kLogError, "%s: [pNewNode] Memory allocation failed", site);
    }
    if (status != 0) {
        DEBUG_LOG(kLogError, "%s: Exit status 0x%x", site, status);
        return status;
    }
    // The vendor id that goes into the registration: a build setting, else the first stored entry's.
    QX8_PCIE_DEVICE_ID *first = nullptr;
    (void)getPcieDeviceID(0, &first);
    setVendorID(VORNHOLD8_PCI_VENDOR_ID != 0 ? static_cast<std::uint16_t>(VORNHOLD8_PCI_VENDOR_ID)
                                             : (first != nullptr ? first->vendorID : list[0].vendorID));
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    gQX8Debug.oobParamsSet = kOobDeviceListStored;
    return 0;
}

QX8_GET_OOB_PARAMS buildOobParams(QX8_CTRL &ctrl)
{
    // The state and the negotiated parameters change under this mutex (discovery, recovery).
    const vh8::ScopedLock lock{ctrl.ctrlMCTPInfo.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts};
    QX8_GET_OOB_PARAMS params{};
    setAPIHeader(&params.header, QX8_STATUS_COMPLETE, sizeof params);
    const QX8_CTRL_MCTP_INFO &info = ctrl.ctrlMCTPInfo;
    params.pciID = info.pciID;
    params.ctrlOobState = convertOOBCtrlState(info.oobCtrlState);
    params.asyncCmdMode = info.keldVdmParams.VdmConfiguration & kVdmConfigAsyncCmdRspNotify;
    params.asyncEventMode = (info.keldVdmParams.VdmConfiguration & kVdmConfigAsyncEventNotify) != 0 ? 1 : 0;
    params.eventsPollIntervalInSec = info.eventPollIntervalInSec;
    params.transportMediumInUse = info.transportMediumInUse;
    const std::uint8_t limit = info.keldVdmParams.MaxOutstandingCmds;
    params.maxCmdOutstanding = limit == 0 ? 0 : static_cast<std::uint8_t>(limit - 1);
    params.cmdResponseTimeoutInSec = info.keldVdmParams.DefCmdToS;
    params.cmdResponsePollRetryCount = gQX8System.cmdResponsePollRetryCount;
    params.cmdResponsePollIntervalInMilliSeconds = gQX8System.cmdResponsePollIntervalInMilliSeconds;
    params.cmdResponseMinCmdPollIntervalInSec = info.keldVdmParams.minCmdPollInterval;
    return params;
}

} // namespace

extern "C" {

uint32_t getLibParameters(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getLibParameters";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_USED);
    buffers.publishCount();
    if (buffers.count() == 0) {
        return noBuffers(packet, QX8_ERR_INVALID_NUM_DATA_BUFS, site);
    }
    std::uint32_t status = 0;
    if (buffers.count() >= 3 && buffers.present(2) &&
        (status = checkOutputRecord(buffers, 2, kHeaderSize, "%s: buffer[2] data flag is invalid",
                                    "%s: Insufficient length [genDataSize:size] [%u:%lu]", site)) != 0) {
        return finish(packet, status, site);
    }
    if (buffers.count() >= 2 && buffers.present(1) &&
        (status = checkOutputRecord(buffers, 1, kHeaderSize, "%s: buffer[1] data flag is invalid",
                                    "%s: Insufficient length [genDataSize:size] [%u:%lu]", site)) != 0) {
        return finish(packet, status, site);
    }
    if (buffers.present(0) &&
        (status = checkOutputRecord(buffers, 0, kHeaderSize, "%s: buffer[0] data flag is invalid",
                                    "%s: Insufficient length [libParamSize:size] [%u:%lu]", site)) != 0) {
        return finish(packet, status, site);
    }
    if (buffers.present(0)) {
        buffers.setStatus(0, QX8_STATUS_NOT_FILLED, 0);
        QX8_LIB_PARAMS params{};
        setAPIHeader(&params.header, QX8_STATUS_COMPLETE, sizeof params);
        params.debugLevel = getDebugLevel();
        params.overwrite = gQX8Debug.append == 0 ? 1 : 0;
        params.rotateLogSizeKB = gQX8Debug.rotateLogSizeKB;
        params.logFileCount = gQX8Debug.logFileCount;
        params.buildPrintStringTable = gQX8Debug.buildPrintStringTable;
        params.level2Mask = gQX8Debug.level2Mask.load();
        (void)vh8::copyBounded(buffers.bytes(0), vh8::bytesOf(params));
        buffers.setStatus(0, QX8_STATUS_COMPLETE, sizeof params);
        DEBUG_LOG(kLogDetail, "%s: Filled QX8 LIB PARAMETERS", site);
    }
    if (buffers.count() >= 2 && buffers.present(1)) {
        const std::uint32_t size = writeTextRecord(buffers.bytes(1), gQX8Debug.debugDir);
        buffers.setStatus(1, QX8_STATUS_COMPLETE, size);
        DEBUG_LOG(kLogDetail, "%s: Filled QX8 debug directory path pLibGenericData->lengthInBytes=%u path=%s", site,
                  size, gQX8Debug.debugDir);
    }
    if (buffers.count() >= 3 && buffers.present(2)) {
        const char *name = logFileName();
        const std::uint32_t size = writeTextRecord(buffers.bytes(2), name);
        buffers.setStatus(2, QX8_STATUS_COMPLETE, size);
        DEBUG_LOG(kLogDetail, "%s: Filled QX8 debug file name pLibGenericData2->lengthInBytes=%u FileName =%s", site,
                  size, name);
    }
    buffers.clearFrom(3);
    return finish(packet, 0, site);
}

uint32_t setLibParameters(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "setLibParameters";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::PacketBuffers buffers{packet};
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    buffers.publishCount();
    std::uint32_t status = ensureDebugMutex(site);
    if (status != 0) {
        return finish(packet, status, site);
    }
    LibSettings settings{};
    status = readLibSettings(buffers, settings, site);
    if (status != 0) {
        return finish(packet, status, site);
    }
    if (settings.full) {
        applyAllSettings(buffers, settings);
    } else {
        applyLevelAndMask(buffers, settings.params);
    }
    buffers.clearFrom(3);
    if (!settings.full) {
        DEBUG_LOG(kLogWarn, "%s: Only debug level and mask parameter is set   Exit, rval=0x%x", site, 0u);
        return vh8::answer(packet, 0);
    }
    return finish(packet, 0, site);
}

uint32_t getOobParameters(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "getOobParameters";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::PacketBuffers buffers{packet};
    if (const std::uint32_t refused = openOobCommand(packet, buffers, site); refused != 0) {
        return refused;
    }
    if (buffers.count() >= 2) {
        if (!buffers.present(1)) {
            return finish(packet, QX8_ERR_INVALID_DATA_BUFFER, site);
        }
        if (const std::uint32_t status = vh8::checkLengthThenFlags(buffers, 1, kOobParamsOutNeeds, site); status != 0) {
            return finish(packet, status, site);
        }
    }
    if (!buffers.present(0)) {
        return finish(packet, QX8_ERR_INVALID_DATA_BUFFER, site);
    }
    if (const std::uint32_t status = vh8::checkLengthThenFlags(buffers, 0, kDeviceListOutNeeds, site); status != 0) {
        return finish(packet, status, site);
    }
    const vh8::MutableBytes list = buffers.bytes(0);
    const std::uint32_t room = (buffers.length(0) - sizeof(QX8_ARRAY_HEADER)) / sizeof(QX8_PCIE_DEVICE_ID);
    std::uint16_t written = 0;
    std::uint16_t available = 0;
    vh8::forEachDeviceId([&](const QX8_PCIE_DEVICE_ID &entry) {
        ++available;
        if (written < room) {
            (void)vh8::store(list, entry, sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_PCIE_DEVICE_ID) * written);
            ++written;
        }
        return true;
    });
    QX8_ARRAY_HEADER header{};
    setArrayHeader(&header, QX8_STATUS_COMPLETE, available, written, sizeof(QX8_PCIE_DEVICE_ID));
    (void)vh8::store(list, header);
    buffers.setStatus(0, QX8_STATUS_COMPLETE, sizeof(QX8_ARRAY_HEADER) + sizeof(QX8_PCIE_DEVICE_ID) * written);
    if (buffers.count() >= 2) {
        buffers.setStatus(1, QX8_STATUS_NOT_FILLED, 0);
        vh8::ControllerRef ctrl;
        if (const std::uint32_t refused = findOobCtrl(packet, ctrl, true, site); refused != 0) {
            return refused;
        }
        const QX8_GET_OOB_PARAMS params = buildOobParams(*ctrl.get());
        const std::size_t copied = vh8::copyBounded(buffers.bytes(1), vh8::bytesOf(params));
        DEBUG_LOG(kLogDetail,
                  "%s: pGetOobParams "
                  "[pciID:transportMediumInUse:maxCmdOutstanding:asyncCmdMode:asyncEventMode:eventsPollIntervalInSec:"
                  "cmdResponseTimeoutInSec:cmdResponsePollIntervalInMilliSeconds:cmdResponsePollRetryCount:"
                  "cmdResponseMinCmdPollIntervalInSec] [0x%x:0x%x:0x%x:0x%x:0x%x:0x%x:0x%x:%d:%d:%d]",
                  site, params.pciID, params.transportMediumInUse, params.maxCmdOutstanding, params.asyncCmdMode,
                  params.asyncEventMode, params.eventsPollIntervalInSec, params.cmdResponseTimeoutInSec,
                  static_cast<int>(params.cmdResponsePollIntervalInMilliSeconds), params.cmdResponsePollRetryCount,
                  params.cmdResponseMinCmdPollIntervalInSec);
        buffers.setStatus(1, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
    }
    buffers.clearFrom(2);
    return finish(packet, 0, site);
}

uint32_t setOobParameters(QX8_LIB_CMD_PARAM *plcp)
{
    static constexpr const char *site = "setOobParameters";
    QX8_LIB_CMD_PARAM &packet = *plcp;
    vh8::PacketBuffers buffers{packet};
    if (const std::uint32_t refused = openOobCommand(packet, buffers, site); refused != 0) {
        return refused;
    }
    QX8_ARRAY_HEADER listHeader{};
    QX8_SET_OOB_PARAMS oob{};
    std::uint32_t status = checkSetOobBuffers(buffers, listHeader, oob, site);
    if (status != 0) {
        return finish(packet, status, site);
    }
    vh8::ControllerRef ctrl;
    if (buffers.count() >= 2) {
        if (const std::uint32_t refused = findOobCtrl(packet, ctrl, false, site); refused != 0) {
            return refused;
        }
    }
    status = storeDeviceIds(buffers, listHeader, site);
    if (status != 0) {
        return finish(packet, status, site);
    }
    if (buffers.count() >= 2) {
        buffers.setStatus(1, QX8_STATUS_NOT_FILLED, 0);
        gEventPollIntervalInSec = oob.eventsPollIntervalInSec;
        if (gQX8Debug.pollParamsSet == 0) {
            gQX8System.cmdResponsePollRetryCount = oob.cmdResponsePollRetryCount;
            gQX8System.cmdResponsePollIntervalInMilliSeconds =
                oob.cmdResponsePollIntervalInMilliSeconds == 0 ? 10 : oob.cmdResponsePollIntervalInMilliSeconds;
            gQX8Debug.pollParamsSet = 1;
        }
        if (ctrl) {
            QX8_CTRL_MCTP_INFO &info = ctrl->ctrlMCTPInfo;
            // Negotiation writes these under the controller's MCTP-info mutex.
            const vh8::ScopedLock lock{info.mctpCtrlInfoMutex, vh8::kMctpInfoLockTexts, site};
            const std::uint16_t minimum = info.keldVdmParams.MinEventPollInterval;
            if (oob.eventsPollIntervalInSec < minimum) {
                info.eventPollIntervalInSec = static_cast<std::uint8_t>(std::min<std::uint16_t>(minimum, 0xFF));
                DEBUG_LOG(kLogDetail, "%s: Setting MinEventPollInterval 0x%x", site, minimum);
            } else {
                info.eventPollIntervalInSec = oob.eventsPollIntervalInSec;
            }
            buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
            gQX8Debug.oobParamsSet |= kOobAppliedToCtrl;
        } else {
            DEBUG_LOG(kLogWarn, "%s: INIT not done", site);
        }
    }
    buffers.clearFrom(2);
    return finish(packet, 0, site);
}

} // extern "C"
