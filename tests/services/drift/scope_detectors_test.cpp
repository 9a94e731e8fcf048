// The plan's scope against the changes: the active phase's boundary, the non-goals' globs and the
// dependencies decisions forbid.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/drift/decision.hpp"
#include "services/drift/non_goal.hpp"
#include "services/drift/phase.hpp"

namespace kestrune::services::drift {
namespace {

using nlohmann::json;

// Runs the phase, non-goal and decision detectors on literal specs and compares their
// DetectorOutcome. The first two match changed paths against globs, the third matches forbidden
// names against manifest dependencies. What a detector can check becomes entries, what it cannot
// becomes unenforceable items, and glob or JSON errors become diagnostics, while total counts the
// spec items looked at. The small helpers reduce an outcome to lists of text, so that one
// comparison covers content, order and count.
constexpr const char* kPhaseNotEnforceable =
    "phase has no machine-readable `path_globs` — boundary is not enforceable";

std::vector<std::string> entry_summaries(const DetectorOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& entry : outcome.entries) out.push_back(entry.summary);
    return out;
}

std::vector<std::string> diagnostic_messages(const DetectorOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& diagnostic : outcome.diagnostics) out.push_back(diagnostic.message);
    return out;
}

std::vector<std::string> unenforceable_reasons(const DetectorOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& item : outcome.unenforceable) out.push_back(item.reason);
    return out;
}

TEST(PhaseBoundaryDetector, NoPhaseExaminesNothing) {
    const std::vector<std::string> paths = {"a"};
    // No phase gives a wholly empty outcome with a total of 0, unlike a phase without usable
    // globs, which counts as one unenforceable item.
    EXPECT_EQ(detect_phase_boundary_drift(std::nullopt, paths), DetectorOutcome{});
}

TEST(PhaseBoundaryDetector, GlobsThatCannotBeReadLeaveTheBoundaryUnenforceable) {
    struct Case {
        const char* path_globs;
        std::vector<std::string> diagnostics;
    };
    // Valid JSON without a glob string in an array is passed over silently, including an array of
    // numbers. Text that is not JSON gives one diagnostic with its position: in the third such row
    // the x is the 12th character. When the globs themselves are malformed, each one gets its own
    // diagnostic.
    const Case cases[] = {
        {"[]", {}},
        {"{\"a\":\"src/**\"}", {}},
        {"null", {}},
        {"[1, 2]", {}},
        {"", {"path_globs for phase 'P' is not valid JSON: EOF while parsing a value at line 1 column 0"}},
        {"src/**", {"path_globs for phase 'P' is not valid JSON: expected value at line 1 column 1"}},
        {"[\"src/**\"] x", {"path_globs for phase 'P' is not valid JSON: trailing characters at line 1 column 12"}},
        {"[\"[\", \"{\"]",
         {"malformed glob '[' in phase 'P': error parsing glob '[': unclosed character class; missing ']'",
          "malformed glob '{' in phase 'P': error parsing glob '{': unclosed alternate group; missing '}' (maybe "
          "escape '{' with '[{]'?)"}},
    };
    // With no usable glob both paths would count as outside the boundary, so the empty entries
    // below show that the detector stops before comparing them.
    const std::vector<std::string> paths = {"src/a.rs", "docs/x.md"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path_globs);
        const auto outcome = detect_phase_boundary_drift(BoundaryPhase{"P", c.path_globs}, paths);
        EXPECT_EQ(outcome.total, 1u);
        EXPECT_TRUE(outcome.entries.empty());
        EXPECT_EQ(diagnostic_messages(outcome), c.diagnostics);
        for (const auto& diagnostic : outcome.diagnostics) {
            EXPECT_EQ(diagnostic.source, "phase");
            EXPECT_EQ(diagnostic.spec_ref, "phase[P]");
        }
        // Every row ends in the same item, whatever the diagnostics say, so a reader of the
        // outcome learns that the boundary was not checked even when nothing was wrong with the
        // JSON.
        EXPECT_EQ(outcome.unenforceable,
                  (std::vector<UnenforceableItem>{{"phase[P]", kPhaseNotEnforceable, DriftKind::PhaseBoundary}}));
    }
}

