// The receipt metrics of a project: one document of figures computed afresh from the stored rows
// on every request (receipts built, tickets awaiting a verdict, the verdicts of the last 30 days,
// medians, the outside judgement's figures, the write ledger's blob-id coverage). Nothing is kept.
//
// The row loading and the judgement figures are shared with the receipt export, which calls
// `load_metric_rows`, `zerk_metrics`, `time_to_verdict_seconds` and the weekly decision metrics
// (metrics_ddr.hpp) under its own lock hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/board/metrics_ddr.hpp"
#include "services/judgement/alert_state.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::board {

inline constexpr std::int64_t kGateThreshold = 100;

// One receipt with what the metrics and the export need of it.
struct ReceiptMetricRow {
    db::queries::TicketReceipt receipt;
    std::vector<db::queries::ReceiptVerdict> verdicts;  // oldest first; the last is the newest
    std::optional<db::queries::ZerkCheck> zerk_check;
    std::optional<double> justify_credits;               // carried for the export only
    std::optional<judgement::ZerkAlertState> alert_state;  // set by `load_metric_rows`
};

struct ZerkMetrics {
    std::uint64_t zerk_checked = 0;
    std::map<std::string, std::uint64_t> zerk_not_checked;
    std::map<std::string, std::uint64_t> zerk_alerts;  // always holds deterministic, scope and spec
    std::uint64_t zerk_quiet = 0;
    std::optional<double> kappa;
    std::uint64_t kappa_n = 0;
};

struct VerdictCounts {
    std::uint64_t on_plan = 0;
    std::uint64_t off_plan = 0;
    std::uint64_t fix_spec = 0;
    std::uint64_t not_mine = 0;
};

struct LedgerCoverage {
    std::int64_t with_oid = 0;
    std::int64_t total = 0;
};

struct ReceiptMetrics {
    std::uint64_t built = 0;
    std::uint64_t awaiting = 0;
    VerdictCounts verdicts_30d;
    std::optional<double> median_unexplained;
    std::optional<double> median_time_to_verdict_seconds;
    std::uint64_t verdicts_total = 0;
    std::int64_t gate_threshold = kGateThreshold;
    ZerkMetrics zerk;
    LedgerCoverage ledger_coverage;
    DdrMetrics ddr;  // the weekly decision metrics at the same instant
};

using MetricRows = std::vector<ReceiptMetricRow>;
using Instant = std::chrono::system_clock::time_point;

// The route's body: takes the main lock ("receipt::metrics_for") for the whole document. NotFound
// "project not found: <id>" for an unknown project; any read error ends it with no document.
Result<ReceiptMetrics> metrics_for(db::DbMutex& db, std::string_view project_id, Instant now);

// The project's receipts in build order (built_at, then insertion) joined in memory with their
// verdicts, check row and justification credits; `alert_state` empty. Caller holds the main lock.
Result<MetricRows> collect_metric_rows(db::Connection& connection, std::string_view project_id);
// The same with every row's alert state derived as the single-receipt derivation would (its newest
// verdict, its check, the project's effective settings; may queue an undecided receipt).
Result<MetricRows> load_metric_rows(db::Connection& connection, std::string_view project_id);

// The newest row of each task, in build order.
std::vector<std::reference_wrapper<const ReceiptMetricRow>> latest_rows_per_task(const MetricRows& rows);
bool awaiting_verdict(const ReceiptMetricRow& row);
// Whole seconds from the build to the first direct verdict other than not_mine (negative gives 0);
// none without one or when either time is not RFC 3339.
// The metrics' median and the export's per-receipt figure both use it.
std::optional<std::int64_t> time_to_verdict_seconds(std::string_view built_at,
                                                    const std::vector<db::queries::ReceiptVerdict>& verdicts);
std::optional<double> median_value(std::vector<std::int64_t> values);
ZerkMetrics zerk_metrics(const MetricRows& rows);
// Cohen's kappa over (developer, judgement) verdict texts; none under 2 pairs or at full chance.
std::optional<double> verdict_kappa(const std::vector<std::pair<std::string, std::string>>& pairs);
// (file writes carrying a blob id, all file writes) of the last 7 days before `now`.
Result<LedgerCoverage> weekly_ledger_coverage(db::Connection& connection, std::string_view project_id, Instant now);
// Pure: everything but `ledger_coverage` and `ddr` (left empty).
ReceiptMetrics compute_receipt_metrics(const MetricRows& rows, Instant now);

}  // namespace kestrune::services::board
