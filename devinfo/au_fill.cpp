// Allocation-unit elements filled from the drive: READ CAPACITY for the size fields, MODE SENSE of the
// caching page for the write-cache fields, REPORT LUNS for the units themselves.
#include "devinfo/au_fill.h"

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

using vh8::AuArrays;
using vh8::AuFill;
using vh8::Bytes;
using vh8::Capacity;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogWarn;
using vh8::MutableBytes;

// Completes or builds allocation-unit elements by asking the drive itself. Two walks drive the
// work: fillPDAUInfoArray finishes the units the firmware filled and builds those after them,
// while fillAllPDAUInfoArray builds units from a LUN list. For each unit a filler copies four
// elements into a Unit, changes the copy and stores it back. Tables of field and reader
// descriptors tie a value to its mark in the populated bitmap, and the bitmap functions for
// contract requests use the same tables. Outcomes of drive commands collect in the shared stat.
constexpr std::size_t kHeader = sizeof(QX8_ARRAY_HEADER);
constexpr std::size_t kLunEntry = 8;
constexpr std::uint16_t kLunStateBeyondFirmware = 1;
constexpr std::uint16_t kLunStateReady = 3;
constexpr std::uint16_t kLunStateNoCapacity = 4;
constexpr std::uint16_t kLunStateUnreadable = 0;
constexpr std::uint8_t kAuStateBeyondFirmware = 2;
constexpr std::uint8_t kAuStateHostBusAdapter = 0;
// Outcome codes that readCapacity hands back beside its status. The host bus adapter filler is the
// one that asks for them, to choose between two lunState values.
constexpr std::uint8_t kOutcomeRefusedWithSense = 1;
constexpr std::uint8_t kOutcomeFallbackFailed = 2;
constexpr std::uint8_t kCachingPage = 0x08;
constexpr std::size_t kModeSenseBytes = 255;
constexpr std::size_t kModePageDump = 20;

// One unit's four elements, copied out of the arrays and back.
struct Unit {
    std::size_t index;
    // The reference exists twice, here and inside info, and drive commands take the persistent id
    // from this one but the LUN from info.ref. buildIdentity therefore sets both.
    ZR8_PD_AU_REF ref;
    ZR8_PD_AU_INFO info;
    ZR8_PD_AU_INFO populated;
    ZR8_PD_AU_INFO contract;
};

template <class T> T element(MutableBytes array, std::size_t i)
{
    // Elements follow the array header without gaps, so element 2 starts at kHeader + 2 *
    // sizeof(T). putElement uses the same offset.
    return vh8::loadZeroExtended<T>(array, kHeader + sizeof(T) * i);
}

template <class T> void putElement(MutableBytes array, std::size_t i, const T &value)
{
    (void)vh8::store(array, value, kHeader + sizeof(T) * i);
}

// The result is a copy: no change reaches the arrays until saveUnit, so a filler that left early
// would lose its work for that unit.
Unit loadUnit(const AuArrays &arrays, std::size_t i)
{
    return Unit{i, element<ZR8_PD_AU_REF>(arrays.refs, i), element<ZR8_PD_AU_INFO>(arrays.infos, i),
                element<ZR8_PD_AU_INFO>(arrays.populated, i), element<ZR8_PD_AU_INFO>(arrays.contracts, i)};
}

// Writes back all four elements whole. Anything stored in the arrays for this unit between
// loadUnit and saveUnit would be overwritten.
void saveUnit(const AuArrays &arrays, const Unit &unit)
{
    putElement(arrays.refs, unit.index, unit.ref);
    putElement(arrays.infos, unit.index, unit.info);
    putElement(arrays.populated, unit.index, unit.populated);
    putElement(arrays.contracts, unit.index, unit.contract);
}

void filledHeader(ZR8_PD_AU_INFO &element, std::uint8_t status)
{
    setAPIHeader(&element.header, status, sizeof(ZR8_PD_AU_INFO));
}

