// Whether git ignores a file and what its index holds, asked of the repository itself: a line
// that ignores a file can be undone by a later negation, and a staged copy outlives the file's.
#include "integrations/git_tracking.hpp"

#include <cstdlib>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>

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

// The files `git add -A` would stage holding a text, as git itself lists them.
TEST(GitIgnoreCheck, TheFilesGitWouldStageHoldingTheTokenAreFoundByTheirBytes) {
    testing::TempFolder folder("git-stageable");
    const fs::path repo = folder.path() / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(git(repo, "init -q"), 0);
    const std::string token = "{\"Authorization\": \"Bearer live-token\"}\n";
    write(repo / ".gitignore", "# kestrune-managed\n.mcp.json\nbuild/\n*.log\n");
    write(repo / "src/.gitignore", "!keep.log\n");
    write(repo / "tracked.json", "{}\n");
    write(repo / "committed.txt", "nothing\n");
    ASSERT_EQ(git(repo, "add tracked.json committed.txt .gitignore src/.gitignore"), 0);
    ASSERT_EQ(git(repo, "-c user.name=d -c user.email=d@example.com commit -qm one"), 0);
    write(repo / ".mcp.json", token);                // ignored
    write(repo / ".mcp.json.bak", token);            // a backup beside it
    write(repo / ".cursor.bak/mcp.json", token);     // a folder renamed aside
    write(repo / "build/out.json", token);           // in an ignored folder
    write(repo / "run.log", token);                  // ignored by a pattern
    write(repo / "src/keep.log", token);             // negated by a deeper .gitignore
    write(repo / "tracked.json", token);             // tracked, changed since the index
    write(repo / "other.json", "{\"Authorization\": \"Bearer other\"}\n");
    write(folder.path() / "outside.json", token);
    fs::create_symlink(folder.path() / "outside.json", repo / "linked.json");
    write(repo / "nested/.git/HEAD", "ref: refs/heads/main\n");
    write(repo / "nested/copy.json", token);         // another repository's
    fs::create_directories(repo / "odd");
    ASSERT_EQ(::mkfifo((repo / "odd/.gitignore").c_str(), 0600), 0);  // git would wait on it
    write(repo / "odd/copy.json", token);
    const auto found = stageable_files_holding(repo, "live-token");
    ASSERT_TRUE(found.has_value()) << found.error().display();
    const std::vector<std::string> expected = {".cursor.bak/mcp.json", ".mcp.json.bak", "src/keep.log", "tracked.json"};
    EXPECT_EQ(*found, expected);
    std::filesystem::remove(repo / "odd/.gitignore");
    std::string staged;
    if (FILE* pipe = ::popen(("git -C '" + repo.string() + "' add -A --dry-run").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) staged += line;
        ::pclose(pipe);
    }
    for (const std::string& file : expected) EXPECT_NE(staged.find("add '" + file + "'"), std::string::npos) << staged;
    for (const char* file : {".mcp.json'", "build/", "run.log"}) EXPECT_EQ(staged.find(file), std::string::npos) << staged;
    testing::TempFolder outside("git-stageable-none");
    write(outside.path() / "copy.json", token);
    EXPECT_EQ(stageable_files_holding(outside.path(), "live-token").value_or(std::vector<std::string>{"x"}),
              std::vector<std::string>{});
}

