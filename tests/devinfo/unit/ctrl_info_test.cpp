// The controller's serial number found in the manufacturing pages, and the packet checks of the
// controller-information answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devinfo/ctrl_info.h"

namespace
{

// A manufacturing page 1 whose VPD area holds `vpd`; the page length covers 16 + `covered` bytes.
std::vector<std::uint8_t> manPage1(const std::vector<std::uint8_t> &vpd, std::size_t covered = 512)
{
    // The buffer is always 16 + 512 bytes; only the length in bytes 4 and 5 follows `covered`. It
    // counts 4-byte words, so the default gives 528 / 4 = 132. `vpd` must not exceed 512 bytes.
    std::vector<std::uint8_t> page(528);
    const std::size_t words = (16 + covered) / 4;
    page[4] = static_cast<std::uint8_t>(words);
    page[5] = static_cast<std::uint8_t>(words >> 8);
    std::copy(vpd.begin(), vpd.end(), page.begin() + 16);
    return page;
}

// Bytes are placed into vectors of their final size: growing small ones trips a false warning of
// the optimising ARM compiler.
std::vector<std::uint8_t> resource(std::uint8_t tag, const std::vector<std::uint8_t> &data)
{
    // A large VPD resource: the tag, a 16-bit length with the low byte first, then the data.
    std::vector<std::uint8_t> r(3 + data.size());
    r[0] = tag;
    r[1] = static_cast<std::uint8_t>(data.size());
    r[2] = static_cast<std::uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 3);
    return r;
}

std::vector<std::uint8_t> keyword(const std::string &name, const std::string &value)
{
    // Two name characters and a single length byte precede the value, so a value can have at most
    // 255 bytes.
    std::vector<std::uint8_t> k(3 + value.size());
    k[0] = static_cast<std::uint8_t>(name[0]);
    k[1] = static_cast<std::uint8_t>(name[1]);
    k[2] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), k.begin() + 3);
    return k;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::size_t size = 0;
    for (const auto &p : parts) {
        size += p.size();
    }
    std::vector<std::uint8_t> all(size);
    auto at = all.begin();
    for (const auto &p : parts) {
        at = std::copy(p.begin(), p.end(), at);
    }
    return all;
}

// Keeps "not found" apart from an empty serial number, and turns the bytes into a string that a
// case can compare.
std::optional<std::string> serialOf(const std::vector<std::uint8_t> &page)
{
    const auto found = vh8::findVpdSerialNumber(page);
    if (!found) {
        return std::nullopt;
    }
    return std::string(found->begin(), found->end());
}

} // namespace

TEST(ControllerInfo, SerialNumberFromVpd)
{
    // The identifier string takes 3 + 4 = 7 bytes and has to come first: without it the search
    // finds nothing, even with a valid SN behind.
    const auto id = resource(0x82, {'C', 't', 'r', 'l'});
    const auto readOnly = [](std::initializer_list<std::vector<std::uint8_t>> keywords) {
        return resource(0x90, concat(keywords));
    };
    struct Case {
        const char *what;
        std::vector<std::uint8_t> page;
        std::optional<std::string> serial;
    };
    const std::string longSerial(40, 'Z');
    // A keyword that overruns its resource (9 bytes claimed, 2 left) is dropped and the search
    // goes on with the next resource. Overrunning the area ends it: with 16 bytes covered, the SN
    // value starts at 7 + 3 + 3 = 13 and its 8 bytes would end at 21. With 4 covered, even the
    // identifier string does not fit.
    const Case cases[] = {
        {"PN, EC, SN",
         manPage1(concat({id, readOnly({keyword("PN", "P123"), keyword("EC", "A"), keyword("SN", "SER0000001")})})),
         "SER0000001"},
        {"S2", manPage1(concat({id, readOnly({keyword("S2", "ALT42")})})), "ALT42"},
        {"second resource", manPage1(concat({id, readOnly({keyword("PN", "X")}), readOnly({keyword("SN", "B2")})})),
         "B2"},
        {"no identifier string", manPage1(concat({readOnly({keyword("SN", "X")})})), std::nullopt},
        {"tag 0x80 ends", manPage1(concat({id, resource(0x80, keyword("SN", "X")), readOnly({keyword("SN", "Y")})})),
         std::nullopt},
        {"keyword passes its resource",
         manPage1(concat({id, resource(0x90, {'S', 'N', 9, 'a', 'b'}), readOnly({keyword("SN", "Y")})})), "Y"},
        {"keyword passes the area", manPage1(concat({id, readOnly({keyword("SN", "ABCDEFGH")})}), 16), std::nullopt},
        {"resource past the page length", manPage1(concat({id, readOnly({keyword("SN", "ABCD")})}), 4), std::nullopt},
        {"empty page", manPage1({}, 0), std::nullopt},
        {"long keyword", manPage1(concat({id, readOnly({keyword("SN", longSerial)})})), longSerial},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(serialOf(c.page), c.serial) << c.what;
    }
}

