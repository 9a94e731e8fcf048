#include "services/hooks/git_aliases.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::hooks {
namespace {

TEST(GitAliases, EachAliasIsExpandedAsGitExpandsIt) {
    testing::TempFolder folder("git-aliases");
    testing::GitRepo repo(folder.path() / "repo");
    repo.git("config alias.undo 'checkout --'");
    repo.git("config alias.drop '!git checkout --'");
    repo.git("config alias.u2 undo");
    repo.git("config alias.rv revert");
    repo.git("config alias.checkout 'reset --hard'");  // git's own commands are never an alias
    repo.git("config alias.loop1 loop2");
    repo.git("config alias.loop2 loop1");
    const std::string work_tree = repo.dir().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"git undo f.txt", "git checkout -- f.txt"},
        {"cd sub && git -c core.quotepath=off -C .. undo f.txt", "cd sub && git -c core.quotepath=off -C .. checkout -- f.txt"},
        // A shell alias runs from the work tree's top, wherever git was started.
        {"cd sub && git drop f.txt && git status", "cd sub && (cd '" + work_tree + "' && git checkout -- f.txt) && git status"},
        {"git drop 'a b.txt'; ls", "(cd '" + work_tree + "' && git checkout -- 'a b.txt'); ls"},
        {"sh -c 'git undo f.txt'", "sh -c 'git checkout -- f.txt'"},
        {"/usr/bin/git u2 f.txt", "/usr/bin/git checkout -- f.txt"},
        {"git rv --no-edit HEAD; git rv --continue", "git revert --no-edit HEAD; git revert --continue"},
        {"git checkout f.txt", "git checkout f.txt"},
        {"git loop1 f.txt", "git loop1 f.txt"},
        {"echo undo && git status", "echo undo && git status"},
        {"git nosuch f.txt", "git nosuch f.txt"},
    };
    for (const auto& [command, expanded] : cases) EXPECT_EQ(with_git_aliases(command, [&] { return work_tree; }), expanded);
}

TEST(GitAliases, ACommandWithNoAliasLooksForNoRepository) {
    bool asked = false;
    const auto where = [&] {
        asked = true;
        return std::string("/nonexistent");
    };
    EXPECT_EQ(with_git_aliases("git checkout -- f && ls", where), "git checkout -- f && ls");
    EXPECT_FALSE(asked);
    EXPECT_EQ(with_git_aliases("git undo f", where), "git undo f");
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace kestrune::services::hooks
