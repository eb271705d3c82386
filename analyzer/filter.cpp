// Filter capabilities and settings: the TLP field selection registers and the field groups.
#include <iterator>

#include "analyzer/handlers.h"
#include "analyzer/settings.h"
#include "core/support/debug.h"

namespace vh8::nurv
{
namespace
{

enum FilterRegister : std::uint32_t {
    kFilterControl = 0x08,
    kSelect = 0x30,
    kSelectInv = 0x34,
    kMatch0First = 0x50,
    kMatch0Second = 0x54,
    kMatch1First = 0x58,
    kMatch1Second = 0x5C,
    kMatch2First = 0x60,
    kMatch2Second = 0x64,
    kMatch3First = 0x68,
    kMatch3Second = 0x6C,
    kWideLowFirst = 0x70,
    kWideLowSecond = 0x74,
    kWideHighFirst = 0x78,
    kWideHighSecond = 0x7C,
};

constexpr unsigned kOverallEnable = 1;
constexpr unsigned kFilterEnable = 0;
constexpr unsigned kFilterReset = 2;
constexpr unsigned kControlBit = 10; // of the selection registers

constexpr FlagBit kTlpMap[] = {{0, 9}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 20}};

// Field groups 0-8, by group number.
constexpr FieldPair kGroups[] = {
    // record first, second, size   register first, second   shift, bits
    {32, 33, 1, kMatch2First, kMatch2Second, 16, 8}, {34, 35, 1, kMatch0First, kMatch0Second, 0, 5},
    {36, 37, 1, kMatch0First, kMatch0Second, 5, 3},  {38, 39, 1, kMatch0First, kMatch0Second, 8, 3},
    {40, 41, 1, kMatch0First, kMatch0Second, 11, 3}, {42, 44, 2, kMatch0First, kMatch0Second, 16, 16},
    {46, 48, 2, kMatch1First, kMatch1Second, 0, 10}, {50, 52, 2, kMatch1First, kMatch1Second, 16, 16},
    {54, 55, 1, kMatch2First, kMatch2Second, 0, 8},
};
constexpr unsigned kWideGroup = 9;
constexpr WidePair kGroup9{56, 64, kWideLowFirst, kWideHighFirst, kWideLowSecond, kWideHighSecond};
constexpr FieldPair kExtra{84, 85, 1, kMatch2First, kMatch2Second, 24, 8};

constexpr std::uint32_t kGetOrder[] = {kSelect,       kSelectInv,     kMatch0First,   kMatch0Second,
                                       kMatch1First,  kMatch1Second,  kMatch2First,   kMatch2Second,
                                       kWideLowFirst, kWideLowSecond, kWideHighFirst, kWideHighSecond};
constexpr std::uint32_t kResetOrder[] = {kSelect,       kSelectInv,     kMatch0First,   kMatch0Second,  kMatch1First,
                                         kMatch1Second, kMatch2First,   kMatch2Second,  kMatch3First,   kMatch3Second,
                                         kWideLowFirst, kWideLowSecond, kWideHighFirst, kWideHighSecond};
constexpr std::uint32_t kGroupRegisters[] = {kMatch0First,  kMatch0Second, kMatch1First,
                                             kMatch1Second, kMatch2First,  kMatch2Second};
constexpr std::uint32_t kWideOrder[] = {kWideLowFirst, kWideLowSecond, kWideHighFirst, kWideHighSecond};

constexpr const char *kGetSite = "qx8NURVCmdFilterGetSettings";
constexpr const char *kSetSite = "qx8NURVCmdFilterSetSettings";

std::uint32_t setFailed(NURV_COMMAND_STATUS &status) noexcept
{
    logStepFailure(kSetSite, 0);
    return failed(status, NURV_STATUS_FAILED);
}

// Overall enable is cleared only when the record asks to modify it and leaves the enable clear.
std::uint32_t overallEnable(std::uint32_t reg, std::uint32_t control) noexcept
{
    const bool clear = bit(control, kApplyBit) && !bit(control, kFilterEnable);
    return insertField(reg, kOverallEnable, 1, clear ? 0U : 1U);
}

bool qx8NURVFilterSetSettingsExecuteOverAll(RegisterPort &port, const NURV_FILTER_SETTINGS &in) noexcept
{
    std::uint32_t control = 0;
    if (!port.read(kFilterControl, control)) {
        return false;
    }
    DEBUG_LOG(kLogDetail, "%s: Overall Enable is modify = '%d', filter enable = '%d'", kSetSite,
              bit(in.FilterControl, kApplyBit) ? 1 : 0, bit(in.FilterControl, kFilterEnable) ? 1 : 0);
    if (!port.write(kFilterControl, overallEnable(control, in.FilterControl))) {
        return false;
    }
    if (bit(in.FilterControl, kFilterReset)) {
        for (const std::uint32_t offset : kResetOrder) {
            if (!port.write(offset, 0)) {
                return false;
            }
        }
    }
    return true;
}

// One selection register: the field flags when they apply, then its control bit.
bool writeSelection(RegisterPort &port, std::uint32_t offset, std::uint32_t flags, std::uint32_t clear,
                    std::uint32_t control, std::uint32_t controlClear) noexcept
{
    std::uint32_t reg = 0;
    if (!port.read(offset, reg)) {
        return false;
    }
    if (bit(flags, kApplyBit)) {
        reg = flagsIntoRegister(kTlpMap, flags, clear, reg);
    }
    if (bit(control, kApplyBit)) {
        const bool on = bit(control, 0) && !bit(controlClear, 0);
        reg = insertField(reg, kControlBit, 1, on ? 1U : 0U);
    }
    return port.write(offset, reg);
}

bool qx8NURVFilterSetSettingsAttributeMasks(RegisterPort &port, const NURV_FILTER_SETTINGS &in) noexcept
{
    RegisterImage image{kGroupRegisters};
    if (image.readAll(port) != 0) {
        return false;
    }
    const Bytes record = bytesOf(in);
    if (bit(in.TlpFieldFlags, kApplyBit)) {
        const std::uint32_t chosen = in.TlpFieldFlags | in.TlpInvFieldFlags;
        for (unsigned k = 0; k < std::size(kGroups); ++k) {
            if (bit(chosen, k)) {
                writePair(kGroups[k], record, bit(in.ClearFlags, k), image);
            }
        }
        if (bit(chosen, kWideGroup)) {
            const auto values = widePairValues(kGroup9, record, bit(in.ClearFlags, kWideGroup));
            for (std::size_t i = 0; i < std::size(kWideOrder); ++i) {
                if (!port.write(kWideOrder[i], values[i])) {
                    return false;
                }
            }
        }
    }
    if (bit(in.NormalControl, kApplyBit) && (bit(in.NormalControl, 0) || bit(in.InverseControl, 0))) {
        writePair(kExtra, record, bit(in.ControlClear, 0), image);
    }
    return image.writeAll(port);
}

} // namespace

