#include "services/redaction/redact_secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "services/redaction/rule_scan.hpp"
#include "services/redaction/secret_rules.hpp"

namespace kestrune::services::redaction {
namespace {

TEST(RedactSecrets, ATextWithoutHitsIsTheInputItself) {
    const std::string input = "nothing to see: cache_key = computeKey(user)\n";
    const RedactionOutcome outcome = redact_secrets(input);
    EXPECT_FALSE(outcome.changed());
    EXPECT_EQ(outcome.text().data(), input.data());
    EXPECT_TRUE(outcome.redactions().empty());
}

TEST(RedactSecrets, ATextThatIsNotUtf8IsReadLossilyAndStillRedacted) {
    const RedactionOutcome outcome = redact_secrets("caf\xE9 password=hunter22 \xFF");
    EXPECT_EQ(outcome.text(), "caf\xEF\xBF\xBD password=[REDACTED:generic_assignment] \xEF\xBF\xBD");
}

// Texts built to make a pattern search again and again from every start: each still ends with its
// secret replaced and nothing else touched.
TEST(RedactSecrets, TextsCraftedToBacktrackStillLoseTheirSecrets) {
    auto repeat = [](std::string_view piece, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    constexpr std::size_t kRun = 256 * 1024;
    struct Case {
        std::string filler;
        std::string secret;
        std::string expected_tail;
    };
    const Case cases[] = {
        {repeat("-----BEGIN PRIVATE KEY-----\n", kRun) + "!", "\ndb_password=hunter22",
         "\ndb_password=[REDACTED:generic_assignment]"},
        {repeat("mysql://a:", kRun), " postgres://u:hunter22@h", " postgres://u:[REDACTED:connection_string_password]@h"},
        {repeat("mysql -p ", kRun), "\nmysql -phunter22", "\nmysql -p[REDACTED:cli_password_flag]"},
        {repeat("a.b-c_", kRun), " token=hunter22hunter22", " token=[REDACTED:generic_assignment]"},
        {repeat("password.", kRun), " password=hunter22", " password=[REDACTED:generic_assignment]"},
        {repeat("key", kRun), " key=" + std::string(31, 'x') + "1", " key=[REDACTED:high_entropy_assignment]"},
    };
    for (const auto& c : cases) {
        const RedactionOutcome outcome = redact_secrets(c.filler + c.secret);
        // Compared by hand: a failure message would print the whole filler.
        EXPECT_TRUE(outcome.text() == c.filler + c.expected_tail)
            << "filler " << c.filler.substr(0, 20) << "… gave …" << outcome.text().substr(outcome.text().size() - std::min<std::size_t>(60, outcome.text().size()));
    }
    // A long password in quotes is taken without a deep backtracking stack.
    const std::string quoted = "password = \"" + std::string(kRun, 'x') + "\"";
    EXPECT_TRUE(redact_secrets(quoted).text() == "password = \"[REDACTED:generic_assignment]\"");
}

// A thread keeps its working memory from one text to the next: nothing of an earlier text may
// show through in a later, shorter one.
TEST(RedactSecrets, EachTextOnOneThreadComesOutOnItsOwn) {
    std::string long_text;
    while (long_text.size() < 300 * 1024) long_text += "token = \"abcdefgh12345678\" and some words around it\n";
    const std::string short_clean = "nothing here";
    for (int round = 0; round < 2; ++round) {
        const RedactionOutcome first = redact_secrets(long_text);
        EXPECT_EQ(first.redactions(), (Redactions{{"generic_assignment", long_text.size() / 52}}));
        EXPECT_EQ(redact_secrets("pwd=abcd").text(), "pwd=[REDACTED:generic_assignment]");
        EXPECT_EQ(redact_secrets(short_clean).text().data(), short_clean.data());
        EXPECT_EQ(redact_secrets("\xFFpwd=abcd").text(), "\xEF\xBF\xBDpwd=[REDACTED:generic_assignment]");
        EXPECT_EQ(redact_secrets("").text(), "");
    }
}

TEST(RedactSecrets, ManyThreadsShareTheCompiledRules) {
    const std::string input = "api_key=\"abcdefgh12\" AKIAABCDEFGHIJKLMNOP";
    const std::string expected = "api_key=\"[REDACTED:generic_assignment]\" [REDACTED:aws_access_key]";
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (redact_secrets(input).text() != expected) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A small table of its own shows what the engine does with a rule that gives up or fails to
// compile, which the real rules are written never to do.
constexpr int kWhole[] = {0};
constexpr RuleScanSpec kDigits[] = {{R"(\d+)", {}, kWhole}};
constexpr RuleScanSpec kBacktracks[] = {{R"((a+)+$)", {}, kWhole}};
constexpr RuleScanSpec kLetters[] = {{R"([xyz]+)", {}, kWhole}};
constexpr RuleScanSpec kBroken[] = {{R"((unclosed)", {}, kWhole}};
const RuleTableLog kTestLog{"kestrune_lib::test_rules", "test rule failed to compile, skipped",
                            "test rule gave up on a text"};

TEST(RuleScan, ARuleThatGivesUpWithholdsTheWholeTextAndWarnsOnce) {
    const RuleSpec table[] = {{"digits", kDigits}, {"backtracks", kBacktracks}, {"letters", kLetters}};
    const auto rules = compile_rule_table(table, kTestLog);
    ASSERT_EQ(rules.size(), 3u);
    logging::Capture capture;
    const std::string hostile = "pin 1234 " + std::string(40, 'a') + "!";
    for (int round = 0; round < 2; ++round) {
        RuleScan scan(hostile);
        scan.run(rules, kTestLog);
        const RedactionOutcome outcome = std::move(scan).finish();
        EXPECT_EQ(outcome.text(), "[REDACTED:unscanned]");
        EXPECT_EQ(outcome.redactions(), (Redactions{{"digits", 1}, {"unscanned", 1}}));
    }
    const auto warnings = capture.find("test rule gave up on a text");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    ASSERT_NE(logging::find_field(warnings[0], "rule"), nullptr);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "rule")), "backtracks");
    EXPECT_EQ(warnings[0].fields.size(), 1u);  // the text itself is never logged
}

// Each marker is told with the stretch of the input it stands for, in input order: a later value
// that takes in an earlier marker stands for that marker's stretch too, and lengths that change
// before a marker shift nothing in the input.
TEST(RuleScan, RecordedSpansAreTheInputsStretches) {
    constexpr RuleScanSpec kWord[] = {{R"(w[0-9x\[\]A-Z:a-z_]*)", {}, kWhole}};
    const RuleSpec table[] = {{"digits", kDigits}, {"letters", kLetters}, {"word", kWord}};
    const auto rules = compile_rule_table(table, kTestLog);
    ASSERT_EQ(rules.size(), 3u);
    const std::string input = "a 12 b xyz c w3 d 4567";
    RuleScan scan(input);
    scan.record_spans();
    scan.run(rules, kTestLog);
    std::vector<std::string> stretches;
    for (const ReplacedSpan& span : scan.spans()) {
        stretches.push_back(std::string(span.rule) + ":" + input.substr(span.begin, span.end - span.begin));
    }
    const RedactionOutcome outcome = std::move(scan).finish();
    EXPECT_EQ(outcome.text(), "a [REDACTED:digits] b [REDACTED:letters] c [REDACTED:word] d [REDACTED:digits]");
    EXPECT_EQ(stretches, (std::vector<std::string>{"digits:12", "letters:xyz", "word:w3", "digits:4567"}));
}

// A pre-check that points the search at the hostile run: the search gives up inside its window.
void every_a_run(std::string_view text, std::vector<StartWindow>& windows) {
    for (std::size_t at = text.find('a'); at != std::string_view::npos; at = text.find('a', text.find_first_not_of('a', at))) {
        windows.push_back({at, at});
    }
}

TEST(RuleScan, ARuleThatGivesUpInsideAPreCheckWindowWithholdsTheWholeText) {
    const RuleSpec table[] = {{"digits", kDigits}, {.name = "backtracks", .scans = kBacktracks, .find_starts = every_a_run}};
    const auto rules = compile_rule_table(table, kTestLog);
    ASSERT_EQ(rules.size(), 2u);
    logging::Capture capture;
    const std::string hostile = "pin 1234 b " + std::string(40, 'a') + "!";
    RuleScan scan(hostile);
    scan.run(rules, kTestLog);
    const RedactionOutcome outcome = std::move(scan).finish();
    EXPECT_EQ(outcome.text(), "[REDACTED:unscanned]");
    EXPECT_EQ(outcome.redactions(), (Redactions{{"digits", 1}, {"unscanned", 1}}));
    EXPECT_EQ(capture.find("test rule gave up on a text").size(), 1u);
}

TEST(RuleScan, ARuleThatDoesNotCompileIsDroppedAlone) {
    const RuleSpec table[] = {{"digits", kDigits}, {"broken", kBroken}, {"letters", kLetters}};
    logging::Capture capture;
    const auto rules = compile_rule_table(table, kTestLog);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].name, "digits");
    EXPECT_EQ(rules[1].name, "letters");
    const auto warnings = capture.find("test rule failed to compile, skipped");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "rule")), "broken");

    RuleScan scan("xy 12");
    scan.run(rules, kTestLog);
    EXPECT_EQ(std::move(scan).finish().text(), "[REDACTED:letters] [REDACTED:digits]");
}

}  // namespace
}  // namespace kestrune::services::redaction
