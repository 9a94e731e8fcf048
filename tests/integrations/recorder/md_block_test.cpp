// Kestrune's marked block in markdown files the developer also edits: finding, cutting and
// splicing keep every byte outside the block.
#include <gtest/gtest.h>

#include <fstream>

#include "integrations/managed_blocks.hpp"
#include "integrations/recorder/md_block.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations;
using integrations::recorder::read_text_in_root;

// 23 characters long, and the end marker is 21. The fixed offsets in the range cases depend on
// these lengths.
constexpr std::string_view kStart = "<!-- kestrune:start -->";
constexpr std::string_view kEnd = "<!-- kestrune:end -->";

// Ends at the end marker without a line break, so each case states for itself whether one follows.
std::string block(std::string_view body, std::string_view eol = "\n") {
    return std::string(kStart) + std::string(eol) + std::string(body) + std::string(eol) + std::string(kEnd);
}

TEST(MdBlock, FindsWholeMarkerLinesOnly) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<BlockRange> expected;
    };
    const std::string crlf = "a\r\n  <!-- kestrune:start -->\r\nx\r\n<!-- kestrune:end -->\r\nb";
    // Ranges are byte offsets with the end excluded, and they cover whole lines. In the CR LF text
    // the block starts at 3, after "a\r\n" and before the indent, and stops one short of the size,
    // leaving just the final "b". A second start marker restarts the block, so that range begins
    // at 24: 23 characters and a line feed. After a stray end marker it begins at 22.
    const std::vector<Case> cases = {
        {"indented, CR LF", crlf, {{3, crlf.size() - 1}}},
        {"no final line feed", "x\n" + block("b"), {{2, 2 + block("b").size()}}},
        {"restarted", std::string(kStart) + "\n" + block("b") + "\n", {{24, 24 + block("b").size() + 1}}},
        {"stray end first", std::string(kEnd) + "\n" + block("b"), {{22, 22 + block("b").size()}}},
        {"inside longer lines", "see " + std::string(kStart) + "\nb\n" + std::string(kEnd) + " here\n", {}},
        {"never ended", std::string(kStart) + "\nb\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_md_blocks(c.text), c.expected) << c.name;
}

TEST(MdBlock, CuttingKeepsEverythingElse) {
    const std::string text = "head\n" + block("one") + "\nmiddle\n" + block("two") + "\ntail";
    // Each range takes the line break after its end marker along, so no empty lines are left where
    // the blocks stood.
    EXPECT_EQ(cut_ranges(text, 0, find_md_blocks(text)), "head\nmiddle\ntail");
    // The second argument is the offset to start from: 5 skips "head\n", and with no ranges the
    // rest comes back whole.
    EXPECT_EQ(cut_ranges(text, 5, {}), text.substr(5));
}

TEST(MdBlock, SplicingKeepsTheDevelopersText) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // The new block takes the file's own line ending, and a last line without a line break stays
    // without one. Where there are several blocks, the first is replaced and the others are cut. A
    // new block goes at the end after a blank line, or straight into an empty file.
    const std::vector<Case> cases = {
        {"empty file", "", block("new") + "\n"},
        {"no final line feed", "# Notes", "# Notes\n\n" + block("new")},
        {"final line feed", "# Notes\n", "# Notes\n\n" + block("new") + "\n"},
        {"replaced in place", "a\n" + block("old") + "\nb\n", "a\n" + block("new") + "\nb\n"},
        {"block ends the file", "a\n" + block("old"), "a\n" + block("new")},
        {"duplicates removed", "a\n" + block("one") + "\nmid\n" + block("two") + "\nz", "a\n" + block("new") + "\nmid\nz"},
        {"CR LF file", "a\r\n" + block("old", "\r\n") + "\r\nb\r\n", "a\r\n" + block("new", "\r\n") + "\r\nb\r\n"},
        {"CR LF without a block", "a\r\nb\r\n", "a\r\nb\r\n\r\n" + block("new", "\r\n") + "\r\n"},
        {"byte-order mark", bom + "# T\n", bom + "# T\n\n" + block("new") + "\n"},
        {"unmatched start stays", "a\n" + std::string(kStart) + "\n", "a\n" + std::string(kStart) + "\n\n" + block("new") + "\n"},
    };
    for (const Case& c : cases) {
        const std::string once = splice_md_block(c.text, "new");
        EXPECT_EQ(once, c.expected) << c.name;
        // Splicing the same body again must change nothing, so repeated runs do not make the file
        // grow.
        EXPECT_EQ(splice_md_block(once, "new"), once) << c.name << " (again)";
        // Taking the block out again gives back the developer's lines.
        const std::string without = cut_ranges(once, 0, find_md_blocks(once));
        EXPECT_EQ(without.find("new"), std::string::npos) << c.name;
    }
}

TEST(MdBlock, ReadsOnlyInsideTheRoot) {
    TempFolder root("md-root");
    TempFolder outside("md-outside");
    std::filesystem::create_directories(root / ".github");
    std::ofstream(root / ".github" / "copilot-instructions.md") << "# mine\n";
    std::ofstream(outside / "secret.md") << "no";
    std::filesystem::create_symlink(outside / "secret.md", root / "link.md");
    // Its target does hold secret.md, so reading through this link is refused because of where it
    // leads, not because the file is absent.
    std::filesystem::create_directory_symlink(outside.path(), root / "linked-dir");

    EXPECT_EQ(read_text_in_root(root.path(), ".github/copilot-instructions.md").value(), "# mine\n");
    EXPECT_EQ(read_text_in_root(root.path(), root / ".github" / "copilot-instructions.md").value(), "# mine\n");
    // An absent file is a success with no text, also when its folder is absent. That keeps it
    // apart from the refusals below, which are errors.
    EXPECT_EQ(read_text_in_root(root.path(), ".github/absent.md").value(), std::nullopt);
    EXPECT_EQ(read_text_in_root(root.path(), "no-folder/absent.md").value(), std::nullopt);
    // A linked file, a file behind a linked folder, a step above the root and an absolute path
    // elsewhere. `../x.md` is never created here, yet it must give an error and not an empty
    // result.
    for (const std::filesystem::path& refused :
         {std::filesystem::path("link.md"), std::filesystem::path("linked-dir/secret.md"),
          std::filesystem::path("../x.md"), outside / "secret.md"}) {
        const auto read = read_text_in_root(root.path(), refused);
        // An ASSERT, because error() below can be read only from a failed result.
        ASSERT_FALSE(read) << refused;
        EXPECT_NE(read.error().display().find(refused.filename().string()), std::string::npos) << read.error().display();
    }
}

}  // namespace
}  // namespace kestrune::testing
