// The unit rules (simple, read-only, benign) and the lazily compiled pattern cells.
#include "services/risk/risk_rules.hpp"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/risk/pattern_cell.hpp"

namespace kestrune::services::risk {
namespace {

using Cases = std::vector<std::pair<std::string, bool>>;

// Works on the unit's text and looks at where it writes. A write passes when it goes to a
// document, to /dev/null or to another descriptor, as in `2>&1`. Reading through `<`, `<<<` or a
// substitution fails the unit, though `<<EOF` does not.
TEST(RiskRulesTest, SimpleUnitsWriteOnlyDocumentsAndReadNothing) {
    // `tee` operands count as files written, so `tee run.sh` fails like a redirect would. The `>`
    // in `"a > b.sh"` is quoted and writes nothing. Reserved names are matched exactly: `lpt9.txt`
    // is refused, but `com10.txt` has one digit too many and passes.
    const Cases cases = {
        {"echo hi > notes/plan.md", true},   {"echo hi > NOTES.MD", true},        {"echo hi > /tmp/x.md", false},
        {"echo hi > .github/x.md", false},   {"echo hi > CLAUDE.md", true},       {"echo hi > claude.md", false},
        {"echo hi > con.md", false},         {"cat a.md > b.sh", false},          {"cmd 2>&1", true},
        {"cmd >&2", true},                   {"cmd > /dev/null 2>&1", true},      {"echo \"a > b.sh\"", true},
        {"sort < in.txt", false},            {"cat <<EOF > out.md", true},        {"cat <<< x", false},
        {"echo x | tee -a log.txt", true},   {"echo x | tee run.sh", false},      {"echo $(date) > a.md", false},
        {"echo x >", false},                 {"echo x >> a/../b.md", false},      {"echo x > notes", false},
        {"echo x > a//b.md", false},         {"echo x > x.md.", false},           {"cat <(ls)", false},
        {"echo `id`", false},                {"echo x >| out.txt", true},         {"echo x > .husky/x.md", false},
        {"echo x > lpt9.txt", false},        {"echo x > com10.txt", true},        {"echo x | tee", true},
    };
    for (const auto& [text, simple] : cases) EXPECT_EQ(is_simple_unit(text), simple) << text;
}

// An option that is not known to be harmless fails the command, so a new flag has to be added on
// purpose. Option values are checked too: `-n 5` passes for `git log` and `-n x` does not.
TEST(RiskRulesTest, ReadOnlyCommandsOnlyRead) {
    // `rg -uz` is refused for the `z` in the bundle, the short form of `--search-zip`. For `sed`,
    // both `-n` and a plain print range are needed. The command must also be the bare name, so
    // `Cat`, `/bin/cat` and a leading `A=1` all fail.
    const Cases cases = {
        {"ls -la", true},
        {"ls -c", false},
        {"git -C repo log --oneline -n 5", true},
        {"git log -p --stat -- src", true},
        {"git log --follow x", false},
        {"git log -n x", false},
        {"git log --format=%H --since=", true},
        {"git status --porcelain", false},
        {"git status", true},
        {"git push", false},
        {"git", false},
        {"sed -n 5p f", true},
        {"sed -n '1,20p' f", true},
        {"sed 5p f", false},
        {"sed -n s/a/b/p f", false},
        {"sed -i -n 1p f", false},
        {"Cat x", false},
        {"/bin/cat x", false},
        {"env A=1 cat x", false},
        {"A=1 cat x", false},
        {"rg --smart-case x", true},
        {"rg -i x", true},
        {"rg --pre=cat x", false},
        {"rg -uz x", false},
        {"rg --search-zip x", false},
        {"rg --hostname-bin=x y", false},
        {"head -c 5 f", false},
        {"make", false},
    };
    for (const auto& [text, read_only] : cases) EXPECT_EQ(is_read_only_command(analyse_unit(text)), read_only) << text;
}

// Read-only commands count as benign too, as `ls` shows. The rest may record or print text but
// take nothing beyond it: `git commit -m x` with a file name after it fails.
TEST(RiskRulesTest, BenignCommandsOnlyWriteText) {
    // In `-am "x"` the bundle ends in `m`, so the next word is its message; `-asm` with nothing
    // after it lacks one and fails. Flags belong to their subcommand: `-f` passes for `git tag`
    // and not for `git commit`.
    const Cases cases = {
        {"git commit -am \"x\"", true},
        {"git commit -m x file.txt", false},
        {"git commit --no-verify -m x", false},
        {"git commit -m", false},
        {"git commit --amend --no-edit", true},
        {"git commit -asm", false},
        {"git tag -a rel-1.2 -m \"release\"", true},
        {"git tag -f v1", true},
        {"git commit -f", false},
        {"git tag one two", false},
        {"gh pr create --title \"T\" --body \"B\" --draft", true},
        {"gh pr create --title=T", true},
        {"gh pr create --fill", false},
        {"gh pr create --title", false},
        {"gh issue comment 12 -b x", true},
        {"gh issue comment 12 a/b", false},
        {"gh repo create x", false},
        {"gh pr", false},
        {"echo x", true},
        {"printf x", true},
        {"tee x", true},
        {"sudo echo x", false},
        {"ls", true},
        {"npm publish", false},
    };
    for (const auto& [text, benign] : cases) EXPECT_EQ(is_benign_command(analyse_unit(text)), benign) << text;
}

// The extension is compared as a whole, so `mdx` does not pass for `md`.
TEST(RiskRulesTest, DocumentExtensionsFoldCase) {
    for (const std::string ext : {"md", "MD", "Txt", "log", "csv", "tsv", "rst", "adoc"}) EXPECT_TRUE(is_document_extension(ext)) << ext;
    for (const std::string ext : {"sh", "", "mdx", "json"}) EXPECT_FALSE(is_document_extension(ext)) << ext;
}

TEST(PatternCellTest, KeepsTheFirstCompiledExpressionAcrossThreads) {
    PatternCell cell;
    // Sized before the threads start. Each thread writes its own element and the vector never
    // grows, so the writes need no lock.
    std::vector<const util::Regex*> seen(8);
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        // `k` is captured by value because the loop changes it while threads may still be
        // starting.
        threads.emplace_back([&, k] { seen[k] = compiled_risk_pattern(cell, "a+b"); });
    }
    // Destroying a jthread joins it, so all the writes are finished before `seen` is read.
    threads.clear();
    ASSERT_NE(seen[0], nullptr);
    // Compares addresses: the threads must get the very same object, not equal copies.
    for (const auto* regex : seen) EXPECT_EQ(regex, seen[0]);
    // Case-sensitive by default.
    EXPECT_TRUE(seen[0]->search("xaab"));
    EXPECT_FALSE(seen[0]->search("AAB"));
}

// The unclosed bracket can't be compiled, which gives null and no exception. The same cell then
// takes a valid pattern, so a failure is not remembered.
TEST(PatternCellTest, ABrokenPatternYieldsNothingAndIsTriedAgain) {
    PatternCell cell;
    EXPECT_EQ(compiled_risk_pattern(cell, "a("), nullptr);
    // The cell stayed empty, so a later use compiles again.
    EXPECT_NE(compiled_risk_pattern(cell, "a"), nullptr);
}

}  // namespace
}  // namespace kestrune::services::risk
