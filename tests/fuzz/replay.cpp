// Runs a fuzz target's entry on each file named, or on each file of each folder named, in name
// order: the kept cases and the seed corpus as an ordinary test, in builds without libFuzzer. An
// input that takes longer than the fuzz runs allow ends the process, as a hang would end a run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/support.h"

namespace
{

// The fuzz runs' time-out per input, in seconds.
constexpr unsigned kSecondsPerInput = 30;

std::vector<std::filesystem::path> filesOf(const std::filesystem::path &path)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto &entry : std::filesystem::directory_iterator{path}) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::exists(path)) {
        files.push_back(path);
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &file : filesOf(argv[i])) {
            std::ifstream in{file, std::ios::binary};
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in}, {}};
            std::printf("%s\n", file.c_str());
            std::fflush(stdout);
            (void)::alarm(kSecondsPerInput);
            (void)LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            (void)::alarm(0);
            ++count;
        }
    }
    std::printf("%d inputs run\n", count);
    return 0;
}
