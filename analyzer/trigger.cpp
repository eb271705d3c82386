// Trigger capabilities and settings: the source select of register 0x20 and two event counters.
#include <iterator>

#include "analyzer/handlers.h"
#include "analyzer/settings.h"
#include "core/support/debug.h"

namespace vh8::nurv
{
namespace
{

// Offsets from the trace core's base, which the port adds. Offsets 0x130 and 0x134 belong to
// counter 0; counter 1's pair is reached through the stride.
enum TriggerRegister : std::uint32_t {
    kStatus = 0x04,
    kControl = 0x14,
    kSource8Parameter = 0x18,
    kSourceSelect = 0x20,
    kTriggerValue = 0x24,
    kCounterSelect = 0x130,
    kCounterValue = 0x134,
    kControlWord = 0x140,
    kCounterSide = 0x148,
    kTriggerStatus = 0x174,
};

// Counter 1's select and value registers therefore sit at 0x138 and 0x13C; 0x148 is read at the
// same offset for both counters.
constexpr std::uint32_t kCounterStride = 8;
constexpr std::uint8_t kSelectBits = 6;
constexpr std::uint8_t kTriggerValueBits = 24;
constexpr std::uint8_t kCounterBits = 26;
constexpr std::uint8_t kEventSelectShift = 26;
constexpr std::uint32_t kEventBase = 32; // selects from 32 up carry an event number
constexpr unsigned kEventFlag = 10;
constexpr unsigned kArmFlag = 11;
constexpr unsigned kArmedBit = 8;
constexpr unsigned kSource8 = 8;
constexpr std::uint32_t kTriggerStatusMask = 0x7FFFFFFF;

// The order in which set tests the flag bits of the source; the first set bit wins.
constexpr std::uint8_t kSourceOrder[] = {0, 3, 4, 5, 6, 8, 10, 9, 7, 1, 2};
// Selects 0 to 9 are reported as the flag bit of the same number, and 10 to 31 fall back to flag
// 1.
constexpr std::uint32_t kLastPlainSource = 9;
constexpr unsigned kOtherSourceFlag = 1; // reported for select values that have no flag of their own

// Flags are tested in this order and the first set bit wins, so an event number (bit 10) beats
// every plain event. The list names the same bits as the capabilities' EventTypeFlags, 0x45F, and
// the two must change together.
constexpr std::uint8_t kEventOrder[] = {10, 6, 3, 4, 2, 1, 0};

constexpr std::uint32_t counterRegister(std::uint32_t base, unsigned i) noexcept
{
    return base + kCounterStride * i;
}

// Turns a counter's flags into its 6-bit select. Bit 10 with event number 3 gives 3 + 32 = 35;
// without bit 10, flags 0x48 (bits 6 and 3) give 6. With no listed bit set the result is 0, the
// same as for flag 0.
std::uint32_t eventSelectFrom(std::uint32_t flags, std::uint32_t eventNumber) noexcept
{
    for (const std::uint8_t flag : kEventOrder) {
        if (bit(flags, flag)) {
            return flag == kEventFlag ? ((eventNumber & 0xFFU) + kEventBase) & fieldMask(kSelectBits) : flag;
        }
    }
    return 0;
}

// Same scheme as for the counters, but here the plain sources 0, 3, 4, 5, 6 and 8 come before the
// event number: flags 0x420 (bits 5 and 10) give 5. Bits 11 and 31 are absent from the order
// because they ask for actions, not for a source.
std::uint32_t sourceSelectFrom(std::uint32_t flags, std::uint32_t eventNumber) noexcept
{
    for (const std::uint8_t flag : kSourceOrder) {
        if (bit(flags, flag)) {
            return flag == kEventFlag ? ((eventNumber & 0xFFU) + kEventBase) & fieldMask(kSelectBits) : flag;
        }
    }
    return 0;
}

// The reverse of sourceSelectFrom: select 35 becomes flag 10 with event number 3, and select 12
// becomes flag 1. TriggerEventNumber is set only for selects from 32 up, so the caller must pass a
// cleared record.
void reportSource(std::uint32_t select, NURV_TRIGGER_SETTINGS &out) noexcept
{
    if (select >= kEventBase) {
        out.TriggerSourceFlags = 1U << kEventFlag;
        out.TriggerEventNumber = select - kEventBase;
    } else {
        out.TriggerSourceFlags = 1U << (select <= kLastPlainSource ? select : kOtherSourceFlag);
    }
}

// Clears both fields first, so a select without a flag, such as 0 or 5, is reported as no event at
// all. The bit test stays within 32 bits because larger selects have already taken the first
// branch.
void reportEvent(std::uint32_t select, NURV_EVENT_COUNTER &counter) noexcept
{
    constexpr std::uint32_t kFlaggedEvents = (1U << 1) | (1U << 2) | (1U << 3) | (1U << 4) | (1U << 6);
    counter.EventTypeFlags = 0;
    counter.EventNumber = 0;
    if (select >= kEventBase) {
        counter.EventTypeFlags = 1U << kEventFlag;
        counter.EventNumber = select - kEventBase;
    } else if (bit(kFlaggedEvents, select)) {
        counter.EventTypeFlags = 1U << select;
    }
}

std::uint32_t getFailed(NURV_COMMAND_STATUS &status, int step, std::uint32_t ext) noexcept
{
    logStepFailure("qx8NURVCmdTriggerGetSettings", step);
    return failed(status, ext);
}

std::uint32_t setFailed(NURV_COMMAND_STATUS &status) noexcept
{
    DEBUG_LOG(kLogError, "%s: NURV_STATUS_FAILED", "qx8NURVCmdTriggerSetSettings");
    return failed(status, NURV_STATUS_FAILED);
}

// Reads its registers as one image before touching the record, so a failed read leaves `out` as it
// was. Each call also refreshes TriggerValue, which both counters share.
bool qx8NURVTriggerEventCounterGet(RegisterPort &port, unsigned i, NURV_TRIGGER_SETTINGS &out) noexcept
{
    const std::uint32_t offsets[] = {kTriggerValue, counterRegister(kCounterSelect, i),
                                     counterRegister(kCounterValue, i), kCounterSide};
    RegisterImage image{offsets};
    if (image.readAll(port) != 0) {
        return false;
    }
    out.TriggerValue = extractField(image.get(kTriggerValue), 0, kTriggerValueBits);
    NURV_EVENT_COUNTER &counter = out.EventCounter[i];
    // One word holds two fields: the running count in the low 26 bits and the event select in the
    // top 6. For example 0x8C000005 is count 5 with select 35, reported as event number 3.
    const std::uint32_t select = image.get(counterRegister(kCounterSelect, i));
    counter.CurrentValue = extractField(select, 0, kCounterBits);
    counter.CountValue = extractField(image.get(counterRegister(kCounterValue, i)), 0, kCounterBits);
    reportEvent(select >> kEventSelectShift, counter);
    return true;
}

// Programs one counter from the record. The select word is built from nothing, not from a read, so
// its low 26 bits, where get finds the running count, are written as 0.
bool qx8NURVTriggerEventCounterSet(RegisterPort &port, unsigned i, const NURV_TRIGGER_SETTINGS &in) noexcept
{
    const NURV_EVENT_COUNTER &counter = in.EventCounter[i];
    const std::uint32_t select = eventSelectFrom(counter.EventTypeFlags, counter.EventNumber);
    // The chain stops at the first write that fails; registers written before it keep their new
    // values.
    return port.write(kTriggerValue, extractField(in.TriggerValue, 0, kTriggerValueBits)) &&
           port.write(counterRegister(kCounterSelect, i), select << kEventSelectShift) &&
           port.write(counterRegister(kCounterValue, i), extractField(counter.CountValue, 0, kCounterBits));
}

} // namespace

// Fills the record step by step, and the number given to getFailed tells the log which step
// stopped it. After a failure the record may be half filled, which does no harm because
// returnSettings hands it on only when the result is 0.
std::uint32_t triggerGetSettings(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                                 NURV_TRIGGER_SETTINGS &out) noexcept
{
    std::uint32_t sourceSelect = 0;
    if (!port.read(kSourceSelect, sourceSelect)) {
        return getFailed(status, 0, NURV_STATUS_FAILED);
    }
    out = NURV_TRIGGER_SETTINGS{};
    out.Header = resultHeader(1, 4, sizeof out);
    out.DID = command.DID;
    out.PID = command.PID;
    const std::uint32_t select = extractField(sourceSelect, 0, kSelectBits);
    reportSource(select, out);
    std::uint32_t value = 0;
    if (!port.read(kTriggerValue, value)) {
        return getFailed(status, 1, 0);
    }
    out.TriggerValue = extractField(value, 0, kTriggerValueBits);
    if (!port.read(kSource8Parameter, value)) {
        return getFailed(status, 2, 0);
    }
    // The register is read whatever the source, but its value is reported only when source 8 is
    // selected.
    out.Source8Parameter = select == kSource8 ? value : 0;
    if (!port.read(kTriggerStatus, value)) {
        return getFailed(status, 3, 0);
    }
    out.TriggerStatus = value & kTriggerStatusMask;
    if (!qx8NURVTriggerEventCounterGet(port, 0, out)) {
        return getFailed(status, 4, NURV_STATUS_FAILED);
    }
    if (!qx8NURVTriggerEventCounterGet(port, 1, out)) {
        return getFailed(status, 5, NURV_STATUS_FAILED);
    }
    return 0;
}

// Writes source, value, control word, optional arming and then both counters. Nothing is rolled
// back: a failure part way leaves the earlier registers changed.
std::uint32_t triggerSetSettings(RegisterPort &port, const NURV_TRIGGER_SETTINGS &in,
                                 NURV_COMMAND_STATUS &status) noexcept
{
    static constexpr const char *site = "qx8NURVCmdTriggerSetSettings";
    std::uint32_t sourceSelect = 0;
    if (!port.read(kSourceSelect, sourceSelect)) {
        return setFailed(status);
    }
    DEBUG_LOG(kLogDetail, "%s: Pre setting TriggerSrcSel: 0x%x ", site, sourceSelect);
    // Without bit 31 the select just read is written back unchanged, while the other registers are
    // still set. With it, flags 0x80000100 put 8 into the low six bits and keep the rest of the
    // word.
    if (bit(in.TriggerSourceFlags, kApplyBit)) {
        sourceSelect =
            insertField(sourceSelect, 0, kSelectBits, sourceSelectFrom(in.TriggerSourceFlags, in.TriggerEventNumber));
    }
    DEBUG_LOG(kLogDetail, "%s: TriggerSrcSel: 0x%x ", site, sourceSelect);
    // Decided on the word about to be written, so source 8 already selected in the core counts too
    // when the caller leaves the source alone.
    const bool source8 = extractField(sourceSelect, 0, kSelectBits) == kSource8;
    // The whole word goes out here; only the event counters' own write of 0x24 keeps to the value field.
    if (!port.write(kSourceSelect, sourceSelect) || !port.write(kTriggerValue, in.TriggerValue) ||
        (source8 && !port.write(kSource8Parameter, in.Source8Parameter)) || !port.write(kControlWord, in.ControlWord)) {
        return setFailed(status);
    }
    std::uint32_t triggerStatus = 0;
    if (!port.read(kStatus, triggerStatus)) {
        return setFailed(status);
    }
    // Bit 0 of 0x14 is set by read and write-back to keep its other bits, and only if the caller
    // asks for it and bit 8 of 0x04 is still clear.
    if (bit(in.TriggerSourceFlags, kArmFlag) && !bit(triggerStatus, kArmedBit)) {
        std::uint32_t control = 0;
        if (!port.read(kControl, control) || !port.write(kControl, control | 1U)) {
            return setFailed(status);
        }
    }
    if (!qx8NURVTriggerEventCounterSet(port, 0, in) || !qx8NURVTriggerEventCounterSet(port, 1, in)) {
        return setFailed(status);
    }
    return 0;
}

} // namespace vh8::nurv

