// One reading of git's command line for every rule: each spelling of a git command (git's own
// options before the subcommand, the shell's wrappers, subshells, scripts and chains, a folder
// moved to) reads as its plain form, its paths seen from the folder the line starts in.
#include "services/risk/command_walk.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/risk/risk_scan.hpp"

namespace kestrune::services::risk {
namespace {

// What every rule reads of a command line.
struct Reading {
    std::vector<std::string> commands;  // "subcommand arg…" of each git unit
    bool from_history, stashes, restores_stash, reverts, commits, rewrites;
    std::vector<std::string> discarded, patches, deleted;
    bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& r, std::ostream* os) {
    const auto list = [&](const std::vector<std::string>& items) {
        *os << "[";
        for (const auto& item : items) *os << item << ";";
        *os << "] ";
    };
    list(r.commands);
    *os << r.from_history << r.stashes << r.restores_stash << r.reverts << r.commits << r.rewrites << " ";
    list(r.discarded);
    list(r.patches);
    list(r.deleted);
}

Reading read(const std::string& line) {
    Reading r{};
    for_each_walked_command(line, [&](const WalkedCommand& walked) {
        if (walked.command.name != "git" || !walked.command.git_subcommand) return;
        std::string text = *walked.command.git_subcommand;
        for (const auto& arg : walked.command.args) text += " " + arg.text;
        r.commands.push_back(text);
    });
    r.from_history = writes_from_git_history(line);
    r.stashes = stashes_with_git(line);
    r.restores_stash = restores_stash_with_git(line);
    r.reverts = reverts_with_git(line);
    r.commits = commits_with_git(line);
    r.rewrites = rewrites_with_git(line);
    r.discarded = git_discarded_paths_in_command(line);
    r.patches = git_applied_patches(line);
    r.deleted = deleted_paths_in_command(line);
    return r;
}

// The plain reading seen from `folder`: each path under it, the whole work tree still itself.
Reading moved_to(Reading r, const std::string& folder) {
    for (auto* paths : {&r.discarded, &r.patches, &r.deleted}) {
        for (auto& path : *paths)
            if (path != kWholeWorkTreeWord && path != kUntrackedFilesWord) path = folder + "/" + path;
    }
    return r;
}

// Git's options before the subcommand, as git(1) lists them, each spelling it accepts.
const std::vector<std::string> kGlobalOptions = {
    "",
    "-c core.quotepath=off",
    "-c color.ui=never -c core.editor=true",
    "-C .",
    "-P",
    "--no-pager",
    "-p",
    "--paginate",
    "--no-optional-locks",
    "--git-dir=.git",
    "--git-dir .git",
    "--work-tree=.",
    "--work-tree .",
    "--namespace=ns",
    "--namespace ns",
    "--super-prefix=x/",
    "--config-env=core.editor=EDITOR",
    "--config-env core.editor=EDITOR",
    "--attr-source=HEAD",
    "--attr-source HEAD",
    "--no-lazy-fetch",
    "--no-advice",
    "--exec-path=/usr/lib/git-core",
    "--bare",
    "--no-replace-objects",
    "--literal-pathspecs",
    "--glob-pathspecs",
    "--noglob-pathspecs",
    "--icase-pathspecs",
    "--no-optional-locks -P -c a.b=c --git-dir=.git --work-tree=.",
};

// The shell's ways of running one git command ("@") in the folder the line starts in.
const std::vector<std::string> kShellForms = {
    "@",
    "env GIT_TRACE=0 @",
    "GIT_PAGER=cat @",
    "command @",
    "time @",
    "nohup @",
    "(@)",
    "( @ )",
    "(cd . && @)",
    "{ @; }",
    "sh -c \"@\"",
    "bash -lc \"@\"",
    "bash -e -o pipefail -c \"cd . && @\"",
    "true; @",
    "true && @",
    "cd . && @",
    "(cd elsewhere && true); @",
    "LC_ALL=C GIT_PAGER=cat @",
    "env -i PATH=/usr/bin @",
    "exec @",
};

// The same, run in the work tree's folder "sub".
const std::vector<std::string> kFolderForms = {
    "cd sub && @",
    "cd sub; @",
    "cd ./sub && @",
    "cd -- sub && @",
    "(cd sub && @)",
    "sh -c \"cd sub && @\"",
    "bash -lc \"cd sub && @\"",
    "(cd sub; sh -c \"@\")",
    "cd sub && (@)",
};

// Plain git commands that write the tree, the index or HEAD; their paths are files or folders.
const std::vector<std::string> kPlainCommands = {
    "checkout -- f.txt",
    "checkout -q side",
    "restore f.txt",
    "restore --source=HEAD~1 -- f.txt",
    "revert --no-edit HEAD",
    "cherry-pick side",
    "merge --no-ff --no-edit side",
    "rebase -q main",
    "am -q mail.mbox",
    "apply fix.patch",
    "stash",
    "stash push -- docs",
    "stash pop",
    "reset --hard",
    "reset --soft HEAD~1",
    "clean -f new.txt",
    "clean -fd",
    "commit -q -am x",
    "rm -q g.txt",
    "mv f.txt moved.txt",
    "status --short",
};

std::string spelled(const std::string& form, const std::string& git) {
    std::string line = form;
    line.replace(line.find('@'), 1, git);
    return line;
}

TEST(GitCommandLineTest, EverySpellingReadsAsThePlainForm) {
    // A reading that differs is shown for the first few spellings of each command.
    constexpr int kShownPerCommand = 3;
    for (const auto& plain : kPlainCommands) {
        const Reading expected = read("git " + plain);
        ASSERT_EQ(expected.commands.size(), 1u) << plain;
        int differing = 0;
        const auto check = [&](const std::string& line, const Reading& wanted) {
            const Reading got = read(line);
            if (got != wanted && ++differing <= kShownPerCommand) {
                ADD_FAILURE() << line << "\n  read: " << ::testing::PrintToString(got)
                              << "\n  plain: " << ::testing::PrintToString(wanted);
            }
        };
        for (const auto& options : kGlobalOptions) {
            for (const std::string git : {"git", "/usr/bin/git"}) {
                const std::string command = git + (options.empty() ? "" : " " + options) + " " + plain;
                for (const auto& form : kShellForms) check(spelled(form, command), expected);
                for (const auto& form : kFolderForms) check(spelled(form, command), moved_to(expected, "sub"));
                check(git + " -C sub" + (options.empty() ? "" : " " + options) + " " + plain, moved_to(expected, "sub"));
            }
        }
        EXPECT_EQ(differing, 0) << "spellings of `git " << plain << "` read otherwise than it";
    }
}

TEST(GitCommandLineTest, FoldersFollowTheShell) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        // A subshell's folder ends with it; a chain's holds to its end.
        {"(cd sub && git checkout -- f) && git checkout -- g", {"sub/f", "g"}},
        {"cd sub && git checkout -- f; git checkout -- g", {"sub/f", "sub/g"}},
        {"git -C sub -C inner checkout -- f", {"sub/inner/f"}},
        {"git -C /abs checkout -- f", {"/abs/f"}},
        {"cd sub && git -C inner checkout -- f", {"sub/inner/f"}},
        {"cd sub && git checkout -- ../f", {"f"}},
        {"cd ./sub/ && git checkout -- ./f", {"sub/f"}},
        {"git -C sub checkout -- /abs/f", {"/abs/f"}},
        // A folder the walk cannot follow names no path, yet the command is still git's rewrite.
        {"cd \"$DIR\" && git checkout -- f", {}},
        {"cd && git checkout -- f", {}},
        {"cd - && git checkout -- f", {}},
        {"cd ~/w && git checkout -- f", {}},
        // The whole work tree is itself wherever git runs in it.
        {"cd sub && git reset --hard", {"."}},
        {"git -C sub stash", {"."}},
    };
    for (const auto& [line, discarded] : cases) {
        EXPECT_EQ(git_discarded_paths_in_command(line), discarded) << line;
        EXPECT_TRUE(rewrites_with_git(line)) << line;
    }
    EXPECT_EQ(path_words_in_folders("cd sub && sed -i s/a/b/ f.txt && cat g.txt"),
              (std::vector<std::string>{"sub/s/a/b", "sub/f.txt", "sub/g.txt"}));
    EXPECT_EQ(path_words_in_folders("git -C sub checkout -- f.txt; git checkout -- g.txt"),
              (std::vector<std::string>{"sub/f.txt"}));
    EXPECT_EQ(path_words_in_folders("git checkout -- f.txt"), std::vector<std::string>{});
}

// Options that print something and stop run no subcommand; an option git does not know is not
// guessed at.
TEST(GitCommandLineTest, OptionsThatRunNoSubcommandAreNoGitCommand) {
    for (const std::string line : {"git --version checkout -- f", "git --exec-path checkout -- f", "git --html-path",
                                   "git --list-cmds=main checkout -- f", "git --frobnicate checkout -- f",
                                   "git -c", "git -C", "git --git-dir", "git -h checkout"}) {
        EXPECT_EQ(read(line).commands, std::vector<std::string>{}) << line;
        EXPECT_FALSE(rewrites_with_git(line)) << line;
    }
}

}  // namespace
}  // namespace kestrune::services::risk
