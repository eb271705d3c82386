// Initialisation against a missing or incomplete driver-interface library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vornhold8/vornhold8.h"

namespace
{

// A packet with room for two descriptors.
struct Packet {
    // The command header is laid over these raw bytes, so they need the alignment of its widest
    // fields.
    alignas(8) std::uint8_t bytes[QX8_LIB_CMD_PARAM_SIZE(2)];
    // Refers to this object's own bytes. A copied Packet would still refer to the bytes of the
    // original, so use it in place.
    QX8_LIB_CMD_PARAM &header = *static_cast<QX8_LIB_CMD_PARAM *>(static_cast<void *>(bytes));
};

// Hands the library a list with one device, which both tests do before they initialise it.
std::uint32_t setDeviceList()
{
    struct {
        QX8_ARRAY_HEADER header;
        QX8_PCIE_DEVICE_ID id;
    } list{};
    list.header.info.type = QX8_HEADER_TYPE_ARRAY;
    list.header.availableNumberOfElements = 1;
    list.header.numberOfArrayElements = 1;
    list.header.sizeOfEachElementInBytes = 16;
    list.id.vendorID = 0x1F0A;
    Packet packet{};
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    packet.header.cmdType = QX8_CMD_TYPE_LIBRARY;
    packet.header.cmd = QX8_CMD_SET_OOB_PARAMETERS;
    packet.header.numDataBufElements = 1;
    // Only the address is passed; `list` is a local that lives until the call below has returned.
    packet.header.databuf[0].u.address = reinterpret_cast<std::uintptr_t>(&list);
    packet.header.databuf[0].length = sizeof list;
    packet.header.databuf[0].flags = QX8_DATA_FLAG_IN;
    return ProcessLibCommand8(&packet.header);
}

// Works on the caller's packet, so that the response can be read from it afterwards and the same
// packet can be used for another attempt.
std::uint32_t init(QX8_LIB_CMD_PARAM &packet)
{
    packet.cmdType = QX8_CMD_TYPE_LIBRARY;
    packet.cmd = QX8_CMD_INIT_LIB;
    packet.cmdParam.whoInit = 1;
    return ProcessLibCommand8(&packet);
}

} // namespace

TEST(Loader, MissingComponent)
{
    ASSERT_EQ(setDeviceList(), 0u);
    Packet packet{};
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    EXPECT_EQ(init(packet.header), 0x10040001u);
    EXPECT_EQ(packet.header.cmdRsp.QXStatus, 0x10040001u);
    EXPECT_EQ(isSystemInitDone(), 0);
    // The library stays usable: a later attempt runs the whole initialisation again.
    EXPECT_EQ(init(packet.header), 0x10040001u);
}

TEST(Loader, IncompleteComponent)
{
    ASSERT_EQ(setDeviceList(), 0u);
    Packet packet{};
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    // An incomplete component has a status of its own, one above that of a missing component.
    EXPECT_EQ(init(packet.header), 0x10040002u);
    EXPECT_EQ(isSystemInitDone(), 0);
}
