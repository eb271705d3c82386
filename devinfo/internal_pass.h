// The internal passes of the drive commands the library answers itself: a work packet built from the
// application's, sent to the firmware, its response block becoming the application's.
#pragma once

#include <cstdint>

#include "core/state/response.h"
#include "core/support/bytes.h"
#include "devinfo/conversions.h"
#include "devinfo/firmware.h"
#include "vornhold8/devinfo.h"

namespace vh8
{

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

// A drive command that ended with an internal outcome: logged and kept in the answer's record.
bool recordOutcome(QX8_SCSI_CMD_STAT &stat, std::uint32_t status, const char *format, const char *site);

} // namespace vh8
