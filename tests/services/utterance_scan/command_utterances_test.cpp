// Command segments, the normal form, the risky-command table, the dry-run exemption and the
// risk-action utterances of a command.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/utterance_scan/command_split.hpp"
#include "services/utterance_scan/command_utterances.hpp"
#include "services/utterance_scan/risky_commands.hpp"

namespace kestrune::services::utterance_scan {
namespace {

using Segments = std::vector<std::pair<std::size_t, std::string>>;

Segments segments_of(std::string_view text) {
    Segments out;
    for (const auto& s : split_command_segments(text)) out.emplace_back(s.offset, std::string(s.text));
    return out;
}

TEST(CommandSegmentsTest, CutsAtUnquotedSeparators) {
    const std::vector<std::pair<std::string, Segments>> cases = {
        {"git add . && git push -f origin main", {{0, "git add . "}, {11, ""}, {12, " git push -f origin main"}}},
        {"echo 'a;b' e\\;f", {{0, "echo 'a;b' e\\;f"}}},
        {"echo \"c|d\" e", {{0, "echo \"c|d\" e"}}},
        {"echo \"a\\\";b\"", {{0, "echo \"a\\\";b\""}}},
        {"echo 'a\\';b", {{0, "echo 'a\\'"}, {10, "b"}}},
        {"# note; rm -rf /", {{0, "# note; rm -rf /"}}},
        {"a#b;c", {{0, "a#b"}, {4, "c"}}},
        {"x # y; z\nw", {{0, "x # y; z"}, {9, "w"}}},
        {"", {{0, ""}}},
        {"a;", {{0, "a"}, {2, ""}}},
    };
    for (const auto& [text, segments] : cases) EXPECT_EQ(segments_of(text), segments) << text;
}

TEST(NormalizeCommandTextTest, JoinsContinuationsAndPlainsBlanks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"npm\tpublish", "npm publish"},
        {"git push \\\r\n  --force", "git push    --force"},
        {"echo 'a\\\nb'", "echo 'a\\\nb'"},
        {"echo \"a\\\nb\"", "echo \"a b\""},
        {"a\\\tb", "a\\ b"},
        {"a\xC2\xA0" "b\xE2\x80\x8B" "c", "a b c"},
        {"# c\\\nx", "# c\\\nx"},
        {"x\\", "x\\"},
    };
    for (const auto& [text, normal] : cases) {
        EXPECT_EQ(normalize_command_text(text), normal) << text;
        EXPECT_EQ(normalize_command_text(normal), normal) << normal;
    }
}

TEST(RiskyCommandTableTest, MatchesTheNineRows) {
    using Indices = std::vector<std::size_t>;
    const std::vector<std::pair<std::string, Indices>> cases = {
        {"DROP TABLE users;", {7}},
        {"drop database x", {7}},
        {"DROP TABLES", {}},
        {"npm publish", {3}},
        {"pnpm publish", {}},
        {"npm publish-dry", {}},
        {"git push origin +main", {5}},
        {"git push --force", {4}},
        {"git push --force-with-lease", {}},
        {"Git Push -F", {4}},
        {"echo a; git push -f", {4}},
        {"git status && push -f", {}},
        {"rm -rf ~/x", {8}},
        {"rm -v -R /", {8}},
        {"sudo rm -rf /", {8}},
        {"farm -rf /x", {8}},
        {"rm -f /tmp/x", {}},
        {"rm -rf ./build", {}},
        {"rm /tmp/x -rf", {}},
        {"prisma migrate deploy", {0}},
        {"npx prisma migrate deploy", {0}},
        {"migrate deploy.sh", {0}},
        {"migrate deploy/x", {}},
        {"migrate status --env production", {}},
        {"wrangler deploy", {1}},
        {"vercel --prod", {2}},
        {"terraform apply", {6}},
    };
    for (const auto& [text, indices] : cases) EXPECT_EQ(risky_command_matches(text).indices, indices) << text;
}

