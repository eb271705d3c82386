// Per-LUN generic data: element sizes, what the drive offered against what fits, and buffer 6 by
// interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devinfo/generic_data.h"
#include "vornhold8/devinfo.h"

namespace
{

constexpr std::uint16_t kPid = 0x0052;

// A drive whose INQUIRY data of LUN k is `additional` + 5 bytes of the value k + 1.
struct FakeDrive : vh8::Drive {
    std::uint8_t additional = 31;
    std::uint16_t page83Length = 12;
    std::uint32_t failInquiryOfLun = 0xFF;
    std::vector<std::string> calls;

    std::uint32_t interfaceType(std::uint16_t, std::uint8_t &, QX8_CMD_RSP &) override { return 1; }
    std::uint32_t readCapacity(std::uint16_t, std::uint64_t, vh8::Capacity &, std::uint8_t *, QX8_CMD_RSP *) override
    {
        return 1;
    }
    std::uint32_t modeSense(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t, vh8::MutableBytes,
                            std::uint64_t) override
    {
        return 1;
    }
    std::uint32_t reportLuns(std::uint16_t, vh8::MutableBytes, std::uint16_t &, QX8_CMD_RSP *) override { return 1; }
    std::uint32_t logSense(std::uint16_t, std::uint64_t, vh8::MutableBytes) override { return 1; }
    std::uint32_t securityDiscovery(std::uint16_t, vh8::MutableBytes, std::uint8_t &) override { return 1; }
    std::uint32_t inquiry(std::uint16_t pid, std::uint8_t page, std::uint64_t lun, vh8::MutableBytes b) override
    {
        EXPECT_EQ(pid, kPid);
        const auto k = static_cast<std::uint32_t>(lun >> 8);
        calls.push_back("INQ " + std::to_string(page) + " " + std::to_string(k) + " " + std::to_string(b.size()));
        if (k == failInquiryOfLun) {
            return 0xF0000001;
        }
        std::memset(b.data(), static_cast<int>(k + 1), b.size());
        if (page == 0) {
            b[4] = additional;
        } else {
            b[2] = static_cast<std::uint8_t>(page83Length >> 8);
            b[3] = static_cast<std::uint8_t>(page83Length);
        }
        return 0;
    }
    std::uint32_t ataIdentify(std::uint16_t, std::uint64_t lun, vh8::MutableBytes b) override
    {
        calls.push_back("ATA " + std::to_string(lun >> 8) + " " + std::to_string(b.size()));
        std::memset(b.data(), 0xA7, b.size());
        return 0;
    }
    std::uint32_t nvmeIdentify(std::uint16_t, std::uint32_t ns, vh8::MutableBytes b) override
    {
        calls.push_back("NVME " + std::to_string(ns) + " " + std::to_string(b.size()));
        return 0;
    }
};

std::vector<std::uint8_t> references(std::size_t n)
{
    std::vector<std::uint8_t> refs(8 + 16 * n);
    refs[0] = 2 | (7 << 3);
    refs[2] = refs[4] = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
        refs[8 + 16 * k] = kPid;
        refs[8 + 16 * k + 4] = static_cast<std::uint8_t>(k + 1); // namespace
        refs[8 + 16 * k + 9] = static_cast<std::uint8_t>(k);     // LUN byte 1
    }
    return refs;
}

struct Target {
    Target(std::size_t length, std::uint8_t headerStatus = 2) : bytes(length)
    {
        if (length >= 8) {
            bytes[0] = static_cast<std::uint8_t>(2 | (headerStatus << 3));
        }
    }
    std::uint64_t at(std::size_t offset, int width) const
    {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = (v << 8) | bytes.at(offset + i);
        }
        return v;
    }
    vh8::GenericBuffer buffer(std::uint32_t size) { return {bytes, size, state}; }
    std::vector<std::uint8_t> bytes;
    QX8_DATA_BUF_STATUS state{};
};

struct Fixture {
    explicit Fixture(std::size_t n, std::uint8_t interfaceType = QX8_INTERFACE_SCSI)
        : refs(references(n)), copies(520 * n), fill{drive, kPid, interfaceType, refs, copies}
    {
    }
    FakeDrive drive;
    std::vector<std::uint8_t> refs;
    std::vector<std::uint8_t> copies;
    vh8::GenericFill fill;
};

} // namespace