void arrayHeader(MutableBytes array, std::uint8_t status, std::uint16_t count, std::uint16_t size)
{
    QX8_ARRAY_HEADER header{};
    // The same number goes in as the returned and the available count. This replaces the
    // firmware's available count, so fillPDAUInfoArray has to read that before it writes any
    // header.
    setArrayHeader(&header, status, count, count, size);
    (void)vh8::store(array, header);
}

// The size fields that READ CAPACITY gives, with their marks in a bitmap element.
struct CapacityField {
    // Compares with the complete mark: a bitmap value with only some of its bits set counts as not
    // covered.
    bool (*covered)(const ZR8_PD_AU_INFO &bitmap);
    // Has to set exactly the value that covered tests for, or a field already filled would look
    // open again.
    void (*mark)(ZR8_PD_AU_INFO &bitmap);
    void (*write)(ZR8_PD_AU_INFO &info, const Capacity &capacity);
};

constexpr CapacityField kRawSize{[](const ZR8_PD_AU_INFO &b) { return b.statRawSize == UINT64_MAX; },
                                 [](ZR8_PD_AU_INFO &b) { b.statRawSize = UINT64_MAX; },
                                 [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.statRawSize = c.blocks; }};
// The cast keeps the low 16 bits of the block length; 512 and 4096 are stored whole.
constexpr CapacityField kUserBlock{
    [](const ZR8_PD_AU_INFO &b) { return b.statUserDataBlockSize == 0xFFFF; },
    [](ZR8_PD_AU_INFO &b) { b.statUserDataBlockSize = 0xFFFF; },
    [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.statUserDataBlockSize = static_cast<std::uint16_t>(c.blockLength); }};
// The field receives the exponent itself, not a size in bytes.
constexpr CapacityField kEmulatedBlock{
    [](const ZR8_PD_AU_INFO &b) { return b.statEmulatedBlockSize == 0xFF; },
    [](ZR8_PD_AU_INFO &b) { b.statEmulatedBlockSize = 0xFF; },
    [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.statEmulatedBlockSize = static_cast<std::uint8_t>(c.exponent); }};
// The protection type already counts from 1.
constexpr CapacityField kPiType{[](const ZR8_PD_AU_INFO &b) { return b.piType == 7; },
                                [](ZR8_PD_AU_INFO &b) { b.piType = 7; },
                                [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.piType = c.protectionType & 7u; }};
// A one-bit value, so its full mark is 1. It belongs to the built fields but not to the contract
// fields.
constexpr CapacityField kPiFormatted{
    [](const ZR8_PD_AU_INFO &b) { return b.piFormatted == 1; }, [](ZR8_PD_AU_INFO &b) { b.piFormatted = 1; },
    [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.piFormatted = c.protectionEnabled & 1u; }};
// Derives the state from the capacity: 0 blocks gives 4, any other number gives 3. Units the
// library builds get their state from buildIdentity and their filler instead, which is why
// kBuiltFields leaves this one out.
constexpr CapacityField kLunState{
    [](const ZR8_PD_AU_INFO &b) { return b.lunState == 0xFFFF; }, [](ZR8_PD_AU_INFO &b) { b.lunState = 0xFFFF; },
    [](ZR8_PD_AU_INFO &i, const Capacity &c) { i.lunState = c.blocks == 0 ? kLunStateNoCapacity : kLunStateReady; }};

// What READ CAPACITY fills for a unit the library builds, and what the firmware's contract may leave.
constexpr const CapacityField *kBuiltFields[] = {&kRawSize, &kUserBlock, &kEmulatedBlock, &kPiType, &kPiFormatted};
// Both fillUpToFirmwareUnit and fillPDAUInfoBitmap walk this list, so the contract announces the
// same capacity fields that the fill later supplies. A field added here changes both.
constexpr const CapacityField *kContractFields[] = {&kLunState, &kPiType, &kRawSize, &kUserBlock, &kEmulatedBlock};