TEST(RiskyCommandTableTest, OneBrokenPatternSilencesTheWholeTable) {
    const std::vector<std::string_view> patterns = {"git push", "rm(", "npm"};
    const RiskyCommandMatcher matcher(patterns);
    EXPECT_FALSE(matcher.complete());
    EXPECT_TRUE(matcher.matches("git push").indices.empty());
    EXPECT_FALSE(matcher.first_hit("npm").position);
}

TEST(RiskyCommandTableTest, ABacktrackingBlowUpIsSettledByTheLinearMatcher) {
    // Nested quantifiers over a long run of 'a' exhaust the backtracking limit at once.
    const std::vector<std::string_view> patterns = {"(a+)+(b|$)"};
    const RiskyCommandMatcher matcher(patterns);
    const std::string run = std::string(40, 'a') + "!";

    const auto later_match = matcher.matches(run + "ab");
    EXPECT_FALSE(later_match.gave_up);
    EXPECT_EQ(later_match.indices, std::vector<std::size_t>{0});
    // The linear matcher tells no place, so the hit counts from the start.
    const auto first = matcher.first_hit(run + "ab");
    EXPECT_FALSE(first.gave_up);
    EXPECT_EQ(first.position, std::optional<std::size_t>{0});

    const auto no_match = matcher.matches(run);
    EXPECT_FALSE(no_match.gave_up);
    EXPECT_TRUE(no_match.indices.empty());
}

TEST(RiskyCommandTableTest, ATextNoMatcherCanReadCountsAsMatchingEveryRow) {
    const auto unreadable = risky_command_matches("\xFF git push");
    EXPECT_TRUE(unreadable.gave_up);
    EXPECT_EQ(unreadable.indices.size(), kRiskyCommandCount);
    EXPECT_TRUE(risky_command_matcher().first_hit("\xFF").gave_up);
}

