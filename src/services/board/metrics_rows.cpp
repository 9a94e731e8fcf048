// The metric rows of a project: four whole-project reads joined in memory by receipt id, so the
// cost stays a fixed number of queries however many receipts the project has; then one policy
// decision per receipt for its alert state.
#include <unordered_map>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "db/savepoint.hpp"
#include "services/board/metrics.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/justification_credits.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace {

constexpr std::chrono::seconds kCoverageWindow{7 * 24 * 3600};

}  // namespace

Result<MetricRows> collect_metric_rows(db::Connection& connection, std::string_view project_id) {
    auto verdicts = db::queries::list_project_verdicts(connection, project_id);
    if (!verdicts) return fail(verdicts.error());
    std::unordered_map<std::string, std::vector<db::queries::ReceiptVerdict>> verdicts_by_receipt;
    for (auto& verdict : *verdicts) {
        std::string key = verdict.receipt_id;
        verdicts_by_receipt[std::move(key)].push_back(std::move(verdict));
    }

    auto credits = policy::justify_credits_by_receipt(connection, project_id);
    if (!credits) return fail(credits.error());

    auto checks = db::queries::list_project_zerk_checks(connection, project_id);
    if (!checks) return fail(checks.error());
    std::unordered_map<std::string, db::queries::ZerkCheck> check_by_receipt;
    for (auto& check : *checks) {
        std::string key = check.receipt_id;
        check_by_receipt.insert_or_assign(std::move(key), std::move(check));
    }

    auto receipts = db::queries::query_receipts(connection, db::queries::ReceiptOrder::ProjectOldestFirst, project_id);
    if (!receipts) return fail(receipts.error());

    MetricRows rows;
    rows.reserve(receipts->size());
    for (auto& receipt : *receipts) {
        ReceiptMetricRow row;
        if (auto found = verdicts_by_receipt.find(receipt.id); found != verdicts_by_receipt.end()) {
            row.verdicts = std::move(found->second);
            verdicts_by_receipt.erase(found);
        }
        if (auto found = check_by_receipt.find(receipt.id); found != check_by_receipt.end()) {
            row.zerk_check = std::move(found->second);
            check_by_receipt.erase(found);
        }
        if (auto found = credits->find(receipt.id); found != credits->end()) {
            row.justify_credits = found->second;
            credits->erase(found);
        }
        row.receipt = std::move(receipt);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<MetricRows> load_metric_rows(db::Connection& connection, std::string_view project_id) {
    auto rows = collect_metric_rows(connection, project_id);
    if (!rows) return fail(rows.error());
    auto input = judgement::project_policy_input(connection, project_id);
    if (!input) return fail(input.error());
    for (auto& row : *rows) {
        const db::queries::ReceiptVerdict* newest = row.verdicts.empty() ? nullptr : &row.verdicts.back();
        const db::queries::ZerkCheck* check = row.zerk_check ? &*row.zerk_check : nullptr;
        auto decision = policy::policy_decision(connection, row.receipt, check, newest, *input, /*mark_undecided=*/true);
        if (!decision) return fail(decision.error());
        std::optional<db::queries::Rung> rung;
        std::optional<db::queries::JustificationReason> reason;
        if (*decision) {
            rung = (*decision)->rung;
            reason = (*decision)->reason;
        }
        const auto state = judgement::zerk_alert_state(row.receipt, row.zerk_check, newest != nullptr, *input, rung);
        row.alert_state = judgement::refine_digest(state, rung, reason);
    }
    return rows;
}

Result<LedgerCoverage> weekly_ledger_coverage(db::Connection& connection, std::string_view project_id, Instant now) {
    const std::string since = util::time::format_rfc3339_millis(now - kCoverageWindow);
    auto coverage = db::queries::write_ledger_hash_coverage(connection, project_id, since);
    if (!coverage) return fail(coverage.error());
    return LedgerCoverage{coverage->first, coverage->second};
}

Result<ReceiptMetrics> metrics_for(db::DbMutex& db, std::string_view project_id, Instant now) {
    // One hold from the project check to the finished document: every figure comes from one state
    // of the tables.
    auto locked = db::lock_db(db, "receipt::metrics_for");
    if (!locked) return fail(locked.error());
    if (auto project = db::queries::get_project_row(**locked, std::string(project_id)); !project) {
        return fail(project.error());
    }
    // One transaction for the whole read: the thousands of small reads of the policy decisions
    // share one snapshot and one file lock instead of taking both per statement. Its only writes
    // are the decisions' queue marks, kept on release.
    auto snapshot = db::Savepoint::begin(**locked, "receipt_metrics");
    if (!snapshot) return fail(snapshot.error());
    auto rows = load_metric_rows(**locked, project_id);
    if (!rows) return fail(rows.error());
    auto coverage = weekly_ledger_coverage(**locked, project_id, now);
    if (!coverage) return fail(coverage.error());
    auto ddr = compute_ddr_metrics(**locked, project_id, now);
    if (!ddr) return fail(ddr.error());
    if (auto released = snapshot->release(); !released) return fail(released.error());
    ReceiptMetrics metrics = compute_receipt_metrics(*rows, now);
    metrics.ledger_coverage = *coverage;
    metrics.ddr = std::move(*ddr);
    return metrics;
}

}  // namespace kestrune::services::board
