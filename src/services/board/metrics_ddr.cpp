/*
 * Computes a project's weekly decision metrics from its stored ledger, labels, canaries, commit
 * events, receipts and moves. The ledger is read once; its rows, paired with a week key and parsed
 * justification, feed the interrupt and rules-version figures, and the raw rows feed the probe
 * figures. The remaining figures come from helpers that run their own queries. The first failed
 * read ends the computation, so a caller gets either the full set or an error. All reads share the
 * caller's connection.
 */
#include "services/board/metrics_ddr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/canaries.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/project_settings.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/risk_notes.hpp"
#include "services/policy/canary_stats.hpp"
#include "services/projects/project_settings.hpp"
#include "util/fnv1a.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace {

namespace q = db::queries;
using Clock = std::chrono::system_clock;

constexpr std::chrono::seconds kPolicyWeek{604800};
constexpr double kWilsonZ = 1.96;
// The double nearest 1.96 × 1.96, spelled out so the figures never depend on how a compiler folds
// the product.
constexpr double kWilsonZSquared = 3.8415999999999997;
constexpr double kLockedCostRatio = 2.0;
constexpr double kFlagThresholdLow = 0.5;
constexpr double kFlagThresholdHigh = 0.9;
constexpr std::int64_t kNegativesBeforeRefit = 10;
constexpr std::int64_t kSameDirFreezeCount = 10;
constexpr std::uint64_t kProbeModulus = 20;
constexpr std::string_view kContradictionFact = "trailer contradicts provenance";
constexpr std::string_view kFilesEnding = " files)";

// Gives none for an empty base, which keeps "nothing to measure" apart from a true zero: 3 of 12
// is 0.25, 0 of 12 is 0, 0 of 0 is none.
std::optional<double> ratio(double numerator, double denominator) {
    if (denominator <= 0) return std::nullopt;
    return numerator / denominator;
}

// `row` points into the loaded ledger, so that vector must outlive these entries and must not grow
// meanwhile.
struct KeyedEntry {
    const q::LedgerEntryWithTask* row;
    std::string week_key;
    q::LedgerJustification justification;
};

// Optional sign then digits only, within int64.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign and a second one: "+" and "+-5" both give none.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read with the sign in place so the most negative value still fits.
    std::string digits = negative ? "-" : "";
    digits.append(text);
    std::int64_t value = 0;
    // from_chars takes no leading plus, which is why the sign was stripped first.
    // "-9223372036854775808" reads, while the same digits without the minus are out of range and
    // give none.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The count in a fact text ending "… (N files)", when N reads as a number.
std::optional<std::int64_t> stated_file_count(std::string_view text) {
    if (!text.ends_with(kFilesEnding)) return std::nullopt;
    const std::size_t ending = text.size() - kFilesEnding.size();
    // Without two characters before the ending there is no room for " (", and ending - 2 below
    // would wrap around.
    if (ending < 2) return std::nullopt;
    // The search runs backwards from the ending, so the last bracket counts: "moved (a) (3 files)"
    // gives 3.
    const std::size_t open = text.rfind(" (", ending - 2);
    if (open == std::string_view::npos) return std::nullopt;
    return signed_decimal(text.substr(open + 2, ending - open - 2));
}

