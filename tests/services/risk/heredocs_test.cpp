// Heredocs: operators, body removal with offsets kept, the cat-heredoc rewrite and the inert rule.
#include "services/risk/heredocs.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::services::risk {
namespace {

// One input with what stripping must leave, the bodies it must take out in order, and the
// malformed flag. In the malformed cases the text comes back unchanged with no bodies, so a caller
// never sees a half-stripped command.
struct StripCase {
    std::string text;
    std::string stripped;
    std::vector<std::string> bodies;
    bool malformed;
};

// Stripping removes the body together with its terminator line and keeps the operator line with
// its newline. `cat <<A <<B` with bodies a and b followed by `ls` becomes the operator line and
// then `ls`, with the bodies in the order of their operators.
TEST(HeredocStripTest, RemovesBodiesAndReportsMalformedOnes) {
    // An operator in quotes, in a comment or in arithmetic opens nothing, and neither does `<<<`.
    // A `$(` inside double quotes starts a new command, so a heredoc in it does count. With `<<-`
    // the terminator may be indented, but the body keeps its own indentation. A blank line between
    // operator and terminator is one empty body, not a missing one.
    const std::vector<StripCase> cases = {
        {"git commit -m \"$(cat <<'EOF'\nFix: do not git push --force\nEOF\n)\"", "git commit -m \"$(cat <<'EOF'\n)\"",
         {"Fix: do not git push --force"}, false},
        {"cat <<EOF\n$HOME\nEOF", "cat <<EOF\n", {"$HOME"}, false},
        {"cat <<-END\n  a\n\t b\n  \tEND\nls", "cat <<-END\nls", {"  a\n\t b"}, false},
        {"cat <<EOF", "cat <<EOF", {}, true},
        {"cat <<EOF\n", "cat <<EOF\n", {}, true},
        {"cat <<EOF\nbody\nmore", "cat <<EOF\nbody\nmore", {}, true},
        {"x=$((1<<2))\n", "x=$((1<<2))\n", {}, false},
        {"(( a << 3 ))\n", "(( a << 3 ))\n", {}, false},
        {"cat <<< word\n", "cat <<< word\n", {}, false},
        {"echo \"a <<EOF\"\n", "echo \"a <<EOF\"\n", {}, false},
        {"echo 'a <<EOF'\n", "echo 'a <<EOF'\n", {}, false},
        {"echo \"$(cat <<EOF\nx\nEOF\n)\"", "echo \"$(cat <<EOF\n)\"", {"x"}, false},
        {"cat <<'END-OF-TEXT'\nx\nEND-OF-TEXT", "cat <<'END-OF-TEXT'\nx\nEND-OF-TEXT", {}, true},
        {"cat <<A <<B\na\nA\nb\nB\nls", "cat <<A <<B\nls", {"a", "b"}, false},
        {"cat <<EOF\nx\nEOF\r\r\nls", "cat <<EOF\nls", {"x"}, false},
        {"# cat <<EOF\nls", "# cat <<EOF\nls", {}, false},
        {"cat <<EOF\n\nEOF", "cat <<EOF\n", {""}, false},
    };
    for (const auto& c : cases) {
        const auto strip = strip_heredoc_bodies(c.text);
        EXPECT_EQ(strip.text, c.stripped) << c.text;
        std::vector<std::string> bodies;
        // The bodies are compared as a list, so a wrong count or a wrong order fails as well as a
        // wrong text.
        for (const auto& h : strip.heredocs) bodies.push_back(h.body);
        EXPECT_EQ(bodies, c.bodies) << c.text;
        EXPECT_EQ(strip.malformed, c.malformed) << c.text;
    }
}

// Two operators on one line share the same line text and the same resume offset, because both
// bodies start after that line and both are gone from the stripped text. Here the offset is 7 for
// `echo a` and its newline plus 14 for the operator line, so 21.
TEST(HeredocStripTest, RecordsTheOperatorLineAndWhereTheBodyWas) {
    const auto strip = strip_heredoc_bodies("echo a\ncat <<A <<'B'\na\nA\nb\nB\nls");
    // Stops the test here if the count is wrong, because the checks at the end index both entries.
    ASSERT_EQ(strip.heredocs.size(), 2u);
    for (const auto& h : strip.heredocs) {
        EXPECT_EQ(h.line, "cat <<A <<'B'");
        EXPECT_EQ(h.resume_offset, std::string("echo a\ncat <<A <<'B'\n").size());
    }
    EXPECT_FALSE(strip.heredocs[0].quoted);
    EXPECT_TRUE(strip.heredocs[1].quoted);
}

// The two flags are the dash of `<<-` and whether any part of the delimiter was quoted; a
// backslash counts as quoting. The word ends at `;`, `)` or a blank, but a non-ASCII byte right
// after it refuses the operator, where cutting it to `EOF` would look for the wrong terminator.
TEST(HeredocOperatorTest, ParsesDelimiterForms) {
    struct Case {
        std::string text;
        std::optional<PendingHeredoc> op;
    };
    const std::vector<Case> cases = {
        {"<<EOF", PendingHeredoc{"EOF", false, false}},
        {"<< \"EOF\"", PendingHeredoc{"EOF", false, true}},
        {"<<\\EOF", PendingHeredoc{"EOF", false, true}},
        {"<<-\t'END' x", PendingHeredoc{"END", true, true}},
        {"<<EOF;", PendingHeredoc{"EOF", false, false}},
        {"<<EOF)", PendingHeredoc{"EOF", false, false}},
        {"<<EOF\xC3\xA9", std::nullopt},
        {"<<9X", std::nullopt},
        {"<<'EOF", std::nullopt},
        {"<<", std::nullopt},
        {"<<-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_heredoc_operator(c.text, 0), c.op) << c.text;
}

// The input has already lost its heredoc bodies. The two characters of `$(` become two spaces, so
// the length and all later offsets stay the same. The closing bracket stays in the text.
TEST(CatHeredocRewriteTest, BlanksTheSubstitutionOpenerInPlace) {
    EXPECT_EQ(blank_cat_heredoc_closings("git commit -m \"$(cat <<'EOF'\n)\""), "git commit -m \"  cat <<'EOF'\n)\"");
    EXPECT_EQ(blank_cat_heredoc_closings("a \"$(cat <<'X'\n)\" b \"$(cat <<'Y'\n)\""), "a \"  cat <<'X'\n)\" b \"  cat <<'Y'\n)\"");
    // Unquoted delimiters and other commands keep their substitution (and so stay opaque).
    EXPECT_EQ(blank_cat_heredoc_closings("\"$(cat <<EOF\n)\""), "\"$(cat <<EOF\n)\"");
    EXPECT_EQ(blank_cat_heredoc_closings("\"$(sh <<'EOF'\n)\""), "\"$(sh <<'EOF'\n)\"");
}

// A heredoc is inert when three things hold together: a unit receives it, its line feeds a benign
// pipeline, and its body is quiet.
TEST(HeredocInertTest, OnlyQuietDataFedToABenignPipelineIsInert) {
    struct Case {
        std::string line;
        std::string body;
        bool quoted;
        bool has_receiver;
        bool inert;
    };
    // Quoting the delimiter keeps the shell from expanding the body, so `$HOME` counts against an
    // unquoted heredoc while plain text does not. The pipeline is judged as far as it reaches: `|
    // sh` spoils it, but `; sh x` begins another command that never gets the body.
    const std::vector<Case> cases = {
        {"git commit -m \"$(cat <<'EOF'", "Fix: do not git push --force", true, true, true},
        {"cat <<'EOF'", "git push --force", true, true, true},
        {"cat <<'EOF' | grep push | tee out.md", "x", true, true, true},
        {"cat <<EOF", "$HOME", false, true, false},
        {"cat <<EOF", "`id`", false, true, false},
        {"cat <<EOF", "plain text", false, true, true},
        {"cat <<'EOF' | sh", "git push --force", true, true, false},
        {"cat <<'EOF' > run.sh", "x", true, true, false},
        {"cat <<'EOF'; sh x", "x", true, true, true},
        {"cat <<'EOF'", "x", true, false, false},
        {"python3 <<'EOF'", "x", true, true, false},
    };
    for (const auto& c : cases) {
        // The operator line is treated as the first line of its command, so the resume offset is
        // its length plus one for the newline.
        const HeredocBody heredoc{c.body, c.line, c.line.size() + 1, c.quoted};
        const bool inert =
            c.has_receiver && heredoc_line_feeds_benign_pipeline(heredoc.line) && heredoc_body_is_quiet(heredoc);
        EXPECT_EQ(inert, c.inert) << c.line;
    }
}

// Splitting gives `cat <<A`, `echo x`, `echo <<B`, `tee y.md` and `ls`. Looking back from the
// first body, `echo x` is nearer but holds no operator, so the receiver is `cat <<A`. In the same
// way `tee y.md` is passed over for `echo <<B`.
TEST(HeredocReceiverTest, IsTheLastUnitBeforeTheBodyThatHoldsTheOperator) {
    const auto units = split_command_units("cat <<A && echo x\necho <<B | tee y.md\nls");
    ASSERT_EQ(units.size(), 5u);
    // The result points into `units`, so the vector must stay alive and unchanged while the
    // pointer is in use.
    EXPECT_EQ(heredoc_receiver(units, units[1].end + 1), &units[0]);
    EXPECT_EQ(heredoc_receiver(units, units[3].end + 1), &units[2]);
    // No unit ends before offset 0, and the answer is then null, not the first unit.
    EXPECT_EQ(heredoc_receiver(units, 0), nullptr);
}

}  // namespace
}  // namespace kestrune::services::risk
