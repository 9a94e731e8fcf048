// The shell command risk scan end to end: which risk actions stay risky, which are dismissed and
// why, for commands that are read with certainty and for those that are not.
#include "services/risk/risk_scan.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::services::risk {

void PrintTo(RiskNoteReason reason, std::ostream* os) { *os << risk_note_reason_label(reason); }
void PrintTo(ScanMode mode, std::ostream* os) {
    *os << (mode == ScanMode::AllBenign ? "AllBenign" : mode == ScanMode::SingleRemove ? "SingleRemove" : "Opaque");
}

namespace {

namespace fs = std::filesystem;

using Reason = RiskNoteReason;

// Spans go through the caller's redactor; this one hides one known secret.
std::string redact_test_secret(std::string_view text, bool) {
    std::string out(text);
    for (std::size_t at = out.find("s3cr3t"); at != std::string::npos; at = out.find("s3cr3t", at)) out.replace(at, 6, "***");
    return out;
}

struct ScanCase {
    std::string name;
    std::string command;  // "<plain>" and "<linked>" stand for the two worktrees below
    std::vector<std::string> roots;
    ScanMode mode;
    std::vector<std::string> risky;
    std::vector<std::pair<std::string, Reason>> dismissed;
};

// Two worktrees: in <plain> `build` is a folder, in <linked> it is a symbolic link to a folder
// outside the worktree.
class RiskScanTest : public ::testing::Test {
protected:
    RiskScanTest() {
        fs::create_directories(plain() / "build");
        fs::create_directories(linked());
        fs::create_directories(folder_ / "elsewhere");
        fs::create_directory_symlink(folder_ / "elsewhere", linked() / "build");
    }

    fs::path plain() const { return folder_ / "plain"; }
    fs::path linked() const { return folder_ / "linked"; }

    std::string expand(std::string text) const {
        for (const auto& [mark, path] : {std::pair{"<plain>", plain()}, std::pair{"<linked>", linked()}}) {
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
                text.replace(at, std::string_view(mark).size(), path.string());
            }
        }
        return text;
    }

    testing::TempFolder folder_{"risk-scan"};
};

constexpr auto kAllBenign = ScanMode::AllBenign;
constexpr auto kSingleRemove = ScanMode::SingleRemove;
constexpr auto kOpaque = ScanMode::Opaque;

