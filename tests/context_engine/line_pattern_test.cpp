#include "context_engine/topology/line_pattern.hpp"

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::context_engine::topology {
namespace line_pattern_test {

// A search that gives up ends that pattern's reading of its file only: later lines of the same
// file match nothing, the file is noted once, and the same pattern reads another file afresh.
TEST(LinePatternTest, ASearchThatGivesUpEndsThePatternsReadingOfThatFile) {
    const util::Regex& nested = cached_regex<R"(^(a+)+$)">();  // backtracks without end on "aa…ab"
    const std::string runaway = std::string(40, 'a') + "b";
    const RegexGiveUpTally give_ups;

    LinePattern first(nested, "first.txt");
    ASSERT_TRUE(first.search("aaa"));
    EXPECT_EQ(first.group(1), "aaa");
    EXPECT_EQ(first.group(2), std::nullopt);
    EXPECT_FALSE(first.search(runaway));
    EXPECT_EQ(first.group(0), std::nullopt);
    EXPECT_FALSE(first.search("aaa"));
    EXPECT_FALSE(first.search(runaway));
    EXPECT_EQ(give_ups.files(), 1u);

    LinePattern second(nested, "second.txt");
    EXPECT_TRUE(second.search("aaa"));
    EXPECT_FALSE(second.search("aab"));
    EXPECT_EQ(give_ups.files(), 1u);
}

}  // namespace line_pattern_test
}  // namespace kestrune::context_engine::topology
