// Plainness: what makes a command opaque, check by check, and the predicates on their own.
#include "services/risk/plain_checks.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/risk/heredocs.hpp"
#include "services/utterance_scan/command_split.hpp"

namespace kestrune::services::risk {
namespace {

using Cases = std::vector<std::pair<std::string, bool>>;

// The whole sequence, fed the way the scan feeds it.
bool plain(const std::string& raw) {
    // The order matters. Bodies go first, because the rewrite works on an operator line directly
    // followed by its closing bracket. Without the rewrite, the `git commit -m "$(cat <<'EOF'`
    // case would keep its `$(` and be as opaque as the `git branch` substitution in the table.
    const std::string scanned =
        blank_cat_heredoc_closings(strip_heredoc_bodies(utterance_scan::normalize_command_text(raw)).text);
    // The raw text goes along because the scanned one has lost its heredoc bodies. The two cases
    // with a backslash at the end of a body line differ in nothing but the quoted delimiter.
    return is_plain(raw, scanned, split_command_units(scanned));
}

// True means plain. Many cases come in near pairs, so that a check made too wide fails as surely
// as one made too narrow.
TEST(PlainChecksTest, OpaqueConstructsFailTheSequence) {
    // A line continuation between words is plain, but `git pu\` joined to `sh` hides the word
    // `push`. The `&` in `2>&1`, `&>` and `|&` starts no background job. Keywords count where a
    // command begins, so `echo if then` is plain, and so is a quoted `"if"`, which the shell takes
    // as an ordinary name.
    const Cases cases = {
        // A background job, and a compound or indirect unit; && and keywords as words are plain.
        {"sleep 1 &", false},
        {"&", false},
        {"a &&b", true},
        {"while true; do x; done", false},
        {"sudo exec x", false},
        {"exec git push", false},
        {"exec >log", false},
        {"echo if then", true},
        {"git push origin \"$(git branch --show-current)\"", false},
        {"echo \xE2\x80\x98hi\xE2\x80\x99 && git push", false},
        {"echo hi\r", false},
        {"echo \x1b[1m", false},
        {"git pu\\\nsh", false},
        {"git push \\\norigin", true},
        {"cat <<EOF\na \\\nEOF", false},
        {"cat <<'EOF'\na \\\nEOF", true},
        {"echo \"\xC3\xA9\"", true},
        {"echo \xC3\xA9", false},
        {"echo \"((x))\"", false},
        {"(cd x && git push)", false},
        {"{ git push; }", false},
        {"[[ -f x ]] && git push", false},
        {"git push origin\\ main", false},
        {"echo \"a\\\"b\"", false},
        {"echo 'a|b'", false},
        {"echo \"a|b\"", true},
        {"${ git push; }", false},
        {"echo \"abc", false},
        {"sleep 1 & git push", false},
        {"make 2>&1", true},
        {"a && b", true},
        {"cmd &> out", true},
        {"cmd |& tee x", true},
        {"if true; then git push; fi", false},
        {"eval \"git push\"", false},
        {". ./deploy.sh", false},
        {"source env.sh; git push", false},
        {"\"if\" x", true},
        {"echo $'a'", false},
        {"echo $[1+1]", false},
        {"echo x # (comment) é", true},
        {"git commit -m \"$(cat <<'EOF'\nmsg\nEOF\n)\"", true},
        {"", true},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(plain(raw), expected) << raw;
}

TEST(PlainChecksTest, PredicatesOnTheirOwn) {
    EXPECT_TRUE(has_substitution("a `b`"));
    EXPECT_TRUE(has_substitution("diff <(a) b"));
    EXPECT_FALSE(has_substitution("echo $HOME"));

    // A backslash inside double quotes escapes the next character and can't close the quote, so
    // `"abc\` is still open. Outside quotes there is nothing to close, and an apostrophe in a
    // comment opens nothing.
    EXPECT_TRUE(has_unterminated_quote("echo 'abc"));
    EXPECT_TRUE(has_unterminated_quote("echo \"abc\\"));
    EXPECT_FALSE(has_unterminated_quote("echo abc\\"));
    EXPECT_FALSE(has_unterminated_quote("echo x # it's"));
    EXPECT_FALSE(has_unterminated_quote("echo \"a\\\"b\""));

    // What tells this form from `${HOME}` is the blank or `|` right after the brace. In `x${` the
    // text ends there, so the check must not read past it.
    EXPECT_TRUE(has_brace_command_substitution("${ git push; }"));
    EXPECT_TRUE(has_brace_command_substitution("${| cmd; }"));
    EXPECT_FALSE(has_brace_command_substitution("${HOME}"));
    EXPECT_FALSE(has_brace_command_substitution("x${"));

    // A backslash before a newline is a continuation and not an escape here; those inside quotes
    // or a comment don't count either.
    EXPECT_TRUE(has_unquoted_escape("a\\"));
    EXPECT_FALSE(has_unquoted_escape("a \\\nb"));
    EXPECT_FALSE(has_unquoted_escape("echo \"a\\$b\" 'c\\d' # e\\f"));

    // In the second text the backslash makes the apostrophe a literal character, so no quote opens
    // and the `|` is a real pipe.
    EXPECT_TRUE(has_quoted_operator("echo 'a&b'"));
    EXPECT_FALSE(has_quoted_operator("echo a\\'b|c"));
}

}  // namespace
}  // namespace kestrune::services::risk