std::uint32_t filterGetSettings(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                                NURV_FILTER_SETTINGS &out) noexcept
{
    out = NURV_FILTER_SETTINGS{};
    out.Header = resultHeader(1, 2, sizeof out);
    out.DID = command.DID;
    out.PID = command.PID;
    RegisterImage image{kGetOrder};
    if (const std::size_t failedRead = image.readAll(port); failedRead != 0) {
        logStepFailure(kGetSite, static_cast<int>(failedRead));
        return failed(status, NURV_STATUS_FAILED);
    }
    const MutableBytes record = mutableBytesOf(out);
    for (const FieldPair &group : kGroups) {
        readPair(group, image, record);
    }
    readWide(kGroup9, image, record);
    readPair(kExtra, image, record);
    out.NormalControl = bit(image.get(kSelect), kControlBit) ? 1 : 0;
    out.InverseControl = bit(image.get(kSelectInv), kControlBit) ? 1 : 0;
    // The field flags come from fresh reads of the two selection registers.
    constexpr int kFirstFlagStep = 13;
    std::uint32_t normal = 0;
    std::uint32_t inverse = 0;
    if (!port.read(kSelect, normal)) {
        logStepFailure(kGetSite, kFirstFlagStep);
        return failed(status, NURV_STATUS_FAILED);
    }
    out.TlpFieldFlags = flagsFromRegister(kTlpMap, normal);
    if (!port.read(kSelectInv, inverse)) {
        logStepFailure(kGetSite, kFirstFlagStep + 1);
        return failed(status, NURV_STATUS_FAILED);
    }
    out.TlpInvFieldFlags = flagsFromRegister(kTlpMap, inverse);
    return 0;
}

std::uint32_t filterSetSettings(RegisterPort &port, const NURV_FILTER_SETTINGS &in,
                                NURV_COMMAND_STATUS &status) noexcept
{
    if (!qx8NURVFilterSetSettingsExecuteOverAll(port, in) ||
        !writeSelection(port, kSelect, in.TlpFieldFlags, in.ClearFlags, in.NormalControl, in.ControlClear) ||
        !writeSelection(port, kSelectInv, in.TlpInvFieldFlags, in.ClearFlags, in.InverseControl, in.ControlClear) ||
        !qx8NURVFilterSetSettingsAttributeMasks(port, in)) {
        return setFailed(status);
    }
    return 0;
}

} // namespace vh8::nurv

using namespace vh8::nurv;

extern "C" {

VH8_NURV_HANDLER(qx8NURVCmdFilterCapabilities)
{
    static constexpr const char *site = "qx8NURVCmdFilterCapabilities";
    (void)oemBufferAddress;
    return onDevice(*pCommand, *pScratch, site, [&](Device &device) -> std::uint32_t {
        NURV_FILTER_CAPABILITIES caps{};
        caps.Header = resultHeader(0, 2, sizeof caps);
        caps.DID = pCommand->DID;
        caps.PID = pCommand->PID;
        caps.TlpFieldFlags = 0x3FF;
        caps.Word20 = device.target->FalmarVersion != 0 ? 1 : 0;
        return returnRecord(*pCommand, *pStatus, vh8::bytesOf(caps), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdFilterGetSettings)
{
    return returnSettings<NURV_FILTER_SETTINGS>(*pCommand, *pStatus, oemBufferAddress, *pScratch, kGetSite,
                                                [&](RegisterPort &core, NURV_FILTER_SETTINGS &settings) {
                                                    return filterGetSettings(core, *pCommand, *pStatus, settings);
                                                });
}

VH8_NURV_HANDLER(qx8NURVCmdFilterSetSettings)
{
    return applySettings<NURV_FILTER_SETTINGS>(*pCommand, *pStatus, oemBufferAddress, *pScratch, kSetSite,
                                               [&](RegisterPort &core, const NURV_FILTER_SETTINGS &settings, Device &) {
                                                   const std::uint32_t status =
                                                       filterSetSettings(core, settings, *pStatus);
                                                   if (status == 0) {
                                                       succeeded(*pCommand, *pStatus);
                                                   }
                                                   return status;
                                               });
}

} // extern "C"
