/*
 * Checks that a set of prefixes covers a text only when a member equals it or is followed in it by
 * the separator, so com.acme covers com.acme.util but not com.acmex.
 */
#include "context_engine/topology/separated_prefixes.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology {
namespace separated_prefixes_test {

TEST(SeparatedPrefixSetTest, CoversMembersAndWhatLiesBelowThem) {
    SeparatedPrefixSet set('.');
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.covers(""));
    EXPECT_FALSE(set.covers("com.acme"));

    for (const std::string_view member : {"com.acme", "com.acme.util", "org.", "com.acme"}) set.insert(member);
    EXPECT_FALSE(set.empty());
    // The member "org." already ends in the separator, and another one must still follow it:
    // "org..X" is covered and "org.X" is not. Inserting com.acme twice and nesting com.acme.util
    // below it changes no answer.
    const struct {
        std::string_view text;
        bool covered;
    } cases[] = {
        {"com.acme", true},        {"com.acme.util.Strings", true}, {"com.acme.*", true}, {"com.acmex.Foo", false},
        {"com.acm", false},        {"com", false},                  {"com.", false},      {"", false},
        {"org.", true},            {"org..X", true},                {"org.X", false},     {"org", false},
        {"xcom.acme.Foo", false},  {"com/acme/Foo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(set.covers(c.text), c.covered) << c.text;
}

TEST(SeparatedPrefixSetTest, TheSeparatorDecidesThePieces) {
    SeparatedPrefixSet modules('/');
    modules.insert("example.com/app");
    EXPECT_TRUE(modules.covers("example.com/app"));
    EXPECT_TRUE(modules.covers("example.com/app/store"));
    EXPECT_FALSE(modules.covers("example.com/application"));
    EXPECT_FALSE(modules.covers("example"));
}

}  // namespace separated_prefixes_test
}  // namespace kestrune::context_engine::topology
