#include "devinfo/internal_pass.h"

#include <cstring>

#include "core/support/debug.h"
#include "mpi3/ctrl_dcmds.h"
#include "vornhold8/status.h"

namespace vh8
{

DcmdPacket DcmdPacket::build(std::uint32_t ctrlId, std::uint32_t buffers, std::uint32_t opcode, std::uint64_t oem,
                             const char *site, const char *failureText)
{
    DcmdPacket d{InternalPacket::allocate(ctrlId, buffers, QX8_CMD_TYPE_PASSTHRU, QX8_CMD_DCMD_PASSTHRU),
                 Buffer::allocate(mpi3::kDcmdFrameBytes)};
    if (!d) {
        DEBUG_LOG(kLogError, failureText, site);
        return d;
    }
    mpi3::prepareDcmd(d.packet, d.frame.span(), opcode);
    d.packet->oemBufferAddress = oem;
    return d;
}

void DcmdPacket::mailbox16(std::uint16_t value) noexcept
{
    (void)store(frame.span(), value, kMailboxPid);
}

void DcmdPacket::mailbox(std::uint8_t byte0, std::uint32_t word1) noexcept
{
    (void)store(frame.span(), byte0, kMailboxPid);
    (void)store(frame.span(), word1, kMailboxPid + 4);
}

std::uint16_t DcmdPacket::fwStatus() noexcept
{
    return packet->cmdRsp.status.fwStatus.extStatus.dcmdStat.fwStatus;
}

std::uint32_t DcmdPacket::outcome(std::uint32_t sent) noexcept
{
    return fwStatus() != 0 ? fwStatus() : sent;
}

void attachWork(QX8_LIB_CMD_PARAM &work, std::uint32_t index, MutableBytes bytes)
{
    work.databuf[index].u.address = pointerToAddress(bytes.data());
    work.databuf[index].length = static_cast<std::uint32_t>(bytes.size());
    work.databuf[index].flags = QX8_DATA_FLAG_OUT;
}

void attachApplication(QX8_LIB_CMD_PARAM &work, const PacketBuffers &buffers, std::uint32_t index)
{
    work.databuf[index] = QX8_DATA_BUF{};
    // A descriptor without an address or without a length is no buffer; the firmware gets an empty one.
    if (buffers.present(index)) {
        work.databuf[index].u.address = buffers.descriptor(index).u.address;
        work.databuf[index].length = buffers.descriptor(index).length;
    }
    work.databuf[index].flags = QX8_DATA_FLAG_OUT;
}

void detach(QX8_LIB_CMD_PARAM &work, std::uint32_t index)
{
    work.databuf[index].u.address = 0;
    work.databuf[index].length = 0;
}

void startWorkPacket(QX8_LIB_CMD_PARAM &work, const QX8_LIB_CMD_PARAM &packet, std::uint32_t bufferCount)
{
    work.ctrlId = packet.ctrlId;
    work.oemBufferAddress = packet.oemBufferAddress;
    work.numDataBufElements = bufferCount;
    work.cmd = packet.cmd;
    work.cmdType = packet.cmdType;
    work.databuf[0] = packet.databuf[0];
    work.databuf[1] = packet.databuf[1];
}

PassOutcome sendPass(Firmware &firmware, QX8_LIB_CMD_PARAM &work, QX8_LIB_CMD_PARAM &packet, std::uint32_t &status,
                     const char *site, bool (*declined)(const QX8_CMD_RSP &rsp))
{
    std::memset(&work.cmdRsp, 0, sizeof work.cmdRsp);
    status = firmware.send(work);
    std::memcpy(&packet.cmdRsp, &work.cmdRsp, sizeof packet.cmdRsp);
    const QX8_CMD_RSP &rsp = packet.cmdRsp;
    const QX8_DCMD_STAT &dcmd = rsp.status.fwStatus.extStatus.dcmdStat;
    if (status == 0 && dcmd.fwStatus == 0) {
        return PassOutcome::ok;
    }
    if (declined != nullptr && declined(rsp)) {
        return PassOutcome::declined;
    }
    if (dcmd.fwStatus != 0) {
        packet.cmdRsp.QXExtStat = QX8_EXT_STAT_DCMD;
    }
    DEBUG_LOG(kLogError,
              "%s: sendDCMD failed with retVal 0x%x, QxStatus=0x%x QXExtStat=0x%x ComStatus=0x%x "
              "IOCLoginfo=0x%x, IOCStatus=0x%x, fwStatus=0x%x, fwExtStat[0]=0x%x, fwExtStat[1]=0x%x ",
              site, status, rsp.QXStatus, rsp.QXExtStat, rsp.comStatus, rsp.status.fwStatus.IOCLogInfo,
              rsp.status.fwStatus.IOCStatus, dcmd.fwStatus, dcmd.fwExtStatus[0], dcmd.fwExtStatus[1]);
    return PassOutcome::failed;
}

std::uint32_t checkHasBuffers(const QX8_LIB_CMD_PARAM &packet, const char *site)
{
    if (packet.numDataBufElements == 0) {
        DEBUG_LOG(kLogError, "%s: numDataBufElements is zero", site);
        return QX8_ERR_INVALID_PARAMETER;
    }
    return 0;
}

std::uint32_t checkEnoughBuffers(const QX8_LIB_CMD_PARAM &packet, std::uint32_t least, const char *site)
{
    if (packet.numDataBufElements < least) {
        DEBUG_LOG(kLogError, "%s: Exit, retVal=0x%x plcp->numDataBufElements=0x%x", site, QX8_ERR_INVALID_NUM_DATA_BUFS,
                  packet.numDataBufElements);
        return QX8_ERR_INVALID_NUM_DATA_BUFS;
    }
    return 0;
}

std::uint32_t checkFrame(const PacketBuffers &buffers, const char *site)
{
    if (!buffers.present(0)) {
        DEBUG_LOG(kLogDetail, "%s: Either QX8_DCMD_PASSTHRU_T buffer is NULL or length is zero", site);
        return QX8_ERR_INVALID_DATA_BUFFER;
    }
    return 0;
}

void logBufferStates(QX8_LIB_CMD_PARAM &packet, const BufferStateTexts &texts)
{
    const PacketBuffers buffers{packet};
    for (std::uint32_t i = 0; buffers.has(i); ++i) {
        const QX8_DATA_BUF_STATUS &state = packet.cmdRsp.dataBufStatus.dataBuffer[i];
        DEBUG_LOG(kLogDetail, texts.state, static_cast<int>(i), state.status);
        DEBUG_LOG(kLogDetail, texts.length, static_cast<int>(i), state.length);
        if (texts.dumpTitle != nullptr) {
            const MutableBytes bytes = buffers.bytes(i);
            DEBUG_HEX_DUMP(texts.dumpTitle, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }
}

bool recordOutcome(QX8_SCSI_CMD_STAT &stat, std::uint32_t status, const char *format, const char *site)
{
    if (!isInternalOutcome(status)) {
        return false;
    }
    DEBUG_LOG(kLogError, format, site, status);
    setSCSICmdStat(status, &stat);
    return true;
}

} // namespace vh8