TEST(GenericData, InquiryElementsTellWhatTheDriveOffered)
{
    for (const std::uint32_t size : {264u, 24u}) {
        Fixture f{2};
        Target t{8 + 2 * size};
        bool filled = false;
        EXPECT_EQ(vh8::fillSCSIInquiry(f.fill, t.buffer(size), filled), 0u);
        EXPECT_TRUE(filled);
        EXPECT_EQ(t.at(0, 1), 2u | (7u << 3));
        EXPECT_EQ(t.at(2, 2), 2u);
        EXPECT_EQ(t.at(4, 2), 2u);
        EXPECT_EQ(t.at(6, 2), size);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t element = 8 + size * k;
            EXPECT_EQ(t.at(element, 1), 1u | (7u << 3));
            EXPECT_EQ(t.at(element + 4, 4), 44u); // 36 offered, plus the header
            const std::size_t data = std::min<std::size_t>(36, size - 8);
            EXPECT_EQ(t.at(element + 8 + data - 1, 1), k + 1);
            if (size > 44) {
                EXPECT_EQ(t.at(element + 8 + 36, 1), 0u);
            }
        }
        EXPECT_EQ(t.state.status, 7u);
        EXPECT_EQ(t.state.length, 8 + 2 * size);
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"INQ 0 0 10", "INQ 0 0 36", "INQ 0 1 10", "INQ 0 1 36"}));
    }
}

TEST(GenericData, BuffersTheLibraryDoesNotFill)
{
    // Answered by the firmware: only the element size is rewritten.
    Fixture f{1};
    Target answered{300, 7};
    bool filled = true;
    EXPECT_EQ(vh8::fillSCSIInquiry(f.fill, answered.buffer(264), filled), 0u);
    EXPECT_FALSE(filled);
    EXPECT_EQ(answered.at(6, 2), 264u);
    EXPECT_EQ(answered.at(8, 8), 0u);
    EXPECT_TRUE(f.drive.calls.empty());

    // Element sizes that cannot be, and a buffer without room for its header: state 1, nothing sent.
    for (const std::uint32_t size : {0u, 7u, 65536u}) {
        Target t{300};
        EXPECT_EQ(vh8::fillVPDPage83(f.fill, t.buffer(size)), 0u);
        EXPECT_EQ(t.state.status, 1u) << size;
        EXPECT_EQ(t.state.length, 0u);
    }
    Target tiny{5};
    EXPECT_EQ(vh8::fillVPDPage83(f.fill, tiny.buffer(64)), 0u);
    EXPECT_EQ(tiny.state.status, 1u);
    EXPECT_TRUE(f.drive.calls.empty());

    // No references: an empty array of status 1.
    Fixture none{0};
    Target empty{300};
    EXPECT_EQ(vh8::fillVPDPage83(none.fill, empty.buffer(64)), 0u);
    EXPECT_EQ(empty.at(0, 1), 2u | (1u << 3));
    EXPECT_EQ(empty.state.length, 8u);
}

TEST(GenericData, RoomRunsOutAndFailuresMarkTheirElement)
{
    Fixture f{3};
    f.drive.failInquiryOfLun = 1;
    Target t{8 + 64 + 64 + 20}; // room for two whole elements and part of a third
    bool filled = false;
    EXPECT_EQ(vh8::fillSCSIInquiry(f.fill, t.buffer(64), filled), 0u);
    EXPECT_EQ(t.at(4, 2), 3u);
    EXPECT_EQ(t.at(8 + 64, 1), 1u | (1u << 3));
    EXPECT_EQ(t.at(8 + 64 + 4, 4), 8u);
    EXPECT_EQ(t.at(8 + 128 + 4, 4), 44u);
    EXPECT_EQ(t.at(8 + 128 + 8 + 11, 1), 3u); // 12 bytes fit after the third header
}

