/*
 * Decides whether a database file is sound enough to open. The log is checkpointed first, then
 * SQLite's own check runs on the same connection; a bad answer and a check that could not run both
 * end as a log line, a recorded finding and an error. Findings collect in one mutex-guarded list,
 * which outlives the connections and is emptied by whoever takes the report.
 */
#include "db/health.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::health";

// Built on first use, which C++ makes thread-safe, so openers on several threads can share it
// without any set-up order.
core::PoisonMutex<std::vector<HealthFinding>>& health_findings() {
    static core::PoisonMutex<std::vector<HealthFinding>> findings;
    return findings;
}

std::optional<std::string> newest_backup_text(const std::filesystem::path& path) {
    auto newest = latest_db_backup(path);
    if (!newest) return std::nullopt;
    return newest->string();
}

}  // namespace

Result<bool> integrity_check_ok(Connection& connection, HealthCheckDepth depth) {
    // SQLite caps the map at its own largest size; the setting ends with the check.
    (void)connection.execute_batch("PRAGMA mmap_size = 2147418112;");
    auto answer = [&]() -> Result<bool> {
        auto stmt = connection.prepare_uncached(depth == HealthCheckDepth::Full ? "PRAGMA integrity_check;"
                                                                                : "PRAGMA quick_check;");
        if (!stmt) return fail(stmt.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        // No row at all counts as a failed check, not as an error.
        if (!*row) return false;
        return stmt->column_type(0) == ColumnType::Text && stmt->column_text(0) == "ok";
    }();
    (void)connection.execute_batch("PRAGMA mmap_size = 0;");
    return answer;
}

Result<void> check_db_health(Connection& connection, std::string_view label, const std::filesystem::path& path,
                             HealthCheckDepth depth) {
    logging::info(kTarget, "running startup health check",
                  {{"database", label}, {"check", depth == HealthCheckDepth::Full ? "integrity_check" : "quick_check"}});

    // A failed checkpoint does not stop the open: the check below still runs and alone decides the
    // outcome.
    if (auto checkpoint = connection.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); checkpoint) {
        logging::debug(kTarget, "WAL checkpoint complete", {{"database", label}});
    } else {
        logging::warn(kTarget, "WAL checkpoint warning",
                      {{"database", label},
                       {"error", fmt::format("WAL checkpoint failed: {}", checkpoint.error().payload_text())}});
    }

    auto ok = integrity_check_ok(connection, depth);
    if (ok && *ok) {
        logging::info(kTarget, "integrity check passed", {{"database", label}});
        return {};
    }
    if (ok) {
        logging::error(kTarget,
                       "integrity check FAILED \u2014 corruption detected; pre-migration backup may be available",
                       {{"database", label}});
        record_health_finding({std::string(label), "integrity_check failed", newest_backup_text(path)});
        return fail(AppError::other(
            fmt::format("{}: database corruption detected. Recovery should be attempted manually.", label)));
    }
    // The texts nest: for label "version.db" the caller gets "version.db: integrity check failed:
    // integrity_check query failed: " and then SQLite's message, while the finding holds the same
    // without the label in front.
    const std::string why = fmt::format("integrity_check query failed: {}", ok.error().payload_text());
    logging::error(kTarget, "integrity check error", {{"database", label}, {"error", why}});
    record_health_finding({std::string(label), fmt::format("integrity check failed: {}", why), newest_backup_text(path)});
    return fail(AppError::other(fmt::format("{}: integrity check failed: {}", label, why)));
}

void record_health_finding(HealthFinding finding) {
    if (auto findings = health_findings().lock()) (*findings)->push_back(std::move(finding));
}

std::vector<HealthFinding> take_startup_health_report() {
    auto findings = health_findings().lock();
    if (!findings) return {};
    // Swapped out under the lock, so a finding recorded at the same moment lands either in this
    // report or in the next, never in both.
    return std::exchange(**findings, {});
}

}  // namespace kestrune::db
