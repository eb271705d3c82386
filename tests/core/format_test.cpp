// buffPrintf: its own rules for widths, precisions and 64-bit arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "vornhold8/vornhold8.h"

namespace
{

// buffPrintf takes the address for %s as a 64-bit number, so the text must outlive the call.
std::uint64_t text(const char *s)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s));
}

struct Output {
    char buffer[1024];
    int count;
};

template <class... Args> Output format(const char *spec, Args... args)
{
    Output out{};
    // The fill exposes a missing terminator: the text read back would run on into the Zs and no
    // longer match.
    std::memset(out.buffer, 'Z', sizeof out.buffer);
    out.count = buffPrintf(out.buffer, spec, args...);
    return out;
}

} // namespace

TEST(BuffPrintf, Conversions)
{
    struct Case {
        std::string expected;
        Output out;
    };
    // Several results differ from standard printf. An unknown conversion vanishes with its percent
    // sign, so in %0-5d the '-' after the 0 ends the conversion and "5d" stays as text. A
    // precision cuts digits: 123 under %.2d gives 12. Left alignment with a 0 flag pads with zeros
    // on the right, turning 7 into 7000. A zero under %c yields no character, only padding.
    const Case cases[] = {
        {"100%", format("100%%")},
        {"ab", format("ab%")},
        {"xy", format("x%qy")},
        {"a", format("a%5")},
        {"-9223372036854775808", format("%d", std::uint64_t{1} << 63)},
        {"  0", format("%3d", std::uint64_t{0})},
        {"FF", format("%x", std::uint64_t{255})},
        {"000000FF", format("%08X", std::uint64_t{255})},
        {"-0042", format("%05d", static_cast<std::uint64_t>(-42))},
        {"  -42", format("%5d", static_cast<std::uint64_t>(-42))},
        {"-42  ", format("%-5d", static_cast<std::uint64_t>(-42))},
        {"7000", format("%-04d", std::uint64_t{7})},
        {"abc", format("%.3s", text("abcdef"))},
        {"  ab", format("%8.2s", text("abcdef"))},
        {"12", format("%.2d", std::uint64_t{123})},
        {"", format("%c", 0)},
        {"   ", format("%3c", 0)},
        {"q", format("%c", 'q')},
        {"-5", format("%ld", static_cast<std::uint64_t>(-5))},
        {"-5", format("%lld", static_cast<std::uint64_t>(-5))},
        {"18446744073709551615", format("%u", ~std::uint64_t{0})},
        {"(null)", format("%s", std::uint64_t{0})},
        {"5d", format("%0-5d", std::uint64_t{1})},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string(c.out.buffer), c.expected);
        EXPECT_EQ(c.out.count, static_cast<int>(c.expected.size())) << c.expected;
    }
}

TEST(BuffPrintf, StopsAtTheCapAndTerminates)
{
    // 1023 characters and the terminator fill the 1024 bytes. The cap holds for text from an
    // argument and from the format string itself.
    const std::string longText(2000, 'x');
    Output out = format("%s", text(longText.c_str()));
    EXPECT_EQ(out.count, 1023);
    EXPECT_EQ(std::string(out.buffer).size(), 1023u);
    out = format(longText.c_str());
    EXPECT_EQ(out.count, 1023);
    EXPECT_EQ(out.buffer[1023], '\0');
}

TEST(BuffPrintf, HugeWidthSaturatesWithoutOverflow)
{
    // This width does not fit a 32-bit int. The padding comes first, so spaces use up all 1023
    // characters and the 1 is never written.
    const Output out = format("%99999999999d", std::uint64_t{1});
    EXPECT_EQ(out.count, 1023);
    EXPECT_EQ(out.buffer[1022], ' ');
}

TEST(BuffPrintf, WithoutBufferPrintsToStandardOutput)
{
    // A null buffer selects standard output, and the count is still that of the characters
    // printed.
    testing::internal::CaptureStdout();
    const int count = buffPrintf(nullptr, "v%u", std::uint64_t{8});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "v8");
    EXPECT_EQ(count, 2);
}
