// The topology's pages as a controller answers them, through the request layer's readers.
#include "core/support/debug.h"
#include "devinfo/topology.h"
#include "mpi3/config_pages.h"
#include "vornhold8/status.h"

namespace
{

constexpr std::uint8_t kFormNextHandle = 0;
constexpr std::uint8_t kFormByHandle = 1;

class ControllerPages final : public vh8::TopologyPages
{
public:
    ControllerPages(std::uint32_t ctrlId, std::uint64_t oem) noexcept : ctrlId_{ctrlId}, oem_{oem} {}

    std::uint32_t nextDevicePage0(std::uint16_t handle, vh8::MutableBytes page, vh8::MutableBytes descriptor,
                                  QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getDevicePage0(ctrlId_, handle, &p, kFormNextHandle, descriptor.data(), oem_, &rsp);
    }
    std::uint32_t sasExpanderPage0(std::uint16_t handle, vh8::MutableBytes page, QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getSASExpanderPage0(ctrlId_, handle, &p, kFormByHandle, oem_, &rsp);
    }
    std::uint32_t pcieSwitchPage0(std::uint16_t handle, vh8::MutableBytes page, QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getPCIeSwitchPage0(ctrlId_, handle, &p, kFormByHandle, oem_, &rsp);
    }
    std::uint32_t sasIOUnitPage0(std::uint8_t action, vh8::MutableBytes page, QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getSASIOUnitPage0(ctrlId_, &p, static_cast<std::uint32_t>(page.size()), action, oem_, &rsp);
    }
    std::uint32_t pcieIOUnitPage0(std::uint8_t action, vh8::MutableBytes page, QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getPCIeIOUnitPage0(ctrlId_, &p, static_cast<std::uint32_t>(page.size()), action, oem_, &rsp);
    }
    std::uint32_t sasExpanderPage1(std::uint16_t handle, std::uint8_t phy, vh8::MutableBytes page,
                                   QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getSASExpanderPage1(ctrlId_, handle, &p, phy, oem_, &rsp);
    }
    std::uint32_t pcieSwitchPage1(std::uint16_t handle, std::uint8_t port, vh8::MutableBytes page,
                                  QX8_CMD_RSP &rsp) override
    {
        std::uint8_t *p = page.data();
        return getPCIeSwitchPage1(ctrlId_, handle, &p, port, oem_, &rsp);
    }

private:
    std::uint32_t ctrlId_;
    std::uint64_t oem_;
};

} // namespace

extern "C" {

uint32_t initializeCtrlTopology(QX8_CTRL_TOPOLOGY *pCtrlTopology, uint64_t oemBufferAddress, QX8_CMD_RSP *pCmdRsp)
{
    if (pCtrlTopology == nullptr) {
        DEBUG_LOG(vh8::kLogError, "%s: pCtrlTopology is NULL", __func__);
        return pCmdRsp->QXStatus = QX8_ERR_NULL_POINTER;
    }
    ControllerPages pages{pCtrlTopology->ctrlId, oemBufferAddress};
    return vh8::collectTopology(*pCtrlTopology, pages, *pCmdRsp);
}

uint32_t getTopologyInfo(QX8_LIB_CMD_PARAM *plcp)
{
    ControllerPages pages{plcp->ctrlId, plcp->oemBufferAddress};
    return vh8::answerTopology(*plcp, pages);
}

} // extern "C"