TEST(PhaseBoundaryDetector, ChangedFilesOutsideTheGlobsAreReported) {
    const std::vector<std::string> paths = {"src/a.rs", "./src/b.rs", "docs/x.md", "src\\lib\\c.rs"};
    // One good glob is enough to enforce the boundary: the malformed one only adds a diagnostic
    // and the number 3 is dropped silently.
    const auto outcome = detect_phase_boundary_drift(BoundaryPhase{"Build", R"( ["src/**", "[", 3] )"}, paths);
    EXPECT_EQ(diagnostic_messages(outcome),
              (std::vector<std::string>{
                  "malformed glob '[' in phase 'Build': error parsing glob '[': unclosed character class; missing ']'"}));
    EXPECT_TRUE(outcome.unenforceable.empty());
    EXPECT_EQ(outcome.total, 1u);
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0], (DriftEntry{.kind = DriftKind::PhaseBoundary,
                                              .severity = DriftSeverity::Medium,
                                              .summary = "file 'docs/x.md' falls outside active phase 'Build'",
                                              .evidence = {FileEvidence{"docs/x.md"}},
                                              .spec_ref = "phase[Build]"}));
}

TEST(PhaseBoundaryDetector, AnEmptyGlobLeavesEveryPathOutside) {
    const std::vector<std::string> paths = {"a", "b/c"};
    // An empty string is still a valid glob, so the boundary stays enforceable but matches neither
    // path. An empty array, by contrast, makes the phase unenforceable.
    const auto outcome = detect_phase_boundary_drift(BoundaryPhase{"Only", R"([""])"}, paths);
    EXPECT_EQ(entry_summaries(outcome), (std::vector<std::string>{"file 'a' falls outside active phase 'Only'",
                                                                  "file 'b/c' falls outside active phase 'Only'"}));
    EXPECT_TRUE(outcome.unenforceable.empty());
}

TEST(NonGoalDetector, OnlyAnArrayIsExamined) {
    const std::vector<std::string> paths = {"vendor/x"};
    // An empty array gives the same outcome as a value of the wrong type: total 0, no diagnostic
    // and no unenforceable item.
    for (const json& value : {json::object(), json("vendor/**"), json(nullptr), json::array()}) {
        EXPECT_EQ(detect_non_goal_drift(value, paths), DetectorOutcome{}) << value.dump();
    }
}

TEST(NonGoalDetector, GlobsComeFromAnArrayOrACommaSeparatedText) {
    struct Case {
        json path_globs;
        std::vector<std::string> touched;  // which of the paths below it catches
        std::vector<std::string> diagnostics;
        std::vector<std::string> unenforceable;
    };
    // The glob quoted inside the error is the piece left after splitting at the comma, not the
    // text as written in the spec.
    const std::string open = "error parsing glob 'src/{a': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
    const std::string unopened =
        "error parsing glob 'b}/**': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
    const std::string all_malformed = "all `path_globs` entries were malformed — not machine-enforceable";
    const Case cases[] = {
        {"vendor/** ,  , docs/**,", {"vendor/x.js", "docs/a.md"}, {}, {}},
        {json::array({"vendor/**", 3, "docs/**"}), {"vendor/x.js", "docs/a.md"}, {}, {}},
        {json::array({"src/{a,b}/**"}), {"src/b/y.rs"}, {}, {}},
        {"src/{a,b}/**",
         {},
         {"malformed glob 'src/{a' in non_goals[0]: " + open, "malformed glob 'b}/**' in non_goals[0]: " + unopened},
         {all_malformed}},
        {json::array({"[", "src/[z-a]"}),
         {},
         {"malformed glob '[' in non_goals[0]: error parsing glob '[': unclosed character class; missing ']'",
          "malformed glob 'src/[z-a]' in non_goals[0]: error parsing glob 'src/[z-a]': invalid range; 'z' > 'a'"},
         {all_malformed}},
        {json::array(), {}, {}, {"no `path_globs` — not machine-enforceable"}},
        {" , ", {}, {}, {"no `path_globs` — not machine-enforceable"}},
        {7, {}, {}, {"no `path_globs` — not machine-enforceable"}},
    };
    const std::vector<std::string> paths = {"vendor/x.js", "docs/a.md", "src/b/y.rs", "README.md"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path_globs.dump());
        // Each row becomes the only non-goal, which is why the diagnostics name non_goals[0] and
        // total is 1.
        const json non_goals = json::array({json{{"non_goal", "N"}, {"path_globs", c.path_globs}}});
        const auto outcome = detect_non_goal_drift(non_goals, paths);
        std::vector<std::string> touched;
        // Both at and get throw if an entry has no evidence or its first evidence is not a file,
        // so a wrong shape fails the test instead of reading a bad value.
        for (const auto& entry : outcome.entries) touched.push_back(std::get<FileEvidence>(entry.evidence.at(0)).path);
        EXPECT_EQ(touched, c.touched);
        EXPECT_EQ(diagnostic_messages(outcome), c.diagnostics);
        EXPECT_EQ(unenforceable_reasons(outcome), c.unenforceable);
        EXPECT_EQ(outcome.total, 1u);
    }
}

TEST(NonGoalDetector, EachNonGoalReportsEachPathItTouchesOnce) {
    // The first non-goal matches ./vendor/x.js through both of its globs but reports it once. The
    // second is plain text with no globs to read, and the third has globs but no name.
    const json non_goals = json::parse(R"([
        {"non_goal":"No vendored code","path_globs":["vendor/**","**/*.js"]},
        "no generated code",
        {"path_globs":"vendor/**"}
    ])");
    const std::vector<std::string> paths = {"./vendor/x.js", "src/a.rs", "vendor\\y.c"};
    const auto outcome = detect_non_goal_drift(non_goals, paths);
    EXPECT_EQ(outcome.total, 3u);
    // Entries go by non-goal first, then by path in the order given, and the paths keep their
    // original spelling even though matching ignores ./ and backslashes. A missing name becomes
    // empty quotes.
    EXPECT_EQ(entry_summaries(outcome), (std::vector<std::string>{
                                            "scope violation: './vendor/x.js' touches non-goal 'No vendored code'",
                                            "scope violation: 'vendor\\y.c' touches non-goal 'No vendored code'",
                                            "scope violation: './vendor/x.js' touches non-goal ''",
                                            "scope violation: 'vendor\\y.c' touches non-goal ''",
                                        }));
    // The summary is taken from the entry itself because the list above has already checked it;
    // this comparison is for the other fields.
    EXPECT_EQ(outcome.entries[0], (DriftEntry{.kind = DriftKind::Scope,
                                              .severity = DriftSeverity::High,
                                              .summary = outcome.entries[0].summary,
                                              .evidence = {FileEvidence{"./vendor/x.js"}},
                                              .spec_ref = "non_goals[0]"}));
    // The index is the position in the spec array, so the unenforceable item at 1 does not shift
    // the one after it.
    EXPECT_EQ(outcome.entries[2].spec_ref, "non_goals[2]");
    EXPECT_EQ(outcome.unenforceable, (std::vector<UnenforceableItem>{
                                         {"non_goals[1]", "no `path_globs` — not machine-enforceable", DriftKind::Scope}}));
    EXPECT_TRUE(outcome.diagnostics.empty());
}

