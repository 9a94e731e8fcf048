// Constraint patterns against file lines: which constraints can be checked, how lines are cut and
// numbered, and that no pattern can make a check hang.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/drift/constraint_detector.hpp"
#include "services/drift/constraint_pattern.hpp"

namespace kestrune::services::drift {
namespace {

using nlohmann::json;

struct ConstraintHit {
    std::string path;
    std::uint64_t line;
    bool operator==(const ConstraintHit&) const = default;
};

std::vector<ConstraintHit> constraint_hits(const DetectorOutcome& outcome) {
    std::vector<ConstraintHit> hits;
    for (const auto& entry : outcome.entries) {
        const auto& evidence = std::get<FileLineEvidence>(entry.evidence.at(0));
        hits.push_back({evidence.path, evidence.line});
    }
    return hits;
}

DetectorOutcome check_constraint(const json& constraint, std::vector<PathText> files) {
    return detect_constraint_drift(json::array({constraint}), files);
}

TEST(ConstraintDetector, OnlyAnArrayIsExaminedAndItsShapelessElementsCount) {
    const std::vector<PathText> files = {{"a.txt", "x\n"}};
    for (const json& value : {json::object(), json("unsafe"), json(nullptr)}) {
        EXPECT_EQ(detect_constraint_drift(value, files), DetectorOutcome{}) << value.dump();
    }
    EXPECT_EQ(detect_constraint_drift(json::array(), files), DetectorOutcome{});

    const auto outcome = detect_constraint_drift(
        json::parse(R"(["no unsafe", {"pattern":""}, {"pattern":3}, {"constraint":"x"}, 7])"), files);
    EXPECT_EQ(outcome.total, 5u);
    ASSERT_EQ(outcome.unenforceable.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(outcome.unenforceable[i],
                  (UnenforceableItem{"constraints[" + std::to_string(i) + "]",
                                     "no `pattern` — not machine-enforceable", DriftKind::Constraint}));
    }
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(ConstraintDetector, AMatchingLineIsOneEntryNamedAfterItsConstraint) {
    const auto outcome = check_constraint(json{{"pattern", "unsafe"}}, {{"src/a.rs", "x\nunsafe\n"}});
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0], (DriftEntry{.kind = DriftKind::Constraint,
                                              .severity = DriftSeverity::Medium,
                                              .summary = "(unnamed constraint): matched in src/a.rs:2",
                                              .evidence = {FileLineEvidence{"src/a.rs", 2}},
                                              .spec_ref = "constraints[0]"}));
    EXPECT_EQ(outcome.total, 1u);
    EXPECT_TRUE(outcome.unenforceable.empty());