Result<DdrMetrics::Attribution> commit_attribution(db::Connection& connection, std::string_view project_id) {
    DdrMetrics::Attribution out;
    auto classes = q::commit_events_by_class(connection, project_id);
    if (!classes) return fail(classes.error());
    for (const auto& [klass, count] : *classes) {
        out.by_class[klass] += count;
        out.git_rows += count;
    }
    // Looks up without inserting, so a class that never occurred does not turn up in by_class with
    // a zero.
    auto count_of = [&](const char* klass) {
        const auto found = out.by_class.find(klass);
        return found == out.by_class.end() ? std::int64_t{0} : found->second;
    };
    const std::int64_t agent = count_of("agent") + count_of("agent_shell");
    const std::int64_t trailer = count_of("trailer");

    // Only the newest receipt per task is read, so older versions do not add the same files again.
    auto newest = q::query_receipts(connection, q::ReceiptOrder::ProjectLatestPerTask, project_id);
    if (!newest) return fail(newest.error());
    for (const auto& receipt : *newest) out.contradicted_files += contradicted_files_in(receipt.facts_json);

    // Classes other than these three count in git_rows but not here. With agent 6, agent_shell 2,
    // trailer 2 and 5 of another class, git_rows is 15 and the share is 8/10.
    out.agent_share_of_attributed = ratio(static_cast<double>(agent), static_cast<double>(agent + trailer));
    // Files over agent events, so the figure is no share and can pass 1: 9 files over 6 events
    // give 1.5.
    out.trailer_ledger_disagreement = ratio(static_cast<double>(out.contradicted_files), static_cast<double>(agent));
    return out;
}

Result<DdrMetrics::UnboundLedger> unbound_ledger_stats(db::Connection& connection, std::string_view project_id) {
    auto totals = q::unbound_ledger_totals(connection, project_id);
    if (!totals) return fail(totals.error());
    DdrMetrics::UnboundLedger out;
    out.rows = totals->rows;
    out.unbound = totals->unbound;
    out.confirmed_rows = totals->confirmed_rows;
    // Taken from the totals and not from the worktree list below, which is asked for with a limit.
    out.share = ratio(static_cast<double>(out.unbound), static_cast<double>(out.rows));
    auto roots = q::unbound_ledger_by_worktree(connection, project_id, kWorktreeRootsListed);
    if (!roots) return fail(roots.error());
    out.by_worktree = std::move(*roots);
    return out;
}

Result<DdrMetrics::Labels> claim_label_stats(db::Connection& connection, std::string_view project_id) {
    auto sources = q::claim_labels_by_source(connection, project_id);
    if (!sources) return fail(sources.error());
    DdrMetrics::Labels out;
    for (const auto& source : *sources) {
        out.total += source.count;
        out.by_source[source.source] += source.count;
        out.with_ms_to_tap += source.with_ms_to_tap;
        // Labels the developer tapped: from the attention list or the claims sheet.
        if (source.source == "attention" || source.source == "sheet") {
            out.tapped_total += source.count;
            // Of 10 tapped labels with 7 timed, 3 are missing their time.
            out.tapped_missing_ms_to_tap += source.count - source.with_ms_to_tap;
        }
    }
    return out;
}

CanaryFigures figures_of(const policy::CanaryHitRate& rate) {
    return CanaryFigures{rate.made, rate.answered, rate.flagged, rate.rate};
}

Result<DdrMetrics::Canaries> canary_stats(db::Connection& connection, std::string_view project_id) {
    auto settings = q::read_zerk_settings(connection, std::string(project_id));
    if (!settings) return fail(settings.error());
    // Under a locked policy the fixed ratio replaces the project's own, giving a threshold of 2/3.
    // The settings are read in both cases, so a failed read ends the figures even then.
    const double cost_ratio = projects::zerk_policy_locked() ? kLockedCostRatio : settings->cost_ratio;
    const double threshold = canary_flag_threshold(cost_ratio);

    auto canaries = q::list_project_canaries(connection, project_id);
    if (!canaries) return fail(canaries.error());
    DdrMetrics::Canaries out;
    out.negatives = figures_of(policy::canary_hit_rate(*canaries, "negative", std::nullopt, threshold));
    // Counts down to zero and stays there: 4 answered leave 6 to go, 12 answered leave 0.
    out.needed_before_refit = std::max<std::int64_t>(kNegativesBeforeRefit - out.negatives.answered, 0);

    // The reset time goes only into the count of judged positives; the hit rates are taken over
    // the whole canary list.
    auto reset_at = q::calibration_reset_at(connection, project_id);
    if (!reset_at) return fail(reset_at.error());
    out.positives_cross = figures_of(policy::canary_hit_rate(*canaries, "positive", "cross", threshold));
    out.positives_same_dir = figures_of(policy::canary_hit_rate(*canaries, "positive", "same_dir", threshold));
    auto judged = q::count_judged_positive_canaries(connection, project_id, *reset_at);
    if (!judged) return fail(judged.error());
    // Inclusive: the tenth judged positive already sets the flag.
    out.same_dir_in_freeze = *judged >= kSameDirFreezeCount;
    return out;
}