// A built unit's READ CAPACITY answer, logged under the filler's name.
void writeBuilt(Unit &unit, const Capacity &capacity, const char *site)
{
    DEBUG_LOG(kLogDetail,
              "%s: persistentId 0x%x, statRawSize 0x%llx, statUserDataBlockSize 0x%x, "
              "statEmulatedBlockSize 0x%x, pLocalPDAUInfo->ref.lun 0x%llx",
              site, unit.ref.persistentId, static_cast<unsigned long long>(capacity.blocks), capacity.blockLength,
              capacity.exponent, static_cast<unsigned long long>(unit.info.ref.lun));
    // Callers come here only after a successful READ CAPACITY. Value and mark are set in the same
    // turn, so the bitmap never announces a size that was not read.
    for (const CapacityField *field : kBuiltFields) {
        field->write(unit.info, capacity);
        field->mark(unit.populated);
    }
}

// The three write-cache readers: one caching page each, with its page control.
struct WceReader {
    const char *site;
    const char *returnedText; // its result, after a unit the firmware filled
    const char *failedText;   // its result, after a unit the library built
    // Already shifted into the top two bits, as MODE SENSE expects: 0x00 asks for the current
    // values, 0x40 for the changeable mask and 0x80 for the defaults.
    std::uint8_t pageControl;
    // On a SATA drive the reader then sends no command, reports 0 and leaves its field unmarked.
    bool skippedForSata;
    const char *dumpTitle;
    void (*write)(ZR8_PD_AU_INFO &info, bool enabled);
    void (*mark)(ZR8_PD_AU_INFO &bitmap);
    bool (*covered)(const ZR8_PD_AU_INFO &bitmap);
};

constexpr WceReader kWce{"fillWCE",
                         "%s: fillWCE returned 0x%x",
                         "%s: fillWCE failed retVal 0x%x",
                         0x00,
                         false,
                         "mpCaching1",
                         [](ZR8_PD_AU_INFO &i, bool e) { i.wceCurrent = e ? 1 : 0; },
                         [](ZR8_PD_AU_INFO &b) { b.wceCurrent = 1; },
                         [](const ZR8_PD_AU_INFO &b) { return b.wceCurrent == 1; }};
// Despite the wording of its site name, this reader asks for the default page and fills
// wceDefault.
constexpr WceReader kWceDefault{"fillWCEUnchanged",
                                "%s: fillWCEUnchanged returned 0x%x",
                                "%s: fillWCEUnchanged failed retVal 0x%x",
                                0x80,
                                true,
                                "mpCaching7",
                                [](ZR8_PD_AU_INFO &i, bool e) { i.wceDefault = e ? 1 : 0; },
                                [](ZR8_PD_AU_INFO &b) { b.wceDefault = 1; },
                                [](const ZR8_PD_AU_INFO &b) { return b.wceDefault == 1; }};
// The changeable page is a mask, so a set WCE bit here means that the setting may be changed, not
// that the cache is on.
constexpr WceReader kWceChangeable{"fillWCEChangeable",
                                   "%s: fillWCEChangeable returned 0x%x",
                                   "%s: fillWCEChangeable failed retVal 0x%x",
                                   0x40,
                                   false,
                                   "mpCaching5",
                                   [](ZR8_PD_AU_INFO &i, bool e) { i.wceChangeable = e ? 1 : 0; },
                                   [](ZR8_PD_AU_INFO &b) { b.wceChangeable = 1; },
                                   [](const ZR8_PD_AU_INFO &b) { return b.wceChangeable == 1; }};

