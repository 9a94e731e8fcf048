/*
 * Checks the functions that find, insert, replace and remove the program's marked blocks in text
 * shared with a developer. Markdown has two pairs of markers, kestrune:start with its end and
 * kestrune-managed-start with its end, and a third form stands in # comments. A missing end is not
 * treated alike in all of them. The functions work on strings, so no file is needed.
 */
#include "integrations/managed_blocks.hpp"

#include <gtest/gtest.h>

namespace kestrune::integrations {
namespace {

TEST(SpliceMdBlock, InsertsReplacesAndKeepsTheUsersText) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // An added block follows the text's own ending: "# Notes" without a line feed gets a block
    // without one. A replaced block takes over CRLF line ends but loses the indent and trailing
    // blanks of its old markers. If there are several blocks, the first is rewritten and the later
    // one is cut out.
    const std::vector<Case> cases = {
        {"empty file", "", "<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\n"},
        {"text without a final line feed", "# Notes",
         "# Notes\n\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->"},
        {"text with a final line feed", "# Notes\n",
         "# Notes\n\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\n"},
        {"block replaced in place", "top\n<!-- kestrune:start -->\nold\n<!-- kestrune:end -->\nbottom\n",
         "top\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\nbottom\n"},
        {"second block removed, text between kept",
         "a\n<!-- kestrune:start -->\n1\n<!-- kestrune:end -->\nb\n<!-- kestrune:start -->\n2\n<!-- kestrune:end -->\nc",
         "a\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\nb\nc"},
        {"indented CRLF markers", "x\r\n  <!-- kestrune:start -->\r\nold\r\n<!-- kestrune:end -->  \r\ny\r\n",
         "x\r\n<!-- kestrune:start -->\r\nbody\r\n<!-- kestrune:end -->\r\ny\r\n"},
        {"byte order mark kept in front", "\xEF\xBB\xBF# T\n",
         "\xEF\xBB\xBF# T\n\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\n"},
        {"unended start stays as text", "<!-- kestrune:start -->\nmine\n",
         "<!-- kestrune:start -->\nmine\n\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\n"},
        {"marker inside a longer line is text", "see <!-- kestrune:start --> here\n",
         "see <!-- kestrune:start --> here\n\n<!-- kestrune:start -->\nbody\n<!-- kestrune:end -->\n"},
    };
    for (const Case& c : cases) {
        const std::string once = splice_md_block(c.before, "body");
        EXPECT_EQ(once, c.after) << c.what;
        // The row with the unended start is the hard one: after the first splice the stray start
        // stands before a complete block, and the second splice must not take both as one and
        // swallow the user's "mine".
        EXPECT_EQ(splice_md_block(once, "body"), once) << c.what << ": splicing again changes nothing";
    }
}

TEST(FindMdBlocks, LastStartBeforeAnEndBeginsTheBlock) {
    // Two starts share one end. The block begins at the nearer start and runs through the line
    // feed after the end marker, so cutting it leaves the stray start and "after" in place.
    const std::string text = "<!-- kestrune:start -->\nstray\n<!-- kestrune:start -->\nx\n<!-- kestrune:end -->\nafter";
    const auto blocks = find_md_blocks(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(text.substr(blocks[0].begin, blocks[0].end - blocks[0].begin),
              "<!-- kestrune:start -->\nx\n<!-- kestrune:end -->\n");
    EXPECT_EQ(cut_ranges(text, 0, blocks), "<!-- kestrune:start -->\nstray\nafter");
    // An end that comes before its start closes nothing, so no block is found.
    EXPECT_TRUE(find_md_blocks("<!-- kestrune:end -->\n<!-- kestrune:start -->\n").empty());
}

TEST(RemoveMdManagedBlock, TakesTheBlockAndKeepsEverythingElse) {
    // Unlike a kestrune:start block, a managed start without an end reaches to the end of the
    // text, which leaves "mine\n" in the third case. A lone end is left as text. In the CRLF case
    // the last line "b" gains a line end it did not have, and a file that was all block becomes
    // empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# Rules\n<!-- kestrune-managed-start v=1 project=p1 -->\nours\n<!-- kestrune-managed-end -->\nmine\n",
         "# Rules\nmine\n"},
        {"a\r\n  <!-- kestrune-managed-start v=1 project=p1 -->\r\nours\r\n   <!-- kestrune-managed-end -->\r\nb",
         "a\r\nb\r\n"},
        {"mine\n<!-- kestrune-managed-start v=1 project=p -->\nours to the end\n", "mine\n"},
        {"stray end\n<!-- kestrune-managed-end -->\n", "stray end\n<!-- kestrune-managed-end -->\n"},
        {"\nfirst line empty\n", "\nfirst line empty\n"},
        {"<!-- kestrune-managed-start v=1 project=p -->\n<!-- kestrune-managed-end -->\n", ""},
    };
    for (const auto& [before, after] : cases) EXPECT_EQ(remove_md_managed_block(before), after) << before;
}

TEST(FindHashManagedBlock, NeedsBothMarkersAndAnExactEnd) {
    using Lines = std::optional<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(find_hash_managed_block("[a]\n  # kestrune-managed-start v=1 project=p\nx = 1\n# kestrune-managed-end\n"),
              Lines({1, 3}));
    // The space after the end marker is enough to make it no end, so there is no block at all.
    EXPECT_EQ(find_hash_managed_block("# kestrune-managed-start v=1\nx = 1\n# kestrune-managed-end \n"), std::nullopt);
    EXPECT_EQ(find_hash_managed_block("x = 1\n# kestrune-managed-end\n"), std::nullopt);
    // The carriage return of a CRLF line is not counted against the exact end, and the start needs
    // nothing after its name.
    EXPECT_EQ(find_hash_managed_block("# kestrune-managed-start\r\n# kestrune-managed-end\r\n"), Lines({0, 1}));
    // A start inside the developer's multi-line string gives way to the block's own.
    EXPECT_EQ(find_hash_managed_block("s = '''\n# kestrune-managed-start\n'''\n# kestrune-managed-start v=1\n"
                                      "# kestrune-managed-end\n"),
              Lines({3, 4}));
}

}  // namespace
}  // namespace kestrune::integrations
