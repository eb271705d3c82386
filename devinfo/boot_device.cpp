// Boot-device information: the master boot record of each LUN and, for a GPT disk, its header and
// partition entries; and the wrappers that send one direct controller command each.
#include "devinfo/boot_device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/state/ctrl.h"
#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "devinfo/au_info.h"
#include "devinfo/drive_commands.h"
#include "devinfo/internal_pass.h"
#include "mpi3/ctrl_dcmds.h"
#include "mpi3/requests.h"
#include "vornhold8/status.h"

namespace
{

using vh8::Buffer;
using vh8::Bytes;
using vh8::kLogDetail;
using vh8::kLogError;
using vh8::kLogTrace;
using vh8::MutableBytes;

constexpr std::uint32_t kFrameBytes = vh8::mpi3::kDcmdFrameBytes;
// Length of the array header in front of the elements, used both in the answer and in the two
// allocation-unit arrays. checkRequest refuses an output buffer shorter than this, and
// BootAnswer::copyInto relies on that refusal when it subtracts the header from the buffer size.
constexpr std::size_t kHeader = 8;
constexpr std::uint16_t kLargestSector = 4096;
// The MBR ends with the bytes 0x55 and 0xAA at offsets 510 and 511, which a little-endian 16-bit
// load at 510 turns into 0xAA55.
constexpr std::size_t kMbrSignature = 510;
constexpr std::size_t kMbrPartitions = 446;
constexpr std::size_t kMbrEntry = 16;
// Offset of the type within one 16-byte partition entry. The four type bytes therefore lie at 446
// + 4 = 450, then 466, 482 and 498.
constexpr std::size_t kMbrTypeByte = 4;
constexpr std::uint8_t kProtectiveMbr = 0xEE;
constexpr char kGptSignature[] = "EFI PART";
// Offsets within the GPT header: a 64-bit LBA where the entry array starts, then at 80 the 32-bit
// number of entries.
constexpr std::size_t kGptEntryLba = 72;
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntryBytes = 128;
// Upper bound on the entries read, whatever the header on the disk claims. With 128-byte entries
// it keeps the table read to at most 16384 bytes.
constexpr std::uint32_t kGptMostEntries = 128;
constexpr std::uint16_t kNoDevice = 0xFFFF;
constexpr std::uint8_t kInitialising[] = {3, 5}; // logical-drive progress states of an initialisation
// Index of the state byte in the 32-byte progress answer that getLDProgress fills.
// answerBootDevice compares it with kInitialising.
constexpr std::size_t kProgressState = 20;
constexpr std::size_t kVdBlockSize = 14;
// The 64-bit size starts at 16 and so ends exactly at byte 24, the length getQx8VirtualdriveInfo
// copies out. A shorter answer buffer would cut it off.
constexpr std::size_t kVdSize = 16;
constexpr std::size_t kDeviceListBytes = 2048;
// Bytes before the bitmap in a device-list answer; the first two hold the bit count. A full
// 2048-byte answer leaves 2044 bytes of bitmap, which is room for 16352 ids.
constexpr std::size_t kDeviceListHead = 4;

using Dcmd = vh8::DcmdPacket;

// How a wrapper with one answer buffer hands the answer on.
enum class AnswerInto : std::uint8_t {
    copyOnSuccess, // a buffer of its own, copied to the output when the firmware succeeded
    output,        // the output itself, which the caller cleared: it holds whatever the firmware wrote
};

// Sends one command whose answer goes in data buffer 2 and returns what Dcmd::outcome makes of the
// send. With copyOnSuccess a null out is accepted: the command still goes out and its answer is
// dropped. With output there is no buffer in between, so out must be non-null and hold outBytes.
std::uint32_t singleAnswer(std::uint32_t ctrlId, std::uint32_t opcode, std::uint16_t target, std::uint8_t *out,
                           std::size_t outBytes, std::uint64_t oem, const char *site, AnswerInto into)
{
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    Dcmd d = Dcmd::build(ctrlId, 3, opcode, oem, site);
    Buffer answer = into == AnswerInto::copyOnSuccess ? Buffer::allocate(outBytes) : Buffer{};
    // An empty answer buffer is an error only in copyOnSuccess mode, since the other mode leaves
    // it empty on purpose.
    if (!d || (into == AnswerInto::copyOnSuccess && !answer)) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    d.mailbox16(target);
    std::uint8_t *const room = into == AnswerInto::output ? out : answer.data();
    d.packet.attach(2, room, static_cast<std::uint32_t>(outBytes), QX8_DATA_FLAG_OUT);
    const std::uint32_t status = d.outcome(sendDCMDPassthru(d.packet.get()));
    // The copy depends on the firmware status, not on the returned status. When the firmware
    // reports a failure, the caller's bytes stay as they were.
    if (into == AnswerInto::copyOnSuccess && out != nullptr && d.fwStatus() == 0) {
        std::memcpy(out, answer.data(), outBytes);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue 0x%x", site, status);
    return status;
}

// A LUN taken for reading: where it is read and how the answer names it.
struct TakenLun {
    std::uint64_t lun;  // what is read
    std::uint32_t nsId; // NVMe namespace, 0 otherwise
    std::uint8_t nvme;
};

// The LUNs taken, with their sizes in blocks and their sector sizes, in lists sized for the LUN count.
class TakenLuns
{
public:
    // Must succeed before add can keep anything. The capacity is set last, so after a failed
    // allocation it is still 0 and add drops what it is given instead of writing to a list that
    // does not exist.
    bool allocate(std::size_t capacity)
    {
        static constexpr const char *site = "getBootDeviceInfo";
        luns_ = Buffer::allocate(sizeof(TakenLun) * capacity);
        if (!luns_) {
            DEBUG_LOG(kLogError, "%s: [pLUNNumberArray] memory allocation failed", site);
            return false;
        }
        sizes_ = Buffer::allocate(sizeof(std::uint64_t) * capacity);
        if (!sizes_) {
            DEBUG_LOG(kLogError, "%s: [pDeviceSizeArray] memory allocation failed", site);
            return false;
        }
        sectors_ = Buffer::allocate(sizeof(std::uint16_t) * capacity);
        if (!sectors_) {
            DEBUG_LOG(kLogError, "%s: [pDeviceUserDataBlkSzArray] memory allocation failed", site);
            return false;
        }
        capacity_ = capacity;
        return true;
    }
    // Writes one LUN at the same index in all three lists, which is what ties a LUN to its size
    // and sector size. Once the capacity is reached, further LUNs are ignored without notice, so
    // the caller has to allocate for as many as it means to keep.
    void add(const TakenLun &lun, std::uint64_t size, std::uint16_t sector)
    {
        if (count_ < capacity_) {
            (void)vh8::store(luns_.span(), lun, sizeof(TakenLun) * count_);
            (void)vh8::store(sizes_.span(), size, sizeof size * count_);
            (void)vh8::store(sectors_.span(), sector, sizeof sector * count_);
            ++count_;
        }
    }
    std::size_t count() const { return count_; }
    TakenLun lun(std::size_t i) const { return vh8::loadZeroExtended<TakenLun>(luns_.span(), sizeof(TakenLun) * i); }
    std::uint64_t size(std::size_t i) const
    {
        return vh8::loadZeroExtended<std::uint64_t>(sizes_.span(), sizeof(std::uint64_t) * i);
    }
    std::uint16_t sector(std::size_t i) const
    {
        return vh8::loadZeroExtended<std::uint16_t>(sectors_.span(), sizeof(std::uint16_t) * i);
    }

private:
    Buffer luns_, sizes_, sectors_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

// Checks both data buffers before any device command is sent, and returns 0 when they can be used.
// The length and presence of buffer 0 come first because the request is then loaded from it.
// answerBootDevice loads the request again and relies on these checks having passed.
std::uint32_t checkRequest(vh8::PacketBuffers &buffers)
{
    static constexpr const char *site = "getBootDeviceInfo";
    if (buffers.length(0) < sizeof(QX8_BOOT_DEVICE_REQUEST) || !buffers.present(0)) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[0].length=0x%x, status=0x%x", site, buffers.length(0),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    const auto request = vh8::loadZeroExtended<QX8_BOOT_DEVICE_REQUEST>(buffers.bytes(0));
    if (const std::uint32_t status = validateQX8APIHeaderInfo(&request.header); status != 0) {
        return status;
    }
    // The size the request states for itself must be non-zero and must not exceed the buffer it
    // arrived in. A 64-byte buffer whose header says 65 is refused.
    if (request.header.availableSizeInBytes == 0 || request.header.availableSizeInBytes > buffers.length(0)) {
        DEBUG_LOG(kLogError, "%s: Incorrect length [availableSizeInBytes] [%u]", site,
                  request.header.availableSizeInBytes);
        return QX8_ERR_INVALID_PARAMETER;
    }
    if (buffers.flags(0) != QX8_DATA_FLAG_IN) {
        DEBUG_LOG(kLogError, "%s: buffer[0] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    // An answer buffer without room for its array header is as good as none.
    if (!buffers.present(1) || buffers.length(1) < kHeader) {
        DEBUG_LOG(kLogError, "%s: Buffer too short, plcp->databuf[1].length=0x%x, status=0x%x", site, buffers.length(1),
                  QX8_ERR_BUFFER_TOO_SHORT);
        return QX8_ERR_BUFFER_TOO_SHORT;
    }
    if (buffers.flags(1) != QX8_DATA_FLAG_OUT) {
        DEBUG_LOG(kLogError, "%s: buffer[1] data flag is invalid", site);
        return QX8_ERR_INVALID_DATA_FLAG;
    }
    return 0;
}

// The answer array: a header and one element per LUN, copied into buffer 1 as far as whole elements go.
class BootAnswer
{
public:
    // Reserves the header and one element for each LUN taken, whatever the caller's buffer can
    // hold. The answer is built here in full, and only the copy into buffer 1 is cut to size.
    bool allocate(std::size_t luns)
    {
        bytes_ = Buffer::allocate(kHeader + sizeof(QX8_BOOT_DEVICE_INFO) * luns);
        if (!bytes_) {
            DEBUG_LOG(kLogError, "%s: [pTempBootDevInput] memory allocation failed", "getBootDeviceInfo");
            return false;
        }
        return true;
    }
    void set(std::size_t i, const QX8_BOOT_DEVICE_INFO &element)
    {
        (void)vh8::store(bytes_.span(), element, kHeader + sizeof element * i);
    }
    // The header and one element, cut to what the caller's buffer holds.
    void copyOneInto(vh8::PacketBuffers &buffers)
    {
        QX8_ARRAY_HEADER header{};
        setArrayHeader(&header, QX8_STATUS_COMPLETE, 1, 1, sizeof(QX8_BOOT_DEVICE_INFO));
        (void)vh8::store(bytes_.span(), header);
        (void)vh8::copyBounded(buffers.bytes(1), bytes_.span().first(kHeader + sizeof(QX8_BOOT_DEVICE_INFO)));
    }
    // The header tells the caller both how many LUNs exist and how many were copied. With three
    // LUNs and room for the header and two and a half elements, count is 3 and copied is 2, so the
    // caller can see that a larger buffer is needed. The subtraction of kHeader cannot wrap,
    // because checkRequest has refused outputs shorter than the header.
    void copyInto(vh8::PacketBuffers &buffers, std::size_t luns)
    {
        const MutableBytes out = buffers.bytes(1);
        const auto count = static_cast<std::uint16_t>(luns);
        const auto copied = static_cast<std::uint16_t>(
            std::min<std::size_t>(count, (out.size() - kHeader) / sizeof(QX8_BOOT_DEVICE_INFO)));
        QX8_ARRAY_HEADER header{};
        setArrayHeader(&header, QX8_STATUS_COMPLETE, count, copied, sizeof(QX8_BOOT_DEVICE_INFO));
        (void)vh8::store(bytes_.span(), header);
        (void)vh8::copyBounded(out, bytes_.span().first(kHeader + sizeof(QX8_BOOT_DEVICE_INFO) * copied));
    }

private:
    Buffer bytes_;
};

// The reduced allocation-unit answer of a physical drive into an internal packet of its own.
struct ReducedFill {
    vh8::InternalPacket internal;
    Buffer frame, refs, infos;

    // Called once per round of physicalLuns. The first round creates the packet and the frame, and
    // a repeat keeps both and replaces only the two arrays with larger ones. A false return means
    // that some allocation failed and the packet must not be sent.
    bool allocate(std::uint32_t ctrlId, std::size_t refsBytes, std::size_t infosBytes, bool again)
    {
        static constexpr const char *site = "getBootDeviceInfo";
        if (!again) {
            internal = vh8::InternalPacket::allocate(ctrlId, 4);
            if (!internal) {
                DEBUG_LOG(kLogError, "%s: [pTempQxcp] memory allocation failed", site);
                return false;
            }
            frame = Buffer::allocate(kFrameBytes);
            if (!frame) {
                DEBUG_LOG(kLogError, "%s: [pQxDCMDpass] memory allocation failed", site);
                return false;
            }
        }
        infos = Buffer::allocate(infosBytes);
        if (!infos) {
            DEBUG_LOG(kLogError,
                      again ? "%s: [pPdAUInfoArray] Memory allocation failed"
                            : "%s: [pPdAUInfoArray] memory allocation failed",
                      site);
            return false;
        }
        refs = Buffer::allocate(refsBytes);
        if (!refs) {
            DEBUG_LOG(kLogError,
                      again ? "%s: [pPdAURefArray] Memory allocation failed"
                            : "%s: [pPdAURefArray] memory allocation failed",
                      site);
            return false;
        }
        // The attachments are renewed in each round, because the packet would otherwise still
        // point at the arrays just replaced and carry their old lengths.
        internal.attach(0, frame.data(), kFrameBytes, QX8_DATA_FLAG_IN);
        internal.attach(1, nullptr, 0, QX8_DATA_FLAG_IN);
        internal.attach(2, refs.data(), static_cast<std::uint32_t>(refsBytes), QX8_DATA_FLAG_OUT);
        internal.attach(3, infos.data(), static_cast<std::uint32_t>(infosBytes), QX8_DATA_FLAG_OUT);
        // The response block is cleared so that a firmware status left by the first round is not
        // taken for the result of the second.
        std::memset(&internal->cmdRsp, 0, sizeof internal->cmdRsp);
        return true;
    }
};

// The physical drive's LUNs from the reduced allocation-unit answer.
std::uint32_t physicalLuns(QX8_LIB_CMD_PARAM &packet, vh8::BootSources &sources, const QX8_BOOT_DEVICE_REQUEST &request,
                           bool multiLun, TakenLuns &taken)
{
    static constexpr const char *site = "getBootDeviceInfo";
    ReducedFill fill;
    std::size_t refsBytes = 24;
    std::size_t infosBytes = 96;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!fill.allocate(packet.ctrlId, refsBytes, infosBytes, attempt != 0)) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        // Beyond running out of memory, the fill's own status says only how the last LUN's capacity read
        // went: the LUNs it listed stand. Its response block reports a drive command that failed on the
        // way, which fails the fill only when no LUN was listed.
        const std::uint32_t filled = sources.reducedFill(*fill.internal.get(), request.persistentId);
        if (filled == QX8_ERR_MEM_ALLOC_FAILED) {
            return filled;
        }
        const std::uint16_t fwStatus = fill.internal->cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
        const auto refsHeader = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(fill.refs.span());
        const auto infosHeader = vh8::loadZeroExtended<QX8_ARRAY_HEADER>(fill.infos.span());
        // Both arrays must report at least one unit, since each LUN is put together from an entry
        // in each of them.
        const bool listed = refsHeader.availableNumberOfElements != 0 && infosHeader.availableNumberOfElements != 0;
        if (fwStatus != 0 && !listed) {
            DEBUG_LOG(kLogError, "%s: fillLimitedPDAUInfoForNSPF failed nRetValue=0x%x", site, fwStatus);
            // The caller's packet takes over the response of the internal one, which would
            // otherwise be lost with it, along with the firmware status that explains the failure.
            std::memcpy(&packet.cmdRsp, &fill.internal->cmdRsp, sizeof packet.cmdRsp);
            return QX8_ERR_DEVICE_NOT_FOUND;
        }
        if (!listed && filled != 0) {
            // A fill that failed without a firmware status simply found no LUN.
            return 0;
        }
        if (!listed) {
            DEBUG_LOG(kLogError, "%s: pPdAUInfoArray->arrayHeader.availableNumberOfElements == 0, hence returning back",
                      site);
            return QX8_ERR_DEVICE_NOT_FOUND;
        }
        // The arrays are enlarged even when a single LUN is wanted, because the matching one may
        // lie behind the first. For three units they become 24 * 3 + 8 = 80 and 96 * 3 + 8 = 296
        // bytes. On the second round the test fails on attempt, so a count that has grown
        // meanwhile does not cause another try.
        if (attempt == 0 && refsHeader.availableNumberOfElements > 1 && infosHeader.availableNumberOfElements > 1) {
            refsBytes = 24u * refsHeader.availableNumberOfElements + kHeader;
            infosBytes = 96u * infosHeader.availableNumberOfElements + kHeader;
            continue;
        }
        // Walk both arrays in step; a count never passes what the buffers hold.
        const std::size_t refSize = std::max<std::size_t>(refsHeader.sizeOfEachElementInBytes, sizeof(ZR8_PD_AU_REF));
        const std::size_t infoSize =
            std::max<std::size_t>(infosHeader.sizeOfEachElementInBytes, sizeof(ZR8_PD_AU_INFO));
        const std::size_t count =
            std::min({std::size_t{refsHeader.numberOfArrayElements}, (fill.refs.size() - kHeader) / refSize,
                      (fill.infos.size() - kHeader) / infoSize});
        if (!taken.allocate(multiLun ? refsHeader.numberOfArrayElements : 1)) {
            return QX8_ERR_MEM_ALLOC_FAILED;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto ref = vh8::loadZeroExtended<ZR8_PD_AU_REF>(fill.refs.span(), kHeader + refSize * i);
            const auto info = vh8::loadZeroExtended<ZR8_PD_AU_INFO>(fill.infos.span(), kHeader + infoSize * i);
            const bool nvme = info.interfaceType == QX8_INTERFACE_NVME;
            // NVMe units are matched by namespace id and all others by LUN, so the request field
            // that does not apply to the drive's interface is ignored.
            const bool match = nvme ? ref.nsId == request.nsId : ref.lun == request.lun;
            if (multiLun || match) {
                DEBUG_LOG(kLogDetail, "%s: PD: persistentId=0x%x pdSize=0x%lx userDatablockSize=0x%x", site,
                          request.persistentId, static_cast<unsigned long>(info.statRawSize),
                          info.statUserDataBlockSize);
                // An NVMe unit is read at its reference's LUN; the answer names it by namespace.
                taken.add({ref.lun, nvme ? ref.nsId : 0, static_cast<std::uint8_t>(nvme ? 1 : 0)}, info.statRawSize,
                          info.statUserDataBlockSize);
                if (!multiLun) {
                    break;
                }
            }
        }
        return 0;
    }
    return 0;
}

} // namespace

namespace vh8
{

// Turns the bitmap of a device-list answer into ids, where the id is the position of a set bit.
// Ids come out in ascending order, and the return value is the number written, not the number of
// bits set. list must have room for capacity ids.
std::uint16_t idsFromBitmap(Bytes answer, std::uint16_t *list, std::uint32_t capacity) noexcept
{
    static constexpr const char *site = "getQx8DeviceList";
    const std::uint32_t bits = loadZeroExtended<std::uint16_t>(answer);
    const std::size_t held = answer.size() > kDeviceListHead ? (answer.size() - kDeviceListHead) * 8 : 0;
    // The bit count comes from the firmware, so it is held to the largest answer and to the bytes
    // really present before it is used as a loop bound.
    const std::size_t usable =
        std::min<std::size_t>(std::min<std::size_t>(bits, (kDeviceListBytes - kDeviceListHead) * 8), held);
    // The scan covers whole 32-bit words: a count of 40 gives 4 * ((40 + 31) / 32) = 8 bytes, so
    // set bits up to id 63 are reported. The second limit matters when the answer does not end on
    // a word: with 10 bytes and a count of 48, rounding gives 8 bytes but only 6 follow the head.
    const std::size_t bytes = std::min<std::size_t>(4 * ((usable + 31) / 32), held / 8);
    std::uint16_t count = 0;
    for (std::size_t j = 0; j < bytes; ++j) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((answer[kDeviceListHead + j] & (1u << k)) == 0) {
                continue;
            }
            if (count < capacity) {
                // Bit 3 of the third bitmap byte gives 8 * 2 + 3 = 19.
                list[count++] = static_cast<std::uint16_t>(8 * j + k);
            } else {
                // Ids beyond the capacity are logged one by one and left out. The scan goes on,
                // and the caller gets a count equal to the capacity.
                DEBUG_LOG(kLogError, "%s: nCount exceeded maxDeviceCount %d", site, static_cast<int>(capacity));
            }
        }
    }
    return count;
}

// Judges whether a LUN looks partitioned. NONE means that the MBR signature, or the GPT signature
// an MBR entry calls for, is absent; UNKNOWN means that the question could not be settled; FOUND
// means that the signatures were there and every read needed succeeded. The status is separate
// from the indicator, and after a failed allocation the indicator carries no finding.
BootRead partitionIndicator(BootSources &sources, std::uint16_t pid, std::uint64_t lun, std::uint64_t deviceSize,
                            std::uint16_t sectorSize)
{
    static constexpr const char *site = "getPartitionInfo";
    (void)deviceSize;
    // Without a sector size no read can be laid out, so none is tried. answerBootDevice tells this
    // case from a failed read by looking at the sector size again.
    if (sectorSize == 0) {
        return {QX8_ERR_DEVICE_NOT_FOUND, QX8_BOOT_INDICATOR_UNKNOWN};
    }
    if (sectorSize > kLargestSector) {
        DEBUG_LOG(kLogWarn, "%s: secsz %d exceeds stack buffer size, clamping to %lu", site, sectorSize,
                  static_cast<unsigned long>(kLargestSector));
        sectorSize = kLargestSector;
    }
    Buffer sector = Buffer::allocate(sectorSize);
    if (!sector) {
        return {QX8_ERR_MEM_ALLOC_FAILED, QX8_BOOT_INDICATOR_NONE};
    }
    // A read fails also by its communication status alone; what it answers is still the read's own result.
    const auto read = [&](std::uint64_t lba, std::uint16_t blocks, MutableBytes out) -> std::optional<std::uint32_t> {
        std::uint32_t comStatus = 0;
        const std::uint32_t status = sources.readSectors(pid, lun, lba, blocks, out, comStatus);
        if (status != 0 || comStatus != 0) {
            return status;
        }
        return std::nullopt;
    };
    if (const auto failed = read(0, 1, sector.span())) {
        // The status can be 0 here, when only the communication status reported the failure. The
        // result is then 0 with UNKNOWN, which is why the lambda returns an optional and not a
        // bare status.
        return {*failed, QX8_BOOT_INDICATOR_UNKNOWN};
    }
    if (loadZeroExtended<std::uint16_t>(sector.span(), kMbrSignature) != 0xAA55) {
        return {0, QX8_BOOT_INDICATOR_NONE};
    }
    // One protective entry in any of the four places is enough to treat the disk as GPT. Without
    // one, the MBR signature alone leads to FOUND.
    bool gpt = false;
    for (std::size_t i = 0; i < 4 && !gpt; ++i) {
        gpt = loadZeroExtended<std::uint8_t>(sector.span(), kMbrPartitions + kMbrEntry * i + kMbrTypeByte) ==
              kProtectiveMbr;
    }
    if (gpt) {
        // The header at LBA 1 is read over the MBR in the same buffer, so everything needed from
        // the MBR must have been taken before this point.
        if (const auto failed = read(1, 1, sector.span())) {
            return {*failed, QX8_BOOT_INDICATOR_UNKNOWN};
        }
        // Compares the eight characters only; the constant has a ninth byte, its terminating zero,
        // which is not on the disk.
        if (sector.size() < 8 || std::memcmp(sector.data(), kGptSignature, 8) != 0) {
            return {0, QX8_BOOT_INDICATOR_NONE};
        }
        // The entry count and place are the host's to write: at most 128 entries, within 32-bit LBAs.
        const std::uint32_t entries =
            std::min(loadZeroExtended<std::uint32_t>(sector.span(), kGptEntryCount), kGptMostEntries);
        const auto entryLba = loadZeroExtended<std::uint64_t>(sector.span(), kGptEntryLba);
        // A header with no entries, or with a table beyond 32-bit LBAs, skips the table read and
        // still ends as FOUND.
        if (entries != 0 && entryLba <= UINT32_MAX) {
            // Rounds the table up to whole sectors. 128 entries are 16384 bytes, which makes 32
            // sectors of 512 bytes or 4 of 4096; 3 entries are 384 bytes and still take one
            // sector.
            const auto sectors = static_cast<std::uint16_t>((entries * kGptEntryBytes + sectorSize - 1) / sectorSize);
            Buffer table = Buffer::allocate(std::size_t{sectors} * sectorSize);
            if (!table) {
                DEBUG_LOG(kLogError, "%s: [GPTPartArr] memory allocation failed", site);
                return {QX8_ERR_MEM_ALLOC_FAILED, QX8_BOOT_INDICATOR_NONE};
            }
            // Only the success of this read counts towards the result; the entries themselves are
            // not looked at.
            if (const auto failed = read(entryLba, sectors, table.span())) {
                return {*failed, QX8_BOOT_INDICATOR_UNKNOWN};
            }
        }
    }
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue=0x%x", site, 0u);
    return {0, QX8_BOOT_INDICATOR_FOUND};
}

// Runs the whole request: check the buffers, answer at once for a drive being initialised, collect
// the LUNs, judge each one, then copy the array out. Every way out goes through answer(), which is
// handed the status. The BootSources argument is the only path to the device, so the sequence does
// not depend on how the commands are sent.
std::uint32_t answerBootDevice(QX8_LIB_CMD_PARAM &packet, BootSources &sources)
{
    static constexpr const char *site = "getBootDeviceInfo";
    PacketBuffers buffers{packet};
    if (packet.numDataBufElements < 2) {
        DEBUG_LOG(kLogError, "%s: Exit, plcp->cmdRsp.QXStatus=0x%x", site, QX8_ERR_INVALID_NUM_DATA_BUFS);
        return answer(packet, QX8_ERR_INVALID_NUM_DATA_BUFS);
    }
    // Marks the buffers as not filled before the first check that can fail after this, so that an
    // early exit does not leave them with a status from before the call.
    buffers.setAll(QX8_STATUS_NOT_FILLED);
    if (!sources.controllerKnown()) {
        DEBUG_LOG(kLogError, "%s: Exit nRetValue=0x%x", site, QX8_ERR_INVALID_CTRL);
        return answer(packet, QX8_ERR_INVALID_CTRL);
    }
    if (const std::uint32_t status = checkRequest(buffers); status != 0) {
        return answer(packet, status);
    }
    const auto request = loadZeroExtended<QX8_BOOT_DEVICE_REQUEST>(buffers.bytes(0));
    const bool multiLun = packet.cmdParam.multiLun == 1;
    DEBUG_LOG(kLogDetail,
              "%s:  nPersistentId=0x%x lunNumber=0x%llx pQxcp->databuf[0].length=0x%x,isMultiLUNRequest=%d ", site,
              request.persistentId, static_cast<unsigned long long>(request.lun), buffers.length(0), multiLun ? 1 : 0);
    std::uint8_t progress[32] = {};
    // A logical drive that is initialising is not read at all: it gets one element with UNKNOWN,
    // LUN 0 and status 0. If the progress command fails, as it may when the id is no logical
    // drive, the request simply carries on.
    if (sources.ldProgress(request.persistentId, MutableBytes{progress}) == 0 &&
        std::find(std::begin(kInitialising), std::end(kInitialising), progress[kProgressState]) !=
            std::end(kInitialising)) {
        const QX8_BOOT_DEVICE_INFO element{request.persistentId, QX8_BOOT_INDICATOR_UNKNOWN, 0, 0, 0};
        DEBUG_LOG(kLogDetail,
                  "%s: VD initialization is in progress, copy data to user mem(%d) bootIndicator=0x%x "
                  "devPersistentId=0x%x lun=0x%llx ",
                  site, 24, element.bootIndicator, element.devPersistentId, 0ULL);
        BootAnswer one;
        if (!one.allocate(1)) {
            return answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
        }
        one.set(0, element);
        one.copyOneInto(buffers);
        return answer(packet, 0);
    }
    if (request.persistentId == kNoDevice) {
        DEBUG_LOG(kLogError, "%s: Exit nRetValue=0x%x", site, QX8_ERR_DEVICE_NOT_FOUND);
        return answer(packet, QX8_ERR_DEVICE_NOT_FOUND);
    }
    TakenLuns taken;
    std::uint8_t vd[24] = {};
    // The id is tried as a logical drive first, and any failure here means only that it is tried
    // as a physical one; the failing status is not reported. A logical drive is taken as LUN 0
    // alone, even when multiLun is set.
    if (sources.vdInfo(request.persistentId, MutableBytes{vd}) == 0) {
        const auto size = loadZeroExtended<std::uint64_t>(Bytes{vd}, kVdSize);
        const auto block = loadZeroExtended<std::uint16_t>(Bytes{vd}, kVdBlockSize);
        DEBUG_LOG(kLogDetail, "%s: VD: persistentId=0x%x vdSize=0x%lx userDatablockSize=0x%x", site,
                  request.persistentId, static_cast<unsigned long>(size), block);
        if (!taken.allocate(1)) {
            return answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
        }
        taken.add({0, 0, 0}, size, block);
    } else if (const std::uint32_t status = physicalLuns(packet, sources, request, multiLun, taken); status != 0) {
        return answer(packet, status);
    }
    // Reached with status 0 when the fill listed nothing, or when no listed unit matches the
    // requested LUN or namespace.
    if (taken.count() == 0) {
        DEBUG_LOG(kLogError, "%s: Device is neither PD nor LD", site);
        DEBUG_LOG(kLogError, "%s: Exit nRetValue 0x%x", site, QX8_ERR_DEVICE_NOT_FOUND);
        return answer(packet, QX8_ERR_DEVICE_NOT_FOUND);
    }
    BootAnswer elements;
    if (!elements.allocate(taken.count())) {
        return answer(packet, QX8_ERR_MEM_ALLOC_FAILED);
    }
    // Keeps the first failure, which becomes the status of the whole request. Later failures do
    // not replace it.
    std::uint32_t first = 0;
    bool readFailed = false;
    for (std::size_t i = 0; i < taken.count(); ++i) {
        const TakenLun lun = taken.lun(i);
        QX8_BOOT_DEVICE_INFO element{request.persistentId, QX8_BOOT_INDICATOR_UNKNOWN, 0, lun.nsId,
                                     lun.nvme != 0 ? UINT64_MAX : lun.lun};
        // After a failed read every later LUN is left undetermined; a LUN without a sector size is only skipped.
        if (!readFailed) {
            const BootRead read =
                partitionIndicator(sources, request.persistentId, lun.lun, taken.size(i), taken.sector(i));
            // A read that failed by its communication status alone arrives with status 0. It keeps
            // its UNKNOWN indicator but does not stop the LUNs after it.
            element.bootIndicator = read.indicator;
            if (read.status != 0) {
                DEBUG_LOG(kLogError, "%s: getPartitionInfo failed with nRetValue 0x%x", site, read.status);
                element.bootIndicator = QX8_BOOT_INDICATOR_UNKNOWN;
                first = first == 0 ? read.status : first;
                // Take three LUNs with sector sizes 0, 512 and 512, where reading the second
                // fails. The first is UNKNOWN without a read and does not stop the loop, the
                // second is tried and fails, and the third is left UNKNOWN untried. The request
                // returns QX8_ERR_DEVICE_NOT_FOUND, the status of the first.
                readFailed = taken.sector(i) != 0;
            }
        }
        DEBUG_LOG(kLogDetail, "%s: ### copy data to user mem(%d) bootIndicator=0x%x devPersistentId=0x%x lun=0x%llx",
                  site, 16, element.bootIndicator, element.devPersistentId,
                  static_cast<unsigned long long>(element.lun));
        elements.set(i, element);
    }
    // The array is handed over even when a read failed: both buffers are marked complete, and the
    // failure shows only in the returned status and in the UNKNOWN elements.
    elements.copyInto(buffers, taken.count());
    buffers.clearFrom(0);
    buffers.publishCount();
    buffers.setStatus(0, QX8_STATUS_COMPLETE, buffers.length(0));
    buffers.setStatus(1, QX8_STATUS_COMPLETE, buffers.length(1));
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue 0x%x", site, first);
    return answer(packet, first);
}

} // namespace vh8

