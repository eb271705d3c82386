// Physical-drive information: two passes to the firmware (the drive's records, then the contract of
// its reduced-information type), then the library's own commands for what the contract leaves open.
#include "devinfo/pd_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/internal_pass.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Bytes;
using vh8::kContractPid;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kNotProvided;
using vh8::Mailbox;
using vh8::MutableBytes;
using vh8::PdFill;

constexpr std::uint8_t kMarked = 0xFF;
constexpr std::uint8_t kNoTemperature = 0xFF;

// Buffers of the command and what the library puts in each.
constexpr std::uint32_t kStatic = 2;
constexpr std::uint32_t kDynamic = 4;
constexpr std::uint32_t kStaticBitmap = 7;
constexpr std::uint32_t kDynamicBitmap = 8;
constexpr std::uint32_t kFirmwareOnly[] = {3, 5, 6, 9};

std::uint8_t headerStatus(const QX8_API_HEADER &header)
{
    return header.info.status;
}

struct PdWork {
    ZR8_PD_STATIC_INFO info;
    ZR8_PD_STATIC_INFO populated;
    ZR8_PD_STATIC_INFO legacy;
    ZR8_PD_STATIC_INFO contract;
    ZR8_PD_DYNAMIC_INFO dynamicInfo;
    ZR8_PD_DYNAMIC_INFO dynamicPopulated;
    ZR8_PD_DYNAMIC_INFO dynamicLegacy;
    ZR8_PD_DYNAMIC_INFO dynamicContract;
};

template <class T> void attach(QX8_LIB_CMD_PARAM &work, std::uint32_t index, T &record)
{
    vh8::attachWork(work, index, vh8::mutableBytesOf(record));
}

// One pass to the firmware; its response block becomes the command's. False when it failed.
bool sendPass(vh8::Firmware &firmware, QX8_LIB_CMD_PARAM &work, QX8_LIB_CMD_PARAM &packet, std::uint32_t &status)
{
    return vh8::sendPass(firmware, work, packet, status, "getPDInfo") == vh8::PassOutcome::ok;
}

