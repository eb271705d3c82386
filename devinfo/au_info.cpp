// The allocation-unit answer: the drive's records and unit count first, then the firmware asked with
// arrays sized for that count; the header status of the information array tells how much it did.
#include "devinfo/au_info.h"

#include <algorithm>
#include <cstring>

#include "core/state/ctrl.h"
#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/au_answer.h"
#include "devinfo/au_fill.h"
#include "devinfo/internal_pass.h"
#include "vornhold8/status.h"

namespace
{

using namespace vh8::au;
using vh8::Buffer;
using vh8::Bytes;
using vh8::kContractPid;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogWarn;
using vh8::kMailboxSelector;
using vh8::kNotProvided;
using vh8::MutableBytes;
using vh8::PacketBuffers;
using vh8::writeArrayHeader;

// Answers one allocation-unit command, from the entry check to the final buffer states.
// answerPdAuInfo clears the response, checks the packet and lets answerUnits do the work. For a
// drive request, learnDrive first fetches the drive's records and the unit count that sizes the
// work arrays; a contract request skips this and works with one element. The firmware then fills
// the arrays, its mode decides what fillUnits adds, and the results are copied to the application
// last. Answer carries the shared state through these steps, and a refusal that isNspf recognises
// switches to the reduced answer.
constexpr std::uint16_t kNspfFwStatus = 11;
constexpr std::uint32_t kNspfExtStatus = 0x34;
constexpr std::uint8_t kWhoInitNspf = 2;
// The firmware reports its mode in the status byte of the information array's header, so this
// value and the next are compared with a header status.
constexpr std::uint8_t kModeHostBusAdapter = 2;
constexpr std::uint8_t kModeRaid = 7;

std::uint8_t headerStatusOf(Bytes bytes)
{
    return vh8::loadZeroExtended<QX8_ARRAY_HEADER>(bytes).info.status;
}

// The drive's own records, from the drive-information command in two passes, and its unit count.
struct DriveRecords {
    ZR8_PD_STATIC_INFO info;
    ZR8_PD_DYNAMIC_INFO dynamicInfo;
    ZR8_PD_STATIC_INFO bitmap;
    ZR8_PD_DYNAMIC_INFO dynamicBitmap;
    // The contract records of the second pass. They serve only as a substitute for a bitmap whose
    // header says that it was not provided.
    ZR8_PD_STATIC_INFO legacy;
    ZR8_PD_DYNAMIC_INFO dynamicLegacy;
    bool ses;
    // Stays 0 when counting is skipped, which leads to the answer with empty arrays.
    std::uint16_t units;
};

std::uint32_t unitCount(vh8::Drive &drive, std::uint16_t pid, DriveRecords &r, bool skip, QX8_SCSI_CMD_STAT &stat)
{
    static constexpr const char *site = "getPdStaticDynamicInfo";
    // The firmware's own count is used when its bitmap marks it as populated, which saves a REPORT
    // LUNS command.
    if (vh8::isCovered(r.dynamicBitmap.auCount)) {
        r.units = r.dynamicInfo.auCount;
        return 0;
    }
    DEBUG_LOG(kLogDetail, "%s: Reading auCount", site);
    if (skip) {
        DEBUG_LOG(kLogDetail, "%s: pPdDynamicInfo->unusableReason initFail%d, unsupported=%d", site,
                  r.dynamicInfo.initFail, r.dynamicInfo.unsupported);
        return 0;
    }
    // Room for the 8-byte list header and one entry. Only the count is used here; the entries are
    // fetched later into a list of the right size.
    std::uint8_t list[16] = {};
    const std::uint32_t status = drive.reportLuns(pid, MutableBytes{list}, r.units, nullptr);
    // Has to come before the cast to a byte below: 300 becomes 255 here, while the cast alone
    // would turn it into 44.
    r.units = std::min(r.units, kMaxUnits);
    if (status == 0) {
        r.dynamicInfo.auCount = static_cast<std::uint8_t>(r.units);
        DEBUG_LOG(kLogDetail, "%s: lunCount 0x%x", site, r.units);
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: reportLunsScsiCmd failed status=0x%x", site, status);
    // An internal outcome is reported with the answer; any other failure is the answer's status.
    if (vh8::isInternalOutcome(status)) {
        // Returning 0 lets the answer go on with the count in r.units, while the outcome itself
        // travels to the application in stat.
        setSCSICmdStat(status, &stat);
        return 0;
    }
    return status;
}

// Fetches the drive's records in the first pass and the contract for their reduced-information
// type in the second, through the same packet. The order matters because the type comes out of the
// first pass. Afterwards it derives the enclosure mark and the unit count. A return of 0 is not
// proof of success: the caller must also look at the firmware status in outer.cmdRsp.
std::uint32_t staticDynamicInfo(vh8::Firmware &firmware, vh8::Drive &drive, QX8_LIB_CMD_PARAM &outer, std::uint16_t pid,
                                DriveRecords &r, QX8_SCSI_CMD_STAT &stat)
{
    static constexpr const char *site = "getPdStaticDynamicInfo";
    vh8::DcmdPacket d = vh8::DcmdPacket::build(outer.ctrlId, vh8::kDriveWorkBuffers, ZR8_DCMD_PD_INFO_GET,
                                               outer.oemBufferAddress, site, "%s: [pQxcp] Memory allocation failed");
    if (!d) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    d.mailbox16(pid);
    vh8::InternalPacket &packet = d.packet;
    // All data buffers start out empty, so those not attached below carry no address into the
    // firmware.
    for (std::uint32_t i = 2; i < vh8::kDriveWorkBuffers; ++i) {
        packet.attach(i, nullptr, 0, QX8_DATA_FLAG_OUT);
    }
    packet.attach(2, &r.info, sizeof r.info, QX8_DATA_FLAG_OUT);
    packet.attach(4, &r.dynamicInfo, sizeof r.dynamicInfo, QX8_DATA_FLAG_OUT);
    packet.attach(7, &r.bitmap, sizeof r.bitmap, QX8_DATA_FLAG_OUT);
    packet.attach(8, &r.dynamicBitmap, sizeof r.dynamicBitmap, QX8_DATA_FLAG_OUT);
    // Only a failed pass hands its response block to the caller, who tells the firmware's refusal apart.
    const auto failedPass = [&](std::uint32_t status) {
        // A send can return 0 while the firmware refused the command, so both values are tested.
        if (status == 0 && d.fwStatus() == 0) {
            return false;
        }
        std::memcpy(&outer.cmdRsp, &packet->cmdRsp, sizeof outer.cmdRsp);
        return true;
    };
    std::uint32_t status = firmware.send(*packet.get());
    if (failedPass(status)) {
        return status;
    }
    // The contract of the drive's reduced-information type, into the same two bitmaps.
    d.mailbox16(kContractPid);
    (void)vh8::store(d.frame.span(), r.dynamicInfo.reducedInfoType, kMailboxSelector);
    // Only buffers 2 and 4 move to new targets. The records of the first pass would otherwise be
    // overwritten by the contract.
    packet.attach(2, &r.legacy, sizeof r.legacy, QX8_DATA_FLAG_OUT);
    packet.attach(4, &r.dynamicLegacy, sizeof r.dynamicLegacy, QX8_DATA_FLAG_OUT);
    // Clears the first pass's response so that the next check judges the second pass alone.
    std::memset(&packet->cmdRsp, 0, sizeof packet->cmdRsp);
    status = firmware.send(*packet.get());
    if (failedPass(status)) {
        return status;
    }
    // The two bitmaps are replaced independently: the static one may come from the firmware while
    // the dynamic one falls back to its legacy contract, or the reverse.
    if (r.bitmap.header.info.status == kNotProvided) {
        r.bitmap = r.legacy;
    }
    if (r.dynamicBitmap.header.info.status == kNotProvided) {
        r.dynamicBitmap = r.dynamicLegacy;
    }
    r.ses = r.info.sesMarker == ZR8_PD_SES_MARKER;
    if (r.ses) {
        DEBUG_LOG(kLogDetail, "%s: I am a SES Device", site);
    }
    bool skip = false;
    if (r.dynamicInfo.pdState == ZR8_PD_STATE_UNUSABLE) {
        // The logged reason packs two flags: initFail is bit 0 and unsupported is bit 1, so both
        // together print 3.
        DEBUG_LOG(kLogDetail, "%s: pdDynamicInfo.unusableReason %d", site,
                  r.dynamicInfo.initFail | (r.dynamicInfo.unsupported << 1));
        // Only a failed start suppresses the count; an unusable drive that is merely unsupported
        // is still asked.
        skip = r.dynamicInfo.initFail != 0;
        DEBUG_LOG(kLogDetail, "%s: skipPopulation %d", site, skip ? 1 : 0);
    }
    status = unitCount(drive, pid, r, skip, stat);
    DEBUG_LOG(kLogDetail, "%s: [auCount] [0x%x]", site, r.dynamicInfo.auCount);
    return status;
}

// All three conditions must hold: the firmware status, the whoInit value of the system, and the
// extended status in either of its first two places. Any other refusal is handled as an ordinary
// failure.
bool isNspf(const QX8_CMD_RSP &rsp)
{
    const QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
    return dcmd.fwStatus == kNspfFwStatus && gQX8System.whoInit == kWhoInitNspf &&
           (dcmd.fwExtStatus[0] == kNspfExtStatus || dcmd.fwExtStatus[1] == kNspfExtStatus);
}

// The work arrays of one answer, sized for n units.
struct WorkArrays {
    // infos and populated receive the drive's data. legacy and contracts receive contracts, and in
    // a contract request these two take the place of the first pair.
    Buffer refs, infos, legacy, populated, contracts;
    std::uint16_t n;

    bool allocate(std::uint16_t units)
    {
        static constexpr const char *site = "getPdAUInfo";
        // Set before the loop because the sizes below use it. The other steps take n as the
        // element count of all five arrays.
        n = units;
        const struct {
            Buffer *array;
            std::size_t element;
            const char *text;
        } arrays[] = {
            {&refs, kRefSize, "%s: [pTempPDAURefArray] memory allocation failed"},
            {&infos, kInfoSize, "%s: [pTempPDAUInfoArray] memory allocation failed"},
            {&legacy, kInfoSize, "%s: [pTempLegacyContractBmpPDAUInfoArray] memory allocation failed"},
            {&populated, kInfoSize, "%s: [pTempPopulatedBmpPDAUInfoArray] memory allocation failed"},
            {&contracts, kInfoSize, "%s: [pTempContractBmpPDAUInfoArray] memory allocation failed"},
        };
        for (const auto &a : arrays) {
            *a.array = Buffer::allocate(a.element * n + kHeader);
            // The first failure ends the loop, so the arrays after it stay empty and the caller
            // must give up the whole answer.
            if (!*a.array) {
                DEBUG_LOG(kLogError, a.text, site);
                return false;
            }
        }
        return true;
    }
    vh8::AuArrays spans() { return {refs.span(), infos.span(), populated.span(), contracts.span()}; }
};

void attachBuffer(QX8_LIB_CMD_PARAM &work, std::uint32_t index, Buffer &buffer)
{
    vh8::attachWork(work, index, buffer.span());
}

// What one answer carries from step to step.
struct Answer {
    // The references point at objects of answerPdAuInfo and its caller, so an Answer must not
    // outlive that call.
    QX8_LIB_CMD_PARAM &packet;
    vh8::Firmware &firmware;
    vh8::Drive &drive;
    QX8_SCSI_CMD_STAT &stat;
    // askContract changes this mailbox for one pass and restores it afterwards.
    vh8::Mailbox &mailbox; // the application's
    std::uint16_t pid;
    // Set when the mailbox selector is not 0. Such a request is about a reduced-information type
    // and not about a drive, so records stays cleared.
    bool contract;
    DriveRecords records;
    WorkArrays arrays;
    // Lives in the answer because the work packet points at it while the passes are sent.
    Buffer sizes; // the copy of buffer 4 sent to the firmware
};

using Pass = vh8::PassOutcome;

Pass sendPass(Answer &a, QX8_LIB_CMD_PARAM &work, std::uint32_t &status, bool nspfTest)
{
    // Only the first pass supplies the isNspf test; the contract pass goes without it.
    return vh8::sendPass(a.firmware, work, a.packet, status, "getPdAUInfo", nspfTest ? isNspf : nullptr);
}

std::uint32_t buildFirstPass(Answer &a, QX8_LIB_CMD_PARAM &work)
{
    static constexpr const char *site = "getPdAUInfo";
    PacketBuffers buffers{a.packet};
    vh8::startWorkPacket(work, a.packet, vh8::kDriveWorkBuffers);
    attachBuffer(work, kRefs, a.arrays.refs);
    // A contract request receives its answer in the legacy and contract arrays, so that fillUnits
    // and the final copies can tell it from drive data.
    attachBuffer(work, kInfos, a.contract ? a.arrays.legacy : a.arrays.infos);
    attachBuffer(work, kPopulated, a.contract ? a.arrays.contracts : a.arrays.populated);
    if (buffers.present(kSizes)) {
        // The firmware gets a private copy of buffer 4, not the application's own memory.
        a.sizes = Buffer::allocate(buffers.length(kSizes));
        if (!a.sizes) {
            DEBUG_LOG(kLogError, "%s: [pTempGenNumberArray] memory allocation failed", site);
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        (void)vh8::copyBounded(a.sizes.span(), buffers.bytes(kSizes));
        DEBUG_HEX_DUMP("pActualGenNumberArray", a.sizes.data(), static_cast<std::uint32_t>(a.sizes.size()));
        attachBuffer(work, kSizes, a.sizes);
        // Buffers 5 to 7 make sense only together with the element sizes in buffer 4, so they are
        // attached in this branch and cleared in the other.
        for (const GenericSlot &slot : kGenericSlots) {
            vh8::attachApplication(work, buffers, slot.index);
        }
    } else {
        for (std::uint32_t index = kSizes; index <= kDeviceId; ++index) {
            work.databuf[index] = QX8_DATA_BUF{{0}, 0, QX8_DATA_FLAG_OUT, {}};
        }
    }
    vh8::attachApplication(work, buffers, kSecondBitmap);
    return 0;
}

// RAID or advanced host mode: the contract of the drive's type, one for all its units.
Pass askContract(Answer &a, QX8_LIB_CMD_PARAM &work, std::uint32_t &status)
{
    static constexpr const char *site = "getPdAUInfo";
    // The firmware wrote the type into the first element during the first pass; that one type
    // stands for all units of the drive.
    const auto first = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(a.arrays.infos.span(), kHeader);
    DEBUG_LOG(kLogDetail, "%s: pTempPDAUInfoArray->_pdAuInfoArray.reducedInfoType=%d", site, first.reducedInfoType);
    attachBuffer(work, kInfos, a.arrays.legacy);
    attachBuffer(work, kPopulated, a.arrays.contracts);
    // Detached so that this pass fills only buffers 3 and 8 and the references from the first pass
    // remain intact.
    for (const std::uint32_t index : {kRefs, kSizes, kInquiry, kIdentify, kDeviceId, kSecondBitmap}) {
        vh8::detach(work, index);
    }
    // The contract is asked for by putting kContractPid in place of the persistent id and the type
    // in place of the selector.
    a.mailbox.set(kContractPid, first.reducedInfoType);
    const Pass pass = sendPass(a, work, status, false);
    // Comes before the result is tested, so the application finds its mailbox unchanged after a
    // failed pass too.
    a.mailbox.restore();
    if (pass != Pass::ok) {
        return pass;
    }
    WorkArrays &w = a.arrays;
    if (headerStatusOf(w.contracts.span()) == kNotProvided) {
        (void)vh8::copyBounded(w.contracts.span(), w.legacy.span());
    }
    const auto contract = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(w.contracts.span(), kHeader);
    // The firmware gives one contract element, but fillUpToFirmwareUnit looks up the contract by
    // unit index. For 3 units, element 0 is therefore copied to elements 1 and 2.
    for (std::size_t i = 1; i < w.n; ++i) {
        (void)vh8::store(w.contracts.span(), contract, kHeader + kInfoSize * i);
    }
    writeArrayHeader(w.contracts.span(), QX8_STATUS_COMPLETE, w.n, w.n, kInfoSize);
    DEBUG_HEX_DUMP("pTempContractBmpPDAUInfoArray", w.contracts.data(), static_cast<std::uint32_t>(w.contracts.size()));
    // Without a populated bitmap from the firmware, its contract is taken as the record of what it
    // filled. This has to follow the loop above, so that each unit gets its copy.
    if (headerStatusOf(w.populated.span()) == kNotProvided) {
        (void)vh8::copyBounded(w.populated.span(), w.contracts.span());
    }
    return Pass::ok;
}

std::uint32_t fillHostBusAdapter(Answer &a, std::uint8_t interfaceType)
{
    static constexpr const char *site = "getPdAUInfo";
    WorkArrays &w = a.arrays;
    // One entry more than the units, for the 8-byte list header: 4 units need 40 bytes.
    Buffer list = Buffer::allocate(kLunEntry * (w.n + 1u));
    if (!list) {
        DEBUG_LOG(kLogError, "%s: [pBuf] Memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    std::uint16_t count = 0;
    // A failure is recorded and the fill still runs; fillAllPDAUInfoArray visits unit 0 even for a
    // count of 0.
    const std::uint32_t status = a.drive.reportLuns(a.pid, list.span(), count, nullptr);
    (void)vh8::recordOutcome(a.stat, status, "%s: reportLunsScsiCmd failed retVal 0x%x", site);
    // A count never passes the list it came in, nor the arrays.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, w.n));
    for (std::size_t i = 0; i < w.n; ++i) {
        auto element = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(w.infos.span(), kHeader + kInfoSize * i);
        // Stored in advance for all elements because the fillers mark this field as populated
        // without writing it.
        element.reducedInfoType = a.records.dynamicInfo.reducedInfoType;
        (void)vh8::store(w.infos.span(), element, kHeader + kInfoSize * i);
    }
    vh8::AuFill fill{a.drive, a.pid, interfaceType, a.records.ses, a.stat};
    vh8::AuArrays spans = w.spans();
    const std::uint32_t filled =
        vh8::fillAllPDAUInfoArray(fill, static_cast<std::uint8_t>(std::min(n, kMaxUnits)), list.span(), spans);
    DEBUG_LOG(kLogWarn, "%s: fillAllPDAUInfoArray failed status 0x%x", site, filled);
    // Only a lack of memory ends the request. Failures of drive commands are already in stat, and
    // the arrays go out with what was filled.
    return filled == QX8_ERR_MEM_ALLOC_FAILED ? filled : 0;
}

std::uint32_t fillUnits(Answer &a, std::uint8_t interfaceType, std::uint8_t mode)
{
    static constexpr const char *site = "getPdAUInfo";
    WorkArrays &w = a.arrays;
    if (a.contract) {
        // Has to be read before the loop: the bitmap functions write element headers, and the
        // choice must be the same for all elements.
        const bool none = headerStatusOf(w.legacy.span()) == kNotProvided;
        if (none) {
            DEBUG_LOG(kLogDetail, "%s: FW is not filling the Buffer1 and Buffer2 so QX8 is filling those Buffers",
                      "fillAllPDAUInfoArrayBitmap");
        }
        for (std::size_t i = 0; i < w.n; ++i) {
            auto contract = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(w.contracts.span(), kHeader + kInfoSize * i);
            auto legacy = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(w.legacy.span(), kHeader + kInfoSize * i);
            // Without a firmware contract the library announces all the fields it would fill
            // itself. With one, it only adds what the legacy contract leaves open, and nothing at
            // all for an enclosure device.
            if (none) {
                vh8::fillAllPDAUInfoBitmap(contract, legacy, a.records.ses);
            } else if (!a.records.ses) {
                vh8::fillPDAUInfoBitmap(contract, legacy);
            }
            (void)vh8::store(w.legacy.span(), legacy, kHeader + kInfoSize * i);
            (void)vh8::store(w.contracts.span(), contract, kHeader + kInfoSize * i);
        }
        writeArrayHeader(w.contracts.span(), QX8_STATUS_COMPLETE, w.n, w.n, kInfoSize);
        DEBUG_LOG(kLogDetail,
                  none ? "%s: fillAllPDAUInfoArrayBitmap returned 0x%x" : "%s: fillPDAUInfoArrayBitmap returned 0x%x",
                  site, 0u);
        return 0;
    }
    // The other modes go through fillPDAUInfoArray, which relies on the firmware's unit count and
    // on the contract bitmaps.
    if (mode == kModeHostBusAdapter) {
        return fillHostBusAdapter(a, interfaceType);
    }
    vh8::AuFill fill{a.drive, a.pid, interfaceType, a.records.ses, a.stat};
    vh8::AuArrays spans = w.spans();
    const std::uint32_t status = vh8::fillPDAUInfoArray(fill, w.n, spans);
    DEBUG_LOG(kLogWarn, "%s: fillPDAUInfoArray returned 0x%x", site, status);
    return status == QX8_ERR_MEM_ALLOC_FAILED ? status : 0;
}

std::uint32_t checkPacket(QX8_LIB_CMD_PARAM &packet, const PacketBuffers &buffers)
{
    static constexpr const char *site = "getPdAUInfo";
    static constexpr std::uint32_t kLeastBuffers = 4;
    // Each check runs only when the one before it passed, so the frame is examined only in a
    // packet known to have enough buffers.
    std::uint32_t status = vh8::checkHasBuffers(packet, site);
    if (status == 0) {
        status = vh8::checkEnoughBuffers(packet, kLeastBuffers, site);
    }
    if (status == 0) {
        status = vh8::checkFrame(buffers, site);
    }
    return status;
}

// answered means that result is final, even if it is 0; reduced hands the request to the reduced
// answer; go continues with the unit count.
enum class Road { answered, reduced, go };

// Step one of a drive request: its records and unit count, or the reduced answer, or a failure.
Road learnDrive(Answer &a, std::uint32_t &result)
{
    static constexpr const char *site = "getPdAUInfo";
    result = staticDynamicInfo(a.firmware, a.drive, a.packet, a.pid, a.records, a.stat);
    // Tested before the general firmware status because this refusal also has a status other than
    // 0 and would otherwise end the request as a failure.
    if (isNspf(a.packet.cmdRsp)) {
        return Road::reduced;
    }
    const std::uint16_t fwStatus = a.packet.cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
    // The result may be 0 here although the firmware refused. The refusal then reaches the
    // application through the response block that staticDynamicInfo copied.
    if (fwStatus != 0) {
        DEBUG_LOG(kLogError, "%s: getPdStaticDynamicInformation failed status=0x%x", site, fwStatus);
        return Road::answered;
    }
    return result != 0 ? Road::answered : Road::go;
}

std::uint32_t answerUnits(Answer &a)
{
    static constexpr const char *site = "getPdAUInfo";
    PacketBuffers buffers{a.packet};
    // A contract describes a type of drive, not single units, so one element is enough.
    std::uint16_t n = 1;
    if (!a.contract) {
        std::uint32_t result = 0;
        switch (learnDrive(a, result)) {
        case Road::reduced:
            // Wipes the refusal from the response and from stat, so that the reduced answer starts
            // clean and its result is the one reported.
            std::memset(&a.packet.cmdRsp, 0, sizeof a.packet.cmdRsp);
            a.stat = QX8_SCSI_CMD_STAT{};
            return vh8::answerReducedAuInfo(a.packet, a.drive, a.pid);
        case Road::answered:
            return result;
        case Road::go:
            break;
        }
        n = a.records.units;
    }
    DEBUG_LOG(kLogDetail, "%s: lunCount %d", site, n);
    // Reached when the drive reports no units and when unitCount skipped a drive that failed to
    // start.
    if (n == 0) {
        fillPDAUInfoActualBuffersForLUNZero(a.packet);
        return 0;
    }
    // A contract request has not read any drive records, so there is no interface type to pass on.
    const std::uint8_t interfaceType = a.contract ? 0 : a.records.info.interfaceType;
    DEBUG_LOG(kLogDetail, "%s: [lunCount:auRefArrayBufSize:auInfoArrayBufSize] [%d:%d:%d]", site, n,
              static_cast<int>(kRefSize * n + kHeader), static_cast<int>(kInfoSize * n + kHeader));
    if (!a.arrays.allocate(n)) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    vh8::InternalPacket work = vh8::InternalPacket::allocate(a.packet.ctrlId, vh8::kDriveWorkBuffers);
    if (!work) {
        DEBUG_LOG(kLogError, "%s: [pTempLcp] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (const std::uint32_t status = buildFirstPass(a, *work.get()); status != 0) {
        return status;
    }
    std::uint32_t status = 0;
    // This pass may still meet the refusal that learnDrive tests for, and a declined pass takes
    // the same way to the reduced answer.
    Pass pass = sendPass(a, *work.get(), status, true);
    if (pass == Pass::declined) {
        std::memset(&a.packet.cmdRsp, 0, sizeof a.packet.cmdRsp);
        a.stat = QX8_SCSI_CMD_STAT{};
        return vh8::answerReducedAuInfo(a.packet, a.drive, a.pid);
    }
    if (pass == Pass::failed) {
        return status;
    }
    // Meaningful only for a drive request. A contract request does not attach this array, and the
    // tests below check a.contract before they use the mode.
    const std::uint8_t mode = headerStatusOf(a.arrays.infos.span());
    if (!a.contract && mode == kModeHostBusAdapter) {
        DEBUG_LOG(kLogDetail, "%s: Card is in HBA mode, QX8 fills all data", site);
    } else if (!a.contract && mode == kModeRaid) {
        DEBUG_LOG(kLogDetail, "%s: Card is in RAID/ADV Host mode, firmware fills most of the data", site);
        // Has to run before fillUnits, which decides by the contract bitmaps which fields to read
        // from the drive.
        if (askContract(a, *work.get(), status) != Pass::ok) {
            return status;
        }
    } else if (a.contract && headerStatusOf(a.arrays.contracts.span()) == kNotProvided) {
        (void)vh8::copyBounded(a.arrays.contracts.span(), a.arrays.legacy.span());
    }
    bool skip = false;
    if (!a.contract) {
        const ZR8_PD_DYNAMIC_INFO &dynamicInfo = a.records.dynamicInfo;
        if (dynamicInfo.pdState == ZR8_PD_STATE_UNUSABLE) {
            DEBUG_LOG(kLogDetail, "%s: pdDynamicInfo.unusableReason initFail%d, unsupported=%d", site,
                      dynamicInfo.initFail, dynamicInfo.unsupported);
            // A drive that failed to start is left alone, unless it is merely unsupported.
            if (dynamicInfo.initFail != 0) {
                skip = true;
                DEBUG_LOG(kLogDetail, "%s: skipPopulation %d", site, 1);
            }
            // Evaluated after initFail, so it has the last word: initFail alone skips the filling,
            // both flags together do not.
            if (dynamicInfo.unsupported != 0) {
                skip = false;
                DEBUG_LOG(kLogDetail, "%s: skipPopulation %d", site, 0);
            }
        }
        DEBUG_LOG(kLogDetail, "%s: powerState %d", site, dynamicInfo.powerState);
    }
    if (skip) {
        // The arrays then go to the application with just what the firmware wrote; no capacity,
        // caching or LUN command is sent for the units.
        DEBUG_LOG(kLogDetail, "%s: pdDynamicInfo.unusableReason initFail%d, unsupported=%d", site,
                  a.records.dynamicInfo.initFail, a.records.dynamicInfo.unsupported);
    } else {
        if (fillUnits(a, interfaceType, mode) == QX8_ERR_MEM_ALLOC_FAILED) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
    }
    // Follows fillUnits because it takes the references, which in host bus adapter mode are
    // complete only after that step.
    if (fillPerUnitData(a.packet, a.drive, a.pid, interfaceType, a.records.ses, a.arrays.refs.span(), a.contract,
                        PerUnitRoad::full) == QX8_ERR_MEM_ALLOC_FAILED) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    // The work arrays are copied out last, so a failure in the steps above leaves buffers 2, 3 and
    // 8 without a partial array.
    copyArray(buffers, kRefs, a.arrays.refs.span(), kRefSize,
              a.contract ? "ReducedInfo: pActualPDAURefArray" : "ActualInfo: pActualPDAURefArray");
    copyArray(buffers, kInfos, a.contract ? a.arrays.legacy.span() : a.arrays.infos.span(), kInfoSize,
              a.contract ? "ReducedInfo: pActualPDAUInfoArray" : "ActualInfo: pActualPDAUInfoArray");
    copyArray(buffers, kPopulated, a.contract ? a.arrays.contracts.span() : a.arrays.populated.span(), kInfoSize,
              a.contract ? "ReducedInfo: pActualPopulatedBmpPDAUInfoArray"
                         : "ActualInfo: pActualPopulatedBmpPDAUInfoArray");
    return 0;
}

} // namespace

namespace vh8
{

std::uint32_t answerPdAuInfo(QX8_LIB_CMD_PARAM &packet, Firmware &firmware, Drive &drive)
{
    static constexpr const char *site = "getPdAUInfo";
    // Starts from a cleared response because later steps read the firmware status from it and
    // would take an old value for a refusal.
    std::memset(&packet.cmdRsp, 0, sizeof packet.cmdRsp);
    DEBUG_LOG(kLogDetail, "numDataBufElements=0x%x", packet.numDataBufElements);
    PacketBuffers buffers{packet};
    buffers.setAll(0);
    QX8_SCSI_CMD_STAT stat{};
    std::uint32_t result = checkPacket(packet, buffers);
    if (result == 0) {
        // Built only after checkPacket has accepted the frame, since the persistent id and the
        // selector are read straight from it.
        Mailbox mailbox{buffers.bytes(0)};
        const std::uint16_t pid = mailbox.pid();
        DEBUG_LOG(kLogDetail, "%s: persistentId %d", site, pid);
        DEBUG_LOG(kLogDetail, "%s: mbox.b[2]=%d, mbox.s[0]=%d", site, mailbox.selector(), pid);
        Answer a{packet,         firmware,     drive,   stat, mailbox, pid, mailbox.selector() != 0,
                 DriveRecords{}, WorkArrays{}, Buffer{}};
        result = answerUnits(a);
    }
    // Written after answerUnits, which may clear the whole response on its way to the reduced
    // answer. These closing steps also run for a rejected packet, so the application gets a status
    // and buffer states either way.
    packet.cmdRsp.QXStatus = result;
    reportScsiCmdStat(stat, packet.cmdRsp);
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    buffers.setStatus(1, QX8_STATUS_NOT_USED, buffers.length(1));
    vh8::logBufferStates(packet, {"getPDAUInfo: dataBuffer[%d] status: 0x%x", "getPDAUInfo: dataBuffer[%d] status:0x%x",
                                  "getPDAUInfo: plcp->databuf.address"});
    DEBUG_LOG(kLogTrace, "%s: Exit 0x%x", site, result);
    return result;
}

} // namespace vh8

extern "C" uint32_t getPdAUInfo(QX8_LIB_CMD_PARAM *plcp)
{
    DEBUG_LOG(vh8::kLogTrace, "%s: Entry", "getPdAUInfo");
    // Has to precede the construction of the drive object, which reads two fields of the packet.
    if (plcp == nullptr) {
        DEBUG_LOG(kLogError, "%s: plcp is NULL", "getPdAUInfo");
        return QX8_ERR_INVALID_PARAMETER;
    }
    vh8::ControllerFirmware firmware;
    vh8::IssuedDrive drive{plcp->ctrlId, plcp->oemBufferAddress};
    return vh8::answerPdAuInfo(*plcp, firmware, drive);
}