Result<std::pair<std::int64_t, std::int64_t>> probe_stats(db::Connection& connection,
                                                          const std::vector<q::LedgerEntryWithTask>& ledger) {
    std::int64_t surfaced = 0;
    std::int64_t answered = 0;
    for (const auto& row : ledger) {
        const auto& receipt_id = row.entry.receipt_id;
        if (row.entry.rung != q::Rung::Annotate || receipt_id.empty()) continue;
        // The hash picks roughly one receipt id in twenty. It depends on the id alone, so the same
        // receipts are picked on every run without a stored mark; another hash or modulus would
        // pick a different set.
        if (util::fnv1a64(receipt_id) % kProbeModulus != 0) continue;
        ++surfaced;
        auto verdict = q::latest_verdict_for_receipt(connection, receipt_id);
        if (!verdict) return fail(verdict.error());
        // A newest verdict that was carried over does not count as an answer.
        if (*verdict && !(*verdict)->carried_from) ++answered;
    }
    return std::pair{surfaced, answered};
}

// Every ledger row lands in exactly one by_version entry, so those counts add up to `rows`.
DdrMetrics::RulesVersions rules_version_stats(const std::vector<KeyedEntry>& ledger) {
    DdrMetrics::RulesVersions out;
    for (const auto& row : ledger) {
        ++out.rows;
        if (row.justification.rules_version) {
            ++out.stamped;
            ++out.by_version[std::to_string(*row.justification.rules_version)];
        } else {
            ++out.by_version["unstamped"];
        }
    }
    out.share = ratio(static_cast<double>(out.stamped), static_cast<double>(out.rows));
    return out;
}

std::map<std::string, std::int64_t> pending_moves_by_status(
    const std::vector<std::pair<q::PendingMoveStatus, std::int64_t>>& counts) {
    std::map<std::string, std::int64_t> out;
    // All three statuses are preset to 0, so a status without moves still appears in the result.
    for (const auto status : {q::PendingMoveStatus::Pending, q::PendingMoveStatus::Confirmed,
                              q::PendingMoveStatus::Dismissed}) {
        out[std::string(q::pending_move_status_text(status))] = 0;
    }
    for (const auto& [status, count] : counts) out[std::string(q::pending_move_status_text(status))] += count;
    return out;
}

// Used twice by compute_ddr_metrics: without a rung for all interrupts, and with BypassAlert for
// that rung alone. Both judge the label window set by kPrecisionWindow.
Result<PrecisionStats> label_precision(db::Connection& connection, std::string_view project_id,
                                       std::optional<q::Rung> rung) {
    std::optional<std::string> rung_text;
    if (rung) rung_text = std::string(q::rung_text(*rung));
    auto labels = q::interrupt_label_window(connection, project_id, rung_text, kPrecisionWindow);
    if (!labels) return fail(labels.error());
    return precision_of(*labels);
}

}  // namespace

// A bypass alert always interrupts. A plain alert does so when its justification names a notified
// scope or carries no rules version; with a version and an empty scope it does not, and no other
// rung does.
bool is_interrupt(q::Rung rung, const q::LedgerJustification& justification) {
    if (rung == q::Rung::BypassAlert) return true;
    return rung == q::Rung::Alert && (!justification.scope_notified.empty() || !justification.rules_version);
}