    const auto named = check_constraint(json{{"pattern", "x"}, {"constraint", ""}}, {{"a", "x"}});
    ASSERT_EQ(named.entries.size(), 1u);
    EXPECT_EQ(named.entries[0].summary, ": matched in a:1") << "an empty name is still a name";
}

TEST(ConstraintDetector, SeverityIsHighOrLowOnlyWhenWrittenExactly) {
    struct Case {
        json severity;
        DriftSeverity expected;
    };
    const Case cases[] = {
        {"high", DriftSeverity::High}, {"low", DriftSeverity::Low},      {"HIGH", DriftSeverity::Medium},
        {"Low", DriftSeverity::Medium}, {"medium", DriftSeverity::Medium}, {2, DriftSeverity::Medium},
        {nullptr, DriftSeverity::Medium},
    };
    for (const auto& c : cases) {
        const auto outcome = check_constraint(json{{"pattern", "x"}, {"severity", c.severity}}, {{"a", "x"}});
        ASSERT_EQ(outcome.entries.size(), 1u);
        EXPECT_EQ(outcome.entries[0].severity, c.expected) << c.severity.dump();
    }
}

TEST(ConstraintDetector, LinesAreCutAtLineFeedsAndAnchoredOneByOne) {
    struct Case {
        const char* pattern;
        const char* text;
        std::vector<std::uint64_t> lines;
    };
    const Case cases[] = {
        {"unsafe", "unsafe unsafe\nsafe\n", {1}},             // one entry per line, however many matches
        {"b", "a\r\nb\r\nc\r\nb", {2, 4}},                      // CRLF numbers as LF; a last line without LF counts
        {"a$", "a\r\nxa\r", {1}},                               // the CR before LF goes, a lone CR stays
        {"^$", "\n\nx\n", {1, 2}},                              // no empty line after the final LF
        {"^import", "import x\n  import y\n", {1}},
        {";$", "a;\na; \n", {1}},
        {"x", "", {}},
        {"(?i)UNSAFE", "Unsafe\n", {1}},                        // inline flags
        {"\\w+ü", "grün\n", {1}},                               // Perl classes know every script
        {"a.c", "a\rc\n", {1}},                                 // `.` takes a CR inside a line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto outcome = check_constraint(json{{"pattern", c.pattern}}, {{"f", c.text}});
        std::vector<ConstraintHit> expected;
        for (auto line : c.lines) expected.push_back({"f", line});
        EXPECT_EQ(constraint_hits(outcome), expected);
        EXPECT_TRUE(outcome.diagnostics.empty());
    }
}

TEST(ConstraintDetector, EntriesComeByConstraintThenFileThenLine) {
    const std::vector<PathText> files = {{"b.rs", "todo\nfixme todo\n"}, {"a.rs", "todo\n"}};
    const auto outcome = detect_constraint_drift(
        json::parse(R"([{"pattern":"todo","constraint":"T"},{"pattern":"fixme","constraint":"F"}])"), files);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : outcome.entries) seen.emplace_back(*entry.spec_ref, entry.summary);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"constraints[0]", "T: matched in b.rs:1"},
                        {"constraints[0]", "T: matched in b.rs:2"},
                        {"constraints[0]", "T: matched in a.rs:1"},
                        {"constraints[1]", "F: matched in b.rs:2"},
                    }));

    const auto no_files = detect_constraint_drift(json::parse(R"([{"pattern":"x"},"y",{"pattern":"("}])"), {});
    EXPECT_TRUE(no_files.entries.empty());
    EXPECT_EQ(no_files.total, 3u);
    EXPECT_EQ(no_files.unenforceable.size(), 2u);
    EXPECT_EQ(no_files.diagnostics.size(), 1u);
}

TEST(ConstraintDetector, AMalformedPatternIsDiagnosedAndTheOthersStillRun) {
    const auto outcome =
        detect_constraint_drift(json::parse(R"([{"pattern":"("},{"pattern":"x"}])"), std::vector<PathText>{{"f", "x"}});
    ASSERT_EQ(outcome.diagnostics.size(), 1u);
    const auto& diagnostic = outcome.diagnostics[0];
    EXPECT_EQ(diagnostic.source, "constraint");
    EXPECT_EQ(diagnostic.spec_ref, "constraints[0]");
    const std::string prefix = "malformed regex pattern (: ";
    ASSERT_TRUE(diagnostic.message.starts_with(prefix)) << diagnostic.message;
    const std::string error = diagnostic.message.substr(prefix.size());
    EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos) << error;
    EXPECT_EQ(outcome.unenforceable,
              (std::vector<UnenforceableItem>{{"constraints[0]", "malformed regex pattern: " + error, DriftKind::Constraint}}));
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].spec_ref, "constraints[1]");
}

