// The MPI3 request issuers: every request to a controller passes one of them.
#pragma once

#include <cstdint>

#include "vornhold8/packet.h"

// What a caller hands an issuer: built by the caller, read only by the issuer. Internal: it has the
// compiler's layout.
struct QX8_MPI_COMMAND_PARAM {
    std::uint32_t ctrlId;
    std::uint32_t numDataBufElements;
    std::uint16_t timeout; // seconds; 0 for the default of the request's kind
    std::uint64_t oemBufferAddress;
    QX8_CMD_RSP *pQx8Rsp;
    QX8_DATA_BUF databuf[1]; // numDataBufElements descriptors, allocated to fit
};

inline constexpr std::uint16_t kMpiIocStatusMask = 0x7FFF;

extern "C" {
uint32_t issueMpiPassthruCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam);
uint32_t getConfigurationPage(uint32_t ctrlId, uint8_t *pConfigRequest, uint32_t requestLength, uint8_t *pPage,
                              uint32_t pageLength, uint8_t *pReplyDescriptor, uint64_t oemBufferAddress,
                              QX8_CMD_RSP *pCmdRsp);
uint32_t setConfigurationPage(uint32_t ctrlId, uint8_t *pConfigRequest, uint32_t requestLength, uint8_t *pPage,
                              uint32_t pageLength, uint8_t *pReplyDescriptor, uint64_t oemBufferAddress,
                              QX8_CMD_RSP *pCmdRsp);
uint32_t issuePELCmd(QX8_MPI_COMMAND_PARAM *pMpiCommandParam, uint32_t *pComStatus);
uint32_t sendIOUnitControlReq(uint32_t ctrlId, const uint8_t *pMpi3IOUnitControlRequest,
                              uint8_t *pMpi3IOUnitControlReply, uint32_t iOUnitControlReplySize,
                              uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t sendMpiDownloadCI(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pReply,
                           uint32_t replyLength, uint8_t *pData, uint64_t oemBufferAddress, uint32_t *pComStatus);
uint32_t sendMpiUploadCI(uint32_t ctrlId, uint8_t *pRequest, uint32_t requestLength, uint8_t *pReply,
                         uint32_t replyLength, uint8_t *pData, uint64_t oemBufferAddress, uint32_t *pComStatus);

// Direct controller commands: the packet's buffer 0 holds a QX8_DCMD_PASSTHRU_T.
uint32_t sendDCMDPassthru(QX8_LIB_CMD_PARAM *plcp);
uint32_t sendDCMD(QX8_LIB_CMD_PARAM *plcp);
}
