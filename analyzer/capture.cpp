// Capture capabilities and settings, and the trace capture with its store in the device's target.
#include <array>
#include <cstddef>
#include <iterator>

#include "analyzer/handlers.h"
#include "analyzer/settings.h"
#include "core/support/debug.h"

namespace vh8::nurv
{
namespace
{

enum CaptureRegister : std::uint32_t {
    kCoreControl = 0x00,
    kCoreStatus = 0x04,
    kMode = 0x08,
    kLimits = 0x0C,
    kSetting18 = 0x18,
    kTraceCount = 0x28,
    kSetting2C = 0x2C,
    kSetting80 = 0x80,
    kValue150 = 0x150,
    kValue154 = 0x154,
    kValue158 = 0x158,
    kValue160 = 0x160,
    kValue164 = 0x164,
    kScale = 0x170,
    kValue204 = 0x204,
};

// Core control and status.
constexpr unsigned kPoweredOn = 0;
constexpr unsigned kControlBit16 = 16;
constexpr unsigned kRamInitDone = 31;
constexpr unsigned kStatusBit2 = 2;
constexpr unsigned kStatusBit4 = 4;
constexpr std::uint32_t kRamInitPolls = 1000;

// The mode register.
constexpr std::uint8_t kModeShift = 12;
constexpr std::uint8_t kModeBits = 2;
constexpr unsigned kModeBit5 = 5;
constexpr std::uint8_t kExponentShift = 8;
constexpr std::uint8_t kExponentBits = 4;
constexpr std::uint8_t kBits16To19Shift = 16;
constexpr std::uint8_t kBits16To19 = 4;
constexpr unsigned kModeBit0 = 0;
constexpr unsigned kModeBit2 = 2;
constexpr unsigned kModeBit4 = 4;
constexpr unsigned kModeBit9 = 9;
constexpr std::uint32_t kModeField2 = 2;
constexpr std::uint32_t kModeField1 = 1;
constexpr std::uint32_t kModeField3 = 3;

// CurrentCaptureMode bits.
constexpr unsigned kCaptureMode0 = 0;
constexpr unsigned kCaptureMode1 = 1;
constexpr unsigned kCaptureMode2 = 2;
constexpr unsigned kCaptureMode3 = 3;
constexpr unsigned kCaptureMode4 = 4;
constexpr unsigned kCaptureMode5 = 5;
constexpr unsigned kCaptureInactive = 6;
constexpr std::uint32_t kCaptureModeMask = 0x7F;

// The limits register.
constexpr unsigned kLimitAEnable = 31;
constexpr unsigned kLimitBEnable = 30;
constexpr std::uint8_t kLimitAShift = 16;
constexpr std::uint8_t kLimitABits = 11;
constexpr std::uint8_t kLimitBBits = 16;

constexpr std::uint32_t kSetting2CMax = 0xFFFFF;
constexpr std::uint32_t kSetting2CLargest = 0xFFFFE;
constexpr std::uint8_t kScaleShift = 28;
constexpr std::uint8_t kScaleValueBits = 23;
constexpr std::uint32_t kScaleValueMask = 0x0FFFFFFF;
constexpr std::uint32_t kValue158Mask = 0x7FF;
constexpr unsigned kByte103Apply = 7;
constexpr unsigned kHighShift = 32;

// Trace count.
constexpr unsigned kWrapped = 31;
constexpr std::uint8_t kPositionBits = 11;
constexpr std::uint32_t kWrappedRecords = 2048;
constexpr std::uint32_t kEmptyRecords = 16;
constexpr std::uint32_t kRecordsPerRequest = 68;
constexpr std::size_t kRecordSize = sizeof(NURV_TRACE0);
constexpr std::size_t kStoreSize = kNurvStoreRecords * kRecordSize;

constexpr const char *kGetSite = "qx8NURVCmdCaptureGetSettings";
constexpr const char *kSetSite = "qx8NURVCmdCaptureSetSettings";
constexpr const char *kCaptureSite = "qx8NURVPerformTraceCapture";
constexpr const char *kRetrieveSite = "qx8NURVCmdCaptureDataRetrieve";

std::uint32_t setFailed(NURV_COMMAND_STATUS &status) noexcept
{
    DEBUG_LOG(kLogError, "%s: qx8NURVDeviceRegisterWrite failed status=0x%x", kSetSite, NURV_STATUS_FAILED);
    return failed(status);
}

std::uint32_t getFailed(NURV_COMMAND_STATUS &status, int step) noexcept
{
    logStepFailure(kGetSite, step);
    return failed(status);
}

// The lowest set bit among bits 0-30, or `none`.
std::uint32_t lowestBit(std::uint32_t value, std::uint32_t none) noexcept
{
    constexpr unsigned kHighestTested = 30;
    for (unsigned i = 0; i <= kHighestTested; ++i) {
        if (bit(value, i)) {
            return i;
        }
    }
    return none;
}

std::uint32_t exponentOf(std::uint32_t powerOfTwo) noexcept
{
    constexpr std::uint32_t kNoLowBit = 31;
    return powerOfTwo == 0 ? 0 : lowestBit(powerOfTwo, kNoLowBit);
}

void fillLimits(std::uint32_t limits, NURV_CAPTURE_SETTINGS &out) noexcept
{
    out.LimitEnables = (bit(limits, kLimitBEnable) ? 1U : 0U) | (bit(limits, kLimitAEnable) ? 2U : 0U);
    out.LimitA = bit(limits, kLimitAEnable) ? extractField(limits, kLimitAShift, kLimitABits) : 0;
    out.LimitB = bit(limits, kLimitBEnable) ? extractField(limits, 0, kLimitBBits) : 0;
}

std::uint32_t fillFromPage2(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                            NURV_CAPTURE_SETTINGS &out) noexcept
{
    Buffer page;
    if (port.readPage2(page) != 0) {
        DEBUG_LOG(kLogError, "%s: Unable to get the Page2 from the target manager. DID = %x", kGetSite, command.DID);
        return failed(status);
    }
    const auto cores = loadZeroExtended<std::uint16_t>(page.span(), kPage2CoreCount);
    if (command.PID >= cores) {
        return invalid(status, 0);
    }
    const std::size_t entry = kPage2Cores + kPage2CoreSize * command.PID;
    constexpr std::size_t kByte2 = 2;
    constexpr std::size_t kByte3 = 3;
    out.Byte93 = loadZeroExtended<std::uint8_t>(page.span(), entry + kByte2);
    out.Byte94 = loadZeroExtended<std::uint8_t>(page.span(), entry + kByte3);
    return 0;
}

std::uint32_t fillMode(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                       NURV_CAPTURE_SETTINGS &out) noexcept
{
    std::uint32_t control = 0;
    std::uint32_t mode = 0;
    if (!port.read(kCoreControl, control) || !port.read(kMode, mode)) {
        return getFailed(status, 2);
    }
    const bool on = bit(control, kPoweredOn);
    std::uint32_t current = on ? 0U : 1U << kCaptureInactive;
    switch (extractField(mode, kModeShift, kModeBits)) {
    case kModeField2:
        current |= 1U << kCaptureMode0;
        break;
    case kModeField1:
        current |= 1U << ((command.PID & 1U) != 0 ? kCaptureMode1 : kCaptureMode2);
        break;
    case kModeField3:
        // No capture mode has this field; the core is in a state the record cannot describe.
        return getFailed(status, 0);
    default:
        if (bit(mode, kModeBit5)) {
            current |= 1U << kCaptureMode3;
        } else if (on) {
            current |= 1U << kCaptureMode4;
        }
        break;
    }
    out.CurrentCaptureMode = current;
    return 0;
}

// The mode register's mode field and bit 5 for the chosen capture mode, or a refusal.
std::uint32_t applyMode(const NURV_CAPTURE_SETTINGS &in, std::uint32_t &mode, NURV_COMMAND_STATUS &status) noexcept
{
    const std::uint32_t chosen = in.CurrentCaptureMode & kCaptureModeMask;
    const int count = __builtin_popcount(chosen);
    if (count != 1) {
        DEBUG_LOG(kLogError, "%s: count %d", kSetSite, count);
        return invalid(status, 0);
    }
    const bool oddCore = bit(in.PID, 0);
    mode = insertField(mode, kModeBit5, 1, 0);
    if (bit(chosen, kCaptureMode2) && !oddCore) {
        mode = insertField(mode, kModeShift, kModeBits, kModeField1);
    } else if (bit(chosen, kCaptureMode0)) {
        mode = insertField(mode, kModeShift, kModeBits, kModeField2);
    } else if (bit(chosen, kCaptureMode1) && oddCore) {
        mode = insertField(mode, kModeShift, kModeBits, kModeField1);
    } else if (bit(chosen, kCaptureMode3)) {
        mode = insertField(mode, kModeShift, kModeBits, 0) | (1U << kModeBit5);
    } else if (bit(chosen, kCaptureMode4)) {
        mode = insertField(mode, kModeShift, kModeBits, 0);
    } else if (bit(chosen, kCaptureMode5)) {
        DEBUG_LOG(kLogError, "%s: DLLP_TLP_DataRemoved", kSetSite);
        return invalid(status, 0);
    } else if (!bit(chosen, kCaptureInactive)) {
        DEBUG_LOG(kLogError, "%s: Inactive", kSetSite);
        return invalid(status, 0);
    } else {
        mode = insertField(mode, kModeShift, kModeBits, 0);
    }
    return 0;
}

// How the wait for a switched-on core's RAM initialisation ended.
enum class RamInit { Done, ReadFailed, NotDone };

RamInit waitForRamInit(RegisterPort &port) noexcept
{
    for (std::uint32_t poll = 0; poll < kRamInitPolls; ++poll) {
        DEBUG_LOG(kLogError, "%s: Checking 'RAM Initialization Done' bit...", kSetSite);
        std::uint32_t coreStatus = 0;
        if (!port.read(kCoreStatus, coreStatus)) {
            return RamInit::ReadFailed;
        }
        if (bit(coreStatus, kRamInitDone)) {
            DEBUG_LOG(kLogDetail, "%s: Init done..................", kSetSite);
            return RamInit::Done;
        }
    }
    return RamInit::NotDone;
}

// Switches the core as the mode asks; `controlWritten` once register 0x00 has changed.
std::uint32_t applyControl(RegisterPort &port, const NURV_CAPTURE_SETTINGS &in, std::uint32_t control,
                           std::uint32_t &mode, NURV_COMMAND_STATUS &status, bool &controlWritten) noexcept
{
    const std::uint32_t refused = applyMode(in, mode, status);
    if (refused != 0) {
        return refused;
    }
    const bool inactive = bit(in.CurrentCaptureMode, kCaptureInactive);
    control = inactive ? control & ~(1U << kPoweredOn) : control | (1U << kPoweredOn) | (1U << kControlBit16);
    if (bit(in.Byte103, kByte103Apply)) {
        mode = insertField(mode, kModeBit4, 1, bit(in.Byte102, 1) ? 1U : 0U);
        mode = insertField(mode, kModeBit0, 1, bit(in.Byte102, 2) ? 0U : 1U);
        mode = insertField(mode, kModeBit2, 1, bit(in.Byte102, 0) ? 1U : 0U);
    }
    if (!port.write(kCoreControl, control)) {
        return setFailed(status);
    }
    controlWritten = true;
    if (inactive) {
        return 0;
    }
    switch (waitForRamInit(port)) {
    case RamInit::Done:
        return 0;
    case RamInit::ReadFailed:
        return setFailed(status);
    case RamInit::NotDone:
        break;
    }
    // Every read succeeded: the core never reported its RAM ready.
    DEBUG_LOG(kLogError, "%s: RAM initialisation not done after %u reads", kSetSite,
              static_cast<unsigned>(kRamInitPolls));
    return failed(status);
}

std::uint32_t limitsValue(const NURV_CAPTURE_SETTINGS &in) noexcept
{
    std::uint32_t limits = 0;
    if (bit(in.LimitEnables, kApplyBit)) {
        if (bit(in.LimitEnables, 1)) {
            limits |= (1U << kLimitAEnable) | ((in.LimitA & fieldMask(kLimitABits)) << kLimitAShift);
        }
        if (bit(in.LimitEnables, 0)) {
            limits |= (1U << kLimitBEnable) | (in.LimitB & fieldMask(kLimitBBits));
        }
    }
    return limits;
}

bool writeLogged(RegisterPort &port, std::uint32_t offset, std::uint32_t value) noexcept
{
    const bool written = port.write(offset, value);
    DEBUG_LOG(kLogDetail, "%s: qx8NURVDeviceRegisterWrite status=0x%x", kSetSite, written ? 0U : NURV_STATUS_FAILED);
    return written;
}

std::uint32_t recordsFromCount(std::uint32_t traceCount) noexcept
{
    if (bit(traceCount, kWrapped)) {
        return kWrappedRecords;
    }
    const std::uint32_t position = extractField(traceCount, 0, kPositionBits);
    const std::uint32_t records = position != 0 ? position - 1 : 0;
    return records != 0 ? records : kEmptyRecords;
}

std::uint32_t captureFailed(NURV_TARGET &target, NURV_COMMAND_STATUS &status) noexcept
{
    releaseNurvCaptureStore(target);
    return failed(status);
}

} // namespace

std::uint32_t captureGetSettings(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                                 NURV_CAPTURE_SETTINGS &out) noexcept
{
    out = NURV_CAPTURE_SETTINGS{};
    out.Header = resultHeader(1, 1, sizeof out);
    out.DID = command.DID;
    out.PID = command.PID;
    std::uint32_t mode = 0;
    std::uint32_t coreStatus = 0;
    std::uint32_t limits = 0;
    if (!port.read(kMode, mode)) {
        return getFailed(status, 1);
    }
    if (!port.read(kCoreStatus, coreStatus)) {
        return getFailed(status, 2);
    }
    if (!port.read(kLimits, limits)) {
        return getFailed(status, 3);
    }
    fillLimits(limits, out);
    std::uint32_t value = 0;
    if (!port.read(kValue204, value)) {
        return getFailed(status, 4);
    }
    out.Word44 = value;
    out.Word72 = 1;
    out.Byte92 = 16;
    if (const std::uint32_t refused = fillFromPage2(port, command, status, out); refused != 0) {
        return refused;
    }
    out.Byte100 = static_cast<std::uint8_t>((bit(mode, kModeBit9) ? 1U : 0U) | (bit(mode, kModeBit0) ? 2U : 0U));
    out.Byte102 =
        static_cast<std::uint8_t>((bit(coreStatus, kStatusBit2) ? 1U : 0U) | (bit(coreStatus, kStatusBit4) ? 2U : 0U));
    constexpr std::uint32_t kValueOrder[] = {kScale, kValue160, kValue164, kValue150, kValue154, kValue158};
    RegisterImage values{kValueOrder};
    if (values.readAll(port) != 0) {
        return getFailed(status, 0);
    }
    const std::uint32_t scale = values.get(kScale);
    out.Word76 = extractField(scale, 0, kScaleValueBits);
    out.Word80 = 1U << (scale >> kScaleShift);
    out.Value52 = values.get(kValue160) | (static_cast<std::uint64_t>(values.get(kValue164)) << kHighShift);
    out.Value60 = values.get(kValue150) | (static_cast<std::uint64_t>(values.get(kValue154)) << kHighShift);
    out.Word68 = values.get(kValue158) & kValue158Mask;
    if (!port.read(kSetting18, value)) {
        return getFailed(status, 4);
    }
    out.Word48 = value;
    return fillMode(port, command, status, out);
}

std::uint32_t captureSetSettings(RegisterPort &port, const NURV_COMMAND &command, const NURV_CAPTURE_SETTINGS &in,
                                 NURV_COMMAND_STATUS &status, bool &controlWritten) noexcept
{
    (void)command;
    std::uint32_t mode = 0;
    std::uint32_t control = 0;
    if (!port.read(kMode, mode) || !port.read(kCoreControl, control)) {
        return setFailed(status);
    }
    const bool applyModeBits = bit(in.CurrentCaptureMode, kApplyBit);
    mode = insertField(mode, kExponentShift, kExponentBits, exponentOf(in.Word80) & fieldMask(kExponentBits));
    mode = insertField(mode, kBits16To19Shift, kBits16To19, 0);
    if (applyModeBits) {
        // The mode bits change only when a new mode is applied.
        mode = insertField(insertField(mode, kModeBit5, 1, 0), kModeShift, kModeBits, 0);
    }
    DEBUG_LOG(kLogDetail, "%s: CurrentCaptureMode.Dwords[0]: 0x%X", kSetSite, in.CurrentCaptureMode);
    if (applyModeBits) {
        const std::uint32_t refused = applyControl(port, in, control, mode, status, controlWritten);
        if (refused != 0) {
            return refused;
        }
    }
    if (!port.write(kMode, mode) || !port.write(kLimits, limitsValue(in))) {
        return setFailed(status);
    }
    const std::uint32_t setting2C = in.Word72 == 0 || in.Word72 > kSetting2CLargest ? kSetting2CMax : in.Word72;
    if (!writeLogged(port, kSetting2C, setting2C) || !writeLogged(port, kSetting18, in.Word48)) {
        return setFailed(status);
    }
    if (bit(in.Word76, kApplyBit)) {
        constexpr std::uint32_t kNoBit = 0xFFFFFFFF;
        const std::uint32_t j = lowestBit(in.Word80, kNoBit);
        const std::uint32_t scale = (in.Word76 & kScaleValueMask) | (j != kNoBit ? j << kScaleShift : 0U);
        if (!port.write(kScale, scale)) {
            return setFailed(status);
        }
    }
    if (!port.write(kSetting80, in.Word98)) {
        return setFailed(status);
    }
    return 0;
}

std::uint32_t performTraceCapture(RegisterPort &port, NURV_TARGET &target, const NURV_COMMAND &command,
                                  NURV_COMMAND_STATUS &status) noexcept
{
    releaseNurvCaptureStore(target);
    target.TotalCounts = 0;
    target.TotalReadCounts = 0;
    std::fill(std::begin(target.captureHeader), std::end(target.captureHeader), std::uint8_t{0});
    Buffer store = Buffer::allocate(kStoreSize);
    if (!store) {
        DEBUG_LOG(kLogError, "%s: [ptrTarget->TraceBuffer.PtrTrace0Data] Memory allocation failed", kCaptureSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    target.TraceBuffer.PtrTrace0Data = store.release();
    std::uint32_t traceCount = 0;
    if (!port.read(kTraceCount, traceCount)) {
        logStepFailure(kCaptureSite, 0);
        return captureFailed(target, status);
    }
    const std::uint32_t records = recordsFromCount(traceCount);
    target.TotalCounts = records;
    target.TotalReadCounts = records;
    const MutableBytes stored{target.TraceBuffer.PtrTrace0Data, kStoreSize};
    for (std::uint32_t first = 0; first < records;) {
        const std::uint32_t asked = std::min(records - first, kRecordsPerRequest);
        const auto length = static_cast<std::uint32_t>(asked * kRecordSize);
        PDI_RESPONSE response;
        const std::uint32_t sent = port.readTrace(first, length, response);
        const Bytes body = response.body();
        // A response too short for the header and the records asked for is no answer.
        if (sent != 0 || body.size() < NURV_TRACE_HEADER_SIZE + length) {
            DEBUG_LOG(kLogError, "%s: (2) ptrPdiResponse is NULL ", kCaptureSite);
            return captureFailed(target, status);
        }
        if (first == 0) {
            (void)copyBounded(target.captureHeader, body.first(NURV_TRACE_HEADER_SIZE));
        }
        (void)copyBounded(stored.subspan(first * kRecordSize), body.subspan(NURV_TRACE_HEADER_SIZE, length));
        first += asked;
    }
    target.CapturedPID = command.PID;
    return 0;
}

namespace
{

// Whether the store can serve the slice, captures again when the rule asks for it, or refuses.
std::uint32_t qx8PartialCaptureBufferIfRequired(RegisterPort &port, NURV_TARGET &target, const NURV_COMMAND &command,
                                                NURV_COMMAND_STATUS &status) noexcept
{
    const std::uint64_t offset = command.Parameter[0];
    const std::uint64_t length = command.Parameter[1];
    if (offset == 0 && length == 0) {
        return 0;
    }
    const std::uint64_t end = offset + length;
    if (end > kRecordSize * std::uint64_t{target.TotalCounts} + sizeof(NURV_CAP_BUFFER)) {
        return invalid(status, kExtInvalidBuffer);
    }
    // A later slice of a capture already read comes from the store.
    if (offset != 0 || end <= kRecordSize * std::uint64_t{target.TotalReadCounts} + NURV_TRACE_HEADER_SIZE) {
        return 0;
    }
    return performTraceCapture(port, target, command, status) == 0 ? 0 : QX8_ERR_NURV_CMD_FAILED;
}

Buffer buildCapBuffer(const NURV_TARGET &target, const NURV_COMMAND &command) noexcept
{
    const std::size_t size = sizeof(NURV_CAP_BUFFER) + kRecordSize * target.TotalReadCounts;
    Buffer buffer = Buffer::allocate(size);
    if (!buffer) {
        return buffer;
    }
    NURV_CAP_BUFFER head{};
    head.Header = resultHeader(2, 1, static_cast<std::uint32_t>(sizeof head + kRecordSize * target.TotalCounts));
    head.DID = command.DID;
    head.PID = command.PID;
    std::copy_n(std::begin(target.captureHeader), NURV_TRACE_HEADER_SIZE, std::begin(head.TraceHeader));
    (void)store(buffer.span(), head);
    (void)copyBounded(buffer.span().subspan(sizeof head),
                      Bytes{target.TraceBuffer.PtrTrace0Data, kRecordSize * target.TotalReadCounts});
    return buffer;
}

std::uint32_t copySlice(NURV_COMMAND &command, NURV_COMMAND_STATUS &status, Bytes capture) noexcept
{
    const MutableBytes out = receiveBuffer(command);
    const std::uint32_t offset = command.Parameter[0];
    const std::uint32_t asked = command.Parameter[1];
    if (command.ReceiveBuffLen < asked) {
        DEBUG_LOG(kLogError, "%s: Receive Buffer length (%d) is lesser then the Parameter 1 (%d)", kRetrieveSite,
                  static_cast<int>(command.ReceiveBuffLen), static_cast<int>(asked));
        return invalid(status, kExtInvalidBuffer);
    }
    const std::size_t length = asked != 0 ? asked : (offset <= capture.size() ? capture.size() - offset : 0);
    if (!fits(capture.size(), offset, length) || length > out.size()) {
        DEBUG_LOG(kLogError, "%s: Invalid Buffer length (%d) Parameter 0 = %d, Parameter 1 = %d", kRetrieveSite,
                  static_cast<int>(capture.size()), static_cast<int>(offset), static_cast<int>(asked));
        return invalid(status, kExtInvalidBuffer);
    }
    DEBUG_LOG(kLogError, "%s: Valid Partial Copy: Buffer length %d, Parameter 0 = %d, Parameter 1 = %d\n",
              kRetrieveSite, static_cast<int>(capture.size()), static_cast<int>(offset), static_cast<int>(asked));
    (void)copyBounded(out, capture.subspan(offset, length));
    return 0;
}

} // namespace

std::uint32_t retrieveCapture(RegisterPort &port, NURV_TARGET &target, NURV_COMMAND &command,
                              NURV_COMMAND_STATUS &status) noexcept
{
    std::uint32_t control = 0;
    if (!port.read(kCoreControl, control)) {
        logStepFailure(kRetrieveSite, 0);
        return failed(status);
    }
    if (!bit(control, kPoweredOn)) {
        DEBUG_LOG(kLogError, "%s: CapturedPID: %d, PID: %d\n", kRetrieveSite, static_cast<int>(target.CapturedPID),
                  static_cast<int>(command.PID));
        DEBUG_LOG(kLogError,
                  "%s: PTrace core is powered off. Please retry the operation after enabling the PTrace core.",
                  kRetrieveSite);
        return failed(status, NURV_STATUS_FAILED);
    }
    std::uint32_t result = 0;
    if (target.TraceBuffer.PtrTrace0Data == nullptr || target.CapturedPID != command.PID) {
        DEBUG_LOG(kLogDetail, "%s: Allocating the data in pTrace0Data: %p, capturedPID: %d, PID: %d\n", kRetrieveSite,
                  static_cast<void *>(target.TraceBuffer.PtrTrace0Data), static_cast<int>(target.CapturedPID),
                  static_cast<int>(command.PID));
        result = performTraceCapture(port, target, command, status);
    } else {
        DEBUG_LOG(kLogDetail, "%s: Checking if the data is allocated in PtrTrace0Data: %p, CapturedPID: %d, PID: %d\n",
                  kRetrieveSite, static_cast<void *>(target.TraceBuffer.PtrTrace0Data),
                  static_cast<int>(target.CapturedPID), static_cast<int>(command.PID));
        result = qx8PartialCaptureBufferIfRequired(port, target, command, status);
    }
    if (result != 0) {
        return result == QX8_ERR_MEM_ALLOC_FAILED ? result : QX8_ERR_NURV_CMD_FAILED;
    }
    DEBUG_LOG(kLogDetail, "%s: Assigning the data for PtrTrace0Data: %p, CapturedPID: %d, PID: %d", kRetrieveSite,
              static_cast<void *>(target.TraceBuffer.PtrTrace0Data), static_cast<int>(target.CapturedPID),
              static_cast<int>(command.PID));
    const Buffer capture = buildCapBuffer(target, command);
    if (!capture) {
        DEBUG_LOG(kLogError, "%s: [ptrTemp] memory allocation failed", kRetrieveSite);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    DEBUG_LOG(kLogDetail,
              "%s: sizeof (NURV_CAP_BUFFER)='%d', PtrCommand->ReceiveBuffLen='%d', actualSize='%d', sizeof "
              "(NURV_TRACE0)='%d', \t\t\t\tTotalCounts='%d', TotalReadCounts= '%d'",
              kRetrieveSite, static_cast<int>(sizeof(NURV_CAP_BUFFER) + kRecordSize),
              static_cast<int>(command.ReceiveBuffLen), static_cast<int>(capture.size()), static_cast<int>(kRecordSize),
              static_cast<int>(target.TotalCounts), static_cast<int>(target.TotalReadCounts));
    if (receiveBuffer(command).empty()) {
        if (command.Parameter[0] == 0 && command.Parameter[1] == 0) {
            DEBUG_LOG(kLogError, "%s: bufferAddr=0x%llx , bufferLen=0x%x", kRetrieveSite,
                      static_cast<unsigned long long>(command.ReceiveBuffAddr), command.ReceiveBuffLen);
        }
        return invalid(status, kExtInvalidBuffer);
    }
    if (command.Parameter[0] == 0 && command.Parameter[1] == 0) {
        command.ReceiveBuffLen = static_cast<std::uint32_t>(copyBounded(receiveBuffer(command), capture.span()));
    } else if (const std::uint32_t refused = copySlice(command, status, capture.span()); refused != 0) {
        return refused;
    }
    status.Status = NURV_STATUS_SUCCESS;
    status.ExtStatus = 0;
    return 0;
}

} // namespace vh8::nurv

using namespace vh8::nurv;

extern "C" {

VH8_NURV_HANDLER(qx8NURVCmdCaptureCapabilities)
{
    static constexpr const char *site = "qx8NURVCmdCaptureCapabilities";
    (void)oemBufferAddress;
    return onDevice(*pCommand, *pScratch, site, [&](Device & /*device*/) -> std::uint32_t {
        NURV_CAPTURE_CAPABILITIES caps{};
        caps.Header = resultHeader(0, 1, sizeof caps);
        caps.DID = pCommand->DID;
        caps.PID = pCommand->PID;
        constexpr std::uint8_t kEvenCore = 0x7D;
        constexpr std::uint8_t kOddCore = 0x7B;
        caps.Byte16 = bit(pCommand->PID, 0) ? kOddCore : kEvenCore;
        const vh8::MutableBytes bytes = vh8::mutableBytesOf(caps);
        constexpr std::array<std::uint32_t, 9> kWords20{1, 31, 16, 1, 0x24000, 0, 0x7FFF, 0xFFFF, 32};
        (void)vh8::store(bytes, kWords20, offsetof(NURV_CAPTURE_CAPABILITIES, Words20));
        caps.Byte56 = 3;
        constexpr std::array<std::uint32_t, 3> kWords60{1, 1, 9};
        (void)vh8::store(bytes, kWords60, offsetof(NURV_CAPTURE_CAPABILITIES, Words60));
        caps.Bytes72[0] = 0xFF;
        caps.Bytes72[1] = 0xFF;
        caps.Bytes72[2] = 0x7F;
        caps.Byte76 = 29;
        caps.Byte77 = static_cast<std::uint8_t>(pCommand->PID & 1U);
        caps.Byte86 = 0x3F;
        return returnRecord(*pCommand, *pStatus, vh8::bytesOf(caps), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdCaptureGetSettings)
{
    return returnSettings<NURV_CAPTURE_SETTINGS>(*pCommand, *pStatus, oemBufferAddress, *pScratch, kGetSite,
                                                 [&](RegisterPort &core, NURV_CAPTURE_SETTINGS &settings) {
                                                     return captureGetSettings(core, *pCommand, *pStatus, settings);
                                                 });
}

VH8_NURV_HANDLER(qx8NURVCmdCaptureSetSettings)
{
    constexpr std::size_t kBytesRead = 104;
    return applySettings<NURV_CAPTURE_SETTINGS>(
        *pCommand, *pStatus, oemBufferAddress, *pScratch, kSetSite,
        [&](RegisterPort &core, const NURV_CAPTURE_SETTINGS &settings, Device &device) {
            bool controlWritten = false;
            const std::uint32_t status = captureSetSettings(core, *pCommand, settings, *pStatus, controlWritten);
            // A core switched on or off has a new trace; the stored one is out of date.
            if (controlWritten) {
                releaseNurvCaptureStore(*device.target);
            }
            if (status == 0) {
                pStatus->Status = NURV_STATUS_SUCCESS;
                pStatus->ExtStatus = 0;
                pScratch->QXStatus = 0;
            }
            return status;
        },
        kBytesRead);
}

VH8_NURV_HANDLER(qx8NURVCmdCaptureDataRetrieve)
{
    static constexpr const char *site = kRetrieveSite;
    return onDevice(
        *pCommand, *pScratch, site,
        [&](Device &device) -> std::uint32_t {
            TraceCore core{*device.target, pCommand->PID, oemBufferAddress, *pScratch};
            std::uint32_t status = retrieveCapture(core, *device.target, *pCommand, *pStatus);
            if (status != 0) {
                return status;
            }
            pScratch->QXStatus = 0;
            return 0;
        },
        Prologue{kDeadIdAsMissing});
}

} // extern "C"