std::uint32_t readWce(AuFill &fill, const WceReader &reader, Unit &unit)
{
    // Returning 0 makes the skip look like success to the caller; the missing mark in the bitmap
    // is what tells the application that the value is unknown.
    if (reader.skippedForSata && fill.interfaceType == QX8_INTERFACE_SATA) {
        return 0;
    }
    std::uint8_t data[kModeSenseBytes] = {};
    // The command goes to the drive that the unit's own reference names, which need not be the
    // persistent id in fill.
    const std::uint32_t status = fill.drive.modeSense(unit.ref.persistentId, reader.pageControl, kCachingPage, 0,
                                                      MutableBytes{data}, unit.info.ref.lun);
    // A failed command leaves both the field and its mark as they were, and its status goes into
    // the shared stat.
    if (status != 0) {
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireSCSIModeSense failed retVal 0x%x", reader.site);
        return status;
    }
    // The page follows the 4-byte mode header and the block descriptors, whose length is in byte
    // 3: a length of 8 puts the page at byte 12.
    const std::size_t page = 4u + data[3];
    // Byte 3 may name an offset outside the buffer. With 255 the page would start at 259; the
    // clamp turns that into offset 255 and a dump of 0 bytes.
    DEBUG_HEX_DUMP(
        reader.dumpTitle, data + std::min(page, kModeSenseBytes),
        static_cast<std::uint32_t>(std::min(kModePageDump, kModeSenseBytes - std::min(page, kModeSenseBytes))));
    // The command can succeed while the WCE byte lies outside the data. A descriptor length of 249
    // puts that byte at 255, one past the last index, so nothing is written or marked and the
    // status is still 0.
    if (const auto enabled = vh8::writeCacheEnabled(Bytes{data})) {
        reader.write(unit.info, *enabled);
        reader.mark(unit.populated);
    }
    return status;
}

// A unit beyond the firmware's leaves the u16 after the persistent id as it was, and does not mark it.
enum class Identity { whole, beyondFirmware };

void markIdentity(Unit &unit, Identity identity)
{
    unit.populated.ref.persistentId = 0xFFFF;
    if (identity == Identity::whole) {
        unit.populated.ref.reserved = 0xFFFF;
    }
    unit.populated.ref.nsId = UINT32_MAX;
    unit.populated.ref.lun = UINT64_MAX;
    unit.populated.lunIndex = 0xFF;
    unit.populated.interfaceType = 0xFF;
    unit.populated.lunState = 0xFFFF;
    // buildIdentity does not write this field. In host bus adapter mode it is stored in the
    // elements before the fill begins.
    unit.populated.reducedInfoType = 0xFF;
}

void buildIdentity(AuFill &fill, Unit &unit, std::uint64_t lun, std::uint16_t lunState, Identity identity)
{
    unit.ref.persistentId = fill.persistentId;
    // Namespaces exist only on NVMe; for other interfaces the id is 0 and is still marked as
    // populated.
    unit.ref.nsId = fill.interfaceType == QX8_INTERFACE_NVME ? vh8::namespaceOfLun(lun) : 0;
    unit.ref.lun = lun;
    if (identity == Identity::whole) {
        unit.ref.reserved = 0;
        unit.info.ref = unit.ref;
    } else {
        // The fields are copied one by one because assigning the whole reference would also
        // overwrite info.ref.reserved, which has to keep its value for these units.
        unit.info.ref.persistentId = unit.ref.persistentId;
        unit.info.ref.nsId = unit.ref.nsId;
        unit.info.ref.lun = unit.ref.lun;
    }
    // One byte is enough for index 0 to 254, the range that a count of at most 255 units gives.
    unit.info.lunIndex = static_cast<std::uint8_t>(unit.index);
    unit.info.interfaceType = fill.interfaceType;
    unit.info.lunState = lunState;
    markIdentity(unit, identity);
}

// The state fields that close a built element.
void closeBuilt(Unit &unit, std::uint8_t auState)
{
    // The 0 is marked as populated, so the application reads it as a known value rather than a
    // missing one.
    unit.info.flag50 = 0;
    unit.populated.flag50 = 1;
    unit.info.auState = auState;
    unit.populated.auState = 0xFF;
    // The headers are stamped complete even when a drive command failed; the bitmap shows which
    // fields really hold data.
    filledHeader(unit.info, QX8_STATUS_COMPLETE);
    filledHeader(unit.populated, QX8_STATUS_COMPLETE);
}

