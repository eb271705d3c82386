// Condition capabilities and settings: two conditions per trace core, each with TLP and
// ordered-set field groups and a selection register of each sense.
#include <cstddef>
#include <iterator>

#include "analyzer/handlers.h"
#include "analyzer/settings.h"
#include "core/support/debug.h"

namespace vh8::nurv
{
namespace
{

// Offsets for condition 0; condition 1's selections lie kSelectStride higher, its fields kFieldStride.
enum ConditionRegister : std::uint32_t {
    kSelect = 0x38,
    kSelectInv = 0x3C,
    kField90 = 0x90,
    kField94 = 0x94,
    kField98 = 0x98,
    kField9C = 0x9C,
    kFieldA0 = 0xA0,
    kFieldA4 = 0xA4,
    kFieldA8 = 0xA8,
    kFieldAC = 0xAC,
    kFieldB0 = 0xB0,
    kFieldB4 = 0xB4,
    kFieldB8 = 0xB8,
    kFieldBC = 0xBC,
    kFieldC0 = 0xC0,
    kFieldC4 = 0xC4,
    kFieldC8 = 0xC8,
    kFieldCC = 0xCC,
    kFieldD0 = 0xD0,
    kFieldD4 = 0xD4,
    kFieldD8 = 0xD8,
    kFieldDC = 0xDC,
};

constexpr std::uint32_t kSelectStride = 8;
constexpr std::uint32_t kFieldStride = 0x50;
constexpr std::uint32_t kConditionCount = 2;

constexpr FlagBit kTlpMap[] = {{0, 9}, {1, 0}, {2, 1}, {3, 2},  {4, 3},  {5, 4},
                               {6, 5}, {7, 6}, {8, 7}, {9, 20}, {10, 21}};
constexpr FlagBit kOsMap[] = {{0, 10}, {1, 8},  {2, 11}, {3, 12},  {4, 13}, {6, 14},
                              {7, 15}, {8, 16}, {9, 17}, {10, 18}, {11, 19}};

constexpr FieldPair kTlpGroups[] = {
    // record first, second, size   register first, second   shift, bits
    {32, 33, 1, kFieldA0, kFieldA4, 16, 8}, {34, 35, 1, kField90, kField94, 0, 5},
    {36, 37, 1, kField90, kField94, 5, 3},  {38, 39, 1, kField90, kField94, 8, 3},
    {40, 41, 1, kField90, kField94, 11, 3}, {42, 44, 2, kField90, kField94, 16, 16},
    {46, 48, 2, kField98, kField9C, 0, 8},  {50, 52, 2, kField98, kField9C, 16, 16},
    {54, 55, 1, kFieldA0, kFieldA4, 0, 8},
};
constexpr WidePair kTlpWide[] = {
    {56, 64, kFieldC0, kFieldC8, kFieldC4, kFieldCC},
    {72, 80, kFieldD0, kFieldD8, kFieldD4, kFieldDC},
};
constexpr unsigned kFirstWideGroup = 9;

// Ordered-set groups by number; group 5 has no members (size 0).
constexpr FieldPair kOsGroups[] = {
    {100, 101, 1, kFieldA0, kFieldA4, 24, 8}, {102, 103, 1, kFieldA0, kFieldA4, 8, 4},
    {104, 105, 1, kFieldA8, kFieldAC, 0, 8},  {106, 107, 1, kFieldA8, kFieldAC, 8, 8},
    {108, 109, 1, kFieldA8, kFieldAC, 16, 8}, {0, 0, 0, 0, 0, 0, 0},
    {112, 113, 1, kFieldB0, kFieldB4, 0, 8},  {114, 115, 1, kFieldB0, kFieldB4, 8, 8},
    {116, 117, 1, kFieldB0, kFieldB4, 16, 8}, {118, 119, 1, kFieldB0, kFieldB4, 24, 8},
    {120, 121, 1, kFieldB8, kFieldBC, 0, 8},  {122, 123, 1, kFieldB8, kFieldBC, 8, 8},
};

constexpr std::uint32_t kGetOrder[] = {kField90, kField94, kField98, kField9C, kFieldA0, kFieldA4, kFieldA8,
                                       kFieldAC, kFieldB0, kFieldB4, kFieldB8, kFieldBC, kFieldC0, kFieldC8,
                                       kFieldC4, kFieldCC, kFieldD0, kFieldD8, kFieldD4, kFieldDC};
constexpr std::size_t kUnnumberedStep = 13; // the failure lines skip this number
constexpr std::uint32_t kTlpRegisters[] = {kField90, kField94, kField98, kField9C, kFieldA0, kFieldA4};
constexpr std::uint32_t kOsRegisters[] = {kFieldA0, kFieldA4, kFieldA8, kFieldAC,
                                          kFieldB0, kFieldB4, kFieldB8, kFieldBC};
constexpr std::uint32_t kWideOrder[] = {0, 1, 2, 3}; // low first, low second, high first, high second

constexpr const char *kGetSite = "qx8NURVCmdConditionGetSettings";
constexpr const char *kSetSite = "qx8NURVCmdConditionSetSettings";

std::uint32_t wideRegister(const WidePair &pair, std::size_t i) noexcept
{
    const std::uint32_t registers[] = {pair.firstLow, pair.secondLow, pair.firstHigh, pair.secondHigh};
    return registers[i];
}

std::uint32_t checkCid(const NURV_COMMAND &command, NURV_COMMAND_STATUS &status, const char *site) noexcept
{
    if (command.CID < kConditionCount) {
        return 0;
    }
    DEBUG_LOG(kLogError, "%s: Invalid CID value specified. CID=%x, PID=%x and DID = %x", site, command.CID, command.PID,
              command.DID);
    status.Status = NURV_STATUS_INVALID_CID;
    status.ExtStatus = 0;
    return QX8_ERR_NURV_CMD_FAILED;
}

std::uint32_t setFailed(NURV_COMMAND_STATUS &status) noexcept
{
    DEBUG_LOG(kLogError, "%s: qx8NURVDeviceRegisterWrite failed status=0x%x", kSetSite, NURV_STATUS_FAILED);
    return failed(status);
}

// A selection register with the flags of each kind mapped in where they apply.
bool writeSelection(RegisterPort &port, std::uint32_t offset, std::uint32_t tlp, std::uint32_t os,
                    std::uint32_t tlpClear, std::uint32_t osClear) noexcept
{
    std::uint32_t reg = 0;
    if (!port.read(offset, reg)) {
        return false;
    }
    if (bit(tlp, kApplyBit)) {
        reg = flagsIntoRegister(kTlpMap, tlp, tlpClear, reg);
    }
    if (bit(os, kApplyBit)) {
        reg = flagsIntoRegister(kOsMap, os, osClear, reg);
    }
    return port.write(offset, reg);
}

bool qx8NURVConditionSetSettingsTlpAttributeMasks(RegisterPort &port, std::uint32_t shift,
                                                  const NURV_CONDITION_SETTINGS &in) noexcept
{
    RegisterImage image{kTlpRegisters, shift};
    if (image.readAll(port) != 0) {
        return false;
    }
    const Bytes record = bytesOf(in);
    for (unsigned k = 0; k < std::size(kTlpGroups); ++k) {
        if (bit(in.TlpFlags, k)) {
            writePair(kTlpGroups[k], record, bit(in.TlpClearFlags, k), image);
        }
    }
    // The wide groups go straight to their registers, before the six above are written back.
    for (unsigned w = 0; w < std::size(kTlpWide); ++w) {
        const unsigned k = kFirstWideGroup + w;
        if (!bit(in.TlpFlags, k)) {
            continue;
        }
        const auto values = widePairValues(kTlpWide[w], record, bit(in.TlpClearFlags, k));
        for (const std::uint32_t i : kWideOrder) {
            if (!port.write(wideRegister(kTlpWide[w], i) + shift, values[i])) {
                return false;
            }
        }
    }
    return image.writeAll(port);
}

bool qx8NURVConditionSetSettingsOsAttributeMasks(RegisterPort &port, std::uint32_t shift,
                                                 const NURV_CONDITION_SETTINGS &in) noexcept
{
    RegisterImage image{kOsRegisters, shift};
    if (image.readAll(port) != 0) {
        return false;
    }
    const Bytes record = bytesOf(in);
    for (unsigned k = 0; k < std::size(kOsGroups); ++k) {
        if (kOsGroups[k].size != 0 && bit(in.OsFlags, k)) {
            writePair(kOsGroups[k], record, bit(in.OsClearFlags, k), image);
        }
    }
    return image.writeAll(port);
}

} // namespace

std::uint32_t conditionGetSettings(RegisterPort &port, const NURV_COMMAND &command, NURV_COMMAND_STATUS &status,
                                   NURV_CONDITION_SETTINGS &out) noexcept
{
    out = NURV_CONDITION_SETTINGS{};
    out.Header = resultHeader(1, 3, sizeof out);
    out.DID = command.DID;
    out.PID = command.PID;
    out.CID = command.CID;
    if (const std::uint32_t refused = checkCid(command, status, kGetSite); refused != 0) {
        return refused;
    }
    const std::uint32_t shift = kFieldStride * command.CID;
    RegisterImage image{kGetOrder, shift};
    if (const std::size_t failedRead = image.readAll(port); failedRead != 0) {
        logStepFailure(kGetSite, static_cast<int>(failedRead < kUnnumberedStep ? failedRead : failedRead + 1));
        return failed(status);
    }
    const MutableBytes record = mutableBytesOf(out);
    for (const FieldPair &group : kTlpGroups) {
        readPair(group, image, record);
    }
    for (const WidePair &group : kTlpWide) {
        readWide(group, image, record);
    }
    for (const FieldPair &group : kOsGroups) {
        if (group.size != 0) {
            readPair(group, image, record);
        }
    }
    // Four flag words, each from a fresh read of its selection register: OS first, then TLP.
    struct FlagRead {
        std::size_t offset;
        std::uint32_t reg;
        std::span<const FlagBit> map;
    };
    const std::uint32_t selectShift = kSelectStride * command.CID;
    const FlagRead reads[] = {
        {offsetof(NURV_CONDITION_SETTINGS, OsFlags), kSelect + selectShift, kOsMap},
        {offsetof(NURV_CONDITION_SETTINGS, OsInvFlags), kSelectInv + selectShift, kOsMap},
        {offsetof(NURV_CONDITION_SETTINGS, TlpFlags), kSelect + selectShift, kTlpMap},
        {offsetof(NURV_CONDITION_SETTINGS, TlpInvFlags), kSelectInv + selectShift, kTlpMap},
    };
    for (const FlagRead &read : reads) {
        std::uint32_t reg = 0;
        if (!port.read(read.reg, reg)) {
            logStepFailure(kGetSite, 0);
            return failed(status);
        }
        (void)store(record, flagsFromRegister(read.map, reg), read.offset);
    }
    return 0;
}

std::uint32_t conditionSetSettings(RegisterPort &port, const NURV_COMMAND &command, const NURV_CONDITION_SETTINGS &in,
                                   NURV_COMMAND_STATUS &status) noexcept
{
    if (const std::uint32_t refused = checkCid(command, status, kSetSite); refused != 0) {
        return refused;
    }
    const std::uint32_t selectShift = kSelectStride * command.CID;
    const std::uint32_t fieldShift = kFieldStride * command.CID;
    if (!writeSelection(port, kSelect + selectShift, in.TlpFlags, in.OsFlags, in.TlpClearFlags, in.OsClearFlags) ||
        !writeSelection(port, kSelectInv + selectShift, in.TlpInvFlags, in.OsInvFlags, in.TlpClearFlags,
                        in.OsClearFlags) ||
        (bit(in.TlpFlags, kApplyBit) && !qx8NURVConditionSetSettingsTlpAttributeMasks(port, fieldShift, in)) ||
        (bit(in.OsFlags, kApplyBit) && !qx8NURVConditionSetSettingsOsAttributeMasks(port, fieldShift, in))) {
        return setFailed(status);
    }
    return 0;
}

} // namespace vh8::nurv

