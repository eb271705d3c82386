// Builds command packets and drives the library through ProcessLibCommand8, as an application does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"
#include "vornhold8/events.h"
#include "vornhold8/vornhold8.h"

namespace vh8test
{

// A command packet with its descriptors in one 8-byte aligned block.
class Command
{
public:
    Command(std::uint8_t type, std::uint16_t code, std::uint32_t buffers = 0, std::uint32_t ctrlId = 0);

    QX8_LIB_CMD_PARAM *packet() { return reinterpret_cast<QX8_LIB_CMD_PARAM *>(storage_.data()); }
    QX8_LIB_CMD_PARAM *operator->() { return packet(); }
    QX8_DATA_BUF &buffer(std::uint32_t i) { return packet()->databuf[i]; }
    const QX8_DATA_BUF_STATUS &status(std::uint32_t i) { return packet()->cmdRsp.dataBufStatus.dataBuffer[i]; }

    // Points descriptor i at `data` with the given direction.
    void attach(std::uint32_t i, void *data, std::uint32_t length, std::uint32_t flags);
    template <class T> void attach(std::uint32_t i, T &record, std::uint32_t flags)
    {
        attach(i, &record, sizeof record, flags);
    }

    std::uint32_t run() { return ProcessLibCommand8(packet()); }

private:
    std::vector<std::uint64_t> storage_;
};

inline std::uint64_t addressOf(const void *p)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The fake controllers' identity: a made-up vendor.
inline constexpr std::uint16_t kVendor = 0x1F0A;
inline constexpr std::uint16_t kDevice = 0x00D1;

QX8_PCIE_DEVICE_ID deviceId(std::uint16_t vendor = kVendor, std::uint16_t device = kDevice);

// Command 8 with a list of device ids and, when `poll` is given, the polling record.
std::uint32_t setOobParams(const std::vector<QX8_PCIE_DEVICE_ID> &ids, const QX8_SET_OOB_PARAMS *poll = nullptr,
                           std::uint32_t ctrlId = 0);
std::uint32_t initLib(std::uint8_t whoInit = 1);
void exitLib();

// Command 5 with all three buffers.
std::uint32_t setLibParams(const QX8_LIB_PARAMS &params, const std::string &dir, const std::string &name);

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

} // namespace vh8test