PrecisionStats precision_of(const std::vector<std::string>& labels) {
    PrecisionStats out;
    out.n = labels.size();
    out.not_expected = static_cast<std::uint64_t>(
        std::count_if(labels.begin(), labels.end(), [](const std::string& label) { return label != "expected"; }));
    // Returns before dividing by n; without labels the precision and its bounds keep their initial
    // values.
    if (out.n == 0) return out;
    const double n = static_cast<double>(out.n);
    const double p = static_cast<double>(out.not_expected) / n;
    const double d = 1.0 + kWilsonZSquared / n;
    const double center = (p + kWilsonZSquared / (2.0 * n)) / d;
    const double margin = kWilsonZ * std::sqrt(((1.0 - p) * p) / n + kWilsonZSquared / ((4.0 * n) * n)) / d;
    out.precision = p;
    // At p = 0 or p = 1 a bound meets the edge of the range, and rounding could carry it just
    // outside; the clamp keeps it within 0 to 1.
    out.wilson_lo = std::min(1.0, std::max(0.0, center - margin));
    out.wilson_hi = std::min(1.0, std::max(0.0, center + margin));
    return out;
}

std::int64_t contradicted_files_in(std::string_view facts_json) {
    const auto facts = nlohmann::json::parse(facts_json, nullptr, false);
    // Unreadable text, or JSON that is no array, counts as no contradicted files. Entries of the
    // wrong shape are skipped one by one below, so the rest still count.
    if (!facts.is_array()) return 0;
    std::int64_t total = 0;
    for (const auto& fact : facts) {
        if (!fact.is_object()) continue;
        const auto text = fact.find("fact");
        if (text == fact.end() || !text->is_string()) continue;
        const auto& words = text->get_ref<const std::string&>();
        if (!words.starts_with(kContradictionFact)) continue;
        const auto evidence = fact.find("evidence");
        const std::int64_t listed =
            evidence != fact.end() && evidence->is_array() ? static_cast<std::int64_t>(evidence->size()) : 0;
        // The number stated in the text wins over the length of the evidence list. A fact ending
        // in " (12 files)" with 5 entries listed adds 12; the same fact without that ending adds
        // 5.
        total += stated_file_count(words).value_or(listed);
    }
    return total;
}

// A ratio of 2 gives 2/3 and a ratio of 1 gives 0.5. A ratio of 0.5 would give 0.33 and is raised
// to 0.5; 20 would give 0.95 and is lowered to 0.9.
double canary_flag_threshold(double cost_ratio) {
    const double threshold = cost_ratio / (1.0 + cost_ratio);
    // An infinite ratio divides infinity by infinity. clamp would pass the resulting NaN through,
    // and every later comparison with it would be false.
    if (std::isnan(threshold)) return kFlagThresholdHigh;
    return std::clamp(threshold, kFlagThresholdLow, kFlagThresholdHigh);
}

Result<std::vector<std::string>> recent_week_starts(Clock::time_point at) {
    // Uses the same week_start_of as the ledger rows, so both sides agree on where a week begins.
    auto monday_text = q::week_start_of(util::time::format_rfc3339_millis(at));
    if (!monday_text) return fail(monday_text.error());
    const auto monday = util::time::read_rfc3339(*monday_text);
    if (!monday) {
        return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "week_start", *monday_text,
                                                monday.error().why)));
    }
    const auto start = std::chrono::time_point_cast<Clock::duration>(monday->utc);
    std::vector<std::string> weeks;
    // Counts down, so the oldest week comes first and the week of `at` last.
    for (int back = kWeeksListed - 1; back >= 0; --back) {
        // The text has to match what week_start_of writes, because compute_ddr_metrics compares
        // week keys as strings.
        weeks.push_back(util::time::format_rfc3339_millis(start - back * kPolicyWeek));
    }
    return weeks;
}

