// Packets and their integrity byte, without a controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/link/image.h"
#include "transport/link/packets.h"
#include "vornhold8/status.h"

namespace
{

TEST(Packets, IntegrityByteOfKnownTexts)
{
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(mctp_genCrc8(0, abc, sizeof abc), 0x5F);
    const char digits[] = "123456789";
    EXPECT_EQ(mctp_genCrc8(0, reinterpret_cast<const std::uint8_t *>(digits), 9), 0xF4);
    std::uint8_t packet[4] = {'a', 'b', 'c', 0};
    mctp_addPECByte(packet, 3);
    EXPECT_EQ(packet[3], 0x5F);
}

TEST(Packets, TagCounterSkipsTheFixedTags)
{
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{254, 3}, {3, 4}, {100, 101}, {255, 0}};
    for (const auto &[before, after] : cases) {
        std::uint8_t tag = before;
        mctp_incAppMsgTag(&tag);
        EXPECT_EQ(tag, after) << int{before};
    }
}

TEST(Packets, CommandStatusMap)
{
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0, 0},           {6, 0},           {7, 0},           {1, 0x10040008u}, {2, 0x1004000Du},
        {3, 0x1004000Eu}, {4, 0x1004000Fu}, {5, 0x10040010u}, {8, 0x1004002Eu}, {9, 0x10040012u},
    };
    for (const auto &[status, result] : cases) {
        EXPECT_EQ(mctp_processCmdStatus(status), result) << int{status};
    }
}

TEST(Packets, HeadersAndPrimitivesOnTheWire)
{
    std::uint8_t header[16] = {};
    mctp_populateCmdReqHdr(0x1F0A, header, 0x1001, 7, 6, 0x11223344, 0x55);
    const std::uint8_t expected[16] = {0xFE, 0x1F, 0x0A, 0x20, 0x01, 0x00, 7, 0x86,
                                       0x44, 0x33, 0x22, 0x11, 0x55, 0,    0, 0};
    EXPECT_EQ(0, std::memcmp(header, expected, 16)) << "12-bit sequence, BE vendor id, bit 7 of byte 7";

    std::uint8_t supplement[8] = {};
    mctp_populateCmdSupReqHdr(0x1F0A, supplement, 2, 7, 6);
    EXPECT_EQ(supplement[4], 2);
    EXPECT_EQ(supplement[7], 6);

    std::uint8_t resume[8] = {};
    std::uint32_t length = sizeof resume;
    ASSERT_EQ(mctp_populateCmdResumeReq(0x1F0A, resume, &length, 9, 0x1234), 0u);
    EXPECT_EQ(length, 7u);
    const std::uint8_t expectedResume[7] = {0xFE, 0x1F, 0x0A, 0x40, 0x34, 0x12, 9};
    EXPECT_EQ(0, std::memcmp(resume, expectedResume, 7)) << "a resume carries all 16 bits";

    std::uint8_t reset[16];
    std::memset(reset, 0xCC, sizeof reset);
    length = 15;
    EXPECT_EQ(mctp_populateResetReq(0x1F0A, reset, &length, 255), 0x10000009u);
    EXPECT_EQ(reset[0], 0xCC) << "nothing written";
    std::uint8_t small[6] = {};
    length = sizeof small;
    EXPECT_EQ(mctp_populateAbortReq(0x1F0A, small, &length, 3), 0x10000009u);
    length = 15;
    EXPECT_EQ(mctp_populateNoPayloadReqHdr(0x1F0A, reset, &length, 0x20, 1, 1, 3), 0x1000000Au);
}

} // namespace
