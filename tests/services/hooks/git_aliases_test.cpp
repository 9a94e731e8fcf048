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

// `--config-env` takes an alias from a variable of git's environment (`GIT_TRACE=1` shows the
// expansion): the line's own, its unit's or an earlier unit's. A variable the line does not show
// may hold anything, so the repository's alias of that name, which git passes over, is not read.
// Option values are the shell's words, quoted or escaped, blanks and all.
TEST(GitAliases, AnAliasFromTheLinesVariableOrThroughAQuotedFolderIsExpanded) {
    testing::TempFolder folder("git-aliases-env");
    testing::GitRepo repo(folder.path() / "repo");
    testing::GitRepo other(folder.path() / "other dir");
    repo.git("config alias.x 'checkout --'");
    other.git("config alias.wipe 'reset -q --hard'");
    other.git("config alias.sdrop '!git checkout --'");
    const std::string work_tree = repo.dir().string();
    const std::string other_tree = other.dir().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X='reset -q --hard' git --config-env=alias.x=X x", "X='reset -q --hard' git --config-env=alias.x=X reset -q --hard"},
        {"X='reset -q --hard' git --config-env alias.x=X x", "X='reset -q --hard' git --config-env alias.x=X reset -q --hard"},
        {"env X=\"reset --hard\" git --config-env=alias.y=X y", "env X=\"reset --hard\" git --config-env=alias.y=X reset --hard"},
        {"export X='reset --hard'; git --config-env=alias.y=X y", "export X='reset --hard'; git --config-env=alias.y=X reset --hard"},
        {"X=stash && export X && git --config-env=alias.y=X y", "X=stash && export X && git --config-env=alias.y=X stash"},
        {"X=stash; Y=1 git --config-env=alias.y=X -C . y", "X=stash; Y=1 git --config-env=alias.y=X -C . stash"},
        {"sh -c 'X=stash git --config-env=alias.y=X y'", "sh -c 'X=stash git --config-env=alias.y=X stash'"},
        // The later of two settings of one alias is git's.
        {"X=stash git -c alias.y=status --config-env=alias.y=X y", "X=stash git -c alias.y=status --config-env=alias.y=X stash"},
        {"X=stash git --config-env=alias.y=X -c alias.y=status y", "X=stash git --config-env=alias.y=X -c alias.y=status status"},
        // Variables the line does not show for git: the agent's environment's, unknown.
        {"git --config-env=alias.x=X x f", "git --config-env=alias.x=X x f"},
        {"X=stash; unset X; git --config-env=alias.x=X x f", "X=stash; unset X; git --config-env=alias.x=X x f"},
        {"echo X=stash; git --config-env=alias.x=X x f", "echo X=stash; git --config-env=alias.x=X x f"},
        {"X=stash true; git --config-env=alias.x=X x f", "X=stash true; git --config-env=alias.x=X x f"},
        {"(X=stash) && git --config-env=alias.y=X y", "(X=stash) && git --config-env=alias.y=X y"},
        {"git --config-env=core.pager=X x f", "git --config-env=core.pager=X checkout -- f"},
        // A folder with a blank, in each of the shell's spellings.
        {"git -C \"../other dir\" wipe", "git -C \"../other dir\" reset -q --hard"},
        {"git -C '../other dir' wipe", "git -C '../other dir' reset -q --hard"},
        {"git -C ../other\\ dir wipe", "git -C ../other\\ dir reset -q --hard"},
        {"git -C \"" + other_tree + "\" -c core.quotepath=off wipe && git x f",
         "git -C \"" + other_tree + "\" -c core.quotepath=off reset -q --hard && git checkout -- f"},
        {"git -C '../other dir' sdrop f", "(cd '" + other_tree + "' && git checkout -- f)"},
        {"bash -lc 'git -C \"../other dir\" wipe'", "bash -lc 'git -C \"../other dir\" reset -q --hard'"},
        {"git --work-tree \"my tree\" --git-dir='my tree/.git' -c alias.y=stash y", "git --work-tree \"my tree\" --git-dir='my tree/.git' -c alias.y=stash stash"},
        {"git -c 'alias.y=reset --hard' 'y'", "git -c 'alias.y=reset --hard' reset --hard"},
        {"git stash list | grep -c stash@{0} && { git x f; }", "git stash list | grep -c stash@{0} && { git checkout -- f; }"},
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