TEST(ConstraintDetector, BackReferencesAndLookAroundDoNotCompile) {
    struct Case {
        const char* pattern;
        bool compiles;
    };
    const Case cases[] = {
        {"(a)\\1", false},        {"(a)\\g{1}", false},      {"(a)\\g-1", false},       {"(?<n>a)\\k<n>", false},
        {"(?P<n>a)(?P=n)", false}, {"a(?=b)", false},        {"a(?!b)", false},         {"(?<=a)b", false},
        {"(?<!a)b", false},       {"(*pla:a)b", false},      {"(?(?=a)a|b)", false},    {"[\\1]", true},
        {"\\Q(?=\\E", true},      {"(?#(?=)a", true},        {"(?<name>a)", true},      {"\\0", true},
        {"[(?=]", true},          {"\\Qa", true},            {"a\\\\1", true},          {"(?:a|b)+c", true},
        // Extended mode: a `#` comment is text, until the line ends or the mode is turned off.
        {"(?x) a # (?=b)", true}, {"(?x)a#x\n(?=b)", false}, {"(?x:a)#(?=b)", false},  {"(?x:a#(?=b)\n)", true},
        {"(?x)(?-x)#(?=b)", false}, {"((?x)a)#(?=b)", false}, {"(?x)[#](?=b)", false}, {"#(?=b)", false},
        // What would make the matcher search again from every position.
        {"(?>a*)b", false},       {"(*atomic:a)b", false},   {"(?:ab)*+c", false},      {"(a|b){2,3}+c", false},
        {"(?x)(a) * +", false},   {"(a)\\g<1>", false},     {"(?R)?a", false},         {"(a)(?1)", false},
        {"(a)(?-1)", false},      {"(?<n>a)(?&n)", false},   {"(?P<n>a)(?P>n)", false}, {"a++b", true},
        {"(a)+b", true},          {"(?-i)a", true},          {"(a) *+", true},          {"(?C1)a", true},
    };
    for (const auto& c : cases) {
        const auto compiled = compile_constraint_pattern(c.pattern);
        EXPECT_EQ(compiled.has_value(), c.compiles) << c.pattern << (compiled ? "" : ": " + compiled.error().to_string());
    }

    const auto outcome = check_constraint(json{{"pattern", "(a)\\1"}}, {{"f", "aa\n"}});
    EXPECT_TRUE(outcome.entries.empty());
    ASSERT_EQ(outcome.diagnostics.size(), 1u);
    EXPECT_TRUE(outcome.diagnostics[0].message.starts_with("malformed regex pattern (a)\\1: ")) << outcome.diagnostics[0].message;
}

TEST(ConstraintDetector, QuotedPatternsAndTextOutsideUtf8StillMatch) {
    // An open quote must not swallow anything beyond the author's text.
    EXPECT_EQ(constraint_hits(check_constraint(json{{"pattern", "\\Qa)"}}, {{"f", "x\na)\n"}})),
              (std::vector<ConstraintHit>{{"f", 2}}));
    // A file with a stray Latin-1 byte is still searched, line numbers intact.
    EXPECT_EQ(constraint_hits(check_constraint(json{{"pattern", "unsafe"}}, {{"f", "caf\xe9\nunsafe\n"}})),
              (std::vector<ConstraintHit>{{"f", 2}}));
}