TEST_F(RiskScanTest, DecidesEachRiskActionOfACommand) {
    const std::string commit_with_heredoc = "git commit -m \"$(cat <<'EOF'\nFix: do not git push --force\nEOF\n)\"";
    const std::vector<ScanCase> cases = {
        {"a forced push alone", "git push --force origin main", {}, kOpaque, {"git push --force origin main"}, {}},
        {"commit message in a quoted heredoc is data", commit_with_heredoc, {}, kAllBenign, {},
         {{"Fix: do not git push --force", Reason::NotHead}}},
        {"a background job makes the command opaque", "sleep 1 & git push", {}, kOpaque, {}, {}},
        {"a backgrounded forced push stays risky", "sleep 1 & git push --force", {}, kOpaque, {"git push --force"}, {}},
        {"background operator between benign units", "echo x & echo \"git push --force\"", {}, kOpaque,
         {"echo \"git push --force\""}, {}},
        {"recursive delete inside the worktree", "rm -rf <plain>/build", {"<plain>"}, kSingleRemove, {},
         {{"rm -rf <plain>/build", Reason::InsideWorktree}}},
        {"recursive delete through a symbolic link", "rm -rf <linked>/build", {"<linked>"}, kSingleRemove,
         {"rm -rf <linked>/build"}, {}},
        {"recursive delete of a path that does not exist yet", "rm -rf <plain>/dist/cache", {"<plain>"}, kSingleRemove,
         {}, {{"rm -rf <plain>/dist/cache", Reason::InsideWorktree}}},
        {"recursive delete of the worktree itself", "rm -rf <plain>", {"<plain>"}, kSingleRemove, {"rm -rf <plain>"}, {}},
        {"recursive delete with one target outside", "rm -rf <plain>/build /tmp", {"<plain>"}, kSingleRemove,
         {"rm -rf <plain>/build /tmp"}, {}},
        {"recursive delete without roots", "rm -rf <plain>/build", {}, kSingleRemove, {"rm -rf <plain>/build"}, {}},
        {"recursive delete behind sudo", "sudo rm -rf <plain>/build", {"<plain>"}, kOpaque,
         {"sudo rm -rf <plain>/build"}, {}},
        {"recursive delete after an assignment", "FOO=1 rm -rf <plain>/build", {"<plain>"}, kOpaque,
         {"FOO=1 rm -rf <plain>/build"}, {}},
        {"recursive delete of a substitution", "rm -rf <plain>/$(cat list)", {"<plain>"}, kOpaque,
         {"rm -rf <plain>/$(cat list)"}, {}},
        {"risky text quoted in echo, piped to grep", "echo \"git push --force\" | grep push", {}, kAllBenign, {},
         {{"echo \"git push --force\"", Reason::NotHead}}},
        {"risky text unquoted in echo", "echo git push --force", {}, kAllBenign, {"echo git push --force"}, {}},
        {"a read-only unit", "grep -n \"rm -rf /\" notes.md", {}, kAllBenign, {},
         {{"grep -n \"rm -rf /\" notes.md", Reason::ReadOnly}}},
        {"every unit judged on its own", "cat notes.md && echo 'npm publish' ; git log --oneline -n 5", {}, kAllBenign,
         {}, {{"echo 'npm publish'", Reason::NotHead}}},
        {"a risky unit among benign ones", "git status && git push --force", {}, kOpaque, {"git push --force"}, {}},
        {"empty command", "", {}, kOpaque, {}, {}},
        {"blank command", " \t\n ", {}, kOpaque, {}, {}},
        {"quoted heredoc fed to cat", "cat <<'EOF'\ngit push --force\nEOF", {}, kAllBenign, {},
         {{"git push --force", Reason::NotHead}}},
        {"unquoted heredoc body that expands", "cat <<EOF\ngit push --force $X\nEOF", {}, kAllBenign,
         {"git push --force $X"}, {}},
        {"heredoc piped to a shell", "cat <<'EOF' | sh\ngit push --force\nEOF", {}, kOpaque, {"git push --force"}, {}},
        {"heredoc run by bash", "bash <<'EOF'\ngit push --force\nEOF", {}, kOpaque, {"git push --force"}, {}},
        {"heredoc without its delimiter", "cat <<EOF\ngit push --force", {}, kOpaque, {"git push --force"}, {}},
        {"substitution in a pushed argument", "git push origin \"$(git branch --show-current)\" --force", {}, kOpaque,
         {"git push origin \"$(git branch --show-current)\" --force"}, {}},
        {"quote look-alikes outside quotes", "echo \"git push --force\" \xE2\x80\x98x\xE2\x80\x99", {}, kOpaque,
         {"echo \"git push --force\" \xE2\x80\x98x\xE2\x80\x99"}, {}},
        {"non-ASCII outside quotes", "echo \"git push --force\" \xC3\xA9", {}, kOpaque,
         {"echo \"git push --force\" \xC3\xA9"}, {}},
        {"non-ASCII inside quotes", "echo \"git push --force \xC3\xA9\"", {}, kAllBenign, {},
         {{"echo \"git push --force \xC3\xA9\"", Reason::NotHead}}},
        {"braces outside quotes", "echo \"git push --force\" {a,b}", {}, kOpaque, {"echo \"git push --force\" {a,b}"}, {}},
        {"unquoted escape", "echo \"git push --force\" a\\ b", {}, kOpaque, {"echo \"git push --force\" a\\ b"}, {}},
        {"operator inside single quotes", "echo \"git push --force\" 'a|b'", {}, kOpaque,
         {"echo \"git push --force\" 'a|b'"}, {}},
        {"unterminated quote", "echo \"git push --force", {}, kOpaque, {"echo \"git push --force"}, {}},
        {"continuation glued inside a word", "echo \"git push --force\" x\\\ny", {}, kOpaque,
         {"echo \"git push --force\" x y"}, {}},
        {"carriage return", "echo \"git push --force\"\r", {}, kOpaque, {"echo \"git push --force\""}, {}},
        {"confirmed dry run is no risk action", "git push --force --dry-run", {}, kOpaque, {}, {}},
        {"dry run switch before the subcommand", "git --dry-run push --force", {}, kOpaque,
         {"git --dry-run push --force"}, {}},
        {"spans come from redacted text", "git push --force https://me:s3cr3t@example.com/r main", {}, kOpaque,
         {"git push --force https://me:***@example.com/r main"}, {}},
        {"npm publish", "npm publish", {}, kOpaque, {"npm publish"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> roots;
        for (const auto& root : c.roots) roots.push_back(expand(root));
        const auto result = scan_shell_command_risk(expand(c.command), [&] { return roots; }, redact_test_secret);
        std::vector<std::string> risky;
        for (const auto& r : result.risky) risky.push_back(r.span);
        std::vector<std::pair<std::string, Reason>> dismissed;
        for (const auto& d : result.dismissed) dismissed.emplace_back(d.span, d.reason);
        std::vector<std::string> expected_risky;
        for (const auto& span : c.risky) expected_risky.push_back(expand(span));
        std::vector<std::pair<std::string, Reason>> expected_dismissed;
        for (const auto& [span, reason] : c.dismissed) expected_dismissed.emplace_back(expand(span), reason);
        EXPECT_EQ(result.mode, c.mode) << c.name;
        EXPECT_EQ(risky, expected_risky) << c.name;
        EXPECT_EQ(dismissed, expected_dismissed) << c.name;
    }
}

TEST_F(RiskScanTest, AsksForTheRootFoldersAtMostOncePerScan) {
    int calls = 0;
    const std::string root = plain().string();
    const auto roots = [&] {
        ++calls;
        return std::vector<std::string>{root};
    };
    scan_shell_command_risk("git status", roots, redact_test_secret);
    EXPECT_EQ(calls, 0);
    scan_shell_command_risk("rm -rf " + root + "/build", roots, redact_test_secret);
    EXPECT_EQ(calls, 1);
}

TEST(DeletedPathsTest, ListsEachDeletedPathOnceInOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"rm -rf build dist", {"build", "dist"}},
        {"rm -f a a", {"a"}},
        {"git mv old new", {"old", "new"}},
        {"git rm -r --cached x", {"x"}},
        {"find . -name x -delete", {"."}},
        {"find -name x -delete", {}},
        {"find src -name x", {}},
        {"Remove-Item -Recurse foo", {"foo"}},
        {"rm a > log", {"a", ">", "log"}},
        {"sudo rm x && unlink y; rm x", {"x", "y"}},
        {"echo rm x", {}},
        {"", {}},
    };
    for (const auto& [command, paths] : cases) EXPECT_EQ(deleted_paths_in_command(command), paths) << command;
}