// The three readers for a unit the library builds. Beyond the firmware's units each result is logged
// as an error, whatever it is; a host bus adapter's units log none.
std::uint32_t readAllWce(AuFill &fill, Unit &unit, const char *errorSite)
{
    std::uint32_t status = 0;
    for (const WceReader *reader : {&kWce, &kWceDefault, &kWceChangeable}) {
        // Each turn replaces the status, so the caller receives the result of the changeable
        // reader alone. Earlier failures survive in fill.stat, and none of them stops the readers
        // that follow.
        status = readWce(fill, *reader, unit);
        if (errorSite != nullptr) {
            DEBUG_LOG(kLogError, reader->failedText, errorSite, status);
        }
    }
    return status;
}

// Completes a unit that the firmware has already filled. The contract bitmap decides what to ask:
// covered fields keep the firmware's value, open ones are read from the drive and marked in
// populated. Failures are logged and recorded but not returned, so the walk goes on to the next
// unit.
void fillUpToFirmwareUnit(AuFill &fill, const AuArrays &arrays, std::size_t i)
{
    static constexpr const char *site = "fillPDAUInfoUptoFWSupportedLuns";
    Unit unit = loadUnit(arrays, i);
    // One open field is enough to send READ CAPACITY, and a single answer then serves all the open
    // ones. When the contract covers the whole list, the command is saved.
    const bool lacksCapacity = std::any_of(std::begin(kContractFields), std::end(kContractFields),
                                           [&](const CapacityField *f) { return !f->covered(unit.contract); });
    if (lacksCapacity) {
        Capacity capacity{};
        const std::uint32_t status =
            fill.drive.readCapacity(unit.ref.persistentId, unit.info.ref.lun, capacity, nullptr, nullptr);
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireReadCapacity failed retVal 0x%x", site);
        for (const CapacityField *field : kContractFields) {
            // Coverage is tested again for each field, so a value the firmware supplied is not
            // replaced by the one just read.
            if (status == 0 && !field->covered(unit.contract)) {
                field->write(unit.info, capacity);
                field->mark(unit.populated);
            }
        }
    }
    for (const WceReader *reader : {&kWce, &kWceDefault, &kWceChangeable}) {
        if (!reader->covered(unit.contract)) {
            const std::uint32_t status = readWce(fill, *reader, unit);
            DEBUG_LOG(kLogWarn, reader->returnedText, site, status);
        }
    }
    saveUnit(arrays, unit);
}

std::uint32_t fillBeyondFirmware(AuFill &fill, const AuArrays &arrays, std::size_t i, Bytes lunList)
{
    static constexpr const char *site = "fillPDAUInfoForUnusableLuns";
    Unit unit = loadUnit(arrays, i);
    DEBUG_LOG(kLogDetail, "%s: Inside for loop to fill the remaining AU details", site);
    // The list starts with an 8-byte header, hence i + 1: unit 3 is read from byte 32. The list
    // was allocated with one entry more than the units asked for, which keeps this offset inside
    // it.
    buildIdentity(fill, unit, vh8::loadZeroExtended<std::uint64_t>(lunList, kLunEntry * (i + 1)),
                  kLunStateBeyondFirmware, Identity::beyondFirmware);
    std::uint32_t status = 0;
    // An enclosure device gets its identity and state fields only; no capacity or caching command
    // is sent to it.
    if (!fill.ses) {
        Capacity capacity{};
        status = fill.drive.readCapacity(unit.ref.persistentId, unit.info.ref.lun, capacity, nullptr, nullptr);
        if (status == 0) {
            writeBuilt(unit, capacity, site);
        }
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireReadCapacity failed retVal 0x%x", site);
        // This replaces the READ CAPACITY status. A failed capacity is kept in fill.stat, and the
        // walk continues or stops by what readAllWce returns.
        status = readAllWce(fill, unit, site);
    }
    closeBuilt(unit, kAuStateBeyondFirmware);
    filledHeader(unit.contract, QX8_STATUS_COMPLETE);
    saveUnit(arrays, unit);
    return status;
}

// A unit the library could not build: its elements say so; a reference has no header.
void markNotFilled(const AuArrays &arrays, std::size_t i)
{
    Unit unit = loadUnit(arrays, i);
    // Only the three headers change. The remaining fields of the unit are written back as they
    // were loaded.
    filledHeader(unit.info, QX8_STATUS_NOT_FILLED);
    filledHeader(unit.contract, QX8_STATUS_NOT_FILLED);
    filledHeader(unit.populated, QX8_STATUS_NOT_FILLED);
    saveUnit(arrays, unit);
}

