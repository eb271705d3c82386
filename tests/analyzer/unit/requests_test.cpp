// The analyzer request builders: the bytes that travel.
#include <gtest/gtest.h>

#include <vector>

#include "analyzer/pdi.h"

namespace
{

// Compares the bytes of built requests with literals; no device or fake takes part. The requests
// checked here share a 16-byte header with the opcode in byte 0, a flag in byte 1 and the payload
// length from byte 4, so the total size is 16 plus that length. Numbers are little-endian.
// Reservation requests carry their pair inside the header, while the others with arguments put
// them in the payload from byte 16.
std::vector<std::uint8_t> bytes(const vh8::nurv::PDI_COMMAND &request)
{
    const auto b = request.bytes();
    // The copy lets the result outlive the request, which callers pass as a temporary.
    return {b.begin(), b.end()};
}

TEST(PdiCommand, RegisterWrite)
{
    const auto b = bytes(vh8::nurv::qx8PopulatePdiRegisterWrite(0x2905134, 0xA1B2C3D4));
    // Starts as 56 zero bytes, 16 of header and 40 of payload. Comparing the whole vector also
    // proves that every byte not set below is zero.
    std::vector<std::uint8_t> expected(56);
    expected[0] = 10;
    expected[4] = 40;
    expected[16 + 4] = 1;
    // The address 0x2905134 is stored low byte first as 34 51 90 02; the value follows at payload
    // byte 32 in the same order.
    expected[16 + 8] = 0x34;
    expected[16 + 9] = 0x51;
    expected[16 + 10] = 0x90;
    expected[16 + 11] = 0x02;
    expected[16 + 32] = 0xD4;
    expected[16 + 33] = 0xC3;
    expected[16 + 34] = 0xB2;
    expected[16 + 35] = 0xA1;
    EXPECT_EQ(b, expected);
}

TEST(PdiCommand, RegisterReadPingAndReservation)
{
    const auto read = bytes(vh8::nurv::qx8PopulatePdiRegisterRead(0x2904020));
    ASSERT_EQ(read.size(), 32u);
    EXPECT_EQ(read[0], 9);
    EXPECT_EQ(read[4], 16);
    EXPECT_EQ(read[20], 1);
    EXPECT_EQ(read[24], 0x20);
    EXPECT_EQ(read[26], 0x90);

    const auto ping = bytes(vh8::nurv::qx8PopulatePdiPing());
    // A ping still has a payload of 16 bytes, all zero, so its length is the only byte that
    // differs from zero.
    EXPECT_EQ(ping, (std::vector<std::uint8_t>{0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The pair travels second word first.
    const auto release = bytes(vh8::nurv::qx8PopulatePdiDeviceReleaseForce(0x11111111, 0x22222222));
    ASSERT_EQ(release.size(), 32u);
    EXPECT_EQ(release[0], 5);
    // Forcing differs from a plain release in this flag alone; both use opcode 5.
    EXPECT_EQ(release[1], 1);
    EXPECT_EQ(release[8], 0x22);
    EXPECT_EQ(release[12], 0x11);

    // Opcode and flags of the other reservation requests.
    const std::vector<std::uint8_t> others[] = {bytes(vh8::nurv::qx8PopulatePdiDeviceReserveCheck(1, 2)),
                                                bytes(vh8::nurv::qx8PopulatePdiDeviceReserve(1, 2)),
                                                bytes(vh8::nurv::qx8PopulatePdiDeviceRelease(1, 2))};
    const std::uint8_t opcodes[] = {3, 4, 5};
    for (std::size_t i = 0; i < std::size(others); ++i) {
        ASSERT_EQ(others[i].size(), 32u);
        EXPECT_EQ(others[i][0], opcodes[i]);
        EXPECT_EQ(others[i][1], 0);
        EXPECT_EQ(others[i][4], 16);
        // The arguments were 1 and 2, so finding 2 at byte 8 confirms the swapped order here too.
        EXPECT_EQ(others[i][8], 2);
        EXPECT_EQ(others[i][12], 1);
    }
}

TEST(PdiCommand, PagesAndTrace)
{
    const auto receive = bytes(vh8::nurv::qx8PopulatePdiReceivePage(2, 12));
    ASSERT_EQ(receive.size(), 32u);
    EXPECT_EQ(receive[0], 1);
    EXPECT_EQ(receive[16 + 4], 2);
    EXPECT_EQ(receive[16 + 8], 12);

    const std::uint8_t page[32] = {3, 0, 32, 0, 0x10};
    const auto send = bytes(vh8::nurv::qx8PopulatePdiSendPage(3, page));
    ASSERT_EQ(send.size(), 16u + 16u + 32u);
    EXPECT_EQ(send[0], 2);
    // The length counts the 16 bytes of arguments and the 32 bytes of the page, which follows them
    // from byte 32.
    EXPECT_EQ(send[4], 48);
    EXPECT_EQ(send[16 + 4], 3);
    EXPECT_EQ(send[16 + 8], 32);
    EXPECT_EQ(send[32], 3);
    EXPECT_EQ(send[36], 0x10);

    // The middle argument is in bytes: 68 records of 72 bytes are 4896, or 0x1320, sent as 20 13.
    const auto trace = bytes(vh8::nurv::qx8PopulatePdiReadTraceBuffer(68, 72 * 68, 0x2905000));
    ASSERT_EQ(trace.size(), 40u);
    EXPECT_EQ(trace[0], 11);
    EXPECT_EQ(trace[4], 24);
    EXPECT_EQ(trace[16 + 4], 68);
    EXPECT_EQ(trace[16 + 8], 0x20); // 4896
    EXPECT_EQ(trace[16 + 9], 0x13);
    // The base 0x2905000 starts at payload byte 16 as 00 50 90 02, so the two middle bytes
    // identify it.
    EXPECT_EQ(trace[16 + 17], 0x50);
    EXPECT_EQ(trace[16 + 18], 0x90);
}

TEST(PdiCommand, CoreBaseByPid)
{
    // Even numbers share one base and odd numbers the other, checked for 0 to 4.
    for (const std::uint32_t pid : {0u, 2u, 4u}) {
        EXPECT_EQ(vh8::nurv::qx8PdiGetPtraceBaseAddress(pid), 0x2904000u);
    }
    for (const std::uint32_t pid : {1u, 3u}) {
        EXPECT_EQ(vh8::nurv::qx8PdiGetPtraceBaseAddress(pid), 0x2905000u);
    }
}

} // namespace
