// The bounded byte access that every decoder relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/support/bytes.h"

TEST(Bytes, FitsNeverWraps)
{
    EXPECT_TRUE(vh8::fits(16, 0, 16));
    EXPECT_TRUE(vh8::fits(16, 16, 0));
    EXPECT_FALSE(vh8::fits(16, 17, 0));
    EXPECT_FALSE(vh8::fits(16, 8, 9));
    // A sum that would wrap in 32 bits is still refused.
    EXPECT_FALSE(vh8::fits(16, 8, std::numeric_limits<std::uint32_t>::max() - 4));
}

TEST(Bytes, LoadAndStoreStayInside)
{
    std::uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(vh8::load<std::uint32_t>(raw, 2).value(), 0x06050403u);
    EXPECT_FALSE(vh8::load<std::uint32_t>(raw, 3).has_value());
    EXPECT_EQ(vh8::loadZeroExtended<std::uint32_t>(raw, 4), 0x0605u);
    EXPECT_FALSE(vh8::store(vh8::MutableBytes{raw}, std::uint32_t{0}, 3));
    EXPECT_EQ(raw[3], 4);
}