namespace
{

// Command 260 asked of the controller it names.
class ControllerBootSources final : public vh8::BootSources
{
public:
    explicit ControllerBootSources(QX8_LIB_CMD_PARAM &packet) noexcept : packet_{packet} {}
    bool controllerKnown() override { return static_cast<bool>(vh8::ControllerRef::find(packet_.ctrlId)); }
    std::uint32_t ldProgress(std::uint16_t targetId, MutableBytes out32) override
    {
        return getLDProgress(packet_.ctrlId, targetId, out32.data(), packet_.oemBufferAddress);
    }
    std::uint32_t vdInfo(std::uint16_t targetId, MutableBytes out24) override
    {
        return getQx8VirtualdriveInfo(packet_.ctrlId, targetId, out24.data(), packet_.oemBufferAddress);
    }
    std::uint32_t reducedFill(QX8_LIB_CMD_PARAM &internal, std::uint16_t pid) override
    {
        return fillLimitedPDAUInfoForNSPF(&internal, packet_.ctrlId, pid);
    }
    std::uint32_t readSectors(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks,
                              MutableBytes out, std::uint32_t &comStatus) override
    {
        // Starts at zero, so comStatus does not pick up a stray value if the read returns before
        // filling the response.
        QX8_CMD_RSP rsp{};
        const std::uint32_t status =
            getDeviceLBAData(packet_.ctrlId, pid, lun, out.data(), lba, blocks, static_cast<std::uint32_t>(out.size()),
                             packet_.oemBufferAddress, &rsp);
        comStatus = rsp.comStatus;
        return status;
    }

private:
    QX8_LIB_CMD_PARAM &packet_;
};

// The wrappers' sources for getPartitionInfo called on its own.
class LunSources final : public vh8::BootSources
{
public:
    LunSources(std::uint32_t ctrlId, std::uint64_t oem) noexcept : ctrlId_{ctrlId}, oem_{oem} {}
    bool controllerKnown() override { return true; }
    std::uint32_t ldProgress(std::uint16_t, MutableBytes) override { return QX8_ERR_UNSUPPORTED; }
    std::uint32_t vdInfo(std::uint16_t, MutableBytes) override { return QX8_ERR_UNSUPPORTED; }
    std::uint32_t reducedFill(QX8_LIB_CMD_PARAM &, std::uint16_t) override { return QX8_ERR_UNSUPPORTED; }
    std::uint32_t readSectors(std::uint16_t pid, std::uint64_t lun, std::uint64_t lba, std::uint16_t blocks,
                              MutableBytes out, std::uint32_t &comStatus) override
    {
        QX8_CMD_RSP rsp{};
        const std::uint32_t status = getDeviceLBAData(ctrlId_, pid, lun, out.data(), lba, blocks,
                                                      static_cast<std::uint32_t>(out.size()), oem_, &rsp);
        comStatus = rsp.comStatus;
        return status;
    }

private:
    std::uint32_t ctrlId_;
    std::uint64_t oem_;
};

// The ids of a device-list answer. An answer whose bit count is 0 names no device, and says so with a
// 0 in the list's first element; any other answer writes only the ids it finds.
std::uint16_t listIds(vh8::Bytes answer, std::uint16_t *list, std::uint32_t capacity)
{
    if (vh8::loadZeroExtended<std::uint16_t>(answer) == 0) {
        list[0] = 0;
        return 0;
    }
    return vh8::idsFromBitmap(answer, list, capacity);
}

} // namespace

