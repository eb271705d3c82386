// The internal passes of the drive commands the library answers itself: a work packet built from the
// application's, sent to the firmware, its response block becoming the application's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state/internal_packet.h"
#include "core/state/response.h"
#include "core/support/buffer.h"
#include "core/support/bytes.h"
#include "devinfo/conversions.h"
#include "devinfo/firmware.h"
#include "vornhold8/devinfo.h"

namespace vh8
{

// A drive-information request's mailbox: u16 0 names the drive, byte 2 selects what is asked (0 the
// drive's own records, non-zero the contract of that reduced-information type). A contract is asked
// of the persistent id 0xFFFF.
inline constexpr std::size_t kMailboxPid = offsetof(QX8_DCMD_PASSTHRU_T, mbox);
inline constexpr std::size_t kMailboxSelector = offsetof(QX8_DCMD_PASSTHRU_T, mbox) + 2;
inline constexpr std::uint16_t kContractPid = 0xFFFF;
// The header status of a bitmap or array that the firmware does not give.
inline constexpr std::uint8_t kNotProvided = 2;
// The drive-information answers send all ten buffers to the firmware.
inline constexpr std::uint32_t kDriveWorkBuffers = 10;

// The application's mailbox, changed for the passes and put back on every way out.
class Mailbox
{
public:
    explicit Mailbox(MutableBytes frame) noexcept
        : frame_{frame}, pid_{loadZeroExtended<std::uint16_t>(frame, kMailboxPid)}, selector_{
                                                                                        loadZeroExtended<std::uint8_t>(
                                                                                            frame, kMailboxSelector)}
    {
    }
    ~Mailbox() { restore(); }
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    std::uint16_t pid() const noexcept { return pid_; }
    std::uint8_t selector() const noexcept { return selector_; }
    void set(std::uint16_t pid, std::uint8_t selector) noexcept
    {
        (void)store(frame_, pid, kMailboxPid);
        (void)store(frame_, selector, kMailboxSelector);
    }
    void restore() noexcept { set(pid_, selector_); }

private:
    MutableBytes frame_;
    std::uint16_t pid_;
    std::uint8_t selector_;
};

// One direct controller command in an internal packet of the library's own: the frame in buffer 0, an
// empty buffer 1, the answers from buffer 2 on.
struct DcmdPacket {
    InternalPacket packet;
    Buffer frame;

    // An empty one, with `failureText` logged under `site`, when either part cannot be allocated.
    static DcmdPacket build(std::uint32_t ctrlId, std::uint32_t buffers, std::uint32_t opcode, std::uint64_t oem,
                            const char *site, const char *failureText = "%s: [pQxcp] memory allocation failed");
    explicit operator bool() const noexcept { return static_cast<bool>(packet) && static_cast<bool>(frame); }
    // Mailbox u16 0, or byte 0 and the word at byte 4.
    void mailbox16(std::uint16_t value) noexcept;
    void mailbox(std::uint8_t byte0, std::uint32_t word1) noexcept;
    std::uint16_t fwStatus() noexcept;
    // The send status, or the firmware's own status word when it failed the command.
    std::uint32_t outcome(std::uint32_t sent) noexcept;
};

// A work buffer of the library's own, filled by the firmware.
void attachWork(QX8_LIB_CMD_PARAM &work, std::uint32_t index, MutableBytes bytes);
// The application's buffer, when the packet carries it (address and length); else an empty one.
void attachApplication(QX8_LIB_CMD_PARAM &work, const PacketBuffers &buffers, std::uint32_t index);
void detach(QX8_LIB_CMD_PARAM &work, std::uint32_t index);

// The first pass's work packet: the application's controller, command and buffers 0 and 1.
void startWorkPacket(QX8_LIB_CMD_PARAM &work, const QX8_LIB_CMD_PARAM &packet, std::uint32_t bufferCount);

enum class PassOutcome { ok, failed, declined };

// One pass; its response block becomes the packet's. `declined`, when given, names the answers that
// are not failures of the pass but a refusal the caller handles itself.
PassOutcome sendPass(Firmware &firmware, QX8_LIB_CMD_PARAM &work, QX8_LIB_CMD_PARAM &packet, std::uint32_t &status,
                     const char *site, bool (*declined)(const QX8_CMD_RSP &rsp) = nullptr);

// The opening checks of a packet, each logged with the command's site; 0 when it passes.
std::uint32_t checkHasBuffers(const QX8_LIB_CMD_PARAM &packet, const char *site);
std::uint32_t checkEnoughBuffers(const QX8_LIB_CMD_PARAM &packet, std::uint32_t least, const char *site);
std::uint32_t checkFrame(const PacketBuffers &buffers, const char *site);

// The closing lines of an answer: each buffer's state and length, and its bytes under `dumpTitle` when
// one is given.
struct BufferStateTexts {
    const char *state;
    const char *length;
    const char *dumpTitle = nullptr;
};
void logBufferStates(QX8_LIB_CMD_PARAM &packet, const BufferStateTexts &texts);

// A drive command that ended with an internal outcome: logged and kept in the answer's record.
bool recordOutcome(QX8_SCSI_CMD_STAT &stat, std::uint32_t status, const char *format, const char *site);

} // namespace vh8
