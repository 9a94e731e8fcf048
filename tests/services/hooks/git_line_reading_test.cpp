// The files a shell call's git command put back, as the recorder reads them from the call's line,
// against what git itself put back: each command of the table is run by real git over a work tree
// whose every tracked file holds an uncommitted line, then reported as the agent's call. The paths
// the call is said to have discarded (folders and the whole work tree standing for the files in
// them) are exactly the files git put back.
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "hook_intake_fixture.hpp"
#include "integrations/recorder/hook_harness.hpp"

namespace kestrune::services::hooks {
namespace {

using GitLineReadingTest = testing::HookIntakeTest;

struct Case {
    std::string folder;       // where the call runs, in the work tree ("" at its top)
    std::string command;
    std::string environment;  // the agent's environment beyond the line's: NAME=value words
    std::string before = {};  // what the developer did before the call (`git add a.md`), run at the top
};

TEST_F(GitLineReadingTest, TheFilesACallIsSaidToDiscardAreThoseGitPutBack) {
    const std::vector<std::string> files = {"README.md", "src/app.ts", "a.md", "docs/b.md", "docs/C.MD", "my dir/f.txt"};
    for (const auto& file : files) repo_.write(file, "committed\n");
    std::ofstream(repo_.path() / ".git" / "config", std::ios::app) << "[alias]\n\tundo = checkout --\n\tco = checkout\n";
    repo_.commit_all("files");
    const Case cases[] = {
        // An alias from a variable the line sets for git (`--config-env`).
        {"", "X='checkout --' git --config-env=alias.x=X x a.md", ""},
        {"", "env X='checkout --' git --config-env alias.x=X x a.md docs/b.md", ""},
        {"", "export X='checkout --'; git --config-env=alias.x=X x a.md", ""},
        {"", "X='reset -q --hard' && export X && git --config-env alias.x=X x", ""},
        // The agent's environment holds the variable: git runs what it says, not the repository's alias.
        {"", "git --config-env=alias.undo=X undo a.md", "X=status"},
        // Folders whose names hold a blank, as the shell quotes them.
        {"", "git -C \"my dir\" undo f.txt", ""},
        {"", "git -C my\\ dir undo f.txt", ""},
        {"", "git -C 'my dir' -c alias.y='checkout --' y f.txt", ""},
        {"", "sh -c 'git -C \"my dir\" undo f.txt'", ""},
        // Git's pathspec options: a plain path's case folded too; literal beside another refused.
        {"", "git --icase-pathspecs checkout -- docs/c.md", ""},
        {"", "GIT_ICASE_PATHSPECS=1 git restore DOCS/B.MD", ""},
        {"docs", "env GIT_ICASE_PATHSPECS=1 git checkout -- c.md :/A.MD", ""},
        {"", "git --icase-pathspecs --literal-pathspecs checkout -- a.md", ""},
        {"", "GIT_LITERAL_PATHSPECS=1 git checkout -- 'docs/*'", ""},
        {"", "export GIT_LITERAL_PATHSPECS=1; git checkout -- '*.md'", ""},
        {"", "export GIT_ICASE_PATHSPECS=yes && git checkout -- docs/c.md", ""},
        {"", "(export GIT_ICASE_PATHSPECS=1); git checkout -- '*.MD'", ""},
        // Stashes of some paths, with and without `--`, and a hard reset git refuses.
        {"", "git stash push -q a.md docs/b.md", ""},
        {"", "git stash -q -- a.md", ""},
        {"", "git stash push -q -m 'a note' a.md", ""},
        {"", "git stash -q", ""},
        {"", "git reset -q --hard HEAD -- a.md", ""},
        {"", "git reset -q --hard HEAD", ""},
        // A checkout without `--`: its first word is a commit when the repository names one by it.
        {"", "git checkout a.md", ""},
        {"", "git checkout -q a.md docs", ""},
        {"", "git checkout -f HEAD a.md 'my dir'", ""},
        {"docs", "git checkout HEAD~0 b.md", ""},
        {"", "git -C docs checkout C.MD && git checkout -- a.md", ""},
        {"", "git co a.md", ""},
        {"", "git checkout --ours a.md", ""},
        // Pathspecs from a file, read from the command's folder: lines, a quoted line, NUL-separated.
        {"", "printf 'a.md\\ndocs/b.md\\n' > list && git checkout --pathspec-from-file=list", ""},
        {"docs", "printf 'b.md\\r\\n' > list && git restore --pathspec-from-file list", ""},
        {"", "printf '\"../my dir/f\\\\056txt\"\\n' > docs/list && git -C docs restore --pathspec-from-file=../docs/list", ""},
        {"", "printf 'a.md\\0my dir/f.txt\\0' > list && git checkout --pathspec-file-nul --pathspec-from-file=list -q", ""},
        {"", "printf 'docs\\n' > list && git stash push -q --pathspec-from-file=list", ""},
        // A stash of what is staged alone: nothing is staged, git puts nothing back.
        {"", "git stash push -q --staged", ""},
        {"", "git stash -q -S", ""},
        // A stash of what is staged: the staged files leave the work tree, the others stay.
        {"", "git stash push -q --staged", "", "git add a.md docs/b.md"},
        {"", "git stash -q -S", "", "git add src/app.ts"},
        {"docs", "git stash push -q --staged", "", "git add a.md docs/b.md"},
        {"", "git stash push -q --staged -- a.md", "", "git add a.md docs/b.md"},
        {"", "git stash push -q -S -- '*.md'", "", "git add a.md src/app.ts"},
        // Pathspecs in a script handed to a shell.
        {"", "sh -c 'git checkout -- \"*.md\" src/app.ts'", ""},
        {"", "bash -lc \"git checkout -- 'docs/*' a.md\"", ""},
        {"", "env A=b sh -c 'git checkout -- \"*.md\"'", ""},
        {"", "env GIT_LITERAL_PATHSPECS=1 sh -c 'git checkout -- \"*.md\"'", ""},
        {"docs", "sh -c 'git restore -- \":/*.md\"'", ""},
        // Pathspecs from a file git cannot read: it fails and puts nothing back.
        {"", "git rm -qf --pathspec-from-file=missing", ""},
        {"", "mkdir -p list && git rm -qf --pathspec-from-file list", ""},
        {"", "git checkout --pathspec-from-file=missing", ""},
        {"", "printf 'a.md\\n' > list && git rm -q --cached --pathspec-from-file=list", ""},
        {"", "printf 'a.md\\n' > list && git rm -qf --pathspec-from-file=list", ""},
        // A repository named without its work tree: git takes the folder it runs in for the top.
        {"docs", "git --git-dir=../.git checkout -- b.md", ""},
        {"docs", "git --git-dir ../.git checkout -- .", ""},
        {"docs", "GIT_DIR=../.git git checkout -- b.md", ""},
        {"docs", "env GIT_DIR=../.git git checkout -- docs/b.md", ""},
        {"docs", "GIT_DIR=../.git GIT_WORK_TREE=.. git checkout -- b.md", ""},
        {"docs", "git --git-dir=../.git --work-tree=.. checkout -- b.md", ""},
        {"", "git --git-dir=.git checkout -- a.md", ""},
        {"docs", "export GIT_DIR=../.git; git restore b.md", ""},
        // Every pathspec magic, for each command that puts paths back.
        {"", "git checkout HEAD -- ':(exclude)a.md' '*.md'", ""},
        {"docs", "git checkout HEAD -- ':(top)a.md' ':/src/app.ts'", ""},
        {"", "git checkout HEAD -- ':(literal)*.md' a.md", ""},
        // A pathspec naming no file git knows: git refuses the whole command.
        {"", "git checkout -- a.md nope.md", ""},
        {"docs", "git restore b.md a.md", ""},
        {"", "git stash push -q -- a.md docs/nope", ""},
        {"", "git rm -qf a.md nope.md", ""},
        {"", "git rm -qf --ignore-unmatch a.md nope.md", ""},
        {"", "git --literal-pathspecs checkout -- '*.md' a.md", ""},
        {"", "git checkout -- a.md docs", ""},
        {"", "git checkout HEAD -- ':(icase)docs/c.md'", ""},
        {"", "git checkout HEAD -- ':(glob)*.md'", ""},
        {"", "git checkout HEAD -- ':(glob)**/*.md'", ""},
        {"", "git checkout HEAD -- ':!a.md' ':^README.md' '*.md'", ""},
        {"docs", "git checkout HEAD -- ':!b.md'", ""},
        {"", "git checkout HEAD -- ':(top,icase,glob)DOCS/*.md'", ""},
        {"", "git restore --source=HEAD --worktree -- ':(exclude)a.md' .", ""},
        {"docs", "git restore -s HEAD -W -- ':(top)*.md'", ""},
        {"", "git restore -- ':(icase)*.md' ':!docs'", ""},
        {"", "git reset -q --hard -- ':/a.md'", ""},
        {"", "git stash push -q -- ':(glob)*.md'", ""},
        {"docs", "git stash push -q -- ':/a.md' ':(icase)c.md'", ""},
        {"", "git stash push -q -- ':!a.md'", ""},
        {"", "git clean -fq -- '*.log'", ""},
        {"", "git clean -fq -- ':(glob)*.log'", ""},
        {"docs", "git clean -fq -- ':/*.log'", ""},
        {"", "git clean -fq -- ':!x.log'", ""},
        {"", "git clean -f -n -- '*.log'", ""},
        {"", "git rm -qf -- '*.md'", ""},
        {"", "git rm -qf -- ':(glob)*.md'", ""},
        {"docs", "git rm -qf -- ':/a.md'", ""},
        {"", "git rm -qf --cached -- '*.md'", ""},
        {"", "git rm -q --cached a.md", ""},
    };
    // Files the developer made and git never tracked: only a clean takes them away.
    const std::vector<std::string> untracked = {"x.log", "docs/y.log"};
    const std::string top = root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(kestrune::testing::run_shell("cd '" + top + "' && git reset -q && git checkout -q -f HEAD -- . && "
                                               "git stash clear && rm -rf list docs/docs docs/a.md docs/src docs/README.md",
                                               "", folder_.path()).exit_code, 0);
        for (const auto& file : files) std::ofstream(repo_.path() / file, std::ios::app) << "uncommitted\n";
        for (const auto& file : untracked) std::ofstream(repo_.path() / file) << "uncommitted\n";
        if (!c.before.empty()) {
            ASSERT_EQ(kestrune::testing::run_shell("cd '" + top + "' && " + c.before, "", folder_.path()).exit_code, 0);
        }
        const std::string cwd = c.folder.empty() ? top : top + "/" + c.folder;
        kestrune::testing::run_shell("cd '" + cwd + "' && env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null "
                                     "GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@example.com GIT_COMMITTER_NAME=a "
                                     "GIT_COMMITTER_EMAIL=a@example.com " + c.environment + " sh -c '" +
                                     [&] {
                                         std::string quoted;
                                         for (char ch : c.command) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
                                         return quoted;
                                     }() + "'", "", folder_.path());
        // Put back, or taken away from the work tree or the index (`git rm --cached`).
        const std::string indexed = '\0' + kestrune::testing::run_shell("cd '" + top + "' && git ls-files -z", "", folder_.path()).out;
        std::set<std::string> put_back;
        for (const auto& file : files) {
            std::ifstream in(repo_.path() / file);
            std::stringstream bytes;
            bytes << in.rdbuf();
            if (!in || bytes.str() == "committed\n" || indexed.find('\0' + file + '\0') == std::string::npos) put_back.insert(file);
        }
        for (const auto& file : untracked)
            if (!std::filesystem::exists(repo_.path() / file)) put_back.insert(file);
        run("DELETE FROM write_ledger;");
        ASSERT_EQ(intake_.record_tool_call(body({{"session_id", "s1"}, {"cwd", cwd}, {"tool_name", "Bash"},
                                                 {"tool_input", {{"command", c.command}}}}), false),
                  HookAnswer::Accepted);
        std::set<std::string> said;
        for (const auto& path : rows("SELECT path FROM write_ledger_deletion")) {
            for (const auto& file : files) {
                if (path == "." || file == path || file.starts_with(path + "/")) said.insert(file);
            }
            // A target stands for the deletions under it alone: an untracked file git left is
            // never one of its changes, whatever the target covers.
            for (const auto& file : untracked) {
                const bool covered = path == "./" || file == path || file.starts_with(path + "/");
                if (covered && !std::filesystem::exists(repo_.path() / file)) said.insert(file);
            }
        }
        EXPECT_EQ(said, put_back);
    }
}

// What a stash of what is staged took out is read from the stash the call made: one made before
// the call began (git dates it) is another command's, and names nothing of this call.
TEST_F(GitLineReadingTest, AStagedStashIsReadFromTheStashTheCallMade) {
    repo_.write("a.md", "committed\n");
    repo_.commit_all("files");
    const auto seconds_ago = [](int seconds) {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
               seconds;
    };
    // The stash is made `made` seconds back; the call's report carries its start `began` seconds
    // back, or none.
    const auto named = [&](int made, std::optional<int> began) {
        const std::string stash = "cd '" + root() + "' && printf 'staged\\n' >> a.md && git add a.md && " +
                                  "GIT_COMMITTER_DATE='@" + std::to_string(seconds_ago(made)) +
                                  " +0000' git -c user.name=a -c user.email=a@example.com stash push -q --staged";
        EXPECT_EQ(kestrune::testing::run_shell(stash, "", folder_.path()).exit_code, 0);
        run("DELETE FROM write_ledger;");
        nlohmann::json call = {{"session_id", "s1"}, {"cwd", root()}, {"tool_name", "Bash"}, {"tool_use_id", "u1"},
                               {"tool_input", {{"command", "git stash push -q --staged"}}}};
        if (began) call["call_start_ms"] = seconds_ago(*began) * 1000;
        EXPECT_EQ(intake_.record_tool_call(body(call), false), HookAnswer::Accepted);
        return rows("SELECT path FROM write_ledger_deletion");
    };
    EXPECT_EQ(named(1, std::nullopt), std::vector<std::string>{"a.md"});
    EXPECT_EQ(named(30, 60), std::vector<std::string>{"a.md"});
    // A day-old stash, and one older than the call's start: the call stashed nothing itself.
    EXPECT_EQ(named(24 * 3600, std::nullopt), std::vector<std::string>{});
    EXPECT_EQ(named(90, 60), std::vector<std::string>{});
}

// A list that is a pipe is not read when the call is judged: opening it would wait for a writer
// that never comes, and hold every later call up. Which paths it named is unknown; none is said.
TEST_F(GitLineReadingTest, APipeNamedForThePathspecsIsNotRead) {
    repo_.write("a.md", "committed\n");
    repo_.commit_all("files");
    ASSERT_EQ(::mkfifo((repo_.path() / "list").c_str(), 0600), 0);
    ASSERT_EQ(intake_.record_tool_call(body({{"session_id", "s1"}, {"cwd", root()}, {"tool_name", "Bash"},
                                             {"tool_input", {{"command", "git checkout --pathspec-from-file=list"}}}}),
                                       false),
              HookAnswer::Accepted);
    EXPECT_TRUE(rows("SELECT path FROM write_ledger_deletion").empty());
}

}  // namespace
}  // namespace kestrune::services::hooks
