// Whether git ignores a file and what its index holds, asked of the repository itself: a line
// that ignores a file can be undone by a later negation, and a staged copy outlives the file's.
#include "integrations/git_tracking.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

int git(const fs::path& repo, const std::string& arguments) {
    return std::system(("git -C '" + repo.string() + "' " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(GitIgnoreCheck, FollowsGitsOwnRulesNegationsIncluded) {
    struct Case {
        std::string name;
        std::string gitignore;
        std::string nested;  // .cursor/.gitignore
        std::string file;
        bool ignored;
    };
    const std::vector<Case> cases = {
        {"the program's line", "# kestrune-managed\n.mcp.json\n", "", ".mcp.json", true},
        {"a later negation undoes it", "# kestrune-managed\n.mcp.json\n!.mcp.json\n", "", ".mcp.json", false},
        {"a negation of the folder's files", "# kestrune-managed\n.codex/config.toml\n!.codex/*\n", "",
         ".codex/config.toml", false},
        {"a negation above the line is overruled", "!.mcp.json\n# kestrune-managed\n.mcp.json\n", "", ".mcp.json", true},
        {"a nested .gitignore negates it", "# kestrune-managed\n.cursor/mcp.json\n", "!mcp.json\n", ".cursor/mcp.json",
         false},
        {"no line at all", "", "", ".gemini/settings.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder("git-ignore");
        const fs::path repo = folder.path() / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(git(repo, "init -q"), 0);
        write(repo / ".gitignore", c.gitignore);
        if (!c.nested.empty()) write(repo / ".cursor/.gitignore", c.nested);
        write(repo / c.file, "{\"token\": \"t\"}\n");
        const auto ignored = is_ignored_by_git(repo, c.file);
        ASSERT_TRUE(ignored.has_value()) << ignored.error().display();
        ASSERT_TRUE(ignored->has_value());
        EXPECT_EQ(**ignored, c.ignored);
        EXPECT_EQ(git(repo, "check-ignore -q '" + c.file + "'") == 0, c.ignored) << "git itself disagrees";
    }
    testing::TempFolder outside("git-ignore-none");
    const auto none = is_ignored_by_git(outside.path(), ".mcp.json");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << "no repository, nothing to ignore in";
}

TEST(GitIgnoreCheck, AStagedCopyIsReadFromTheIndexNotTheFile) {
    testing::TempFolder folder("git-staged");
    const fs::path repo = folder.path() / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(git(repo, "init -q"), 0);
    write(repo / ".mcp.json", "{\"Authorization\": \"Bearer live-token\"}\n");
    EXPECT_FALSE(staged_copy_holds(repo, ".mcp.json", "live-token").value_or(true));
    ASSERT_EQ(git(repo, "add .mcp.json"), 0);
    write(repo / ".mcp.json", "{}\n");
    EXPECT_TRUE(staged_copy_holds(repo, ".mcp.json", "live-token").value_or(false));
    EXPECT_FALSE(staged_copy_holds(repo, ".mcp.json", "other-token").value_or(true));
}

}  // namespace
}  // namespace kestrune::integrations