using namespace vh8::nurv;

extern "C" {

// Answers from constants without reading a register. Source flags 0xFFF cover the eleven bits of
// kSourceOrder plus the arm flag, bit 11; the counter count of 2 matches the two calls in get and
// set.
VH8_NURV_HANDLER(qx8NURVCmdTriggerCapabilities)
{
    static constexpr const char *site = "qx8NURVCmdTriggerCapabilities";
    return onDevice(*pCommand, *pScratch, site, [&](Device & /*device*/) -> std::uint32_t {
        (void)oemBufferAddress;
        NURV_TRIGGER_CAPABILITIES caps{};
        caps.Header = resultHeader(0, 4, sizeof caps);
        caps.DID = pCommand->DID;
        caps.PID = pCommand->PID;
        caps.Word16 = 2;
        caps.EventCounterCount = 2;
        caps.CounterWidthBits = kCounterBits;
        caps.TriggerSourceFlags = 0xFFF;
        caps.EventTypeFlags = 0x45F;
        constexpr std::uint32_t kWords36[] = {1, 1, 1, 9, 1, 1, 9, 0};
        std::copy(std::begin(kWords36), std::end(kWords36), caps.Words36);
        return returnRecord(*pCommand, *pStatus, vh8::bytesOf(caps), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdTriggerGetSettings)
{
    static constexpr const char *site = "qx8NURVCmdTriggerGetSettings";
    return returnSettings<NURV_TRIGGER_SETTINGS>(
        *pCommand, *pStatus, oemBufferAddress, *pScratch, site,
        [&](RegisterPort &core, NURV_TRIGGER_SETTINGS &settings) {
            DEBUG_LOG(vh8::kLogTrace, "%s: Entry ApplicationId[0]=0x%x  ApplicationId[1]=0x%x DID=0x%x", site,
                      pCommand->ApplicationId[0], pCommand->ApplicationId[1], pCommand->DID);
            return triggerGetSettings(core, *pCommand, *pStatus, settings);
        },
        Prologue{kOwnEntryLine});
}

VH8_NURV_HANDLER(qx8NURVCmdTriggerSetSettings)
{
    return applySettings<NURV_TRIGGER_SETTINGS>(
        *pCommand, *pStatus, oemBufferAddress, *pScratch, "qx8NURVCmdTriggerSetSettings",
        [&](RegisterPort &core, const NURV_TRIGGER_SETTINGS &settings, Device &) {
            const std::uint32_t status = triggerSetSettings(core, settings, *pStatus);
            // triggerSetSettings fills the status only when it fails, so success has to be
            // recorded here.
            if (status == 0) {
                succeeded(*pCommand, *pStatus);
            }
            return status;
        });
}

} // extern "C"
