#include "db/queries/canaries.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kCountNegative = "SELECT COUNT(*) FROM canary WHERE project_id = ?1 AND kind = ?2";

constexpr std::string_view kLatestJudged =
    "SELECT id, project_id, receipt_id, kind, donor_commit, transplanted_paths_json, zerk_p, process_hit, credits, "
    "attempts, created_at, tier FROM canary WHERE project_id = ?1 AND zerk_p IS NOT NULL "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?2";

std::optional<double> optional_real(rows::RowReader& read, const Statement& row, int i) {
    if (row.column_is_null(i)) return std::nullopt;
    return read.real(i);
}

rows::ReadResult<Canary> read_canary(const Statement& row) {
    rows::RowReader read(row);
    Canary canary;
    canary.id = read.text(0);
    canary.project_id = read.text(1);
    canary.receipt_id = read.text(2);
    canary.kind = read.text(3);
    canary.donor_commit = read.optional_text(4);
    canary.transplanted_paths_json = read.text(5);
    canary.zerk_p = optional_real(read, row, 6);
    canary.process_hit = read.flag(7);
    canary.credits = optional_real(read, row, 8);
    canary.attempts = read.integer(9);
    canary.created_at = read.text(10);
    canary.tier = read.text(11);
    return read.finish(std::move(canary));
}

rows::StepOutcome<Canary, AppError> next_canary(Statement& statement) {
    return rows::step_wrapped<Canary>(statement, read_canary);
}

rows::StepOutcome<std::int64_t, AppError> next_count(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

}  // namespace

Result<std::int64_t> count_negative_canaries(Connection& connection, std::string_view project_id) {
    auto count = rows::select_first_row(connection, kCountNegative, next_count, project_id, std::string_view("negative"));
    if (!count) return fail(count.error());
    return count->value_or(0);
}

Result<std::vector<Canary>> latest_judged_canaries(Connection& connection, std::string_view project_id,
                                                   std::int64_t limit) {
    return rows::select_rows(connection, kLatestJudged, next_canary, project_id, limit);
}

}  // namespace kestrune::db::queries