// Which of git's writers of the work tree make commits of their own: a commit met after the others
// (a patch applied, paths or a tree written from a commit, a switch, a stash put back) is some
// later command's.
TEST(GitCommandKindsTest, OnlyTheCommandsThatMakeCommitsAreSaidToMakeThem) {
    // The third column: whether one of those commits may have a single parent (a merge's has two).
    const struct {
        const char* command;
        bool makes;
        bool single_parent;
    } cases[] = {
        {"git commit -q -am x", true, true},
        {"git revert --no-edit HEAD", true, true},
        {"git revert -n HEAD", false, false},
        {"git cherry-pick side", true, true},
        {"git cherry-pick --no-commit side", false, false},
        {"git merge -q --no-ff --no-edit side", true, false},
        {"git merge -q --no-edit side || true", true, false},
        {"git merge -q --no-edit side && git commit -q --amend --no-edit", true, true},
        {"git merge --no-commit side", false, false},
        {"git merge -q --squash side", false, false},
        {"git pull -q --squash origin main", false, false},
        {"git pull -q --rebase origin main", true, true},
        {"git fetch -q origin && git rebase -q origin/main", true, true},
        {"git am -q mail.mbox", true, true},
        {"git apply ../own.patch", false, false},
        {"git restore --source=kept f.txt", false, false},
        {"git read-tree -m -u kept", false, false},
        {"git checkout side -- f.txt", false, false},
        {"git switch -q main", false, false},
        {"git stash pop -q", false, false},
        {"sh -c 'git -C sub commit -qm x'", true, true},
        {"echo git commit", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makes_commits_with_git(c.command), c.makes) << c.command;
        EXPECT_EQ(makes_single_parent_commits_with_git(c.command), c.single_parent) << c.command;
    }
}

