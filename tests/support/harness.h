// Builds command packets and drives the library through ProcessLibCommand8, as an application does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"
#include "tests/support/command.h"
#include "tests/support/packets.h"
#include "vornhold8/events.h"
#include "vornhold8/passthru.h"
#include "vornhold8/vornhold8.h"

namespace vh8test
{

// The fake controllers' identity: a made-up vendor.
inline constexpr std::uint16_t kVendor = 0x1F0A;
inline constexpr std::uint16_t kDevice = 0x00D1;

QX8_PCIE_DEVICE_ID deviceId(std::uint16_t vendor = kVendor, std::uint16_t device = kDevice);

// Command 8 with a list of device ids and, when `poll` is given, the polling record.
std::uint32_t setOobParams(const std::vector<QX8_PCIE_DEVICE_ID> &ids, const QX8_SET_OOB_PARAMS *poll = nullptr,
                           std::uint32_t ctrlId = 0);
std::uint32_t initLib(std::uint8_t whoInit = 1);
void exitLib();

// An application's READ(10) of blocks 4 and 5 from the drive `persistentId`, as command 512 takes it.
inline QX8_SCSI_PASSTHRU_T readTwoBlocksRecord(std::uint16_t persistentId)
{
    QX8_SCSI_PASSTHRU_T record{};
    record.header = apiHeader(sizeof record);
    record.persistentId = persistentId;
    record.direction = QX8_PASSTHRU_DIRECTION_READ;
    record.cdbLength = 10;
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 4, 0, 0, 2, 0};
    std::memcpy(record.cdb, cdb, sizeof cdb);
    return record;
}

// Command 5 with all three buffers.
std::uint32_t setLibParams(const QX8_LIB_PARAMS &params, const std::string &dir, const std::string &name);
// The settings of a test that reads the log: level 2, nothing masked, two files that are large
// enough not to rotate while the test runs.
QX8_LIB_PARAMS detailLogParams(std::uint32_t rotateLogSizeKB = 4096);

// The four lists of an event registration, which the library fills on every delivery; they must
// outlive the registration.
QX8_AEN_CB_PARAMS aenLists(std::vector<std::uint8_t> &info, std::vector<std::uint8_t> &desc,
                           std::vector<std::uint8_t> &detail, std::vector<std::uint8_t> &format);

// What the library answered to an event registration: the command's status, the output record and
// the status the library gave that record's buffer.
struct AenRegistration {
    std::uint32_t status;
    QX8_AEN_REG_OUTPUT out;
    std::uint32_t outStatus;
};

// Registers `callback` for events of `eventType` (of controller `ctrlId`, for controller events), in
// the default locale.
AenRegistration registerAens(std::uint8_t eventType, QX8_AEN_CALLBACK callback, QX8_AEN_CB_PARAMS lists,
                             std::uint32_t ctrlId = 0, std::uint16_t eventClass = 0);

// A fresh library and stand-in for each test: the device-id list set, nothing initialised.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// A scratch folder, removed at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool owned_ = false;
};

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
int countLines(const std::string &text);
// Whether `log` has a line of `text` with its flag, as the log writes it: "... : 0000000f : text".
bool loggedWithFlag(const std::string &log, std::uint32_t flag, const std::string &text);

} // namespace vh8test
