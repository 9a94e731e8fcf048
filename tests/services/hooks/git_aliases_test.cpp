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
    for (const auto& [command, expanded] : cases) EXPECT_EQ(with_git_aliases(command, work_tree, [&] { return work_tree; }), expanded);
}

// Each row is what `GIT_TRACE=1` shows git expanding: a `-c alias.…` setting before the subcommand
// is applied over every config file, and `-C` reads the aliases of the repository it moves to.
TEST(GitAliases, AnAliasSetOnTheLineOrInTheRepositoryMovedToIsExpanded) {
    testing::TempFolder folder("git-aliases-line");
    testing::GitRepo repo(folder.path() / "repo");
    testing::GitRepo other(folder.path() / "other");
    repo.git("config alias.wipe 'checkout --'");
    other.git("config alias.wipe 'reset -q --hard'");
    other.git("config alias.sdrop '!git checkout --'");
    const std::string work_tree = repo.dir().string();
    const std::string other_tree = other.dir().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"git -c alias.wipe='reset --hard' wipe", "git -c alias.wipe='reset --hard' reset --hard"},
        {"git -c 'alias.wipe=reset --hard' wipe", "git -c 'alias.wipe=reset --hard' reset --hard"},
        {"git -c alias.pf='push --force' pf origin main", "git -c alias.pf='push --force' push --force origin main"},
        {"git -c alias.co=checkout co -- f", "git -c alias.co=checkout checkout -- f"},
        {"git -C ../other wipe", "git -C ../other reset -q --hard"},
        {"git -C " + other_tree + " wipe; git wipe f", "git -C " + other_tree + " reset -q --hard; git checkout -- f"},
        {"git -C ../other sdrop f", "(cd '" + other_tree + "' && git checkout -- f)"},
        {"git -c alias.wipe=checkout -C ../other wipe", "git -c alias.wipe=checkout -C ../other checkout"},
    };
    for (const auto& [command, expanded] : cases) EXPECT_EQ(with_git_aliases(command, work_tree, [&] { return work_tree; }), expanded);
}

TEST(GitAliases, ACommandWithNoAliasLooksForNoRepository) {
    bool asked = false;
    const auto where = [&] {
        asked = true;
        return std::string("/nonexistent");
    };
    EXPECT_EQ(with_git_aliases("git checkout -- f && ls", "/nonexistent", where), "git checkout -- f && ls");
    EXPECT_FALSE(asked);
    EXPECT_EQ(with_git_aliases("git undo f", "/nonexistent", where), "git undo f");
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace kestrune::services::hooks
