// The figures of the receipt metrics, computed from loaded rows alone: nothing here reads the
// database. Stored texts that do not parse (times, unexplained lists) never fail the document; the
// row drops out of the figure concerned.
#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "services/board/metrics.hpp"
#include "services/receipt/empty_unattributed.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace {

constexpr std::chrono::seconds kVerdictWindow{30 * 24 * 3600};
constexpr std::string_view kNotMine = "not_mine";

bool is_direct(const db::queries::ReceiptVerdict& verdict) { return !verdict.carried_from.has_value(); }

// Looks at the last verdict alone: when that one was carried over, an older direct verdict is not
// used instead. The pointer refers into the row and lives no longer than its verdict list.
const db::queries::ReceiptVerdict* newest_direct(const ReceiptMetricRow& row) {
    if (row.verdicts.empty() || !is_direct(row.verdicts.back())) return nullptr;
    return &row.verdicts.back();
}

// Gives null for a text outside these four, and the caller then counts nothing.
std::uint64_t* verdict_slot(VerdictCounts& counts, std::string_view verdict) {
    if (verdict == "on_plan") return &counts.on_plan;
    if (verdict == "off_plan") return &counts.off_plan;
    if (verdict == "fix_spec") return &counts.fix_spec;
    if (verdict == kNotMine) return &counts.not_mine;
    return nullptr;
}

// Text that does not parse, or is not an array, counts as 0 and still takes part in the median: a
// list of two entries gives 2, an object gives 0.
std::int64_t unexplained_count(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return parsed.is_array() ? static_cast<std::int64_t>(parsed.size()) : 0;
}

std::string_view alert_kind_key(judgement::AlertKind kind) {
    switch (kind) {
        case judgement::AlertKind::Scope: return "scope";
        case judgement::AlertKind::Deterministic: return "deterministic";
        case judgement::AlertKind::Risk: return "risk";
    }
    return "scope";
}

}  // namespace

// The references point into `rows`, so the caller must keep that vector alive and unchanged while
// using them.
std::vector<std::reference_wrapper<const ReceiptMetricRow>> latest_rows_per_task(const MetricRows& rows) {
    std::unordered_map<std::string_view, std::size_t> last_of_task;
    // Later positions overwrite earlier ones, so the rows must come in build order. For tasks A,
    // B, A the kept positions are 2 for A and 1 for B, and the result is the rows at 1 and 2.
    for (std::size_t at = 0; at < rows.size(); ++at) last_of_task[rows[at].receipt.task_id] = at;
    std::vector<std::size_t> positions;
    positions.reserve(last_of_task.size());
    for (const auto& [task, at] : last_of_task) positions.push_back(at);
    // The hash map yields its entries in no fixed order; sorting the positions restores build
    // order.
    std::sort(positions.begin(), positions.end());
    std::vector<std::reference_wrapper<const ReceiptMetricRow>> newest;
    newest.reserve(positions.size());
    for (std::size_t at : positions) newest.emplace_back(rows[at]);
    return newest;
}

bool awaiting_verdict(const ReceiptMetricRow& row) {
    // No state behaves as not checked; every verdict row counts, carried and not_mine included.
    const auto state = row.alert_state.value_or(judgement::ZerkAlertState{});
    return judgement::awaits_user(row.receipt, !row.verdicts.empty(), state);
}

std::optional<std::int64_t> time_to_verdict_seconds(std::string_view built_at,
                                                    const std::vector<db::queries::ReceiptVerdict>& verdicts) {
    // Takes the first match in list order, which is the earliest only because verdicts are stored
    // oldest first.
    const auto first = std::find_if(verdicts.begin(), verdicts.end(), [](const auto& verdict) {
        return is_direct(verdict) && verdict.verdict != kNotMine;
    });
    if (first == verdicts.end()) return std::nullopt;
    const auto built = util::time::read_rfc3339(built_at);
    const auto given = util::time::read_rfc3339(first->created_at);
    if (!built || !given) return std::nullopt;
    // duration_cast cuts toward zero.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(given->utc - built->utc).count();
    // A build at 09:58:30.4 and a verdict at 10:00:00 are 89.6 seconds apart and give 89. A
    // verdict stamped before the build gives 0.
    return std::max<std::int64_t>(seconds, 0);
}

// Takes its own copy, so sorting leaves the caller's list alone. {4, 1, 10, 3} sorts to 1, 3, 4,
// 10 and gives 3.5.
std::optional<double> median_value(std::vector<std::int64_t> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return static_cast<double>(values[n / 2]);
    // Converted before adding: two large values never overflow.
    return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) * 0.5;
}