Result<DdrMetrics> compute_ddr_metrics(db::Connection& connection, std::string_view project_id, Clock::time_point at) {
    auto ledger = q::list_ledger_with_tasks(connection, project_id);
    if (!ledger) return fail(ledger.error());

    std::vector<KeyedEntry> keyed;
    keyed.reserve(ledger->size());
    for (const auto& row : *ledger) {
        auto week = q::week_start_of(row.entry.decided_at);
        // A decision time that week_start_of rejects becomes its own key. Such a row normally
        // matches no listed week but still counts in the totals.
        keyed.push_back(KeyedEntry{&row, week ? std::move(*week) : row.entry.decided_at,
                                   q::parse_justification(row.entry.justification_json)});
    }

    DdrMetrics metrics;
    std::vector<const KeyedEntry*> interrupts;
    for (const auto& row : keyed) {
        // Points into `keyed`, which is complete by now; adding to it later could leave these
        // pointers dangling.
        if (is_interrupt(row.row->entry.rung, row.justification)) interrupts.push_back(&row);
    }
    metrics.interrupts_total = interrupts.size();

    auto weeks = recent_week_starts(at);
    if (!weeks) return fail(weeks.error());
    for (auto& week : *weeks) {
        // Interrupts older than the listed weeks are in no entry, so the weeks can add up to less
        // than interrupts_total. The week text is moved only after this count has compared against
        // it.
        const auto count = std::count_if(interrupts.begin(), interrupts.end(),
                                         [&](const KeyedEntry* row) { return row->week_key == week; });
        metrics.weeks.push_back(WeekInterrupts{std::move(week), static_cast<std::uint64_t>(count)});
    }

    std::set<std::string_view> tickets;
    // The set drops repeated tickets and holds views into the ledger rows. Six interrupts over
    // four tickets give a multiplier of 1.5.
    for (const auto* row : interrupts) tickets.insert(row->row->task_id);
    metrics.re_alert_versions = interrupts.size();
    metrics.re_alert_tickets = tickets.size();
    metrics.re_alert_multiplier =
        ratio(static_cast<double>(metrics.re_alert_versions), static_cast<double>(metrics.re_alert_tickets));

    auto interrupt_precision = label_precision(connection, project_id, std::nullopt);
    if (!interrupt_precision) return fail(interrupt_precision.error());
    metrics.interrupt_precision = *interrupt_precision;

    // Counted over the whole ledger, unlike the precision below, which rests on a window of
    // labels; the two need not have the same base.
    metrics.bypass_rows = static_cast<std::uint64_t>(std::count_if(
        keyed.begin(), keyed.end(), [](const KeyedEntry& row) { return row.row->entry.rung == q::Rung::BypassAlert; }));
    auto bypass_precision = label_precision(connection, project_id, q::Rung::BypassAlert);
    if (!bypass_precision) return fail(bypass_precision.error());
    metrics.bypass_precision = *bypass_precision;

    auto attribution = commit_attribution(connection, project_id);
    if (!attribution) return fail(attribution.error());
    metrics.attribution = std::move(*attribution);

    auto unbound = unbound_ledger_stats(connection, project_id);
    if (!unbound) return fail(unbound.error());
    metrics.unbound_ledger = std::move(*unbound);

    auto labels = claim_label_stats(connection, project_id);
    if (!labels) return fail(labels.error());
    metrics.labels = std::move(*labels);

    auto canaries = canary_stats(connection, project_id);
    if (!canaries) return fail(canaries.error());
    metrics.canaries = *canaries;

    auto probe = probe_stats(connection, *ledger);
    if (!probe) return fail(probe.error());
    metrics.probe_surfaced = probe->first;
    metrics.probe_answered = probe->second;

    // Takes every ledger row, not just the interrupts.
    metrics.rules_version = rules_version_stats(keyed);

    auto notices = q::count_ticketless_notices(connection, project_id);
    if (!notices) return fail(notices.error());
    metrics.ticketless_risk_notices = *notices;

    auto moves = q::count_auto_moves_by_status(connection, project_id);
    if (!moves) return fail(moves.error());
    metrics.pending_moves = pending_moves_by_status(*moves);
    return metrics;
}

}  // namespace kestrune::services::board
