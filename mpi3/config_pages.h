// The configuration-page readers. Each takes the address of the caller's page pointer; the page lands
// in the caller's buffer, which must hold the page's bytes (the caller's own length where one is given).
#pragma once

#include <cstdint>

#include "mpi3/frames.h"
#include "mpi3/reply.h"
#include "vornhold8/packet.h"
#include "vornhold8/passthru.h" // the readers that no command uses

// The readers that the library itself calls.
extern "C" {
uint32_t getIOUnitPage10(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getSASIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, uint32_t length, uint8_t action,
                           uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getPCIeIOUnitPage0(uint32_t ctrlId, uint8_t **ppPage, uint32_t length, uint8_t action,
                            uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getManPage0(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getManPage1(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getSASExpanderPage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                             uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getSASExpanderPage1(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t phy, uint64_t oemBufferAddress,
                             QX8_CMD_RSP *pCmdRsp);
uint32_t getPCIeSwitchPage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form, uint64_t oemBufferAddress,
                            QX8_CMD_RSP *pCmdRsp);
uint32_t getPCIeSwitchPage1(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t port, uint64_t oemBufferAddress,
                            QX8_CMD_RSP *pCmdRsp);
uint32_t getDevicePage0(uint32_t ctrlId, uint16_t handle, uint8_t **ppPage, uint8_t form,
                        uint8_t *pStatusReplyDescriptor, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
uint32_t getIOCPage0(uint32_t ctrlId, uint8_t **ppPage, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp);
}

namespace vh8::mpi3
{

// Page sizes the readers ask for.
inline constexpr std::uint32_t kIoUnitPage4FirstBytes = 32;
inline constexpr std::uint32_t kManPage0Bytes = 448;
inline constexpr std::uint32_t kManPage1Bytes = 528;

// A page address: form 0 names the handle after which the controller answers with the next object,
// `exactForm` asks for exactly that handle; any other form asks from the start.
[[nodiscard]] std::uint32_t pageAddress(std::uint16_t handle, std::uint8_t form, std::uint8_t exactForm,
                                        std::uint32_t exactBits) noexcept;

// A refused configuration request in the response block's firmware status: the function, the IOC
// status and log info, and the request's page fields.
void recordPageFailure(QX8_FW_STATUS &fw, const MPI3_CONFIG_REQUEST &request, const ReplyOutcome &outcome) noexcept;

} // namespace vh8::mpi3