// Agreement beyond what chance would give. Example: four pairs, three of them equal, the developer
// using two texts twice each and the judgement using them once and three times. Then p_o is 0.75,
// chance is 2*1 + 2*3 = 8, p_e is 8/16 = 0.5, and kappa is 0.5.
std::optional<double> verdict_kappa(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::size_t n = pairs.size();
    if (n < 2) return std::nullopt;
    std::size_t agree = 0;
    // The keys are views into the strings of `pairs`, which outlives both maps.
    std::map<std::string_view, std::uint64_t> developer;
    std::map<std::string_view, std::uint64_t> judge;
    for (const auto& [mine, theirs] : pairs) {
        if (mine == theirs) ++agree;
        ++developer[mine];
        ++judge[theirs];
    }
    std::uint64_t chance = 0;
    for (const auto& [text, count] : developer) {
        // A text that only one side used adds nothing to chance agreement.
        if (auto found = judge.find(text); found != judge.end()) chance += count * found->second;
    }
    const std::uint64_t n_squared = static_cast<std::uint64_t>(n) * n;
    // Compared as integers, so the test is exact. It holds when both sides gave one and the same
    // text throughout, where 1 - p_e would be a division by zero.
    if (chance == n_squared) return std::nullopt;
    const double p_o = static_cast<double>(agree) / static_cast<double>(n);
    const double p_e = static_cast<double>(chance) / static_cast<double>(n_squared);
    return (p_o - p_e) / (1.0 - p_e);
}

ZerkMetrics zerk_metrics(const MetricRows& rows) {
    ZerkMetrics metrics;
    // Preset so these three keys appear even at 0. A "risk" key appears only once such an alert is
    // counted.
    metrics.zerk_alerts = {{"deterministic", 0}, {"scope", 0}, {"spec", 0}};
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each task's newest row feeds two separate tallies: the outcome of its check, and below that
    // its alert state.
    for (const ReceiptMetricRow& row : latest_rows_per_task(rows)) {
        if (!row.zerk_check) {
            ++metrics.zerk_not_checked["no_check"];
        } else if (row.zerk_check->verdict) {
            ++metrics.zerk_checked;
            // Only a direct newest verdict other than not_mine can be compared, so kappa_n may be
            // smaller than zerk_checked.
            if (const auto* mine = newest_direct(row); mine && mine->verdict != kNotMine) {
                pairs.emplace_back(mine->verdict, *row.zerk_check->verdict);
            }
        } else {
            // A check without a verdict is filed under its error text, or under "pending" when it
            // has none.
            ++metrics.zerk_not_checked[row.zerk_check->error.value_or("pending")];
        }
        if (!row.alert_state) continue;
        switch (row.alert_state->kind) {
            case judgement::ZerkAlertState::Kind::Alert:
                ++metrics.zerk_alerts[std::string(alert_kind_key(row.alert_state->alert))];
                break;
            case judgement::ZerkAlertState::Kind::Quiet: ++metrics.zerk_quiet; break;
            case judgement::ZerkAlertState::Kind::NotChecked: break;
        }
    }
    metrics.kappa = verdict_kappa(pairs);
    metrics.kappa_n = pairs.size();
    return metrics;
}

// Mixes two bases: built, the 30-day counts, the time median and verdicts_total run over every
// receipt version, while awaiting, median_unexplained and the judgement figures use the newest row
// of each task.
ReceiptMetrics compute_receipt_metrics(const MetricRows& rows, Instant now) {
    ReceiptMetrics metrics;
    metrics.built = rows.size();
    const auto newest = latest_rows_per_task(rows);
    metrics.awaiting = static_cast<std::uint64_t>(
        std::count_if(newest.begin(), newest.end(), [](const ReceiptMetricRow& row) { return awaiting_verdict(row); }));

    // Inclusive to the sub-second: a verdict stamped exactly 30 days ago still counts.
    const auto cutoff = std::chrono::time_point_cast<std::chrono::nanoseconds>(now - kVerdictWindow);
    std::vector<std::int64_t> times;
    for (const auto& row : rows) {
        // Each receipt adds at most one verdict here: on_plan followed by off_plan counts once, as
        // off_plan.
        if (const auto* verdict = newest_direct(row)) {
            const auto created = util::time::read_rfc3339(verdict->created_at);
            if (created && created->utc >= cutoff) {
                if (auto* slot = verdict_slot(metrics.verdicts_30d, verdict->verdict)) ++*slot;
            }
        }
        if (auto seconds = time_to_verdict_seconds(row.receipt.built_at, row.verdicts)) times.push_back(*seconds);
        // Any direct verdict in the list suffices, even when a carried or not_mine one came later,
        // so a row can count here and not in the 30-day figures.
        const bool decided = std::any_of(row.verdicts.begin(), row.verdicts.end(), [](const auto& verdict) {
            return is_direct(verdict) && verdict.verdict != kNotMine;
        });
        if (decided && !receipt::is_empty_unattributed(row.receipt)) ++metrics.verdicts_total;
    }

    std::vector<std::int64_t> unexplained;
    unexplained.reserve(newest.size());
    for (const ReceiptMetricRow& row : newest) unexplained.push_back(unexplained_count(row.receipt.unexplained_json));
    metrics.median_unexplained = median_value(std::move(unexplained));
    metrics.median_time_to_verdict_seconds = median_value(std::move(times));
    metrics.gate_threshold = kGateThreshold;
    metrics.zerk = zerk_metrics(rows);
    return metrics;
}

}  // namespace kestrune::services::board