// A copy of the token staged with `git add` after the developer's tool made it is no file git add -A
// would stage any more, but the next commit takes it: it is found by the bytes the index holds, in
// the project's folder of the repository, whatever its working file is now.
TEST(GitIgnoreCheck, TheFilesStagedHoldingTheTokenAreFoundByTheirStagedBytes) {
    testing::TempFolder folder("git-staged-copies");
    const fs::path repo = folder.path() / "repo";
    const fs::path project = repo / "app";
    fs::create_directories(project);
    ASSERT_EQ(git(repo, "init -q"), 0);
    const std::string token = "{\"Authorization\": \"Bearer live-token\"}\n";
    write(project / ".gitignore", "# kestrune-managed\n.mcp.json\n");
    write(project / "settings.json", "{}\n");
    write(project / "committed.json", token);
    ASSERT_EQ(git(repo, "add -A"), 0);
    ASSERT_EQ(git(repo, "-c user.name=d -c user.email=d@example.com commit -qm one"), 0);
    write(project / ".mcp.json", token);                    // ignored, never staged
    write(project / ".mcp.json.bak", token);                // sed -i.bak, then git add
    write(project / ".cursor.bak/mcp.json", token);         // staged, then its working file deleted
    write(project / "settings.json", token);                // a tracked file changed and staged
    write(project / "other.json", "{\"Authorization\": \"Bearer other\"}\n");
    write(repo / "outside-the-project.json", token);        // staged, but in another folder of the repository
    ASSERT_EQ(git(repo, "add -A"), 0);
    fs::remove(project / ".cursor.bak/mcp.json");
    const auto found = staged_files_holding(project, "live-token");
    ASSERT_TRUE(found.has_value()) << found.error().display();
    const std::vector<std::string> expected = {".cursor.bak/mcp.json", ".mcp.json.bak", "settings.json"};
    EXPECT_EQ(*found, expected) << "committed.json is in the last commit already, not staged for the next";
    const auto stageable = stageable_files_holding(project, "live-token");
    ASSERT_TRUE(stageable.has_value());
    EXPECT_EQ(*stageable, std::vector<std::string>{}) << "git add -A has nothing left to stage";

    testing::TempFolder unborn("git-staged-unborn");
    ASSERT_EQ(git(unborn.path(), "init -q"), 0);
    write(unborn.path() / ".mcp.json.orig", token);
    ASSERT_EQ(git(unborn.path(), "add -A"), 0);
    EXPECT_EQ(staged_files_holding(unborn.path(), "live-token").value_or(std::vector<std::string>{}),
              std::vector<std::string>{".mcp.json.orig"})
        << "before the first commit everything in the index is staged";
    testing::TempFolder outside("git-staged-none");
    write(outside.path() / "copy.json", token);
    EXPECT_EQ(staged_files_holding(outside.path(), "live-token").value_or(std::vector<std::string>{"x"}),
              std::vector<std::string>{});
}

// A copy the developer committed stays in the commit whatever becomes of the file: it is found in
// the last commit's tree, among the entries of the names asked about only.
TEST(GitIgnoreCheck, TheCommittedFilesHoldingTheTokenAreFoundInTheLastCommit) {
    testing::TempFolder folder("git-committed-copies");
    const fs::path repo = folder.path() / "repo";
    const fs::path project = repo / "app";
    fs::create_directories(project);
    ASSERT_EQ(git(repo, "init -q"), 0);
    const auto asked = [](std::string_view name) { return name.starts_with(".mcp.json") || name.starts_with(".codex"); };
    const std::string token = "{\"Authorization\": \"Bearer live-token\"}\n";
    EXPECT_EQ(committed_files_holding(project, "live-token", asked).value_or(std::vector<std::string>{"x"}),
              std::vector<std::string>{})
        << "before the first commit there is none";
    write(project / ".mcp.json.bak", token);                   // sed -i.bak, committed
    write(project / ".codex.bak/nested/config.toml", token);   // cp -a of a folder, committed
    write(project / ".codex.bak/hooks.json", "{}\n");
    write(project / ".mcp.json.off", token);                   // committed, then deleted and the deletion staged
    write(project / "notes/.mcp.json.bak", token);             // a name not asked about
    write(project / ".mcp.json.other", "{\"Authorization\": \"Bearer other\"}\n");
    write(repo / ".mcp.json.bak", token);                      // another folder of the repository
    ASSERT_EQ(git(repo, "add -A"), 0);
    ASSERT_EQ(git(repo, "-c user.name=d -c user.email=d@example.com commit -qm wip"), 0);
    ASSERT_EQ(git(repo, "rm -q app/.mcp.json.off"), 0);
    write(project / ".mcp.json.bak", "{}\n");
    const auto found = committed_files_holding(project, "live-token", asked);
    ASSERT_TRUE(found.has_value()) << found.error().display();
    const std::vector<std::string> expected = {".codex.bak/nested/config.toml", ".mcp.json.bak", ".mcp.json.off"};
    EXPECT_EQ(*found, expected);
    EXPECT_EQ(staged_files_holding(project, "live-token").value_or(std::vector<std::string>{"x"}),
              std::vector<std::string>{})
        << "nothing staged holds it";
    testing::TempFolder outside("git-committed-none");
    write(outside.path() / ".mcp.json.bak", token);
    EXPECT_EQ(committed_files_holding(outside.path(), "live-token", asked).value_or(std::vector<std::string>{"x"}),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::integrations
