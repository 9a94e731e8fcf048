/*
 * Pins how a glob is compared with a path, one slash-separated segment at a time. A segment that
 * is exactly ** spans any number of segments, a star elsewhere stays inside its segment, and other
 * characters stand for themselves. Tables of pattern and path go through a shared helper to the
 * free function, and a separate test holds the prebuilt SegmentGlob to the same answers.
 */
#include "util/glob/segment_glob.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kestrune::util::glob {
namespace {

struct SegmentCase {
    std::string pattern, path;
    bool matches;
};

void expect_segment_cases(const std::vector<SegmentCase>& cases) {
    // Rows are checked without stopping at a failure, and the quotes in the message make empty
    // texts and stray spaces visible.
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches_path(c.pattern, c.path), c.matches) << "pattern '" << c.pattern << "' path '" << c.path << "'";
    }
}

TEST(SegmentGlob, DoubleStarSpansAnyNumberOfSegmentsNoneIncluded) {
    expect_segment_cases({
        {"**", "", true},
        {"**", "a", true},
        {"**", "a/b/c", true},
        {"**/main.rs", "main.rs", true},
        {"**/main.rs", "src/main.rs", true},
        {"**/main.rs", "a/b/main.rs", true},
        {"**/main.rs", "a/b/main.rsx", false},
        {"src/**", "src", true},
        {"src/**", "src/", true},
        {"src/**", "src/a/b.rs", true},
        {"src/**", "srcx/a", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/x/y/c", false},
        {"a/**/**/b", "a/b", true},
    });
}

TEST(SegmentGlob, SingleStarNeedsOneNonEmptySegment) {
    // A lone * needs at least one character, while a star beside other text may stand for none, so
    // "*.rs" matches ".rs". In "a**b" the two stars are not a whole segment and cannot cross a
    // slash.
    expect_segment_cases({
        {"src/*", "src/a.rs", true},
        {"src/*", "src", false},
        {"src/*", "src/", false},  // the last segment is empty
        {"src/*", "src/a/b", false},
        {"*", "", false},
        {"*.rs", "main.rs", true},
        {"*.rs", ".rs", true},
        {"*.rs", "src/main.rs", false},
        {"a**b", "ab", true},
        {"a**b", "axxb", true},
        {"a**b", "a/b", false},
        {"***", "", true},  // three stars are an in-segment wildcard: the empty run counts
        {"***", "abc", true},
        {"***", "a/b", false},
        {"*é", "café", true},
        {"c*f*", "café", true},
    });
}

TEST(SegmentGlob, EverythingElseIsLiteralAndExact) {
    expect_segment_cases({
        {"SRC/**", "src/a.rs", false},
        {"docs/README.md", "docs/readme.md", false},
        {"a?.rs", "ab.rs", false},
        {"a?.rs", "a?.rs", true},
        {"[ab].rs", "a.rs", false},
        {"[ab].rs", "[ab].rs", true},
        {"{a,b}", "a", false},
        {"!a", "!a", true},
        {"caf?", "café", false},
        {" src/**", "src/a", false},  // one identity for lookups, but not a match
        {"./src/*", "src/a", false},
    });
}

TEST(SegmentGlob, BackslashesReadAsSlashesInBothTexts) {
    // A backslash is a separator and not an escape: the pattern src\*.c keeps its star as a
    // wildcard and matches "src/a.c".
    expect_segment_cases({
        {"src\\**", "src/a.rs", true},
        {"src/**", "src\\a.rs", true},
        {"src\\*.c", "src/a.c", true},
        {"a\\b", "a/b", true},
        {"a\\b", "a\\b", true},
    });
}

TEST(SegmentGlob, EmptySegmentsAreKept) {
    // "a//b" has three segments, the middle one empty. A lone * refuses the empty segment, while
    // *** and ** accept it. Likewise "src/" ends in an empty segment and so differs from "src".
    expect_segment_cases({
        {"", "", true},
        {"", "a", false},
        {"", "/", false},
        {"/src/*", "/src/a", true},
        {"/src/*", "src/a", false},
        {"src/*", "/src/a", false},
        {"src/", "src/", true},
        {"src/", "src", false},
        {"a//b", "a/b", false},
        {"a//b", "a//b", true},
        {"a/*/b", "a//b", false},
        {"a/***/b", "a//b", true},
        {"a/**/b", "a//b", true},
        {"**/b", "/b", true},
    });
}

TEST(SegmentGlob, ThePrefilteredMatcherAnswersAsTheFullMatch) {
    const char* patterns[] = {"src/a/**", "src/a/*.ts", "src/a", "src\\a\\**", "/src/**", "src//a/**", "**/x.ts",
                              "*/a/**", "src/a*/**", "", "src/a/x.ts"};
    const char* paths[] = {"src/a", "src/a/x.ts", "src/ab/x.ts", "src/a/b/x.ts", "src\\a\\x.ts", "/src/a/x.ts",
                           "src//a/x.ts", "src", "", "src/a/", "lib/a/x.ts", "src/a\\x.ts"};
    for (const char* pattern : patterns) {
        const SegmentGlob glob(pattern);
        for (const char* path : paths) {
            EXPECT_EQ(glob.matches(path), glob_matches_path(pattern, path)) << pattern << " on " << path;
        }
    }
}

TEST(SegmentGlob, HostilePatternsOnLongPathsStillAnswer) {
    std::string many_segments;
    while (many_segments.size() < 4096) many_segments += "a/";
    // The path is now 2048 segments "a" followed by one "y".
    many_segments += "y";
    const std::string one_segment(4096, 'a');
    // Trying every way to share the text among the stars would grow steeply with each star. No
    // time is measured, so a matcher that does this would show up as a test that hardly ends.
    expect_segment_cases({
        {"**/**/**/**/**/z", many_segments, false},
        {"**/**/**/**/**/y", many_segments, true},
        {"**/a/**/a/**/a/**/z/**", many_segments, false},
        {"**/**/**/**/**/z/**", many_segments, false},
        {"**/a/**/a/**/y/**", many_segments, true},
        {"a/**/a/**/a/y", many_segments, true},
        {"*a*a*a*a*a*b", one_segment, false},
        {"*a*a*a*a*a*b", one_segment + "b", true},
        {"*a*a*a*a*a*", one_segment, true},
    });
}

}  // namespace
}  // namespace kestrune::util::glob