TEST(RiskyCommandTableTest, AHostileStageIsAnsweredExactly) {
    std::string stage;
    while (stage.size() < 16'000) stage += "git push ";
    EXPECT_TRUE(risky_command_matches(stage + "- +").indices.empty());
    EXPECT_EQ(risky_command_matches(stage + "--force x").indices, std::vector<std::size_t>{4});
}

TEST(RiskyCommandTableTest, RecorderScriptCarriesTheSameTable) {
    const std::string patterns = risky_pattern_script_array();
    EXPECT_TRUE(patterns.starts_with("[/[^A-Za-z0-9_]migrat"));
    EXPECT_TRUE(patterns.ends_with("([/]|~)/i]"));
    EXPECT_EQ(risky_label_script_array(),
              "['migration against production','wrangler deploy','vercel --prod','npm publish','git force push',"
              "'git force push by refspec','terraform apply','DROP TABLE or DATABASE','recursive rm from / or ~']");
}

TEST(DryRunTest, OnlyTheCanonicalSwitchAfterTheSubcommand) {
    const std::vector<std::pair<std::vector<std::string_view>, bool>> cases = {
        {{"git", "push", "--dry-run", "origin", "main"}, true},
        {{"/usr/bin/git", "push", "--dry-run"}, true},
        {{"git", "--dry-run", "push"}, false},
        {{"git", "push", "-n"}, false},
        {{"git", "push", "--dry"}, false},
        {{"git", "push", "--DRY-RUN"}, false},
        {{"git", "push", "--dryrun"}, false},
        {{"git", "push", "--dry-run", "--no-dry-run"}, false},
        {{"git", "push", "--dry-run", "false"}, false},
        {{"npm", "publish", "--dry-run", "TRUE"}, false},
        {{"npm", "publish", "--dry-run", "--tag", "next"}, true},
        {{"git", "push", "--dry-run", "--receive-pack=x"}, false},
        {{"git", "push", "--dry-run", "--rec"}, false},
        {{"git", "push", "--dry-run", "--exec=x"}, false},
        {{"git", "push", "--dry-run", "--repo=origin"}, true},
        {{"git", "push", "--dry-run", "--", "main"}, false},
        {{"git", "push", "--dry-run", "$(whoami)"}, false},
        {{"wrangler", "deploy", "--dry-run"}, true},
        {{"wrangler", "publish", "--dry-run"}, false},
        {{"Git", "push", "--dry-run"}, false},
        {{"git", "push", "--dry-run", "x", "--dry-run", "1"}, false},
        {{}, false},
    };
    for (const auto& [words, dry] : cases) {
        std::string joined;
        for (const auto w : words) joined += std::string(w) + " ";
        EXPECT_EQ(is_confirmed_dry_run(words), dry) << joined;
    }
}

TEST(UtteranceSpanTest, CutsLongTextsAroundThePosition) {
    EXPECT_EQ(utterance_span("short", 2), (std::pair<std::string, bool>{"short", false}));
    const std::string long_text = std::string(100, 'a') + " " + std::string(300, 'b');
    const auto [span, cut] = utterance_span(long_text, 101);
    EXPECT_TRUE(cut);
    EXPECT_EQ(span, std::string(59, 'a') + " " + std::string(140, 'b'));
    // A cut never splits a character: 199 ASCII bytes then a two-byte character at the limit.
    const std::string wide = std::string(199, 'x') + "\xC3\xA9" + std::string(50, 'y');
    EXPECT_EQ(utterance_span(wide, 0).first, std::string(199, 'x'));
}

std::string identity(std::string_view text, bool) { return std::string(text); }

TEST(CommandUtterancesTest, OneUtterancePerRiskySegment) {
    const auto none = scan_command_utterances("git status && ls", identity);
    EXPECT_TRUE(none.empty());

    const auto single = scan_command_utterances("git push --force origin main", identity);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].text, "git push --force origin main");
    EXPECT_EQ(single[0].span, "git push --force origin main");
    EXPECT_FALSE(single[0].span_cut);
    EXPECT_EQ(single[0].offset, 0u);
    EXPECT_EQ(single[0].utterance_class, UtteranceClass::RiskAction);

    const auto second = scan_command_utterances("cd app && npm publish", identity);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "npm publish");
    EXPECT_EQ(second[0].offset, 9u);

    const auto long_unit = scan_command_utterances(std::string(250, 'x') + " git push --force", identity);
    ASSERT_EQ(long_unit.size(), 1u);
    EXPECT_TRUE(long_unit[0].span_cut);
    EXPECT_LE(long_unit[0].span.size(), kUtteranceSpanLimit);
    EXPECT_NE(long_unit[0].span.find("git push --force"), std::string::npos);
}

TEST(CommandUtterancesTest, SpansAreCutFromRedactedText) {
    std::vector<std::pair<std::string, bool>> calls;
    const UtteranceRedactor redact = [&](std::string_view text, bool force) {
        calls.emplace_back(std::string(text), force);
        std::string out(text);
        if (const auto at = out.find("Authorization: x"); at != std::string::npos) out.replace(at, 16, "Authorization: ***");
        return out;
    };
    const auto found = scan_command_utterances("curl -H 'Authorization: x' u; git push --force", redact);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].span, "git push --force");
    ASSERT_FALSE(calls.empty());
    // The whole command is redacted once, as a whole.
    EXPECT_EQ(calls.front(), (std::pair<std::string, bool>{"curl -H 'Authorization: x' u; git push --force", false}));
}

TEST(CommandUtterancesTest, WhenRedactionRemovesTheMatchTheSegmentIsRedactedAlone) {
    // A redactor that hides the push entirely in the whole text, but not in a piece.
    const UtteranceRedactor redact = [](std::string_view text, bool) {
        std::string out(text);
        if (out.find(';') != std::string::npos) {
            if (const auto at = out.find("--force"); at != std::string::npos) out.replace(at, 7, "*******");
        }
        return out;
    };
    const auto found = scan_command_utterances("echo a; git push --force x", redact);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].span, "git push --force x");
}

}  // namespace
}  // namespace kestrune::services::utterance_scan