TEST(GenericData, IdentifyByInterface)
{
    // SCSI with buffer 5 filled: copies of its INQUIRY, none for a LUN whose answer was not stored.
    {
        Fixture f{2};
        Target five{8 + 2 * 48};
        bool filled = false;
        f.drive.failInquiryOfLun = 1;
        (void)vh8::fillSCSIInquiry(f.fill, five.buffer(48), filled);
        f.drive.failInquiryOfLun = 0xFF;
        f.drive.calls.clear();
        Target six{8 + 2 * 128, 7}; // the copy road takes no heed of the header status
        EXPECT_EQ(vh8::fillGenDataByInterfaceType(f.fill, false, filled, six.buffer(128)), 0u);
        EXPECT_EQ(six.at(8 + 4, 4), 44u);
        EXPECT_EQ(six.at(8 + 8 + 35, 1), 1u);
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"INQ 0 1 10", "INQ 0 1 36"}));
    }
    // SATA: 520 whatever the element size.
    {
        Fixture f{1, QX8_INTERFACE_SATA};
        Target six{8 + 64};
        EXPECT_EQ(vh8::fillGenDataByInterfaceType(f.fill, false, false, six.buffer(64)), 0u);
        EXPECT_EQ(six.at(8 + 4, 4), 520u);
        EXPECT_EQ(six.at(8 + 63, 1), 0xA7u);
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"ATA 0 512"}));
    }
    // NVMe: IDENTIFY with the reference's namespace; INQUIRY of an NVMe unit goes to LUN 0.
    {
        Fixture f{2, QX8_INTERFACE_NVME};
        Target six{8 + 2 * 32};
        EXPECT_EQ(vh8::fillGenDataByInterfaceType(f.fill, false, false, six.buffer(32)), 0u);
        EXPECT_EQ(six.at(8 + 32 + 4, 4), 4104u);
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"NVME 1 4096", "NVME 2 4096"}));
        Target seven{8 + 2 * 32};
        (void)vh8::fillVPDPage83(f.fill, seven.buffer(32));
        EXPECT_EQ(f.drive.calls[2], "INQ 131 0 10");
        EXPECT_EQ(f.drive.calls[4], "INQ 131 0 10");
    }
    // An enclosure: buffer 6 not used.
    {
        Fixture f{1};
        Target six{100};
        EXPECT_EQ(vh8::fillGenDataByInterfaceType(f.fill, true, false, six.buffer(32)), 0u);
        EXPECT_EQ(six.at(0, 1), 2u | (2u << 3));
        EXPECT_EQ(six.state.status, 2u);
        EXPECT_TRUE(f.drive.calls.empty());
    }
}

TEST(GenericData, DeviceIdentificationPage)
{
    Fixture f{1};
    Target t{8 + 64};
    EXPECT_EQ(vh8::fillVPDPage83(f.fill, t.buffer(64)), 0u);
    EXPECT_EQ(t.at(8, 1), 1u | (7u << 3));
    EXPECT_EQ(t.at(8 + 4, 4), 24u);
    f.drive.page83Length = 0; // an empty page: still asked, with 4 bytes, and marked not filled
    f.drive.calls.clear();
    Target empty{8 + 64};
    (void)vh8::fillVPDPage83(f.fill, empty.buffer(64));
    EXPECT_EQ(empty.at(8, 1), 1u | (1u << 3));
    EXPECT_EQ(empty.at(8 + 4, 4), 12u);
    EXPECT_EQ(f.drive.calls[1], "INQ 131 0 4");
    f.drive.page83Length = 0xFFFF; // at most 65535 bytes asked for
    f.drive.calls.clear();
    Target large{8 + 64};
    (void)vh8::fillVPDPage83(f.fill, large.buffer(64));
    EXPECT_EQ(f.drive.calls[1], "INQ 131 0 65535");
    EXPECT_EQ(large.at(8 + 4, 4), 65539u + 8u);
}

// The fillers walk only the references that the array holds, whatever its header claims; a LUN that
// offers no INQUIRY data gets a complete, empty element and no second INQUIRY.
TEST(GenericData, ReferencesHeldAndLunsWithoutData)
{
    {
        Fixture f{2};
        f.refs[4] = 5; // the header claims five references
        Target t{8 + 64 * 5};
        bool filled = false;
        EXPECT_EQ(vh8::fillSCSIInquiry(f.fill, t.buffer(64), filled), 0u);
        EXPECT_EQ(t.at(4, 2), 2u);
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"INQ 0 0 10", "INQ 0 0 36", "INQ 0 1 10", "INQ 0 1 36"}));
    }
    {
        Fixture f{2};
        f.drive.additional = 0;
        Target t{8 + 64 * 2};
        bool filled = false;
        EXPECT_EQ(vh8::fillSCSIInquiry(f.fill, t.buffer(64), filled), 0u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(t.at(8 + 64 * k, 1), 1u | (7u << 3)) << k;
            EXPECT_EQ(t.at(8 + 64 * k + 4, 4), 8u) << k;
        }
        EXPECT_EQ(f.drive.calls, (std::vector<std::string>{"INQ 0 0 10", "INQ 0 1 10"}));
    }
}
