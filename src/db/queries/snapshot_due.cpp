/*
 * Reads the newest snapshot's time and counts the events logged after it, each as a one-row
 * select. The optional the first read returns fits the second's parameter as it is, so a history
 * without a snapshot leads to a count of the whole log.
 */
#include "db/queries/snapshot_due.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kNewestSnapshotTime = "SELECT timestamp FROM spec_snapshot ORDER BY id DESC LIMIT 1";
constexpr std::string_view kCountAll = "SELECT COUNT(*) FROM spec_event";
constexpr std::string_view kCountAfter = "SELECT COUNT(*) FROM spec_event WHERE timestamp > ?1";

rows::StepOutcome<std::int64_t, AppError> next_count(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

}  // namespace

Result<std::optional<std::string>> newest_snapshot_timestamp(Connection& version_db) {
    return rows::select_first_row(version_db, kNewestSnapshotTime, rows::next_text_row_wrapped);
}

Result<std::int64_t> count_spec_events_after(Connection& version_db, const std::optional<std::string>& after) {
    // Two statements are needed: with NULL bound to ?1 the comparison would match no row and give
    // 0.
    auto counted = after ? rows::select_first_row(version_db, kCountAfter, next_count, *after)
                         : rows::select_first_row(version_db, kCountAll, next_count);
    if (!counted) return fail(counted.error());
    return counted->value_or(0);
}

}  // namespace kestrune::db::queries
