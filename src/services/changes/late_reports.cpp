#include "services/changes/late_reports.hpp"

#include <fmt/format.h>

#include "db/queries/unattributed_changes.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/changes/change_provenance.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/provenance_rules.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_provenance::late_reports";

// The stored change as the verdict storing and stamping read a watched one.
monitor::WatchedChange stored_change(const ReportedWrite& write, const db::queries::UnattributedChange& row) {
    monitor::WatchedChange change;
    change.project_id = std::string(write.project_id);
    change.source = row.source;
    change.file_path = std::string(write.path);
    change.detected_at = row.heard_at;
    change.blob_oid = std::string(write.blob_oid);
    return change;
}

}  // namespace

Result<std::size_t> credit_late_reported_write(db::Connection& connection, const ReportedWrite& write) {
    const auto at = util::time::parse_rfc3339(write.ts);
    if (!at) return fail(AppError::invalid(fmt::format("write_ledger.ts is not an RFC 3339 timestamp: {}", write.ts)));
    const std::string since = util::time::format_rfc3339_millis(*at - kLateReportWindow);
    auto rows = db::queries::unattributed_changes_since(connection, write.project_id, write.path, write.blob_oid, since,
                                                        kMaxLateCredits);
    if (!rows) return fail(rows.error());
    auto shell_credited = db::queries::shell_credited_changes_since(connection, write.project_id, write.path,
                                                                    write.blob_oid, since, kMaxLateCredits);
    if (!shell_credited) return fail(shell_credited.error());
    rows->insert(rows->end(), shell_credited->begin(), shell_credited->end());
    if (rows->empty()) return std::size_t{0};
    // The rules' verdict for this write: rule 1 (same path, same content) names its ledger row.
    const ProvenanceVerdict verdict{std::string(write.ledger_row_id), std::nullopt, std::nullopt, ProvenanceClass::Agent};
    // All of the corrections or none: a failure leaves every change as it was.
    return db::in_savepoint(connection, "late_report_credit", {kTarget, "late report savepoint rollback failed"},
                            [&]() -> Result<std::size_t> {
        StampingCache unused_for_file_changes;
        for (const auto& row : *rows) {
            auto change = stored_change(write, row);
            store_provenance_verdict(change, verdict);
            auto stamped = apply_change_stamp(connection, row.id, change, unused_for_file_changes);
            if (!stamped) return fail(stamped.error());
            logging::debug(kTarget, "late hook report credited a stored change",
                           {{"change_event_id", row.id}, {"ledger_row", std::string(write.ledger_row_id)},
                            {"path", change.file_path}});
        }
        return rows->size();
    });
}

Result<std::size_t> credit_late_reported_shell(db::Connection& connection, const ReportedShell& shell) {
    const auto at = util::time::parse_rfc3339(shell.ts);
    if (!at) return fail(AppError::invalid(fmt::format("write_ledger.ts is not an RFC 3339 timestamp: {}", shell.ts)));
    const std::string since = util::time::format_rfc3339_millis(*at - std::chrono::milliseconds(kShellWindowAfterMs));
    const std::string until = util::time::format_rfc3339_millis(*at + std::chrono::milliseconds(kShellWindowBeforeMs));
    return db::in_savepoint(connection, "late_shell_credit", {kTarget, "late shell report savepoint rollback failed"},
                            [&]() -> Result<std::size_t> {
        StampingCache unused_for_file_changes;
        std::size_t credited = 0;
        for (const std::string& path : shell.paths) {
            auto rows = db::queries::unattributed_path_changes_between(connection, shell.project_id, path, since, until,
                                                                       kMaxLateShellCredits, shell.commits);
            if (!rows) return fail(rows.error());
            for (const auto& row : *rows) {
                monitor::WatchedChange change;
                change.project_id = std::string(shell.project_id);
                change.source = row.source;
                change.file_path = path;
                change.detected_at = row.heard_at;
                auto verdict = agent_shell_rule(connection, change);
                if (!verdict) return fail(verdict.error());
                if (!*verdict) continue;
                store_provenance_verdict(change, **verdict);
                auto stamped = apply_change_stamp(connection, row.id, change, unused_for_file_changes);
                if (!stamped) return fail(stamped.error());
                ++credited;
                logging::debug(kTarget, "late shell report credited a stored change",
                               {{"change_event_id", row.id}, {"ledger_row", std::string(shell.ledger_row_id)},
                                {"path", path}});
            }
        }
        return credited;
    });
}

}  // namespace kestrune::services::changes