std::uint32_t fillHostBusAdapterUnit(AuFill &fill, const AuArrays &arrays, std::size_t i)
{
    static constexpr const char *site = "fillAllPDAUInfo";
    Unit unit = loadUnit(arrays, i);
    DEBUG_LOG(kLogDetail, "%s: Inside for loop to fill the remaining AU details", site);
    // Takes the LUN from the stored reference, so fillAllPDAUInfoArray has to put it there before
    // calling. The state starts as ready and is corrected below if the capacity says otherwise.
    buildIdentity(fill, unit, unit.ref.lun, kLunStateReady, Identity::whole);
    std::uint32_t status = 0;
    if (!fill.ses) {
        Capacity capacity{};
        std::uint8_t outcome = 0;
        status = fill.drive.readCapacity(unit.ref.persistentId, unit.info.ref.lun, capacity, &outcome, nullptr);
        if (status == 0) {
            writeBuilt(unit, capacity, site);
        }
        (void)vh8::recordOutcome(fill.stat, status, "%s: fireReadCapacity failed retVal 0x%x", site);
        // Outcome 2 gives state 0. Outcome 1, or a successful command that reports 0 blocks, gives
        // state 4. In other cases, including a failure without either outcome, the ready state 3
        // stays.
        if (outcome == kOutcomeFallbackFailed) {
            unit.info.lunState = kLunStateUnreadable;
        } else if (outcome == kOutcomeRefusedWithSense || (status == 0 && capacity.blocks == 0)) {
            unit.info.lunState = kLunStateNoCapacity;
        }
        status = readAllWce(fill, unit, nullptr);
    }
    closeBuilt(unit, kAuStateHostBusAdapter);
    saveUnit(arrays, unit);
    return status;
}

std::size_t unitsHeld(const AuArrays &arrays)
{
    // The shortest of the four arrays sets the limit, so one index is valid in all of them:
    // capacities of 4, 4, 3 and 4 elements give 3.
    return std::min({vh8::elementsHeld(arrays.refs, sizeof(ZR8_PD_AU_REF)),
                     vh8::elementsHeld(arrays.infos, sizeof(ZR8_PD_AU_INFO)),
                     vh8::elementsHeld(arrays.populated, sizeof(ZR8_PD_AU_INFO)),
                     vh8::elementsHeld(arrays.contracts, sizeof(ZR8_PD_AU_INFO))});
}

} // namespace