TEST(ControllerInfo, SerialNumberIsCutAndMarked)
{
    ZR8_CTRL_STATIC_INFO info{};
    ZR8_CTRL_STATIC_INFO bitmap{};
    // The filler shows that a short serial number replaces only its own ten bytes, without padding
    // or a terminator.
    std::fill(std::begin(info.serialNumber), std::end(info.serialNumber), 'k');
    const std::string ten = "0123456789";
    vh8::storeSerialNumber(info, bitmap, vh8::Bytes{reinterpret_cast<const std::uint8_t *>(ten.data()), ten.size()});
    EXPECT_EQ(std::string(info.serialNumber, info.serialNumber + 12), "0123456789kk");
    // The whole field is marked as supported, not just the ten bytes stored.
    for (const std::uint8_t b : bitmap.serialNumber) {
        EXPECT_EQ(b, 0xFF);
    }
    // The field spans bytes 298 to 329; the bytes on either side must stay clear.
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&bitmap);
    EXPECT_EQ(raw[297], 0);
    EXPECT_EQ(raw[298], 0xFF);
    EXPECT_EQ(raw[329], 0xFF);
    EXPECT_EQ(raw[330], 0);

    const std::string forty(40, 'L');
    vh8::storeSerialNumber(info, bitmap,
                           vh8::Bytes{reinterpret_cast<const std::uint8_t *>(forty.data()), forty.size()});
    // Of the 40 characters 32 are stored. The last one fills byte 329, and the byte after the
    // field stays zero.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(&info)[329], 'L');
    EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(&info)[330], 0);
}

TEST(ControllerInfo, ManufacturingPage0Serial)
{
    std::vector<std::uint8_t> page(448);
    // A field of zeros counts as no serial number.
    EXPECT_FALSE(vh8::manPage0SerialNumber(page).has_value());
    // Only the first and last byte of the 32 at offset 112 are set. The result must still span
    // them all, so zeros inside the field do not shorten it.
    page[112] = 'Q';
    page[143] = 'E';
    const auto serial = vh8::manPage0SerialNumber(page);
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(serial->size(), 32u);
    EXPECT_EQ((*serial)[0], 'Q');
    EXPECT_EQ((*serial)[31], 'E');
}

TEST(ControllerInfo, PacketChecks)
{
    // One buffer is too few and clears its preset status entry, so the length 99 becomes 0. With
    // no buffers there is no entry to clear, and the preset stays.
    for (const auto &[buffers, status] : {std::pair{0u, 0x1000000Au}, std::pair{1u, 0x1000002Eu}}) {
        // Elements of 64 bits give zeroed storage aligned for the packet laid over it; the extra
        // one makes up for the division rounding down.
        std::vector<std::uint64_t> raw(QX8_LIB_CMD_PARAM_SIZE(1) / 8 + 1);
        auto &packet = *reinterpret_cast<QX8_LIB_CMD_PARAM *>(raw.data());
        packet.numDataBufElements = buffers;
        packet.cmdRsp.dataBufStatus.dataBuffer[0].status = 7;
        packet.cmdRsp.dataBufStatus.dataBuffer[0].length = 99;
        EXPECT_EQ(getControllerInfo(&packet), status);
        EXPECT_EQ(packet.cmdRsp.QXStatus, status);
        EXPECT_EQ(packet.cmdRsp.dataBufStatus.dataBuffer[0].length, buffers == 0 ? 99u : 0u);
    }
}
