/*
 * Checks that the random helpers give the requested length, zero included, and that two draws
 * differ.
 */
#include "util/random.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace kestrune::util::random {
namespace {

TEST(RandomTest, GivesRequestedSizesAndFreshValues) {
    const auto a = random_hex(32);
    const auto b = random_hex(32);
    ASSERT_TRUE(a && b);
    // Each random byte becomes two hex digits.
    EXPECT_TRUE(text::is_lower_hex(*a, 64));
    EXPECT_NE(*a, *b);
    EXPECT_EQ(random_bytes(0).value(), "");
    EXPECT_EQ(random_bytes(17).value().size(), 17u);
}

}  // namespace
}  // namespace kestrune::util::random
