#include "tests/support/harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/packets.h"

namespace vh8test
{

QX8_PCIE_DEVICE_ID deviceId(std::uint16_t vendor, std::uint16_t device)
{
    QX8_PCIE_DEVICE_ID id{};
    id.vendorID = vendor;
    id.deviceID = device;
    return id;
}

std::uint32_t setOobParams(const std::vector<QX8_PCIE_DEVICE_ID> &ids, const QX8_SET_OOB_PARAMS *poll,
                           std::uint32_t ctrlId)
{
    std::vector<std::uint8_t> list = deviceIdList(ids);
    QX8_SET_OOB_PARAMS pollCopy = poll != nullptr ? *poll : QX8_SET_OOB_PARAMS{};
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_OOB_PARAMETERS, poll != nullptr ? 2u : 1u, ctrlId};
    command.attach(0, list.data(), static_cast<std::uint32_t>(list.size()), QX8_DATA_FLAG_IN);
    if (poll != nullptr) {
        command.attach(1, pollCopy, QX8_DATA_FLAG_IN);
    }
    return command.run();
}

std::uint32_t initLib(std::uint8_t whoInit)
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_INIT_LIB};
    command->cmdParam.whoInit = whoInit;
    return command.run();
}

void exitLib()
{
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_EXIT_LIB};
    (void)command.run();
}

QX8_LIB_PARAMS detailLogParams(std::uint32_t rotateLogSizeKB)
{
    QX8_LIB_PARAMS params{};
    params.debugLevel = 2;
    params.logFileCount = 2;
    params.rotateLogSizeKB = rotateLogSizeKB;
    return params;
}

std::uint32_t setLibParams(const QX8_LIB_PARAMS &params, const std::string &dir, const std::string &name)
{
    QX8_LIB_PARAMS copy = params;
    copy.header.info.type = QX8_HEADER_TYPE_API;
    copy.header.availableSizeInBytes = sizeof copy;
    std::vector<std::uint8_t> dirRecord = textRecord(dir);
    std::vector<std::uint8_t> nameRecord = textRecord(name);
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_SET_LIB_PARAMETERS, 3};
    command.attach(0, copy, QX8_DATA_FLAG_IN);
    command.attach(1, dirRecord.data(), static_cast<std::uint32_t>(dirRecord.size()), QX8_DATA_FLAG_IN);
    command.attach(2, nameRecord.data(), static_cast<std::uint32_t>(nameRecord.size()), QX8_DATA_FLAG_IN);
    return command.run();
}

QX8_AEN_CB_PARAMS aenLists(std::vector<std::uint8_t> &info, std::vector<std::uint8_t> &desc,
                           std::vector<std::uint8_t> &detail, std::vector<std::uint8_t> &format)
{
    auto list = [](std::vector<std::uint8_t> &bytes) {
        return QX8_AEN_LIST{{addressOf(bytes.data())}, static_cast<std::uint32_t>(bytes.size()), 0};
    };
    QX8_AEN_CB_PARAMS params{};
    params.evtInfoList = list(info);
    params.descList = list(desc);
    params.argDetailList = list(detail);
    params.fixedFormatList = list(format);
    return params;
}

AenRegistration registerAens(std::uint8_t eventType, QX8_AEN_CALLBACK callback, QX8_AEN_CB_PARAMS lists,
                             std::uint32_t ctrlId, std::uint16_t eventClass)
{
    AenRegistration answer{};
    QX8_REG_AEN_INPUT input{};
    input.header = apiHeader(sizeof input);
    input.ptrFunc = callback;
    input.ctrlId = ctrlId;
    input.locale = 0xFFFF;
    input.eventClass = eventClass;
    Command command{QX8_CMD_TYPE_LIBRARY, QX8_CMD_REGISTER_AENS, 3};
    command->cmdParam.eventType = eventType;
    command.attach(0, answer.out, QX8_DATA_FLAG_OUT);
    command.attach(1, input, QX8_DATA_FLAG_IN);
    command.attach(2, lists, QX8_DATA_FLAG_OUT);
    answer.status = command.run();
    answer.outStatus = command.status(0).status;
    return answer;
}

void LibraryTest::SetUp()
{
    sim::reset();
    ASSERT_EQ(setOobParams({deviceId()}), 0u);
}

void LibraryTest::TearDown()
{
    exitLib();
    sim::reset();
}

// Under the test run's own temporary folder, which the runner or TMPDIR may choose.
TempDir::TempDir()
{
    std::string pattern = testing::TempDir() + "vh8test.XXXXXX";
    const char *made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << pattern;
    path_ = made != nullptr ? made : testing::TempDir();
    owned_ = made != nullptr;
}

TempDir::~TempDir()
{
    if (owned_) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string &path)
{
    struct stat info {
    };
    return ::stat(path.c_str(), &info) == 0;
}

int countLines(const std::string &text)
{
    int lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

bool loggedWithFlag(const std::string &log, std::uint32_t flag, const std::string &text)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x : ", flag);
    return log.find(prefix + text) != std::string::npos;
}

} // namespace vh8test
