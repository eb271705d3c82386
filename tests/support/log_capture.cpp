#include "tests/support/log_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/support/debug.h"
#include "core/support/os.h"
#include "vornhold8/vornhold8.h"

namespace vh8test
{

namespace
{

void setLogPath(const std::string &path)
{
    (void)acquireMutex(&gQX8Debug.m_mutex);
    std::snprintf(gQX8Debug.debugPath, sizeof gQX8Debug.debugPath, "%s", path.c_str());
    (void)releaseMutex(&gQX8Debug.m_mutex);
}

} // namespace

LogCapture::LogCapture()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "linklog-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
        ::close(fd);
    }
    path_ = pattern;
    setLogPath(path_);
    (void)setDebugLevel(2);
    setDebugLevelMask(0); // at the fullest level the mask silences flags
}

LogCapture::~LogCapture()
{
    (void)setDebugLevel(0);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string LogCapture::text() const
{
    std::ifstream file{path_};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> LogCapture::lines(const std::string &fragment) const
{
    std::vector<std::string> found;
    std::istringstream text{this->text()};
    for (std::string line; std::getline(text, line);) {
        if (line.find(fragment) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace vh8test