TEST(ConstraintDetector, CatastrophicPatternsStayLinear) {
    // A backtracking engine would need 2^100000 steps here; the linear matcher settles it in one pass.
    const std::string line(100'000, 'a');
    const auto outcome = check_constraint(json{{"pattern", "(a+)+b"}}, {{"big.txt", line + "\n" + line}});
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_TRUE(outcome.diagnostics.empty());
    EXPECT_TRUE(outcome.unenforceable.empty());

    const auto found = check_constraint(json{{"pattern", "(a+)+b"}}, {{"big.txt", line + "b"}});
    EXPECT_EQ(constraint_hits(found), (std::vector<ConstraintHit>{{"big.txt", 1}}));
}

TEST(ConstraintDetector, RepeatsOfOneItemStaySearchableOnLongRuns) {
    const std::string word(100'000, 'a');
    struct Case {
        const char* pattern;
        std::string line;
        bool matches;
    };
    const Case cases[] = {
        {"\\w+b", word + "b", true},  {"\\w+b", word, false},       {".+!", word + "!", true},
        {"[a-z]+!", word + "!", true}, {"\\p{L}+!", word + "!", true}, {"\\pL+?!", word + "!", true},
        {"é+z", "ééz", true},          {"[]a]+b", "]ab", true},        {"\\.+x", "..x", true},
        {"a++a", "aaa", false},        {"ab+", "abbb", true},          {"ab+", "aab", true},
        {"x{2,+", "x{2,,,", true},     {"(?x) a + b", "aab", true},    {"(?x) a + b", "a + b", false},
        {"\\Qa+\\E+", "a++", true},    {"\\x{61}+b", "aab", true},     {"\\x61+b", "aab", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.line.substr(0, 12));
        const auto outcome = check_constraint(json{{"pattern", c.pattern}}, {{"f", c.line}});
        EXPECT_EQ(outcome.entries.size(), c.matches ? 1u : 0u);
        EXPECT_TRUE(outcome.diagnostics.empty());
    }
}

TEST(ConstraintDetector, PatternsThatKeepHundredsOfStatesAliveAreGivenUpOnWithinTheCheck) {
    // On a long run these cost the matcher seconds per line, growing with the lines of the check.
    const std::string run(100'000, 'a');
    const std::string file = "x\n" + run + "\n" + run + "b\n";
    const char* hostile[] = {"a{0,100}b", "a{0,500}b", "(?:a|aa){1,200}(?:b|bb){1,200}c",
                             "(?:a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|y|z|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P|Q|"
                             "R|S|T|U|V|W|X|Y|Z|0|1|2|3|4|5|6|7|8|9|_|-|\\.|,|;|:|/|%|@|&|=|~|!){3}x"};
    for (const auto* pattern : hostile) {
        SCOPED_TRACE(pattern);
        const auto outcome = check_constraint(json{{"pattern", pattern}}, {{"big.txt", file}, {"big2.txt", file}});
        EXPECT_TRUE(outcome.entries.empty());
        EXPECT_EQ(outcome.diagnostics,
                  (std::vector<DriftDiagnostic>{{"constraint",
                                                 std::string("malformed regex pattern ") + pattern +
                                                     ": pattern too complex to evaluate",
                                                 "constraints[0]"}}));
        EXPECT_EQ(outcome.unenforceable.size(), 1u);
    }

    // Ordinary patterns read the same runs and find their lines.
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<std::uint64_t> lines;
    };
    const std::string code = "fn main() {\n    unsafe { x.unwrap() }\n    console.log(a); // TODO\n}\n";
    const Case ordinary[] = {
        {"unsafe", code + run + "\n", {2}},
        {"\\.unwrap\\(\\)", run + "\n" + code, {3}},
        {"console\\.log", code + run + run + "\n", {3}},
        {"TODO|FIXME", run + "FIXME\n" + code, {1, 4}},
        {"(a+)+b", run + "b\n" + run + "\n", {1}},
        {"(?x) unsafe  # not (?=here)", code, {2}},  // a trailing comment keeps the pattern whole
    };
    for (const auto& c : ordinary) {
        SCOPED_TRACE(c.pattern);
        const auto outcome = check_constraint(json{{"pattern", c.pattern}}, {{"f", c.text}});
        std::vector<ConstraintHit> expected;
        for (auto line : c.lines) expected.push_back({"f", line});
        EXPECT_EQ(constraint_hits(outcome), expected);
        EXPECT_TRUE(outcome.diagnostics.empty());
    }
}

TEST(ConstraintDetector, APatternTheMatcherGivesUpOnKeepsNoEntry) {
    // A counted repeat keeps a state per count: far more than the linear matcher holds at once.
    const json constraints = json::parse(R"([{"pattern":"x"},{"pattern":"a{1,3000}b","constraint":"C"}])");
    const std::vector<PathText> files = {{"f", "x\nab\n" + std::string(5000, 'a') + "\nx\n"}};
    const auto outcome = detect_constraint_drift(constraints, files);
    EXPECT_EQ(constraint_hits(outcome), (std::vector<ConstraintHit>{{"f", 1}, {"f", 4}}))
        << "the line it did match before giving up is dropped too";
    EXPECT_EQ(outcome.diagnostics, (std::vector<DriftDiagnostic>{
                                       {"constraint", "malformed regex pattern a{1,3000}b: pattern too complex to evaluate",
                                        "constraints[1]"}}));
    EXPECT_EQ(outcome.unenforceable, (std::vector<UnenforceableItem>{{"constraints[1]",
                                                                       "malformed regex pattern: pattern too complex to evaluate",
                                                                       DriftKind::Constraint}}));
}

}  // namespace
}  // namespace kestrune::services::drift
