// The directory tree: what is drawn (depth, visible files, ignored and artefact paths, links),
// in what order and shape, and where it stops.
#include "services/scan/tree_stage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::tree_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

// What one drawing leaves behind: the text it appended to and whether it stopped early. The
// renderer takes both by reference.
struct Tree {
    std::string text;
    bool truncated = false;
};

Tree render(const fs::path& root, const IgnoredNames& ignored = {}, const std::vector<std::string>& extra = {},
            std::string start = {}) {
    // `start` is text already present before the drawing begins. It counts towards the size bound,
    // which lets a test come close to the bound without a huge tree.
    Tree tree{std::move(start), false};
    render_directory_tree(root, root, ignored, extra, tree.text, "", 0, tree.truncated);
    return tree;
}

TEST(RenderDirectoryTree, DrawsFoldersFirstInByteOrderWithBoxGlyphs) {
    const kestrune::testing::TempFolder root("scantree");
    write_text(root / "z.txt");
    write_text(root / "B.md");
    write_text(root / "a" / "x.rs");
    write_text(root / "a" / "inner" / "y.rs");
    write_text(root / "B" / "k.txt");
    // Neither `empty` nor `hollow` appears below, since a folder is drawn only if a visible file
    // lies somewhere beneath it.
    fs::create_directories(root / "empty");
    fs::create_directories(root / "hollow" / "empty");

    // Byte order puts `B` (0x42) before `a` (0x61). `a/` is the last folder but not the last
    // entry, because files follow, so it takes the branch glyph and its children keep the vertical
    // bar.
    EXPECT_EQ(render(root.path()).text,
              "├── B/\n"
              "│   └── k.txt\n"
              "├── a/\n"
              "│   ├── inner/\n"
              "│   │   └── y.rs\n"
              "│   └── x.rs\n"
              "├── B.md\n"
              "└── z.txt\n");
}

TEST(RenderDirectoryTree, DrawsFilesToLevelFourAndOnlyFoldersLeadingToThem) {
    const kestrune::testing::TempFolder deep("scantree");
    // The root's entries are level 0, so `f.txt` inside `e` is level 5. No file is visible, and so
    // none of the five folders is drawn.
    write_text(deep / "a" / "b" / "c" / "d" / "e" / "f.txt");
    EXPECT_EQ(render(deep.path()).text, "");

    const kestrune::testing::TempFolder shallow("scantree");
    write_text(shallow / "a" / "b" / "c" / "d" / "f.txt");
    // `e` sits next to a visible file but holds only a level 5 one, so it is left out. Under a
    // last entry the children are indented by four spaces instead of a bar.
    write_text(shallow / "a" / "b" / "c" / "d" / "e" / "g.txt");
    EXPECT_EQ(render(shallow.path()).text,
              "└── a/\n"
              "    └── b/\n"
              "        └── c/\n"
              "            └── d/\n"
              "                └── f.txt\n");
}

TEST(RenderDirectoryTree, SummarisesFoldersWithMoreThanFifteenFiles) {
    // Fifteen files are listed in full. With sixteen, the first five are listed and the last line
    // counts the rest: 16 - 5 = 11.
    const struct {
        int files;
        std::vector<std::string> names;
    } cases[] = {
        {15, {"f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11", "f12", "f13", "f14", "f15"}},
        {16, {"f01", "f02", "f03", "f04", "f05", "... (11 more files)"}},
    };
    for (const auto& c : cases) {
        const kestrune::testing::TempFolder root("scantree");
        // Files are created from the highest number down, so creation order cannot pass for
        // sorting. The two-digit names make byte order equal number order.
        for (int i = c.files; i >= 1; --i) write_text(root / fmt::format("f{:02}", i));
        // The subfolder is drawn before the files and is not part of their count; otherwise the
        // row with 15 files would be summarised.
        write_text(root / "sub" / "x");
        std::string expected = "├── sub/\n│   └── x\n";
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            expected += (i + 1 == c.names.size() ? "└── " : "├── ") + c.names[i] + "\n";
        }
        EXPECT_EQ(render(root.path()).text, expected) << c.files;
    }
}

