// Reading "vornhold8conf.ini": one key=value pair a line, applied when no library parameters were
// given before initialisation.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/support/debug.h"
#include "vornhold8/vornhold8.h"

namespace
{

constexpr std::uint32_t kDefaultRotateKB = 512;
constexpr std::size_t kMaxLine = 4096;

struct IniSettings {
    bool used = false;
    std::string dir;
    bool dirGiven = false;
    std::string fileName = vh8::kDefaultLogName;
};

// A number with a base prefix ("0x" hexadecimal, a leading 0 octal, else decimal), saturated to
// 32 bits so that both builds read an oversized value alike.
std::uint32_t parseNumber(const std::string &value)
{
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 0);
    return number > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(number);
}

void applyKey(const std::string &key, const std::string &value, IniSettings &settings)
{
    const bool negative = value[0] == '-';
    if (key == "DEBUGLEVEL") {
        const std::uint32_t level = negative ? 0 : parseNumber(value);
        if (setDebugLevel(level > 2 ? 0 : level) != 0) {
            (void)setDebugLevel(0);
        }
    } else if (key == "DEBUGLEVEL2MASK") {
        setDebugLevelMask(negative ? 0 : parseNumber(value));
    } else if (key == "OVERWRITE") {
        const std::uint32_t overwrite = negative ? 1 : parseNumber(value);
        (void)setAppend(overwrite > 1 ? 1 : overwrite);
    } else if (key == "DEBUGDIR") {
        settings.dir = value;
        settings.dirGiven = true;
    } else if (key == "ROTATELOGSIZE") {
        const std::uint32_t size = negative ? 0xFFFFFFFFu : parseNumber(value);
        (void)setDebugLogSize(size == 0xFFFFFFFFu ? kDefaultRotateKB : size);
    } else if (key == "DEBUGLOGFILECOUNT") {
        setDebugFileCount(negative ? 2 : parseNumber(value));
    } else if (key == "DEBUGLOGFILENAME") {
        settings.fileName = value;
    } else {
        return;
    }
    settings.used = true;
}

// Reads one whole line, however long, without its line feed; false at the end of the file.
bool readLine(FILE *file, std::string &line)
{
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        // No setting is longer than this; the rest of a longer line is passed over.
        if (line.size() < kMaxLine) {
            line.push_back(static_cast<char>(c));
        }
    }
    return c != EOF || !line.empty();
}

// Returns false when the line ends the reading of the file.
bool readSetting(const std::string &line, IniSettings &settings)
{
    if (!line.empty() && line.find_first_not_of('=') == std::string::npos) {
        return false;
    }
    if (line.empty() || line[0] == '#') {
        return true;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return true;
    }
    const std::string key = line.substr(0, equals);
    // The value is the first word after '=': leading blanks are passed over.
    const std::size_t valueStart = std::min(line.find_first_not_of(' ', equals + 1), line.size());
    const std::size_t valueEnd = std::min(line.find_first_of(" \r\n", valueStart), line.size());
    const std::string value = line.substr(valueStart, valueEnd - valueStart);
    if (!value.empty()) {
        applyKey(key, value, settings);
    }
    return true;
}

std::string currentDirectory()
{
    char path[PATH_MAX] = {};
    return ::getcwd(path, sizeof path) != nullptr ? std::string{path} : std::string{};
}

// Reads and applies the file; may throw std::bad_alloc.
void readAndApply()
{
    FILE *file = std::fopen(vh8::kConfigFileName, "r");
    if (file == nullptr) {
        return;
    }
    IniSettings settings;
    try {
        std::string line;
        while (readLine(file, line) && readSetting(line, settings)) {
        }
    } catch (const std::bad_alloc &) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    if (settings.used) {
        gQX8Debug.libParamsSet = kLibParamsGiven;
    }
    if (!settings.dirGiven && (settings.used || getDebugLevel() != 0)) {
        settings.dir = currentDirectory();
    }
    if (setDebugDirPath(settings.dir.c_str(), static_cast<uint32_t>(settings.dir.size())) != 0) {
        (void)setDebugLevel(0);
        return;
    }
    if (setDebugFileName(settings.fileName.c_str(), static_cast<uint32_t>(settings.fileName.size())) != 0) {
        (void)setDebugLevel(0);
    } else {
        gQX8Debug.libParamsSet = kLibParamsNameGiven;
    }
    if (getDebugLevel() != 0 && gQX8Debug.append == 0) {
        std::remove(gQX8Debug.debugPath);
    }
}

} // namespace

extern "C" void readIniFile(void)
{
    (void)setDebugLevel(0);
    gQX8Debug.append = 1;
    try {
        readAndApply();
    } catch (const std::bad_alloc &) {
        // Out of memory while reading: logging stays off.
        (void)setDebugLevel(0);
    }
}
