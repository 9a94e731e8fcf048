// Writes under a project's root: atomic, confined, never through a link.
#include <gtest/gtest.h>

#include <fstream>

#include "integrations/recorder/project_files.hpp"
#include "integrations/recorder/file_probes.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {
namespace {

using integrations::recorder::project_files_under;

// The two writes reach the same file in two ways, first by a path relative to the root and then by
// an absolute path beneath it.
TEST(ProjectFiles, WritesCreateFoldersAndReplaceAtomically) {
    TempFolder root("files-root");
    auto files = project_files_under(root.path());
    ASSERT_TRUE(files->write(".kestrune/hooks/a.json", "{}"));
    EXPECT_EQ(slurp(root / ".kestrune/hooks/a.json"), "{}");
    EXPECT_TRUE(files->exists(".kestrune/hooks/a.json"));
    EXPECT_FALSE(files->exists(".kestrune/hooks/b.json"));

    // The mode is changed between the writes because the replacement must keep it. A new file put
    // in place with a default mode would fail the 0640 check.
    std::filesystem::permissions(root / ".kestrune/hooks/a.json", std::filesystem::perms(0640));
    ASSERT_TRUE(files->write(root / ".kestrune/hooks/a.json", "{\"x\":1}"));
    EXPECT_EQ(slurp(root / ".kestrune/hooks/a.json"), "{\"x\":1}");
    EXPECT_EQ(file_mode(root / ".kestrune/hooks/a.json"), 0640u);
    // The finished file is named "a.json" without a leading dot, so this listing finds only
    // leftovers of a write, such as a temporary file beside the target.
    EXPECT_EQ(root.names_starting(".a.json"), std::vector<std::string>{});
    EXPECT_EQ(files->read(".kestrune/hooks/a.json").value(), "{\"x\":1}");
}

TEST(ProjectFiles, LinksAndEscapesAreRefusedAndNothingOutsideChanges) {
    TempFolder root("files-root");
    TempFolder outside("files-outside");
    std::ofstream(outside / "target.json") << "theirs";
    std::filesystem::create_directories(root / ".kestrune");
    std::filesystem::create_directory_symlink(outside.path(), root / ".kestrune" / "hooks");
    std::filesystem::create_symlink(outside / "target.json", root / "plain-link.json");
    auto files = project_files_under(root.path());

    // In turn: a linked folder in the middle of the path, a link as the last part, a climb with
    // "..", an absolute path outside the root, and an empty path.
    for (const std::filesystem::path& path :
         {std::filesystem::path(".kestrune/hooks/target.json"), std::filesystem::path("plain-link.json"),
          std::filesystem::path("../files-outside/target.json"), outside / "target.json", std::filesystem::path("")}) {
        const auto written = files->write(path, "ours");
        EXPECT_FALSE(written) << path;
    }
    EXPECT_EQ(slurp(outside / "target.json"), "theirs");
    // The empty prefix matches every name, so a stray file left outside would fail this even with
    // the target untouched.
    EXPECT_EQ(outside.names_starting(""), std::vector<std::string>{"target.json"});
}

}  // namespace
}  // namespace kestrune::testing