TEST(RenderDirectoryTree, LeavesOutIgnoredArtefactAndLinkedEntries) {
    const kestrune::testing::TempFolder root("scantree");
    const kestrune::testing::TempFolder outside("scantreeout");
    write_text(outside / "far.txt");
    write_text(root / "node_modules" / "m.js");
    write_text(root / "build-out" / "keep.txt");
    write_text(root / "app.tsbuildinfo");
    write_text(root / ".claude" / "tasks" / "t.md");
    // One visible file keeps `.claude/` in the drawing although its `tasks` folder is left out.
    write_text(root / ".claude" / "CLAUDE.md");
    write_text(root / "gen" / "only.txt");
    write_text(root / "src" / "gen" / "x.rs");
    write_text(root / "src" / "main.rs");
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_symlink(outside / "far.txt", root / "far.txt");

    // Extra patterns are path prefixes from the root, so `gen` does not cover `src/gen`, which
    // needs its own entry. `build-out` stays because no rule matches it.
    EXPECT_EQ(render(root.path(), {"node_modules"}, {"gen", "src/gen"}).text,
              "├── .claude/\n"
              "│   └── CLAUDE.md\n"
              "├── build-out/\n"
              "│   └── keep.txt\n"
              "└── src/\n"
              "    └── main.rs\n");
}

TEST(RenderDirectoryTree, ChecksTheSizeBoundBeforeEachLine) {
    const kestrune::testing::TempFolder root("scantree");
    write_text(root / "a.txt");
    write_text(root / "b.txt");
    write_text(root / "c.txt");

    // The bound is tested before a line is added, so the last line may pass it. At 39990 bytes the
    // 16-byte line for `a.txt` is still drawn, giving 40006, and `b.txt` is then refused.
    const auto below = render(root.path(), {}, {}, std::string(39990, '.'));
    EXPECT_EQ(below.text, std::string(39990, '.') + "├── a.txt\n");
    EXPECT_TRUE(below.truncated);

    // Exactly 40000 bytes is already full: nothing is added, and the flag is set.
    const auto at = render(root.path(), {}, {}, std::string(40000, '.'));
    EXPECT_EQ(at.text.size(), 40000u);
    EXPECT_TRUE(at.truncated);

    // A flag that is already set stops the drawing at once, even with empty text. This is how a
    // stop deep in the tree also ends the folders above it.
    Tree flagged{"", true};
    render_directory_tree(root.path(), root.path(), {}, {}, flagged.text, "", 0, flagged.truncated);
    EXPECT_EQ(flagged.text, "");
}

TEST(RenderDirectoryTree, EmptyProjectDrawsNothing) {
    const kestrune::testing::TempFolder root("scantree");
    fs::create_directories(root / "empty" / "deeper");
    // Empty text without the flag means there was nothing to draw, as opposed to a drawing that
    // was cut short.
    const auto tree = render(root.path());
    EXPECT_EQ(tree.text, "");
    EXPECT_FALSE(tree.truncated);
}

TEST(HasVisibleFile, LooksDownToLevelFourPastHiddenEntries) {
    const kestrune::testing::TempFolder root("scantree");
    write_text(root / "a" / "b" / "c" / "d" / "f.txt");
    write_text(root / "x" / "node_modules" / "m.js");
    // The last argument is the level of the given folder's entries: 1 for those of `a`, 4 for
    // those of `d`.
    EXPECT_TRUE(has_visible_file(root.path(), root / "a", {}, {}, 1));
    EXPECT_TRUE(has_visible_file(root.path(), root / "a" / "b" / "c" / "d", {}, {}, 4));
    // The same folder as above, now passed as level 5. The caller's number decides, not the real
    // depth of the path, so a wrong level hides files that exist.
    EXPECT_FALSE(has_visible_file(root.path(), root / "a" / "b" / "c" / "d", {}, {}, 5));
    EXPECT_FALSE(has_visible_file(root.path(), root / "x", {"node_modules"}, {}, 1));
    // A folder that cannot be listed counts as having no visible file; it raises no error.
    EXPECT_FALSE(has_visible_file(root.path(), root / "missing", {}, {}, 1));
}

}  // namespace
}  // namespace kestrune::services::scan::tree_stage_test