extern "C" {

// The null check has to come first, because the sources object binds a reference to the packet.
// With no packet there is nowhere to store a status, so it is only returned.
uint32_t getBootDeviceInfo(QX8_LIB_CMD_PARAM *plcp)
{
    if (plcp == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    ControllerBootSources sources{*plcp};
    return vh8::answerBootDevice(*plcp, sources);
}

uint32_t getPartitionInfo(uint32_t ctrlId, uint16_t persistentId, uint64_t lun, uint64_t deviceSize,
                          uint16_t sectorSize, uint8_t *pBootIndicator, uint64_t oemBufferAddress)
{
    if (pBootIndicator == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    LunSources sources{ctrlId, oemBufferAddress};
    const vh8::BootRead read = vh8::partitionIndicator(sources, persistentId, lun, deviceSize, sectorSize);
    // When memory runs out nothing was learned about the LUN, so the caller's indicator is left as
    // it was. After any other outcome it is written, even if the status reports a failure.
    if (read.status != QX8_ERR_MEM_ALLOC_FAILED) {
        *pBootIndicator = read.indicator;
    }
    return read.status;
}

// Fetches the list in one command with the largest buffer and writes no more than capacity ids. On
// a failure, or with a capacity of 0, neither *pCount nor the list is touched, although the
// command has been sent.
uint32_t getQx8DeviceList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pCount, uint16_t *pList,
                          uint32_t capacity)
{
    static constexpr const char *site = "getQx8DeviceList";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    if (pList == nullptr || pCount == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    Dcmd d = Dcmd::build(ctrlId, 3, ZR8_DCMD_DEVICE_LIST_GET, 0, site);
    if (!d) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    Buffer bitmap = Buffer::allocate(kDeviceListBytes);
    if (!bitmap) {
        DEBUG_LOG(kLogError, "%s: [pZrBitMap] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    d.mailbox(mbox0, mboxWord1);
    d.packet.attach(2, bitmap.data(), kDeviceListBytes, QX8_DATA_FLAG_OUT);
    const std::uint32_t status = d.outcome(sendDCMDPassthru(d.packet.get()));
    // With no room at all nothing is written.
    if (status == 0 && capacity != 0) {
        *pCount = listIds(bitmap.span(), pList, capacity);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue 0x%x", site, status);
    return status;
}

// Fetches the list in two commands: a short one to learn the bit count, then one sized for that
// count. No capacity is passed in, so pList must have room for the count rounded up to a multiple
// of 32; a count of 40 can yield up to 64 ids. The outputs are written only when the command
// succeeded.
uint32_t getDevicesPersistentIdList(uint32_t ctrlId, uint8_t mbox0, uint32_t mboxWord1, uint16_t *pList,
                                    uint16_t *pCount)
{
    static constexpr const char *site = "getDevicesPersistentIdList";
    if (pList == nullptr || pCount == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    // Returns false only when the packet could not be built. How the command itself went is left
    // in status, so the caller has to look at both. Each call builds a fresh packet, and nothing
    // carries over from the first command to the second.
    const auto ask = [&](Buffer &answer, std::uint32_t &status) {
        Dcmd d = Dcmd::build(ctrlId, 3, ZR8_DCMD_DEVICE_LIST_GET, 0, site);
        if (!d) {
            return false;
        }
        d.mailbox(mbox0, mboxWord1);
        // Through the plain entry the frame travels with the flags of an answer buffer.
        d.packet->databuf[0].flags = QX8_DATA_FLAG_OUT;
        d.packet.attach(2, answer.data(), static_cast<std::uint32_t>(answer.size()), QX8_DATA_FLAG_OUT);
        const std::uint32_t sent = sendDCMD(d.packet.get());
        DEBUG_LOG(kLogError, "%s: sendDCMD failed with retVal 0x%x", site, sent);
        status = d.outcome(sent);
        return true;
    };
    // Room for the 4-byte head and the first bitmap word; only the bit count is read from it.
    Buffer head = Buffer::allocate(8);
    std::uint32_t status = 0;
    if (!head || !ask(head, status)) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    const std::uint16_t bits = vh8::loadZeroExtended<std::uint16_t>(head.span());
    if (status == 0 && bits == 0) {
        pList[0] = 0;
        *pCount = 0;
    }
    if (status != 0 || bits == 0) {
        DEBUG_LOG(kLogTrace, "%s: Exit retVal 0x%x", site, status);
        return status;
    }
    // A count of 40 needs two bitmap words, so 4 + 4 * 2 = 12 bytes are allocated. If the second
    // answer reports a larger count than the first, idsFromBitmap still stops at the end of this
    // buffer.
    Buffer whole = Buffer::allocate(kDeviceListHead + 4u * ((bits + 31u) / 32u));
    if (!whole || !ask(whole, status)) {
        DEBUG_LOG(kLogError, "%s: [pQxcp] memory allocation failed", site);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    if (status == 0) {
        *pCount = listIds(whole.span(), pList, 4u * 8u * ((bits + 31u) / 32u));
    }
    DEBUG_LOG(kLogTrace, "%s: Exit retVal 0x%x", site, status);
    return status;
}

// The command answers into two arrays, and both must be attached although only the second is
// handed on. pOutput needs room for 96 bytes and is written only when the firmware status is 0. It
// may be null, in which case the command is sent and only its status comes back.
uint32_t getQx8PdAUInfo(uint32_t ctrlId, uint16_t persistentId, uint8_t *pOutput, uint64_t oemBufferAddress)
{
    static constexpr const char *site = "getQx8PdAUInfo";
    DEBUG_LOG(kLogTrace, "%s: Entry", site);
    Dcmd d = Dcmd::build(ctrlId, 4, ZR8_DCMD_PD_AU_INFO_GET, oemBufferAddress, site);
    Buffer refs = Buffer::allocate(24);
    Buffer infos = Buffer::allocate(96);
    if (!d || !refs || !infos) {
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    d.mailbox16(persistentId);
    d.packet.attach(2, refs.data(), 24, QX8_DATA_FLAG_OUT);
    d.packet.attach(3, infos.data(), 96, QX8_DATA_FLAG_OUT);
    const std::uint32_t status = d.outcome(sendDCMDPassthru(d.packet.get()));
    if (pOutput != nullptr && d.fwStatus() == 0) {
        std::memcpy(pOutput, infos.data(), 96);
    }
    DEBUG_LOG(kLogTrace, "%s: Exit nRetValue 0x%x", site, status);
    return status;
}

// pOutput needs room for 24 bytes. It keeps its old content when the command fails, so callers
// have to test the status before reading it.
uint32_t getQx8VirtualdriveInfo(uint32_t ctrlId, uint16_t targetId, uint8_t *pOutput, uint64_t oemBufferAddress)
{
    return singleAnswer(ctrlId, ZR8_DCMD_LD_INFO_GET, targetId, pOutput, 24, oemBufferAddress, "getQx8VirtualdriveInfo",
                        AnswerInto::copyOnSuccess);
}

uint32_t getLDProgress(uint32_t ctrlId, uint16_t targetId, uint8_t *pOutput, uint64_t oemBufferAddress)
{
    // Checked here because the answer is written straight into this buffer, and singleAnswer does
    // not test it in that mode.
    if (pOutput == nullptr) {
        return QX8_ERR_NULL_POINTER;
    }
    // Cleared before anything can fail, so that no way out leaves the caller's old bytes.
    std::memset(pOutput, 0, 32);
    return singleAnswer(ctrlId, ZR8_DCMD_LD_PROGRESS_GET, targetId, pOutput, 32, oemBufferAddress, "getLDProgress",
                        AnswerInto::output);
}

uint32_t getOsDevicesName(QX8_LIB_CMD_PARAM *plcp)
{
    // Unsupported whatever the argument; only a packet that exists carries the status too.
    if (plcp != nullptr) {
        plcp->cmdRsp.QXStatus = QX8_ERR_UNSUPPORTED;
    }
    return QX8_ERR_UNSUPPORTED;
}

} // extern "C"