std::uint32_t fillSed(PdFill &fill, ZR8_PD_STATIC_INFO &info, ZR8_PD_STATIC_INFO &populated)
{
    static constexpr const char *site = "fillSed";
    vh8::Buffer discovery = vh8::Buffer::allocate(512);
    if (!discovery) {
        DEBUG_LOG(kLogError, "%s: [fdeRspBuffer] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint8_t notSed = 0;
    const std::uint32_t status = fill.drive.securityDiscovery(fill.persistentId, discovery.span(), notSed);
    if (notSed != 0) {
        // Simply not a self-encrypting drive: an answer, not an error.
        DEBUG_LOG(kLogDetail, "%s: Not an SED Drive", site);
        info.sed = 0;
        info.sedType = 0;
        populated.sed = 1;
        populated.sedType = kMarked;
        return status;
    }
    if (status != 0) {
        (void)vh8::recordOutcome(fill.stat, status, "%s: isSedDrive failed retVal 0x%x", site);
        return status;
    }
    const vh8::SedKind kind = vh8::decodeSedDiscovery(discovery.span());
    if (kind.lockingSupported) {
        info.sed = 1;
        populated.sed = 1;
        if (kind.sedType) {
            info.sedType = *kind.sedType;
            populated.sedType = kMarked;
        }
    }
    return status;
}

std::uint32_t fillT10PowerMode(PdFill &fill, ZR8_PD_STATIC_INFO &info, ZR8_PD_STATIC_INFO &populated)
{
    static constexpr const char *site = "fillT10PowerMode";
    constexpr std::uint8_t kChangeable = 0x40;
    constexpr std::uint8_t kPowerConditionPage = 0x1A;
    constexpr std::uint8_t kIdleTimersChangeable = 0x0E; // IDLE_A, IDLE_B, IDLE_C
    std::uint8_t data[255] = {};
    const std::uint32_t status =
        fill.drive.modeSense(fill.persistentId, kChangeable, kPowerConditionPage, 0, MutableBytes{data}, 0);
    if (status != 0) {
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireSCSIModeSense failed retVal 0x%x", site);
        return status;
    }
    const std::size_t page = 4u + data[3];
    const auto timers = vh8::load<std::uint8_t>(Bytes{data}, page + 3);
    if (!timers) {
        return status;
    }
    DEBUG_HEX_DUMP("pagePowerCondition", data + page,
                   static_cast<std::uint32_t>(std::min<std::size_t>(40, 255 - page)));
    info.T10PowerMode = (*timers & kIdleTimersChangeable) != 0 ? 1 : 0;
    populated.T10PowerMode = 1;
    return status;
}

std::uint32_t fillScsiDevType(PdFill &fill, ZR8_PD_STATIC_INFO &info, ZR8_PD_STATIC_INFO &populated)
{
    static constexpr const char *site = "fillScsiDevType";
    constexpr std::uint8_t kUnknownType = 0x1F;
    std::uint8_t data[64] = {};
    const std::uint32_t status = fill.drive.inquiry(fill.persistentId, 0, 0, MutableBytes{data});
    if (status == 0) {
        info.scsiDevType = data[0] & 0x1Fu;
        populated.scsiDevType = kMarked;
    } else if (vh8::recordOutcome(fill.stat, status, "%s: fireSCSIInquiry failed with retVal 0x%x", site)) {
        info.scsiDevType = kUnknownType;
        populated.scsiDevType = kMarked;
    } else {
        info.scsiDevType = 0;
    }
    return status;
}

std::uint32_t fillMediaType(PdFill &fill, ZR8_PD_STATIC_INFO &info, ZR8_PD_STATIC_INFO &populated)
{
    static constexpr const char *site = "fillMediaType";
    constexpr std::uint8_t kBlockCharacteristics = 0xB1;
    constexpr std::uint16_t kNonRotating = 1;
    std::uint8_t data[64] = {};
    const std::uint32_t status = fill.drive.inquiry(fill.persistentId, kBlockCharacteristics, 0, MutableBytes{data});
    if (status == 0) {
        const auto rate = static_cast<std::uint16_t>((data[4] << 8) | data[5]);
        DEBUG_LOG(kLogDetail, "%s: qxVpdPageB1.mediumRotationRate 0x%x", site, rate);
        info.mediaType = rate == kNonRotating ? 2 : 1;
        populated.mediaType = kMarked;
    } else if (vh8::recordOutcome(fill.stat, status, "%s: fireSCSIInquiry failed with retVal 0x%x", site)) {
        info.mediaType = 0;
        populated.mediaType = kMarked;
    }
    return status;
}

std::uint32_t fillAuCount(PdFill &fill, ZR8_PD_DYNAMIC_INFO &info, ZR8_PD_DYNAMIC_INFO &populated)
{
    static constexpr const char *site = "fillAuCount";
    std::uint8_t data[16] = {};
    std::uint16_t count = 0;
    const std::uint32_t status = fill.drive.reportLuns(fill.persistentId, MutableBytes{data}, count, nullptr);
    if (status == 0) {
        DEBUG_LOG(kLogDetail, "%s: lunCount=0x%x", site, count);
        // More than 255 units do not fit the field: it says 255 rather than a wrapped count.
        info.auCount = static_cast<std::uint8_t>(std::min<std::uint16_t>(count, 255));
        populated.auCount = kMarked;
    } else {
        (void)vh8::recordOutcome(fill.stat, status, "%s: reportLunsScsiCmd failed with retVal 0x%x", site);
    }
    return status;
}

std::uint32_t fillTemperature(PdFill &fill, ZR8_PD_DYNAMIC_INFO &info, ZR8_PD_DYNAMIC_INFO &populated)
{
    static constexpr const char *site = "fillTemperature";
    constexpr std::size_t kTemperatureByte = 9;
    std::uint8_t data[12] = {};
    const std::uint32_t status = fill.drive.logSense(fill.persistentId, 0, MutableBytes{data});
    if (status == 0) {
        const std::uint8_t degrees = data[kTemperatureByte];
        if (degrees != kNoTemperature) {
            info.temperature = static_cast<std::int16_t>((info.temperature & 0xFF00) | degrees);
            populated.temperature = static_cast<std::int16_t>(0xFFFF);
        }
    } else {
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireSCSILogSense failed with retVal 0x%x", site);
    }
    return status;
}

// The static fields after the self-encryption pair, each filled by its own command, in this order.
struct StaticFiller {
    std::uint32_t (*fill)(PdFill &fill, ZR8_PD_STATIC_INFO &info, ZR8_PD_STATIC_INFO &populated);
    unsigned (*field)(const ZR8_PD_STATIC_INFO &record);
    const char *returnedText;
    const char *fieldText;
};

constexpr StaticFiller kStaticFillers[] = {
    {fillT10PowerMode, [](const ZR8_PD_STATIC_INFO &r) -> unsigned { return r.T10PowerMode; },
     "%s: fillT10PowerMode returned 0x%x", "%s: T10PowerMode [contract:populated:value] [0x%x:0x%x:0x%x] "},
    {fillScsiDevType, [](const ZR8_PD_STATIC_INFO &r) -> unsigned { return r.scsiDevType; },
     "%s: fillScsiDevType returned 0x%x", "%s: scsiDevType [contract:populated:value] [0x%x:0x%x:0x%x] "},
    {fillMediaType, [](const ZR8_PD_STATIC_INFO &r) -> unsigned { return r.mediaType; },
     "%s: fillMediaType returned 0x%x", "%s: mediaType [contract:populated:value] [0x%x:0x%x:0x%x] "},
};

bool sedLeftOpen(const ZR8_PD_STATIC_INFO &contract)
{
    return !vh8::isCovered(contract.sed) || !vh8::isCovered(contract.sedType);
}

// Each field has a line of its own, given as `format` with the site, contract, populated and value.
void logField(const char *format, const char *site, unsigned contract, unsigned populated, unsigned value)
{
    DEBUG_LOG(kLogDetail, format, site, contract, populated, value);
}

void logBitmapField(const char *format, const char *site, unsigned contract, unsigned legacy)
{
    DEBUG_LOG(kLogDetail, format, site, contract, legacy);
}

// Copies the first pass's records, or the bitmaps, into the application's buffers.
template <class T> void copyOut(vh8::PacketBuffers &buffers, std::uint32_t index, const T &record)
{
    if (!buffers.present(index)) {
        return;
    }
    const std::size_t copied = vh8::copyBounded(buffers.bytes(index), vh8::bytesOf(record));
    buffers.setStatus(index, QX8_STATUS_COMPLETE, static_cast<std::uint32_t>(copied));
}

std::uint32_t checkPacket(QX8_LIB_CMD_PARAM &packet, const vh8::PacketBuffers &buffers)
{
    static constexpr const char *site = "getPDInfo";
    static constexpr std::uint32_t kLeastBuffers = 2;
    std::uint32_t status = vh8::checkHasBuffers(packet, site);
    if (status == 0) {
        status = vh8::checkFrame(buffers, site);
    }
    if (status == 0) {
        status = vh8::checkEnoughBuffers(packet, kLeastBuffers, site);
    }
    return status;
}

// The drive's own fields, unless the firmware marked the drive unusable for them.
void fillFromDrive(PdFill &fill, PdWork &work, const vh8::PacketBuffers &buffers)
{
    static constexpr const char *site = "getPDInfo";
    if (buffers.present(kStatic)) {
        const std::uint32_t status =
            vh8::fillPDStaticInfoBufferValues(fill, work.dynamicInfo.pdState, work.info, work.populated, work.contract);
        DEBUG_LOG(kLogDetail, "%s: fillPDStaticInfoBufferValues returned 0x%x", site, status);
    }
    if (buffers.present(kDynamic)) {
        const std::uint32_t status =
            vh8::fillPDDynamicInfoBufferValues(fill, work.dynamicInfo, work.dynamicPopulated, work.dynamicContract);
        DEBUG_LOG(kLogDetail, "%s: fillPDDynamicInfoBufferValues returned 0x%x", site, status);
    }
}

struct Passes {
    bool ok;
    bool ses;
    bool skipPopulation;
    std::uint32_t status;
};

// The two passes of a drive request, or the one of a contract request.
Passes askFirmware(vh8::Firmware &firmware, QX8_LIB_CMD_PARAM &work, QX8_LIB_CMD_PARAM &packet, PdWork &w,
                   Mailbox &mailbox, bool contractRequest)
{
    static constexpr const char *site = "getPDInfo";
    Passes passes{false, false, false, 0};
    DEBUG_LOG(kLogDetail, "%s: mbox.b[2]=%d, mbox.s[0]=%d", site, mailbox.selector(), mailbox.pid());
    passes.ok = sendPass(firmware, work, packet, passes.status);
    mailbox.restore();
    if (!passes.ok || contractRequest) {
        return passes;
    }
    DEBUG_LOG(kLogDetail, "%s: pTempPDDynamicInfo->reducedInfoType %d", site, w.dynamicInfo.reducedInfoType);
    DEBUG_LOG(kLogDetail, "%s: pdState %d", site, w.dynamicInfo.pdState);
    if (w.dynamicInfo.pdState == ZR8_PD_STATE_UNUSABLE) {
        DEBUG_LOG(kLogDetail, "%s: SKIP population, UNUSABLE Drive, unsuable reason initFail= 0x%x, unsupported= 0x%x ",
                  site, w.dynamicInfo.initFail, w.dynamicInfo.unsupported);
        passes.skipPopulation = w.dynamicInfo.initFail != 0 && w.dynamicInfo.unsupported == 0;
        DEBUG_LOG(kLogDetail, "%s: skipPopulation %d", site, passes.skipPopulation ? 1 : 0);
    }
    DEBUG_LOG(kLogDetail, "%s: powerState %d", site, w.dynamicInfo.powerState);
    attach(work, kStatic, w.legacy);
    attach(work, kDynamic, w.dynamicLegacy);
    attach(work, kStaticBitmap, w.contract);
    attach(work, kDynamicBitmap, w.dynamicContract);
    for (const std::uint32_t index : kFirmwareOnly) {
        vh8::detach(work, index);
    }
    mailbox.set(kContractPid, w.dynamicInfo.reducedInfoType);
    DEBUG_LOG(kLogDetail, "%s: mbox.b[2]=%d, mbox.s[0]=%d", site, w.dynamicInfo.reducedInfoType, kContractPid);
    passes.ok = sendPass(firmware, work, packet, passes.status);
    mailbox.restore();
    if (!passes.ok) {
        return passes;
    }
    if (headerStatus(w.populated.header) == kNotProvided) {
        w.populated = w.legacy;
    }
    if (headerStatus(w.dynamicPopulated.header) == kNotProvided) {
        w.dynamicPopulated = w.dynamicLegacy;
    }
    passes.ses = w.info.sesMarker == ZR8_PD_SES_MARKER;
    if (passes.ses) {
        DEBUG_LOG(kLogDetail, "%s: SES Device", site);
    }
    return passes;
}

void buildFirstPass(QX8_LIB_CMD_PARAM &work, QX8_LIB_CMD_PARAM &packet, const vh8::PacketBuffers &buffers, PdWork &w,
                    bool contractRequest)
{
    vh8::startWorkPacket(work, packet, vh8::kDriveWorkBuffers);
    if (contractRequest) {
        attach(work, kStatic, w.legacy);
        attach(work, kDynamic, w.dynamicLegacy);
        attach(work, kStaticBitmap, w.contract);
        attach(work, kDynamicBitmap, w.dynamicContract);
    } else {
        attach(work, kStatic, w.info);
        attach(work, kDynamic, w.dynamicInfo);
        attach(work, kStaticBitmap, w.populated);
        attach(work, kDynamicBitmap, w.dynamicPopulated);
    }
    for (const std::uint32_t index : kFirmwareOnly) {
        vh8::attachApplication(work, buffers, index);
    }
}

std::uint32_t answerWithWork(QX8_LIB_CMD_PARAM &packet, vh8::Firmware &firmware, vh8::Drive &drive,
                             QX8_SCSI_CMD_STAT &stat)
{
    static constexpr const char *site = "getPDInfo";
    vh8::PacketBuffers buffers{packet};
    Mailbox mailbox{buffers.bytes(0)};
    DEBUG_LOG(kLogDetail, "%s: persistentId %d", site, mailbox.pid());
    const bool contractRequest = mailbox.selector() != 0;
    vh8::Buffer workBytes = vh8::Buffer::allocate(QX8_LIB_CMD_PARAM_SIZE(vh8::kDriveWorkBuffers));
    vh8::Owned<PdWork> w = vh8::Owned<PdWork>::allocate();
    if (!workBytes || !w) {
        DEBUG_LOG(kLogError,
                  workBytes ? "%s: [pTempPDStaticInfo] memory allocation failed"
                            : "%s: [pTempLcp] memory allocation failed",
                  site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    auto &work = *static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(workBytes.data()));
    buildFirstPass(work, packet, buffers, *w, contractRequest);
    const Passes passes = askFirmware(firmware, work, packet, *w, mailbox, contractRequest);
    if (!passes.ok) {
        return passes.status;
    }
    if (headerStatus(w->contract.header) == kNotProvided) {
        w->contract = w->legacy;
    }
    if (headerStatus(w->dynamicContract.header) == kNotProvided) {
        w->dynamicContract = w->dynamicLegacy;
    }
    PdFill fill{drive, mailbox.pid(), stat};
    if (!passes.ses) {
        if (passes.skipPopulation) {
            DEBUG_LOG(kLogDetail, "%s: pTempPDDynamicInfo->unusableReason initFail%d, unsupported=%d", site,
                      w->dynamicInfo.initFail, w->dynamicInfo.unsupported);
        } else if (contractRequest) {
            vh8::fillPDStaticInfoContractBitmap(w->contract, w->legacy);
            DEBUG_LOG(kLogDetail, "%s:fillPDStaticInfoContractBitmap returned 0x%x", site, 0u);
            vh8::fillPDDynamicInfoContractBitmap(w->dynamicContract, w->dynamicLegacy);
            DEBUG_LOG(kLogDetail, "%s:fillPDDynamicInfoContractBitmap returned 0x%x", site, 0u);
        } else {
            fillFromDrive(fill, *w, buffers);
        }
    }
    if (contractRequest) {
        copyOut(buffers, kStatic, w->legacy);
        copyOut(buffers, kDynamic, w->dynamicLegacy);
        copyOut(buffers, kStaticBitmap, w->contract);
        copyOut(buffers, kDynamicBitmap, w->dynamicContract);
    } else {
        copyOut(buffers, kStatic, w->info);
        copyOut(buffers, kDynamic, w->dynamicInfo);
        copyOut(buffers, kStaticBitmap, w->populated);
        copyOut(buffers, kDynamicBitmap, w->dynamicPopulated);
    }
    return 0;
}

} // namespace

namespace vh8
{

SedKind decodeSedDiscovery(Bytes discovery) noexcept
{
    constexpr std::size_t kLockingFeatureByte = 68;
    constexpr std::size_t kFirstFeature = 48;
    constexpr std::size_t kFeatureHeader = 4;
    SedKind kind{(loadZeroExtended<std::uint8_t>(discovery, kLockingFeatureByte) & 1u) != 0, std::nullopt};
    if (!kind.lockingSupported) {
        return kind;
    }
    const std::size_t parameterEnd =
        std::min<std::size_t>(discovery.size(), 4u + ((std::size_t{discovery[0]} << 24) | (discovery[1] << 16) |
                                                      (discovery[2] << 8) | discovery[3]));
    // The first descriptor is not examined; each next one follows its predecessor's length.
    std::size_t at = kFirstFeature;
    for (;;) {
        at += kFeatureHeader + loadZeroExtended<std::uint8_t>(discovery, at + 3);
        if (!fits(parameterEnd, at, kFeatureHeader)) {
            break;
        }
        const auto code = static_cast<std::uint16_t>((discovery[at] << 8) | discovery[at + 1]);
        if (code == 0) {
            break;
        }
        const std::uint8_t current = kind.sedType.value_or(0);
        if (code == 0x0304) {
            kind.sedType = 3;
        } else if (code == 0x0203 && current != 3) {
            kind.sedType = 2;
        } else if (code == 0x0100 && current != 2 && current != 3) {
            kind.sedType = 1;
        }
    }
    return kind;
}

std::uint32_t fillPDStaticInfoBufferValues(PdFill &fill, std::uint16_t pdState, ZR8_PD_STATIC_INFO &info,
                                           ZR8_PD_STATIC_INFO &populated, const ZR8_PD_STATIC_INFO &contract)
{
    static constexpr const char *site = "fillPDStaticInfoBufferValues";
    std::uint32_t status = 0;
    if (sedLeftOpen(contract)) {
        if ((pdState & ZR8_PD_STATE_NOT_SED) != 0) {
            info.sed = 0;
            info.sedType = 0;
            populated.sed = 1;
            populated.sedType = kMarked;
        } else {
            status = fillSed(fill, info, populated);
            DEBUG_LOG(kLogDetail, "%s: fillSed returned 0x%x", site, status);
        }
        logField("%s: sed [contract:populated:value] [0x%x:0x%x:0x%x] ", site, contract.sed, populated.sed, info.sed);
        logField("%s: sedType [contract:populated:value] [0x%x:0x%x:0x%x] ", site, contract.sedType, populated.sedType,
                 info.sedType);
    }
    for (const StaticFiller &filler : kStaticFillers) {
        if (!isCovered(filler.field(contract))) {
            status = filler.fill(fill, info, populated);
            DEBUG_LOG(kLogDetail, filler.returnedText, site, status);
            logField(filler.fieldText, site, filler.field(contract), filler.field(populated), filler.field(info));
        }
    }
    return status;
}

std::uint32_t fillPDDynamicInfoBufferValues(PdFill &fill, ZR8_PD_DYNAMIC_INFO &info, ZR8_PD_DYNAMIC_INFO &populated,
                                            const ZR8_PD_DYNAMIC_INFO &contract)
{
    static constexpr const char *site = "fillPDDynamicInfoBufferValues";
    if (!isCovered(contract.auCount)) {
        const std::uint32_t status = fillAuCount(fill, info, populated);
        logField("%s: auCount [contract:populated:value] [0x%x:0x%x:0x%x] ", site, contract.auCount, populated.auCount,
                 info.auCount);
        if (status != 0) {
            return status;
        }
    }
    if (!isCovered(contract.temperature)) {
        const std::uint32_t status = fillTemperature(fill, info, populated);
        logField("%s: temperature [contract:populated:value] [0x%x:0x%x:0x%x] ", site,
                 static_cast<std::uint16_t>(contract.temperature), static_cast<std::uint16_t>(populated.temperature),
                 static_cast<std::uint16_t>(info.temperature));
        return status;
    }
    return 0;
}

void fillPDStaticInfoContractBitmap(ZR8_PD_STATIC_INFO &contract, const ZR8_PD_STATIC_INFO &legacy)
{
    static constexpr const char *site = "fillPDStaticInfoContractBitmap";
    if (sedLeftOpen(legacy)) {
        contract.sed = 1;
        contract.sedType = kMarked;
    }
    logBitmapField("%s: sed [contract:populated] [0x%x:0x%x] ", site, contract.sed, legacy.sed);
    logBitmapField("%s: sedType [contract:populated] [0x%x:0x%x] ", site, contract.sedType, legacy.sedType);
    if (!isCovered(legacy.T10PowerMode)) {
        contract.T10PowerMode = 1;
    }
    logBitmapField("%s: T10PowerMode [contract:populated] [0x%x:0x%x] ", site, contract.T10PowerMode,
                   legacy.T10PowerMode);
    if (!isCovered(legacy.scsiDevType)) {
        contract.scsiDevType = kMarked;
    }
    logBitmapField("%s: scsiDevType [contract:populated] [0x%x:0x%x] ", site, contract.scsiDevType, legacy.scsiDevType);
    if (!isCovered(legacy.mediaType)) {
        contract.mediaType = kMarked;
    }
    logBitmapField("%s: mediaType [contract:populated] [0x%x:0x%x] ", site, contract.mediaType, legacy.mediaType);
}

void fillPDDynamicInfoContractBitmap(ZR8_PD_DYNAMIC_INFO &contract, const ZR8_PD_DYNAMIC_INFO &legacy)
{
    static constexpr const char *site = "fillPDDynamicInfoContractBitmap";
    if (!isCovered(legacy.auCount)) {
        contract.auCount = kMarked;
    }
    logBitmapField("%s: auCount [contract:populated] [0x%x:0x%x] ", site, contract.auCount, legacy.auCount);
    if (!isCovered(legacy.temperature)) {
        contract.temperature = static_cast<std::int16_t>(0xFFFF);
    }
    logBitmapField("%s: temperature [contract:populated] [0x%x:0x%x] ", site,
                   static_cast<std::uint16_t>(contract.temperature), static_cast<std::uint16_t>(legacy.temperature));
}

std::uint32_t answerPdInfo(QX8_LIB_CMD_PARAM &packet, Firmware &firmware, Drive &drive)
{
    static constexpr const char *site = "getPDInfo";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    DEBUG_LOG(kLogDetail, "%s: numDataBufElements=0x%x", site, packet.numDataBufElements);
    PacketBuffers buffers{packet};
    buffers.setAll(0);
    QX8_SCSI_CMD_STAT stat{};
    std::uint32_t result = checkPacket(packet, buffers);
    if (result == 0) {
        result = answerWithWork(packet, firmware, drive, stat);
    }
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    packet.cmdRsp.QXStatus = result;
    reportScsiCmdStat(stat, packet.cmdRsp);
    vh8::logBufferStates(packet, {"getPDInfo: dataBuffer[%d] status: 0x%x", "getPDInfo: dataBuffer[%d] status:0x%x"});
    DEBUG_LOG(kLogTrace, "%s: Exit retVal=0x%x", site, result);
    return result;
}

} // namespace vh8

extern "C" uint32_t getPDInfo(QX8_LIB_CMD_PARAM *plcp)
{
    vh8::ControllerFirmware firmware;
    vh8::IssuedDrive drive{plcp->ctrlId, plcp->oemBufferAddress};
    return vh8::answerPdInfo(*plcp, firmware, drive);
}
