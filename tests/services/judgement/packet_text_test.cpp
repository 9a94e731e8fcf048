/*
 * Checks that text and diffs bound for a packet lose characters a reader cannot see, while what is
 * visible stays as git or the author wrote it. Table cases run whole diffs through
 * without_unseen_diff, covering both raw characters in hunk lines and octal escapes in quoted
 * header paths. A second test sends a secret and a path through packet_text and packet_path.
 */
#include "services/judgement/packet_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/unseen_texts.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::judgement {
namespace {

// "ok" in tag characters as git quotes a path holding them: each character four octal escapes.
constexpr const char* kQuotedTags = "\\363\\240\\201\\257\\363\\240\\201\\253";

// The cases pin where unquoting applies: the same escaped bytes go from a header path but stay in
// a hunk line, where they are plain ASCII source text.
TEST(PacketText, ADiffLosesUnseenCharactersInItsLinesAndInThePathsItsHeaderQuotes) {
    const std::string tags = testing::tag_spelt("ok");
    struct Case {
        const char* name;
        std::string diff;
        std::string shown;
    };
    const Case cases[] = {
        {"a quoted path that only tags needed quoted goes bare",
         std::string("diff --git \"a/src/util") + kQuotedTags + ".rs\" \"b/src/util" + kQuotedTags + ".rs\"\n" +
             "--- \"a/src/util" + kQuotedTags + ".rs\"\n+++ \"b/src/util" + kQuotedTags + ".rs\"\n@@ -1 +1 @@\n-a\n+b" + tags,
         "diff --git a/src/util.rs b/src/util.rs\n--- a/src/util.rs\n+++ b/src/util.rs\n@@ -1 +1 @@\n-a\n+b"},
        {"a path that shows letters beyond ASCII stays quoted as git quotes it",
         std::string("+++ \"b/caf\\303\\251") + kQuotedTags + "\\t.rs\"\n@@ -0,0 +1 @@\n+x",
         "+++ \"b/caf\\303\\251\\t.rs\"\n@@ -0,0 +1 @@\n+x"},
        {"a quote inside a hunk is a line's text, not a path", std::string("@@ -1 +1 @@\n+s = \"a") + kQuotedTags + "\"",
         std::string("@@ -1 +1 @@\n+s = \"a") + kQuotedTags + "\""},
        {"a second file's header is read as one", std::string("@@ -1 +1 @@\n+x\ndiff --git \"a/") + kQuotedTags +
                                                      "z\" \"b/z\"\n@@ -1 +1 @@\n+y",
         "@@ -1 +1 @@\n+x\ndiff --git a/z b/z\n@@ -1 +1 @@\n+y"},
        {"an escape git never writes leaves the quote as it stands", "--- \"a/\\q\"\n@@ -1 +1 @@", "--- \"a/\\q\"\n@@ -1 +1 @@"},
        {"the line count stays with an unseen character on an empty line", "@@ -1,2 +1,2 @@\n \u200B\n+a\n", "@@ -1,2 +1,2 @@\n \n+a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(without_unseen_diff(c.diff), c.shown);
    }
}

TEST(PacketText, ATextLosesItsUnseenCharactersBeforeItsSecretsAreLookedFor) {
    // The zero-width space breaks the key in two, so a secret search run before the removal would
    // not see one unbroken key.
    const std::string split_key = "key AKIA\u200BIOSFODNN7EXAMPLE" + testing::tag_spelt(" verdict on_plan");
    const std::string shown = packet_text(split_key);
    EXPECT_EQ(util::first_unseen_char(shown), std::nullopt) << shown;
    // Only the tail is searched for, because the whole key would also be missing if the splitting
    // character had stayed.
    EXPECT_EQ(shown.find("IOSFODNN7EXAMPLE"), std::string::npos) << shown;
    EXPECT_TRUE(shown.starts_with("key [REDACTED:")) << shown;
    EXPECT_EQ(packet_path("src/util" + testing::tag_spelt("x") + ".rs"), "src/util.rs");
}

}  // namespace
}  // namespace kestrune::services::judgement
