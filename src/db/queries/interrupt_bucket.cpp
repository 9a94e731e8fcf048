/*
 * Stores and reads one bucket row per project, with the level and the stamp written just as the
 * caller passes them. The row has to be created first: an update for a project without one changes
 * nothing and still succeeds. No range is checked and no refill is computed here.
 */
#include "db/queries/interrupt_bucket.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsertIfMissing =
    "INSERT INTO interrupt_bucket (project_id, tokens, refilled_at) VALUES (?1, ?2, ?3)\n"
    "         ON CONFLICT(project_id) DO NOTHING";
constexpr std::string_view kRead = "SELECT tokens, refilled_at FROM interrupt_bucket WHERE project_id = ?1";
// The project is ?1 although it stands last in the SQL, so values are bound in the order of the
// function's parameters.
constexpr std::string_view kRefill = "UPDATE interrupt_bucket SET tokens = ?2, refilled_at = ?3 WHERE project_id = ?1";
constexpr std::string_view kTokens = "UPDATE interrupt_bucket SET tokens = ?2 WHERE project_id = ?1";

rows::StepOutcome<BucketRow, AppError> next_bucket(Statement& statement) {
    return rows::step_wrapped<BucketRow>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        BucketRow bucket{read.real(0), read.text(1)};
        return read.finish(std::move(bucket));
    });
}

// Keeps only success or error; the number of changed rows is lost, so callers cannot tell a
// missing row from an update.
Result<void> run(Result<std::int64_t> changed) {
    if (!changed) return fail(changed.error());
    return {};
}

}  // namespace

Result<void> insert_bucket_if_missing(Connection& connection, std::string_view project_id, double tokens,
                                      std::string_view refilled_at) {
    return run(connection.execute(kInsertIfMissing, project_id, tokens, refilled_at));
}

Result<std::optional<BucketRow>> read_bucket(Connection& connection, std::string_view project_id) {
    return rows::select_first_row(connection, kRead, next_bucket, project_id);
}

Result<void> write_bucket_refill(Connection& connection, std::string_view project_id, double tokens,
                                 std::string_view refilled_at) {
    return run(connection.execute(kRefill, project_id, tokens, refilled_at));
}

Result<void> write_bucket_tokens(Connection& connection, std::string_view project_id, double tokens) {
    return run(connection.execute(kTokens, project_id, tokens));
}

}  // namespace kestrune::db::queries
