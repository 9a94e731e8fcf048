// Whether an acceptance criterion names one of a list of files, by path, file name or stem.
#include "services/receipt/criteria_assess.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::services::receipt {
namespace {

using Strings = std::vector<std::string>;

TEST(CriterionMentionsPaths, BoundedByWordEdges) {
    struct Case {
        Strings paths;
        std::string criterion;
        bool mentioned;
    };
    const Case cases[] = {
        {{"docs/README.md"}, "Fix the README.", true},  // by its stem
        {{"src/utils.ts"}, "update utils", false},      // a stop stem
        {{"src/lib.rs"}, "the lib.rs file", true},      // by its file name
        {{"src/lib.rs"}, "see lib.rs.orig", false},
        {{"src/lib.rs"}, "see src/lib.rs.", true},      // a sentence ends after the path
        {{"src/parser.rs"}, "src/parser.rs-old", true},  // the stem, bounded by '/' and '.'
        {{"src\\parser.rs"}, "Update SRC/PARSER.RS", true},
        {{"src/parser.rs"}, "update the parser", true},
        {{"src/parser.rs"}, "update the parsers", false},
        {{"src/parser.rs"}, "myparser is slow", false},
        {{"src/parser.rs"}, "parser_v2 is slow", false},  // '_' is an identifier character
        {{"src/Größe.rs"}, "die GRÖSSE stimmt", false},   // full lower case: "größe" is not "grösse"
        {{"src/Größe.rs"}, "die größe stimmt", true},
        {{}, "anything", false},
        {{"a/b.rs", "src/parser.rs"}, "parser.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(criterion_mentions_paths(c.paths, c.criterion), c.mentioned) << c.criterion;
}

TEST(CriterionMentionsPaths, ContainsBoundedDotRule) {
    EXPECT_TRUE(contains_bounded("a lib.rs. b", "lib.rs", is_path_word_char, true));
    EXPECT_TRUE(contains_bounded("lib.rs.", "lib.rs", is_path_word_char, true));
    EXPECT_FALSE(contains_bounded("lib.rs.bak", "lib.rs", is_path_word_char, true));
    EXPECT_FALSE(contains_bounded("lib.rs._x", "lib.rs", is_path_word_char, true));
    EXPECT_FALSE(contains_bounded("lib.rs.", "lib.rs", is_path_word_char, false));
    EXPECT_FALSE(contains_bounded("text", "", is_identifier_char, false));
    // Occurrences do not overlap: "aa" in "aaa" is only tried at the start.
    EXPECT_FALSE(contains_bounded("aaa", "aa", is_identifier_char, false));
}

}  // namespace
}  // namespace kestrune::services::receipt