namespace vh8
{

// Adds marks to the contract for fields that the legacy contract lacks and the library can read
// itself. Marks already present in the contract are kept, and in legacy only the header changes.
void fillPDAUInfoBitmap(ZR8_PD_AU_INFO &contract, ZR8_PD_AU_INFO &legacy) noexcept
{
    for (const CapacityField *field : kContractFields) {
        if (!field->covered(legacy)) {
            field->mark(contract);
        }
    }
    for (const WceReader *reader : {&kWce, &kWceDefault, &kWceChangeable}) {
        if (!reader->covered(legacy)) {
            reader->mark(contract);
        }
    }
    filledHeader(contract, QX8_STATUS_COMPLETE);
    filledHeader(legacy, QX8_STATUS_COMPLETE);
}

void fillAllPDAUInfoBitmap(ZR8_PD_AU_INFO &bitmap, ZR8_PD_AU_INFO &second, bool ses) noexcept
{
    // The marks are added to what the element already holds.
    Unit unit{};
    // A temporary Unit lets this function reuse markIdentity. Starting from the caller's bitmap
    // keeps the marks it already has.
    unit.populated = bitmap;
    markIdentity(unit, Identity::whole);
    unit.populated.flag50 = 1;
    unit.populated.auState = 0xFF;
    // Mirrors fillHostBusAdapterUnit, which asks an enclosure device for neither capacity nor
    // caching page; announcing those fields would promise data that never comes.
    if (!ses) {
        for (const CapacityField *field : kBuiltFields) {
            field->mark(unit.populated);
        }
        for (const WceReader *reader : {&kWce, &kWceDefault, &kWceChangeable}) {
            reader->mark(unit.populated);
        }
    }
    filledHeader(unit.populated, QX8_STATUS_COMPLETE);
    bitmap = unit.populated;
    filledHeader(second, QX8_STATUS_COMPLETE);
}

// Accepts two forms of LUN entry and counts namespaces from 1. Bytes 00 04 followed by zeros give
// 5, and an entry of zeros gives 1. Any other entry is taken as a number in the machine's byte
// order, cut to 32 bits, plus 1.
std::uint32_t namespaceOfLun(std::uint64_t lun) noexcept
{
    std::uint8_t bytes[8];
    std::memcpy(bytes, &lun, sizeof bytes);
    const bool onlyByte1 = bytes[0] == 0 && std::all_of(bytes + 2, bytes + 8, [](std::uint8_t b) { return b == 0; });
    if (onlyByte1) {
        return bytes[1] + 1u;
    }
    return static_cast<std::uint32_t>(lun) + 1u;
}

// Finds the page behind the block descriptors and tests bit 2 of its byte 2. With a descriptor
// length of 8 the page starts at 12 and byte 14 is tested, so 0x04 there gives true.
std::optional<bool> writeCacheEnabled(Bytes modeSenseData) noexcept
{
    constexpr std::size_t kWceByte = 2;
    constexpr std::uint8_t kWceBit = 0x04;
    const auto blockDescriptors = loadZeroExtended<std::uint8_t>(modeSenseData, 3);
    const std::size_t page = 4u + blockDescriptors;
    const auto byte = load<std::uint8_t>(modeSenseData, page + kWceByte);
    if (!byte) {
        return std::nullopt;
    }
    return (*byte & kWceBit) != 0;
}

std::size_t elementsHeld(Bytes array, std::size_t elementSize) noexcept
{
    // The comparison comes first because the unsigned subtraction would wrap for an array shorter
    // than its header. The division drops a partial last element; elementSize must not be 0.
    return array.size() > kHeader ? (array.size() - kHeader) / elementSize : 0;
}

std::uint32_t fillPDAUInfoArray(AuFill &fill, std::uint16_t units, AuArrays &arrays) noexcept
{
    static constexpr const char *site = "fillPDAUInfoArray";
    const std::size_t held = unitsHeld(arrays);
    // The firmware leaves its own unit count here. It has to be read now, because the closing
    // arrayHeader calls overwrite it.
    const auto fwUnits = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(arrays.infos).availableNumberOfElements;
    DEBUG_LOG(kLogDetail, "%s: fwSupportedLunCount=%d", site, fwUnits);
    std::size_t n = std::min<std::size_t>(units, held);
    // Splits the walk. With 8 units asked for and 5 known to the firmware, units 0 to 4 are
    // completed and 5 to 7 are built from REPORT LUNS.
    const std::size_t firmwareDone = std::min<std::size_t>(fwUnits, n);
    for (std::size_t i = 0; i < firmwareDone; ++i) {
        // For an enclosure device the firmware's units stay exactly as the firmware delivered
        // them.
        if (!fill.ses) {
            fillUpToFirmwareUnit(fill, arrays, i);
        }
        DEBUG_LOG(kLogDetail, "%s: index %d", site, static_cast<int>(i + 1));
    }
    std::uint32_t last = 0;
    if (firmwareDone < n) {
        Buffer list = Buffer::allocate(kLunEntry * (n + 1));
        if (!list) {
            DEBUG_LOG(kLogError, "%s: [pBuf] Memory allocation failed", site);
            // Leaves before the array headers are rewritten; the caller treats this code as the
            // failure of the whole answer.
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        // The units are asked of the drive that the firmware's first reference names; when the firmware
        // knows no unit, that reference is still unwritten and the drive asked about is meant.
        const std::uint16_t pid =
            firmwareDone != 0 ? element<ZR8_PD_AU_REF>(arrays.refs, 0).persistentId : fill.persistentId;
        std::uint16_t count = 0;
        last = fill.drive.reportLuns(pid, list.span(), count, nullptr);
        (void)vh8::recordOutcome(fill.stat, last, "%s: reportLunsScsiCmd failed retVal 0x%x", site);
        // A failed REPORT LUNS keeps the firmware's units; a count never passes the list it came in.
        n = last == 0 ? std::min<std::size_t>({count, n, held}) : firmwareDone;
        DEBUG_LOG(kLogDetail, "%s: lunCount=%d", site, static_cast<int>(n));
        // The unit the walk reached is always visited, even when the drive lists no more units than the
        // firmware knows; the arrays were sized beyond it.
        for (std::size_t i = firmwareDone; i == firmwareDone || i < n; ++i) {
            // The first unit that returns a failure ends the filling: the units after it are
            // marked as not filled and no further command is sent for them.
            if (last == 0) {
                last = fillBeyondFirmware(fill, arrays, i, list.span());
            } else {
                markNotFilled(arrays, i);
            }
            DEBUG_LOG(kLogDetail, "%s: index %d", site, static_cast<int>(i + 1));
        }
    }
    // One failed step marks all four arrays as not filled, although the count still includes the
    // units that were completed before it.
    const std::uint8_t status = last == 0 ? QX8_STATUS_COMPLETE : QX8_STATUS_NOT_FILLED;
    const auto count = static_cast<std::uint16_t>(n);
    arrayHeader(arrays.refs, status, count, sizeof(ZR8_PD_AU_REF));
    arrayHeader(arrays.infos, status, count, sizeof(ZR8_PD_AU_INFO));
    arrayHeader(arrays.contracts, status, count, sizeof(ZR8_PD_AU_INFO));
    arrayHeader(arrays.populated, status, count, sizeof(ZR8_PD_AU_INFO));
    return last;
}

std::uint32_t fillAllPDAUInfoArray(AuFill &fill, std::uint8_t units, Bytes lunList, AuArrays &arrays) noexcept
{
    static constexpr const char *site = "fillAllPDAUInfoArray";
    DEBUG_LOG(kLogDetail, "%s: Entry lunCount %d", site, units);
    DEBUG_LOG(kLogDetail, "%s: FW is not filling the Buffer1 and Buffer2 so QX8 is filling those Buffers", site);
    const std::size_t held = unitsHeld(arrays);
    const std::size_t n = std::min<std::size_t>(units, held);
    std::uint32_t last = 0;
    // Unit 0 is asked even when the drive listed no LUN, so the answer still describes the drive itself.
    const std::size_t visited = held == 0 ? 0 : std::max<std::size_t>(n, 1);
    for (std::size_t i = 0; i < visited; ++i) {
        ZR8_PD_AU_REF ref = element<ZR8_PD_AU_REF>(arrays.refs, i);
        // The LUN goes into the array first because fillHostBusAdapterUnit loads its own copy of
        // the unit from there.
        ref.lun = loadZeroExtended<std::uint64_t>(lunList, kLunEntry * (i + 1));
        putElement(arrays.refs, i, ref);
        // A failing unit does not stop this walk. Only the last unit's status is returned; the
        // earlier ones are recorded in fill.stat.
        last = fillHostBusAdapterUnit(fill, arrays, i);
    }
    const auto count = static_cast<std::uint16_t>(n);
    // The count is n, not the number visited: with no LUN listed, unit 0 is filled but the headers
    // say 0. The contract array is not used in this mode and keeps its header.
    arrayHeader(arrays.refs, QX8_STATUS_COMPLETE, count, sizeof(ZR8_PD_AU_REF));
    arrayHeader(arrays.infos, QX8_STATUS_COMPLETE, count, sizeof(ZR8_PD_AU_INFO));
    arrayHeader(arrays.populated, QX8_STATUS_COMPLETE, count, sizeof(ZR8_PD_AU_INFO));
    return last;
}

} // namespace vh8