// What each git command writes over the work tree, read the way the recorder and the receipt
// read it: from history (undoing or bringing in commits, a patch, a stash put back), a stash
// put away, a commit, the patches given to `git apply`.
TEST(GitCommandKindsTest, EachPorcelainCommandThatWritesTheTreeIsKnownForWhatItDoes) {
    struct Case {
        std::string command;
        bool from_history, stashes, restores_stash, reverts, commits;
        std::vector<std::string> discarded, patches;
    };
    const std::vector<std::string> whole{"."};
    const Case cases[] = {
        {"git revert --no-edit HEAD", true, false, false, true, false, whole, {}},
        {"git cherry-pick side", true, false, false, false, false, whole, {}},
        {"git merge --no-ff side", true, false, false, false, false, whole, {}},
        {"git pull --no-rebase origin main || true", true, false, false, false, false, whole, {}},
        {"git rebase main", true, false, false, false, false, whole, {}},
        {"git am -q mail.mbox", true, false, false, false, false, whole, {}},
        {"git apply fix.patch", true, false, false, false, false, whole, {"fix.patch"}},
        {"git apply --cached fix.patch", false, false, false, false, false, {}, {}},
        {"git apply --check fix.patch", false, false, false, false, false, {}, {}},
        {"git switch side", true, false, false, false, false, whole, {}},
        {"git checkout side", true, false, false, false, false, whole, {}},
        // A branch made at HEAD writes no file; from another start point it checks that out.
        {"git checkout -q -b side && printf 'x\\n' >> f && git commit -am x", false, false, false, false, true, {}, {}},
        {"git switch -c side", false, false, false, false, false, {}, {}},
        {"git checkout -b side origin/main", true, false, false, false, false, whole, {}},
        {"git switch -C side main", true, false, false, false, false, whole, {}},
        {"git checkout -- src/app.py", false, false, false, false, false, {"src/app.py"}, {}},
        // One side of a conflict names paths without `--`; `-m` may switch branches.
        {"git checkout --ours src/app.py", false, false, false, false, false, {"src/app.py"}, {}},
        {"git checkout --theirs docs/a.rst docs/b.rst", false, false, false, false, false, {"docs/a.rst", "docs/b.rst"}, {}},
        {"git checkout -m side", true, false, false, false, false, whole, {}},
        {"git stash pop", true, false, true, false, false, whole, {}},
        {"git stash apply && git stash drop", true, false, true, false, false, whole, {}},
        {"git stash", false, true, false, false, false, whole, {}},
        {"git stash push -- docs", false, true, false, false, false, {"docs"}, {}},
        {"git stash && pytest; git stash pop", true, true, true, false, false, whole, {}},
        {"git stash list", false, false, false, false, false, {}, {}},
        // `stash push` takes pathspecs without `--` too, and `git stash -- f` is a push; a message
        // is no path.
        {"git stash push -q docs f.txt", false, true, false, false, false, {"docs", "f.txt"}, {}},
        {"git stash -- docs", false, true, false, false, false, {"docs"}, {}},
        {"git stash push -m 'a note' --message=x f.txt", false, true, false, false, false, {"f.txt"}, {}},
        {"git stash -q", false, true, false, false, false, whole, {}},
        {"git stash save 'a note'", false, true, false, false, false, whole, {}},
        // Pathspecs from standard input or a file the line's reading could not open: which paths
        // git puts back is unknown, and none is said; past `--` the option is a path.
        {"printf 'f.txt\\n' | git checkout --pathspec-from-file=-", false, false, false, false, false, {}, {}},
        {"git restore --pathspec-from-file gone.txt", false, false, false, false, false, {}, {}},
        {"git stash push -q --pathspec-from-file=- < list", false, false, false, false, false, {}, {}},
        {"git checkout -- --pathspec-from-file=x", false, false, false, false, false, {"--pathspec-from-file=x"}, {}},
        // `checkout-index` writes the paths it names; those it reads from standard input the line
        // does not show, and a prefix or temporary files are written elsewhere.
        {"git checkout-index -f -- f.txt -a", false, false, false, false, false, {"f.txt", "-a"}, {}},
        {"git checkout-index -u -f f.txt docs", false, false, false, false, false, {"f.txt", "docs"}, {}},
        {"git ls-files | git checkout-index -f --stdin", false, false, false, false, false, {}, {}},
        {"git checkout-index -f -a --prefix=out/", false, false, false, false, false, {}, {}},
        // Git refuses a hard reset with paths.
        {"git reset -q --hard HEAD~1", false, false, false, false, false, whole, {}},
        {"git reset --hard HEAD -- f.txt", false, false, false, false, false, {}, {}},
        {"git reset --hard HEAD f.txt", false, false, false, false, false, {}, {}},
        {"git commit -am 'x' -m 'Kestrune-Ticket: T'", false, false, false, false, true, {}, {}},
        {"git show HEAD~1:f > f && git commit --amend --no-edit", false, false, false, false, true, {}, {}},
        {"git reset --soft HEAD~1", false, false, false, false, false, {}, {}},
        {"git status && git diff && git add -A", false, false, false, false, false, {}, {}},
        // Paths written from a commit, a tree read into the work tree, patches by every road.
        {"git restore --source=HEAD~1 f.txt", true, false, false, false, false, {"f.txt"}, {}},
        {"git restore -s HEAD~1 -- f.txt", true, false, false, false, false, {"f.txt"}, {}},
        {"git restore --staged --source=HEAD~1 f.txt", false, false, false, false, false, {}, {}},
        {"git checkout side -- f.txt", true, false, false, false, false, {"f.txt"}, {}},
        {"git read-tree --prefix=vendored/ -u side:lib", true, false, false, false, false, whole, {}},
        {"git read-tree --prefix=vendored/ side:lib", false, false, false, false, false, {}, {}},
        {"git apply < fix.patch", true, false, false, false, false, whole, {"fix.patch"}},
        {"git apply <fix.patch >log 2>&1", true, false, false, false, false, whole, {"fix.patch"}},
        {"git apply -p1 ../fix.patch && rm ../fix.patch", true, false, false, false, false, whole, {"../fix.patch"}},
        {"cat ../fix.patch | git apply", true, false, false, false, false, whole, {"../fix.patch"}},
        {"cat a.patch; git apply", true, false, false, false, false, whole, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(writes_from_git_history(c.command), c.from_history);
        EXPECT_EQ(stashes_with_git(c.command), c.stashes);
        EXPECT_EQ(restores_stash_with_git(c.command), c.restores_stash);
        EXPECT_EQ(reverts_with_git(c.command), c.reverts);
        EXPECT_EQ(commits_with_git(c.command), c.commits);
        EXPECT_EQ(git_discarded_paths_in_command(c.command), c.discarded);
        EXPECT_EQ(rewrites_with_git(c.command), !c.discarded.empty());
        EXPECT_EQ(git_applied_patches(c.command), c.patches);
    }
    // Of these, only paths written from a commit are written over local changes.
    for (const auto& [command, overwrites] : std::vector<std::pair<std::string, bool>>{
             {"git restore --source=HEAD~1 f.txt", true}, {"git checkout side -- f.txt", true},
             {"git checkout side", false}, {"git checkout -- f.txt", false}, {"git merge side", false},
             {"git read-tree --prefix=v/ -u side:lib", false}}) {
        EXPECT_EQ(overwrites_from_git_history(command), overwrites) << command;
    }
    // The forms told to throw local changes away rather than refuse them.
    for (const auto& [command, forces] : std::vector<std::pair<std::string, bool>>{
             {"git read-tree --reset -u HEAD", true}, {"git read-tree -m -u side", false},
             {"git read-tree --reset HEAD", false}, {"git switch --discard-changes main", true},
             {"git switch -qf main", true}, {"git switch --force main", true}, {"git switch main", false},
             {"git checkout -q -f", true}, {"git checkout --force side", true}, {"git checkout side", false},
             {"git checkout -f -- f.txt", false}, {"git merge side", false}}) {
        EXPECT_EQ(forces_git_history_over_local_changes(command), forces) << command;
    }
    EXPECT_EQ(git_read_tree_prefixes("git -C sub read-tree --prefix=vendored/ -u side:lib"),
              std::vector<std::string>{"vendored/"});
    // A patch taken out again is a put-back, not history brought in.
    for (const auto& [command, reverses] : std::vector<std::pair<std::string, bool>>{
             {"git diff f | git apply -R", true}, {"git apply --reverse p && rm p", true}, {"git apply -3 p", false},
             {"git apply -R --cached p", false}, {"git apply p", false}, {"git diff -R f", false}}) {
        EXPECT_EQ(reverses_patch_with_git(command), reverses) << command;
    }
}

// Pathspecs git reads as patterns are one set per git unit, each seen from where the line starts,
// and name no path of their own.
// The pathspecs of each set, as the sets give them.
std::vector<std::vector<std::string>> pathspec_sets(std::string_view command) {
    std::vector<std::vector<std::string>> sets;
    for (const auto& set : git_discarded_pathspecs(command)) sets.push_back(set.pathspecs);
    return sets;
}

TEST(GitCommandKindsTest, PathspecPatternsAreReadPerCommandFromTheLinesFolder) {
    struct Case {
        std::string command;
        std::vector<std::vector<std::string>> sets;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"git checkout -- '*.md'", {{"*.md"}}, {}},
        {"git checkout -- docs/a.rst", {}, {"docs/a.rst"}},
        {"cd sub && git checkout -- :/f18.txt", {{":/f18.txt"}}, {}},
        {"git -C sub checkout -- . ':!g.txt'", {{":()sub/.", ":(exclude)sub/g.txt"}}, {}},
        {"(cd sub && git stash push -- ':(glob)*.py') && git restore a.txt", {{":(glob)sub/*.py"}}, {"a.txt"}},
        {"git checkout -- '*.md'; git checkout -- ':(top)x'", {{"*.md"}, {":(top)x"}}, {}},
        // `checkout-index -a` writes every file the index holds below the line's folder.
        {"git checkout-index -f -a", {{":(glob)**"}}, {}},
        {"cd sub && git checkout-index -qfa", {{":(glob)sub/**"}}, {}},
        // The untracked files a clean's pattern took are gone when it is read: any deletion may be one.
        {"git clean -f '*.tmp'", {}, {"./"}},
        {"git clean -f -- ':!keep.txt' notes.txt", {}, {"./"}},
        {"git --literal-pathspecs clean -f '*.tmp'", {}, {"*.tmp"}},
        // Git's pathspecs in a script keep the variables its shell was given.
        {"sh -c 'git checkout -- \"*.md\"'", {{"*.md"}}, {}},
        {"env GIT_LITERAL_PATHSPECS=1 sh -c 'git checkout -- \"*.md\"'", {}, {"*.md"}},
        {"GIT_ICASE_PATHSPECS=1 bash -lc 'cd sub && git restore A.md'", {{":(icase)sub/A.md"}}, {"sub/A.md"}},
        // `git rm` takes out the files its patterns match.
        {"git rm -rf -- 'docs/*.md'", {{"docs/*.md"}}, {}},
        {"cd sub && git rm --cached ':/x' y", {{":/x", ":()sub/y"}}, {}},
        {"cd \"$D\" && git checkout -- '*.md'", {}, {}},
        // Git's pathspec options and their variables in the environment.
        {"git --literal-pathspecs checkout -- '*.md' :/x", {}, {"*.md", ":/x"}},
        {"GIT_LITERAL_PATHSPECS=1 git checkout -- '*.md'", {}, {"*.md"}},
        {"git --noglob-pathspecs checkout -- '*.md'", {}, {"*.md"}},
        {"git --noglob-pathspecs checkout -- '*.md' ':(glob)*.rst'", {{":(literal)*.md", ":(glob)*.rst"}}, {}},
        {"git --glob-pathspecs --icase-pathspecs checkout -- 'docs/*.md' a.md", {{":(glob,icase)docs/*.md", ":(glob,icase)a.md"}}, {}},
        // A plain path whose case git folds names itself and every spelling of it in another case.
        {"git --icase-pathspecs checkout -- A.md", {{":(icase)A.md"}}, {"A.md"}},
        {"GIT_ICASE_PATHSPECS=1 git -C sub restore A.md", {{":(icase)sub/A.md"}}, {"sub/A.md"}},
        // A variable an earlier unit exported is in git's environment, outside the subshell it
        // was exported in; git reads "yes", "on" and any number but 0 as true.
        {"export GIT_LITERAL_PATHSPECS=1; git checkout -- '*.md'", {}, {"*.md"}},
        {"(export GIT_LITERAL_PATHSPECS=1); git checkout -- '*.md'", {{"*.md"}}, {}},
        {"export GIT_LITERAL_PATHSPECS=1 && unset GIT_LITERAL_PATHSPECS && git checkout -- '*.md'", {{"*.md"}}, {}},
        {"export GIT_LITERAL_PATHSPECS=1; GIT_LITERAL_PATHSPECS=0 git checkout -- '*.md'", {{"*.md"}}, {}},
        {"GIT_GLOB_PATHSPECS=yes git checkout -- 'docs/*.md'", {{":(glob)docs/*.md"}}, {}},
        {"GIT_GLOB_PATHSPECS=off git checkout -- 'docs/*.md'", {{"docs/*.md"}}, {}},
        // The options' magic joins a pathspec's own: glob or literal unless it has the other.
        {"git --icase-pathspecs checkout -- :/A.MD ':!b.md'", {{":(top,icase)A.MD", ":(icase,exclude)b.md"}}, {}},
        {"git --glob-pathspecs checkout -- ':(literal)*.md' ':(top)*.rst'", {{":(literal)*.md", ":(top,glob)*.rst"}}, {}},

        {"env GIT_ICASE_PATHSPECS=1 git -C sub checkout -- '*.MD'", {{":(icase)sub/*.MD"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(pathspec_sets(c.command), c.sets);
        EXPECT_EQ(git_discarded_paths_in_command(c.command), c.paths);
        EXPECT_TRUE(rewrites_with_git(c.command));
    }
    // Git refuses literal pathspecs beside any other pathspec option, and runs nothing.
    for (const std::string command : {"git --icase-pathspecs --literal-pathspecs checkout -- A.md",
                                      "GIT_LITERAL_PATHSPECS=1 git --glob-pathspecs checkout -- '*.md'"}) {
        EXPECT_EQ(pathspec_sets(command), std::vector<std::vector<std::string>>{}) << command;
        EXPECT_EQ(git_discarded_paths_in_command(command), std::vector<std::string>{}) << command;
    }
}

// Told where its repository is and not where its work tree is, git takes the folder it runs in for
// the top of the work tree: its pathspecs are read there as written, plain paths too.
TEST(GitCommandKindsTest, ARepositoryNamedAloneMakesTheFolderGitRunsInItsTop) {
    struct Case {
        std::string command;
        std::optional<std::string> top;
        std::vector<std::string> pathspecs;
    };
    const Case cases[] = {
        {"cd docs && git --git-dir=../.git checkout -- b.md", "docs", {"b.md"}},
        {"cd docs && GIT_DIR=../.git git restore ':/a.md'", "docs", {":/a.md"}},
        {"export GIT_DIR=.git; git -C sub checkout -- '*.md'", "sub", {"*.md"}},
        {"env GIT_DIR=../.git sh -c 'cd x && git rm -q y'", "x", {"y"}},
        {"cd docs && git --git-dir ../.git --work-tree=.. checkout -- '*.md'", std::nullopt, {":()docs/*.md"}},
        {"cd docs && GIT_DIR=../.git GIT_WORK_TREE=.. git checkout -- '*.md'", std::nullopt, {":()docs/*.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto sets = git_discarded_pathspecs(c.command);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].top, c.top);
        EXPECT_EQ(sets[0].pathspecs, c.pathspecs);
        if (!c.top) continue;
        const KnownPath everything = [](std::string_view) { return true; };
        EXPECT_EQ(git_discarded_paths_in_command(c.command, everything), std::vector<std::string>{});
        EXPECT_EQ(deleted_paths_in_command(c.command, everything), std::vector<std::string>{});
    }
    // Named, they are the paths git writes on disk when the repository holds them below that top.
    EXPECT_EQ(git_discarded_paths_in_command("cd docs && GIT_DIR=../.git git checkout -- b.md"), std::vector<std::string>{"docs/b.md"});
}

// Git refuses a command one of whose pathspecs matches nothing, but `git rm --ignore-unmatch`.
// `git stash push --staged` takes out what the index held staged, whatever the pathspecs.
TEST(GitCommandKindsTest, WhatTheLineCannotShowIsMarked) {
    EXPECT_TRUE(git_discarded_pathspecs("git checkout -- '*.md' a")[0].each_must_match);
    EXPECT_TRUE(git_discarded_pathspecs("git rm -f -- '*.md'")[0].each_must_match);
    EXPECT_FALSE(git_discarded_pathspecs("git rm -f --ignore-unmatch -- '*.md'")[0].each_must_match);
    EXPECT_EQ(git_discarded_pathspecs("git checkout side -- '*.md'")[0].source, "side");
    EXPECT_TRUE(git_discarded_pathspecs("git checkout side -- '*.md'")[0].source_alone);
    for (const std::string command : {"git restore -s v1 -W -- '*.md'", "git restore --source=v1 '*.md'", "git restore -sv1 '*.md'",
                                      "git restore --source v1 -- '*.md'"}) {
        const auto sets = git_discarded_pathspecs(command);
        ASSERT_EQ(sets.size(), 1u) << command;
        EXPECT_EQ(sets[0].source, "v1") << command;
        EXPECT_FALSE(sets[0].source_alone) << command;
    }
    EXPECT_EQ(git_discarded_pathspecs("git restore -- '*.md'")[0].source, std::nullopt);
    EXPECT_TRUE(git_discarded_pathspecs("git rm -n -- '*.md'").empty());
    for (const std::string command : {"git stash push --staged", "git stash -S -q -- a.md", "git stash save -S note",
                                      "sh -c 'git stash push -q --staged'"}) {
        EXPECT_TRUE(stashes_staged_with_git(command)) << command;
        EXPECT_TRUE(stashes_with_git(command)) << command;
        EXPECT_TRUE(rewrites_with_git(command)) << command;
        EXPECT_EQ(git_discarded_paths_in_command(command), std::vector<std::string>{}) << command;
    }
    for (const std::string command : {"git stash push -q", "git stash pop", "git stash show -S"}) {
        EXPECT_FALSE(stashes_staged_with_git(command)) << command;
    }
    EXPECT_FALSE(rewrites_with_git("git clean -f -n '*.log'"));
}

// What a git unit writing named paths over what they held writes them from, by git's own rules:
// the commit or tree it names, else the index for `checkout` and `restore` of the work tree
// alone, else HEAD. A line's units each say theirs, once; deleters and whole-tree writers none.
TEST(GitCommandKindsTest, APutBackSaysWhatItWritesFrom) {
    using Sources = std::vector<std::optional<std::string>>;
    const struct {
        std::string command;
        Sources sources;
    } cases[] = {
        {"git restore --source=HEAD~1 f", {"HEAD~1"}},
        {"git restore -s HEAD~1 f", {"HEAD~1"}},
        {"git restore -sv1 -W f", {"v1"}},
        {"git restore --source v1 --staged --worktree -- f", {"v1"}},
        {"git checkout main -- f", {"main"}},
        {"git -C sub checkout 1a2b3c4 -- f", {"1a2b3c4"}},
        {"git checkout HEAD -- f", {"HEAD"}},
        {"git checkout -- f", {std::nullopt}},
        {"git restore f", {std::nullopt}},
        {"git restore -W -- '*.md'", {std::nullopt}},
        {"git checkout-index -f f", {std::nullopt}},
        {"git restore -SW f", {"HEAD"}},
        {"git restore --staged --worktree f", {"HEAD"}},
        {"git checkout --ours f", {"HEAD"}},
        {"git stash push -q -- f", {"HEAD"}},
        {"git checkout -- a && git restore b; git restore -s v1 c", {std::nullopt, "v1"}},
        {"git checkout -- a && git stash push -- b", {std::nullopt, "HEAD"}},
        {"git restore --staged f", {}},
        {"git clean -f f", {}},
        {"git rm f", {}},
        {"git stash", {}},
        {"git checkout main", {}},
        {"git diff f | git apply -R", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(git_put_back_sources(c.command), c.sources) << c.command;
}

// A reader of the repository leaves out a command git refuses for a path it does not know; what is
// written from a commit, a clean and `git rm --ignore-unmatch` are not refused so.
TEST(GitCommandKindsTest, ACommandGitRefusesForAnUnknownPathNamesNone) {
    const KnownPath known = [](std::string_view path) { return path == "a" || path == "sub" || path == "sub/b"; };
    const auto discarded = [&](const std::string& command) { return git_discarded_paths_in_command(command, known); };
    const auto deleted = [&](const std::string& command) { return deleted_paths_in_command(command, known); };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(discarded("git checkout -- a nope"), Paths{});
    EXPECT_EQ(discarded("git checkout -- a sub && git restore sub/b nope; git stash push -q -- nope"), (Paths{"a", "sub"}));
    EXPECT_EQ(discarded("cd sub && git checkout -- b"), Paths{"sub/b"});
    EXPECT_EQ(discarded("cd sub && git checkout -- a"), Paths{});
    EXPECT_EQ(discarded("git --literal-pathspecs checkout -- '*' a"), Paths{});
    EXPECT_EQ(discarded("git checkout side -- a nope"), (Paths{"a", "nope"}));
    EXPECT_EQ(discarded("git clean -f a nope"), (Paths{"a", "nope"}));
    EXPECT_EQ(deleted("git rm -qf a nope"), Paths{});
    EXPECT_EQ(deleted("git rm -qf --ignore-unmatch a nope && rm -f nope"), (Paths{"a", "nope"}));
    // Without it, the paths are named as written.
    EXPECT_EQ(git_discarded_paths_in_command("git checkout -- a nope"), (Paths{"a", "nope"}));
}

TEST(CutCommandTest, CutsAtTheLimitOnACharacterStart) {
    const std::string ascii(kMaxScannedCommandBytes + 10, 'a');
    EXPECT_EQ(cut_command_for_scan(ascii).size(), kMaxScannedCommandBytes);
    // A two-byte character straddling the limit is left out whole.
    const std::string straddling = std::string(kMaxScannedCommandBytes - 1, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(cut_command_for_scan(straddling).size(), kMaxScannedCommandBytes - 1);
    EXPECT_EQ(cut_command_for_scan("short"), "short");
}

}  // namespace
}  // namespace kestrune::services::risk
