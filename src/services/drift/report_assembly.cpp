/*
 * Works out the skips and the coverage from the outcome counts and the check facts, then moves the
 * detectors' findings and diagnostics into one report. Entries are gathered in a fixed detector
 * order, merged by dedupe_drift_entries and only then capped, so entries merged away do not use up
 * a group's quota. The notes on capped groups follow the detectors' own diagnostics. No state is
 * kept between calls, and drift_generated_at is a separate formatter that the assembly does not
 * call.
 */
#include "services/drift/report_assembly.hpp"

#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "services/drift/drift_dedupe.hpp"
#include "services/drift/drift_record_json.hpp"

namespace kestrune::services::drift {

namespace {

// Must equal the number of detectors that detector_skips can name: coverage_of subtracts the skips
// from it, and a smaller value could wrap round, the subtraction being unsigned.
constexpr std::size_t kDetectorCount = 5;

// Clamped at zero so that the unsigned subtraction cannot wrap: a total of 4 with 1 unenforceable
// gives 3, a total of 1 with 2 gives 0.
std::uint64_t enforceable(const DetectorOutcome& outcome) {
    const std::uint64_t unenforceable = outcome.unenforceable.size();
    return outcome.total > unenforceable ? outcome.total - unenforceable : 0;
}

// Each detector gets at most one skip: the first reason whose condition holds.
std::vector<DetectorSkip> detector_skips(const DetectorOutcomes& o, const CheckFacts& facts) {
    // Used only when no manifest is readable: 0 readable and 2 unreadable gives the first text, 0
    // and 0 the second.
    const std::string_view manifest_reason = facts.unreadable_manifests > 0 ? "no readable manifests in the repo"
                                                                            : "no manifests discovered in the repo";
    const bool no_manifest = facts.readable_manifests == 0;
    std::vector<DetectorSkip> skips;
    auto skip = [&](std::string_view name, std::string_view reason) {
        skips.push_back(DetectorSkip{std::string(name), std::string(reason)});
    };
    // Missing pins are tested ahead of missing manifests, so a plan with neither reports the pins.
    if (enforceable(o.tech_stack) == 0) skip("tech_stack", "no pinned dependency versions in tech_stack");
    else if (no_manifest) skip("tech_stack", manifest_reason);
    if (enforceable(o.constraint) == 0) skip("constraint", "no constraint carries an enforceable pattern");
    if (enforceable(o.non_goal) == 0) skip("scope", "no non-goal carries path_globs");
    else if (!facts.baseline_present) skip("scope", "no drift baseline set");
    if (!facts.active_phase) skip("phase_boundary", "no active phase");
    else if (!o.phase_boundary.unenforceable.empty()) skip("phase_boundary", "active phase has no path_globs");
    else if (!facts.baseline_present) skip("phase_boundary", "no drift baseline set");
    if (enforceable(o.decision) == 0) skip("decision", "no decision carries forbids");
    else if (no_manifest) skip("decision", manifest_reason);
    return skips;
}

CoverageSummary coverage_of(const DetectorOutcomes& o, const CheckFacts& facts, std::vector<DetectorSkip> skips) {
    CoverageSummary coverage;
    coverage.constraints_total = o.constraint.total;
    coverage.constraints_enforceable = enforceable(o.constraint);
    coverage.non_goals_total = o.non_goal.total;
    coverage.non_goals_enforceable = enforceable(o.non_goal);
    coverage.decisions_total = o.decision.total;
    coverage.decisions_enforceable = enforceable(o.decision);
    coverage.tech_stack_total = o.tech_stack.total;
    coverage.tech_stack_enforceable = enforceable(o.tech_stack);
    // Without an active phase the field keeps the default that CoverageSummary gives it.
    if (facts.active_phase) coverage.phase_has_globs = o.phase_boundary.unenforceable.empty();
    coverage.baseline_present = facts.baseline_present;
    // The size has to be read before the next line moves the vector away; 3 skips leave 5 - 3 = 2.
    coverage.detectors_applicable = kDetectorCount - skips.size();
    coverage.detectors_skipped = std::move(skips);
    return coverage;
}

template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Keeps the first kMaxEntriesPerGroup entries of every (kind name, spec_ref) group, an absent
// spec_ref counting as "", and returns how many each capped group lost, in key order.
std::map<std::pair<std::string, std::string>, std::uint64_t> cap_groups(std::vector<DriftEntry>& entries) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
    std::map<std::pair<std::string, std::string>, std::uint64_t> dropped;
    std::vector<DriftEntry> kept;
    kept.reserve(entries.size());
    for (auto& entry : entries) {
        // The key copies what it needs, because the entry itself may be moved into `kept` below.
        std::pair<std::string, std::string> key{std::string(drift_kind_name(entry.kind)), entry.spec_ref.value_or("")};
        // The count includes the current entry, so the 50th is kept (50 > 50 is false) and the
        // 51st dropped; a group of 120 reports 70 lost.
        if (++seen[key] > kMaxEntriesPerGroup) {
            ++dropped[std::move(key)];
            continue;
        }
        kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
    return dropped;
}

}  // namespace

DriftReport assemble_drift_report(std::string project_id, DetectorOutcomes outcomes, const CheckFacts& facts,
                                  std::string generated_at) {
    DriftReport report;
    report.project_id = std::move(project_id);
    report.generated_at = std::move(generated_at);
    // Reads the totals and unenforceable lists, which the loop below leaves alone while it drains
    // the entries and diagnostics.
    report.coverage = coverage_of(outcomes, facts, detector_skips(outcomes, facts));

    std::vector<DriftEntry> entries;
    for (DetectorOutcome* outcome :
         {&outcomes.tech_stack, &outcomes.constraint, &outcomes.non_goal, &outcomes.phase_boundary, &outcomes.decision}) {
        append(entries, std::move(outcome->entries));
        append(report.diagnostics, std::move(outcome->diagnostics));
    }
    report.entries = dedupe_drift_entries(std::move(entries));
    // cap_groups runs once, before the first pass of the loop, and has by then replaced
    // report.entries with the capped list.
    for (const auto& [key, count] : cap_groups(report.entries)) {
        report.diagnostics.push_back(DriftDiagnostic{
            key.first, fmt::format("{} additional entries suppressed for {}", count, key.second), key.second});
    }
    return report;
}

std::string drift_generated_at(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(when.time_since_epoch());
    // Rounding down rather than towards zero keeps the time of day non-negative before 1970: one
    // second before the epoch becomes 1969-12-31 and 23:59:59.
    const auto day = floor<days>(sys_time<nanoseconds>(since));
    const year_month_day date{day};
    if (!date.ok() || date.year() < year{0} || date.year() > year{9999}) return "1970-01-01T00:00:00Z";
    const hh_mm_ss<nanoseconds> clock{sys_time<nanoseconds>(since) - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Padding to nine digits comes before trimming, so 5000000 ns becomes "005000000" and then
    // ".005". As the value is not zero, the trimming stops at a non-zero digit and cannot empty
    // the string.
    if (const auto nanos = clock.subseconds().count(); nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        while (fraction.back() == '0') fraction.pop_back();
        text += '.';
        text += fraction;
    }
    text += 'Z';
    return text;
}

}  // namespace kestrune::services::drift