// lodash is declared in both manifests with different versions, which lets a test tell which
// manifest was used. The names are stored in lower case.
std::vector<DependencyManifest> two_manifests() {
    return {{"web/package.json", {{"lodash", "4.17.21"}, {"react", "18.2.0"}}},
            {"package.json", {{"lodash", "3.0.0"}, {"straße", "1"}}}};
}

TEST(DecisionDetector, ForbiddenDependenciesAManifestDeclaresAreReported) {
    // The second decision holds its list as JSON text inside a string, which is read like a real
    // array.
    const json decisions = json::parse(R"([
        {"decision":"Use native array methods","forbids":["Lodash","left-pad","LODASH"]},
        {"forbids":"[\"react\"]"},
        {"decision":"x","forbids":["STRASSE","Straße"]}
    ])");
    const auto manifests = two_manifests();
    const auto outcome = detect_decision_drift(decisions, manifests);
    EXPECT_EQ(outcome.total, 3u);
    EXPECT_TRUE(outcome.unenforceable.empty());
    EXPECT_TRUE(outcome.diagnostics.empty());
    // Four entries: Lodash, LODASH, react and Straße. A name is reported for the first manifest
    // that declares it, so lodash in package.json adds nothing, while left-pad is declared
    // nowhere. Spellings that differ in case are not merged.
    ASSERT_EQ(outcome.entries.size(), 4u);
    // The entry keeps the decision's spelling, expects the dependency to be absent and gives the
    // version found in that manifest.
    EXPECT_EQ(outcome.entries[0],
              (DriftEntry{.kind = DriftKind::Decision,
                          .severity = DriftSeverity::High,
                          .summary = "decision violation: 'Lodash' (in web/package.json) was forbidden by decision: "
                                     "Use native array methods",
                          .evidence = {DependencyVersionEvidence{"Lodash", "absent", "4.17.21"},
                                       FileEvidence{"web/package.json"}},
                          .spec_ref = "decisions[0]"}));
    EXPECT_EQ(outcome.entries[1].summary,
              "decision violation: 'LODASH' (in web/package.json) was forbidden by decision: Use native array methods");
    // A decision without its text is still enforced, and the summary simply ends after the colon.
    EXPECT_EQ(outcome.entries[2].summary,
              "decision violation: 'react' (in web/package.json) was forbidden by decision: ");
    EXPECT_EQ(outcome.entries[2].spec_ref, "decisions[1]");
    // Full lower-casing maps "Straße" to the declared key; "STRASSE" is another name.
    EXPECT_EQ(outcome.entries[3].summary, "decision violation: 'Straße' (in package.json) was forbidden by decision: x");
}