using namespace vh8::nurv;

extern "C" {

VH8_NURV_HANDLER(qx8NURVCmdConditionCapabilities)
{
    static constexpr const char *site = "qx8NURVCmdConditionCapabilities";
    (void)oemBufferAddress;
    return onDevice(*pCommand, *pScratch, site, [&](Device & /*device*/) -> std::uint32_t {
        NURV_CONDITION_CAPABILITIES caps{};
        caps.Header = resultHeader(0, 3, sizeof caps);
        caps.DID = pCommand->DID;
        caps.PID = pCommand->PID;
        caps.CID = pCommand->CID;
        caps.ConditionCount = kConditionCount;
        caps.TlpFlags = 0x7FF;
        caps.OsFlags = 0xFDF;
        return returnRecord(*pCommand, *pStatus, vh8::bytesOf(caps), site);
    });
}

VH8_NURV_HANDLER(qx8NURVCmdConditionGetSettings)
{
    return returnSettings<NURV_CONDITION_SETTINGS>(*pCommand, *pStatus, oemBufferAddress, *pScratch, kGetSite,
                                                   [&](RegisterPort &core, NURV_CONDITION_SETTINGS &settings) {
                                                       return conditionGetSettings(core, *pCommand, *pStatus, settings);
                                                   });
}

VH8_NURV_HANDLER(qx8NURVCmdConditionSetSettings)
{
    return applySettings<NURV_CONDITION_SETTINGS>(
        *pCommand, *pStatus, oemBufferAddress, *pScratch, kSetSite,
        [&](RegisterPort &core, const NURV_CONDITION_SETTINGS &settings, Device &) {
            const std::uint32_t status = conditionSetSettings(core, *pCommand, settings, *pStatus);
            if (status == 0) {
                succeeded(*pCommand, *pStatus);
            }
            return status;
        });
}

} // extern "C"
