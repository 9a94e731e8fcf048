// The weekly decision metrics of a project: how often the receipt policy interrupted the developer
// (per policy week and per ticket), how often the developer's labels confirmed an interruption
// (with a 95 % Wilson interval), how commits are attributed, how much of the write ledger was
// written without a ticket, how labels were given, how the canaries fared, how many annotated
// receipts were sampled for a verdict, which rules versions decided, the ticket-less risk notices
// shown and the automatic moves per status.
//
// Computed afresh from the main database on every call; reads only. The receipt export puts it in
// every document ("ddr") and the receipt metrics answer carries it; both call it inside their own
// hold of the main lock, with the instant they report.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "db/queries/decision_metrics.hpp"
#include "db/queries/policy_ledger.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct LedgerJustification;
}

namespace kestrune::services::board {

inline constexpr std::int64_t kPrecisionWindow = 30;
inline constexpr std::int64_t kWorktreeRootsListed = 10;
inline constexpr int kWeeksListed = 4;

struct WeekInterrupts {
    std::string week_start;
    std::uint64_t interrupts = 0;
    bool operator==(const WeekInterrupts&) const = default;
};

// Labels of interrupting receipts: `not_expected` counts every label other than "expected".
struct PrecisionStats {
    std::uint64_t n = 0;
    std::uint64_t not_expected = 0;
    std::optional<double> precision;
    double wilson_lo = 0.0;
    double wilson_hi = 1.0;
    bool operator==(const PrecisionStats&) const = default;
};

// Canaries made, answered by the judge, flagged at the threshold; `rate` is the true-positive rate
// of positives and the false-positive rate of negatives.
struct CanaryFigures {
    std::int64_t made = 0;
    std::int64_t answered = 0;
    std::int64_t flagged = 0;
    std::optional<double> rate;
    bool operator==(const CanaryFigures&) const = default;
};

struct DdrMetrics {
    std::uint64_t interrupts_total = 0;
    std::vector<WeekInterrupts> weeks;  // always four, oldest first
    std::uint64_t re_alert_versions = 0;
    std::uint64_t re_alert_tickets = 0;
    std::optional<double> re_alert_multiplier;
    PrecisionStats interrupt_precision;
    std::uint64_t bypass_rows = 0;
    PrecisionStats bypass_precision;

    struct Attribution {
        std::int64_t git_rows = 0;
        std::map<std::string, std::int64_t> by_class;
        std::optional<double> agent_share_of_attributed;
        std::int64_t contradicted_files = 0;
        std::optional<double> trailer_ledger_disagreement;
    } attribution;

    struct UnboundLedger {
        std::int64_t rows = 0;
        std::int64_t unbound = 0;
        std::int64_t confirmed_rows = 0;
        std::optional<double> share;
        std::vector<db::queries::WorktreeLedgerRow> by_worktree;
    } unbound_ledger;

    struct Labels {
        std::int64_t total = 0;
        std::map<std::string, std::int64_t> by_source;
        std::int64_t with_ms_to_tap = 0;
        std::int64_t tapped_total = 0;
        std::int64_t tapped_missing_ms_to_tap = 0;
    } labels;

    struct Canaries {
        CanaryFigures positives_cross;
        CanaryFigures positives_same_dir;
        CanaryFigures negatives;
        std::int64_t needed_before_refit = 0;
        bool same_dir_in_freeze = false;
    } canaries;

    std::int64_t probe_surfaced = 0;
    std::int64_t probe_answered = 0;

    struct RulesVersions {
        std::int64_t rows = 0;
        std::int64_t stamped = 0;
        std::optional<double> share;
        std::map<std::string, std::int64_t> by_version;
    } rules_version;

    std::int64_t ticketless_risk_notices = 0;
    std::map<std::string, std::int64_t> pending_moves;  // confirmed, dismissed, pending
};

// Caller holds the main lock on `connection`. The first failed read ends it with that error; no
// partial record. `read_zerk_settings` answers NotFound "project not found: <id>" for an unknown
// project.
Result<DdrMetrics> compute_ddr_metrics(db::Connection& connection, std::string_view project_id,
                                       std::chrono::system_clock::time_point at);

// The "ddr" object, members in their written order.
nlohmann::ordered_json ddr_metrics_json(const DdrMetrics& metrics);

// ---- the pure pieces, exposed for their tests ----

// A bypass alert always interrupted; an alert did when it named files in a scope notice or was
// decided before justifications carried a rules version.
bool is_interrupt(db::queries::Rung rung, const db::queries::LedgerJustification& justification);
// The Wilson interval of the share of labels other than "expected".
PrecisionStats precision_of(const std::vector<std::string>& labels);
// Files named by the "trailer contradicts provenance" facts of one receipt's stored facts.
std::int64_t contradicted_files_in(std::string_view facts_json);
// ratio / (1 + ratio), held within [0.5, 0.9]; 0.9 when not a number.
double canary_flag_threshold(double cost_ratio);
// The four week starts (oldest first) ending with the policy week that holds `at`.
Result<std::vector<std::string>> recent_week_starts(std::chrono::system_clock::time_point at);

}  // namespace kestrune::services::board