TEST(DecisionDetector, DecisionsWithoutAForbidsListAreUnenforceable) {
    // Plain text such as lodash is not taken as a one-name list, unlike the text form of
    // path_globs. JSON text holding an object, an array of numbers only and an item that is not an
    // object fail in the same way.
    const json decisions = json::parse(R"([
        {"decision":"a","forbids":"lodash"},
        {"decision":"b","forbids":[]},
        {"decision":"c","forbids":null},
        {"decision":"d"},
        {"decision":"e","forbids":[1,2]},
        {"decision":"f","forbids":"{\"lodash\":1}"},
        "g"
    ])");
    const auto manifests = two_manifests();
    const auto outcome = detect_decision_drift(decisions, manifests);
    EXPECT_EQ(outcome.total, 7u);
    EXPECT_TRUE(outcome.entries.empty());
    ASSERT_EQ(outcome.unenforceable.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(outcome.unenforceable[i],
                  (UnenforceableItem{"decisions[" + std::to_string(i) + "]",
                                     "decision has no `forbids` list — not machine-enforceable", DriftKind::Decision}));
    }
}

TEST(DecisionDetector, WithoutManifestsNothingIsFoundYetDecisionsStayEnforceable) {
    const json decisions = json::parse(R"([{"decision":"a","forbids":["lodash"]}])");
    // Whether a decision is enforceable depends on its forbids list alone. The lack of manifests
    // is stated later, as a skip reason in the assembled report.
    const auto outcome = detect_decision_drift(decisions, {});
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_TRUE(outcome.unenforceable.empty());
    EXPECT_EQ(outcome.total, 1u);
    // Decisions that are not an array give an empty outcome even when there are manifests to
    // compare.
    EXPECT_EQ(detect_decision_drift(json::object(), two_manifests()), DetectorOutcome{});
}

}  // namespace
}  // namespace kestrune::services::drift
