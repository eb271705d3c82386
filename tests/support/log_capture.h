// The debug log at its fullest, written to a file of its own for as long as a capture lives, for the
// unit tests that link the library's objects and read its log directly.
#pragma once

#include <string>
#include <vector>

namespace vh8test
{

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::string text() const;
    // The lines, in order, that contain `fragment`.
    std::vector<std::string> lines(const std::string &fragment) const;

private:
    std::string path_;
};

} // namespace vh8test
