// A check's report from the five detector outcomes: merged findings, their order and cap, the
// skipped detectors with their reasons, the coverage, and the time stamp.
#include <gtest/gtest.h>

#include <chrono>

#include "services/drift/drift_dedupe.hpp"
#include "services/drift/report_assembly.hpp"

namespace kestrune::services::drift::assembly_test {

// Builds drift entries and detector outcomes by hand and checks what the merging, report and time
// stamp functions make of them. The dedupe tests call dedupe_drift_entries directly to fix its
// identity rule and sort order. The assembly tests start from all_enforceable or from counted
// outcomes, add entries where needed, and pass them with a CheckFacts to assemble_drift_report.
// The outcomes decide what the spec offers to check, while the facts say what the project offers
// to check it against. The last test covers drift_generated_at alone.
DriftEntry entry(DriftKind kind, DriftSeverity severity, std::string summary, std::vector<DriftEvidence> evidence,
                 std::optional<std::string> spec_ref) {
    return DriftEntry{kind, severity, std::move(summary), std::move(evidence), std::move(spec_ref)};
}

// The line number goes into both the summary and the evidence, so hits on different lines never
// merge as duplicates, while a shared spec_ref keeps them in one cap group.
DriftEntry line_hit(std::string spec_ref, std::uint64_t line, DriftSeverity severity = DriftSeverity::Medium) {
    return entry(DriftKind::Constraint, severity, "x: matched in a.rs:" + std::to_string(line),
                 {FileLineEvidence{"a.rs", line}}, std::move(spec_ref));
}

// `total` items of which `unenforceable` cannot be checked.
DetectorOutcome counted(std::uint64_t total, std::size_t unenforceable = 0) {
    DetectorOutcome outcome;
    outcome.total = total;
    // The added items are default-constructed because the tests rely only on how many there are:
    // enforceable is total minus this count, so counted(4, 1) gives 3.
    outcome.unenforceable.resize(unenforceable);
    return outcome;
}

// Every detector has something to check.
DetectorOutcomes all_enforceable() {
    // The order is positional: tech stack, constraint, non-goal, phase boundary, decision.
    // Swapping two values here would move a skip reason to another detector without a compile
    // error.
    DetectorOutcomes o{counted(1), counted(1), counted(1), counted(1), counted(1)};
    return o;
}

// In order: a phase is active, a baseline is set, the number of readable manifests, the number of
// unreadable ones. With these values no detector is skipped for want of project data.
CheckFacts full_facts() { return CheckFacts{true, true, 1, 0}; }

TEST(DedupeDriftEntries, SameFindingKeepsTheFirstPlaceAndTheWorstSeverity) {
    // The three entries differ only in severity and spec_ref, and neither is part of a finding's
    // identity. The input starts with non_goals[1] so that the result depends on sorting before
    // merging.
    const auto kept = dedupe_drift_entries({
        entry(DriftKind::Scope, DriftSeverity::Medium, "s", {FileEvidence{"v/x"}}, "non_goals[1]"),
        entry(DriftKind::Scope, DriftSeverity::High, "s", {FileEvidence{"v/x"}}, "non_goals[0]"),
        entry(DriftKind::Scope, DriftSeverity::Low, "s", {FileEvidence{"v/x"}}, std::nullopt),
    });
    ASSERT_EQ(kept.size(), 1u);
    // The entry without spec_ref sorts first and stays, taking the high severity of a later twin.
    EXPECT_EQ(kept[0], entry(DriftKind::Scope, DriftSeverity::High, "s", {FileEvidence{"v/x"}}, std::nullopt));
}

TEST(DedupeDriftEntries, OtherEvidenceOrKindIsAnotherFinding) {
    const auto kept = dedupe_drift_entries({
        entry(DriftKind::Constraint, DriftSeverity::Low, "s", {FileLineEvidence{"a", 1}}, "c"),
        entry(DriftKind::Constraint, DriftSeverity::Low, "s", {FileLineEvidence{"a", 2}}, "c"),
        entry(DriftKind::Constraint, DriftSeverity::Low, "s", {FileEvidence{"a"}}, "c"),
        entry(DriftKind::Constraint, DriftSeverity::Low, "s", {FileEvidence{"a"}, FileEvidence{"a"}}, "c"),
        entry(DriftKind::Decision, DriftSeverity::Low, "s", {FileEvidence{"a"}}, "c"),
        entry(DriftKind::Constraint, DriftSeverity::Low, "s", {FileEvidence{"a"}}, "d"),
    });
    // Six entries give five findings: the last differs from the third only in spec_ref and merges
    // with it. Evidence is compared as a whole list, so naming file a twice is not the same as
    // naming it once.
    EXPECT_EQ(kept.size(), 5u);
}

TEST(DedupeDriftEntries, SortsByKindNameThenSpecRefThenSummaryInByteOrder) {
    const auto kept = dedupe_drift_entries({
        entry(DriftKind::TechStack, DriftSeverity::High, "t", {}, "tech_stack.a"),
        entry(DriftKind::Scope, DriftSeverity::High, "s", {}, "non_goals[0]"),
        entry(DriftKind::PhaseBoundary, DriftSeverity::High, "p", {}, "phase[B]"),
        entry(DriftKind::Decision, DriftSeverity::High, "d", {}, "decisions[0]"),
        entry(DriftKind::Constraint, DriftSeverity::High, "b", {}, "constraints[1]"),
        entry(DriftKind::Constraint, DriftSeverity::High, "a", {}, "constraints[1]"),
        entry(DriftKind::Constraint, DriftSeverity::High, "z", {}, "constraints[0]"),
        entry(DriftKind::Constraint, DriftSeverity::High, "\xc3\xa9", {}, std::nullopt),
    });
    std::vector<std::string> order;
    for (const auto& e : kept) order.push_back(e.summary);
    // The kinds follow their names: constraint, decision, phase_boundary, scope, tech_stack. Among
    // the constraints, the absent spec_ref comes first even though its summary starts with a high
    // byte, and z precedes a because constraints[0] is compared before the summaries are.
    EXPECT_EQ(order, (std::vector<std::string>{"\xc3\xa9", "z", "a", "b", "d", "p", "s", "t"}));
}

TEST(AssembleDriftReport, CapsEachGroupAtFiftyAndNotesTheRest) {
    DetectorOutcomes o = all_enforceable();
    // 51 hits for one spec_ref go just one past the cap of 50, so exactly one entry is suppressed.
    for (std::uint64_t line = 1; line <= 51; ++line) o.constraint.entries.push_back(line_hit("constraints[0]", line));
    // 120 entries without a spec_ref form a second group: 50 stay and 70 are suppressed. With the
    // 50 constraint hits that makes the 100 entries expected below.
    for (int i = 0; i < 120; ++i)
        o.non_goal.entries.push_back(entry(DriftKind::Scope, DriftSeverity::High, "s" + std::to_string(i), {}, std::nullopt));
    o.constraint.diagnostics.push_back(DriftDiagnostic{"constraint", "from the detector", std::nullopt});

    const DriftReport report = assemble_drift_report("P", std::move(o), full_facts(), "T");
    EXPECT_EQ(report.entries.size(), 100u);
    ASSERT_EQ(report.diagnostics.size(), 3u);
    EXPECT_EQ(report.diagnostics[0].message, "from the detector");
    // Suppression notes follow the detectors' own diagnostics, constraint before scope. Their
    // source is the kind name, so non-goal findings appear as scope, and an absent spec_ref is
    // written as an empty one.
    EXPECT_EQ(report.diagnostics[1],
              (DriftDiagnostic{"constraint", "1 additional entries suppressed for constraints[0]", "constraints[0]"}));
    EXPECT_EQ(report.diagnostics[2], (DriftDiagnostic{"scope", "70 additional entries suppressed for ", ""}));
}

TEST(AssembleDriftReport, AbsentAndEmptySpecRefShareOneCap) {
    DetectorOutcomes o = all_enforceable();
    for (int i = 0; i < 30; ++i) {
        o.non_goal.entries.push_back(entry(DriftKind::Scope, DriftSeverity::High, "a" + std::to_string(i), {}, std::nullopt));
        // 30 entries with no spec_ref and 30 with an empty one make a single group of 60, so 50
        // stay and one note reports 10. Separate groups would have kept all 60.
        o.non_goal.entries.push_back(entry(DriftKind::Scope, DriftSeverity::High, "b" + std::to_string(i), {}, ""));
    }
    const DriftReport report = assemble_drift_report("P", std::move(o), full_facts(), "T");
    EXPECT_EQ(report.entries.size(), 50u);
    ASSERT_EQ(report.diagnostics.size(), 1u);
    EXPECT_EQ(report.diagnostics[0].message, "10 additional entries suppressed for ");
}

// One row of the skip table: the outcomes and facts that go in, and the skipped detectors expected
// in detector order, each with its single reason.
struct SkipCase {
    const char* name;
    DetectorOutcomes outcomes;
    CheckFacts facts;
    std::vector<DetectorSkip> skipped;
};

TEST(AssembleDriftReport, SkipsCarryTheFirstReasonThatHolds) {
    // A detector has nothing to check when it has no items, as the tech stack here, or when all
    // its items are unenforceable, as 2 of 2 for the constraints. Both lead to the same kind of
    // skip.
    DetectorOutcomes none{counted(0), counted(2, 2), counted(1, 1), counted(1, 1), counted(3, 3)};
    // Reasons found in the spec win over missing project data: the second row also lacks manifests
    // and a baseline, yet neither is mentioned. The fourth row shows that the constraint detector
    // needs neither of the two. The last row separates manifests that exist but cannot be read
    // from none found.
    const std::vector<SkipCase> cases = {
        {"all applicable", all_enforceable(), full_facts(), {}},
        {"nothing enforceable, no phase", none, CheckFacts{false, false, 0, 0},
         {{"tech_stack", "no pinned dependency versions in tech_stack"},
          {"constraint", "no constraint carries an enforceable pattern"},
          {"scope", "no non-goal carries path_globs"},
          {"phase_boundary", "no active phase"},
          {"decision", "no decision carries forbids"}}},
        {"phase without globs", none, CheckFacts{true, true, 1, 0},
         {{"tech_stack", "no pinned dependency versions in tech_stack"},
          {"constraint", "no constraint carries an enforceable pattern"},
          {"scope", "no non-goal carries path_globs"},
          {"phase_boundary", "active phase has no path_globs"},
          {"decision", "no decision carries forbids"}}},
        {"no manifest, no baseline", all_enforceable(), CheckFacts{true, false, 0, 0},
         {{"tech_stack", "no manifests discovered in the repo"},
          {"scope", "no drift baseline set"},
          {"phase_boundary", "no drift baseline set"},
          {"decision", "no manifests discovered in the repo"}}},
        {"only unreadable manifests", all_enforceable(), CheckFacts{true, true, 0, 2},
         {{"tech_stack", "no readable manifests in the repo"}, {"decision", "no readable manifests in the repo"}}},
    };
    for (const auto& c : cases) {
        // The row is const and the assembler takes its outcomes by move, so a copy is needed to
        // add the entry to.
        DetectorOutcomes outcomes = c.outcomes;
        outcomes.tech_stack.entries.push_back(entry(DriftKind::TechStack, DriftSeverity::High, "react absent", {}, "tech_stack.frontend"));
        const DriftReport report = assemble_drift_report("P", std::move(outcomes), c.facts, "T");
        EXPECT_EQ(report.coverage.detectors_skipped, c.skipped) << c.name;
        EXPECT_EQ(report.coverage.detectors_applicable, 5 - c.skipped.size()) << c.name;
        // A skipped detector still ran: its findings stay.
        EXPECT_EQ(report.entries.size(), 1u) << c.name;
    }
}

TEST(AssembleDriftReport, CoverageCountsTotalsAndEnforceableItems) {
    // Totals minus unenforceable items give 3 of 4, 0 of 3, 2 of 2 and 3 of 5. The phase's 1 of 1
    // shows up only as phase_has_globs being false.
    DetectorOutcomes o{counted(4, 1), counted(3, 3), counted(2), counted(1, 1), counted(5, 2)};
    const DriftReport with_phase = assemble_drift_report("P", o, CheckFacts{true, true, 1, 0}, "T");
    CoverageSummary expected;
    expected.tech_stack_total = 4;
    expected.tech_stack_enforceable = 3;
    expected.constraints_total = 3;
    expected.constraints_enforceable = 0;
    expected.non_goals_total = 2;
    expected.non_goals_enforceable = 2;
    expected.decisions_total = 5;
    expected.decisions_enforceable = 3;
    expected.phase_has_globs = false;
    expected.baseline_present = true;
    expected.detectors_skipped = {{"constraint", "no constraint carries an enforceable pattern"},
                                  {"phase_boundary", "active phase has no path_globs"}};
    expected.detectors_applicable = 3;
    EXPECT_EQ(with_phase.coverage, expected);
    EXPECT_EQ(with_phase.project_id, "P");
    // Assembly leaves these three fields unset.
    EXPECT_FALSE(with_phase.id || with_phase.trigger_kind || with_phase.acknowledged);

    o.phase_boundary = counted(0);
    // Without an active phase the field is absent rather than false, which is kept for a phase
    // that has no usable globs.
    EXPECT_EQ(assemble_drift_report("P", o, CheckFacts{false, true, 1, 0}, "T").coverage.phase_has_globs, std::nullopt);
}

TEST(DriftGeneratedAt, NineFractionDigitsAtMostWithoutTrailingZeros) {
    using namespace std::chrono;
    // A whole second, so each row's fraction is the only source of digits after the point: 120us
    // is 120000ns, nine digits 000120000, printed as .00012.
    const sys_time<nanoseconds> second = sys_days{2026y / December / 18} + 6h + 5min + 4s;
    const struct {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2026-12-18T06:05:04Z"},
        {100ms, "2026-12-18T06:05:04.1Z"},
        {123456789ns, "2026-12-18T06:05:04.123456789Z"},
        {1ns, "2026-12-18T06:05:04.000000001Z"},
        {120us, "2026-12-18T06:05:04.00012Z"},
    };
    for (const auto& c : cases) {
        // The cast goes to the clock's own tick. The 1ns and 123456789ns rows need a system_clock
        // that counts nanoseconds, since a coarser one would truncate them.
        EXPECT_EQ(drift_generated_at(time_point_cast<system_clock::duration>(second + c.fraction)), c.text);
    }
    // Half a second before the epoch the count is negative. The seconds must be rounded down, not
    // toward zero, to give 23:59:59 and a positive half.
    EXPECT_EQ(drift_generated_at(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59.5Z");
}

}  // namespace kestrune::services::drift::assembly_test
