/*
 * Reads a project's reconciliation row into a typed state, and runs one-column text queries with a
 * parameter list sized at run time. Both turn unexpected data or arguments into errors instead of
 * guessing a value.
 */
#include "db/queries/reconcile_state.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kReadState = "SELECT mode, fs_snapshot_seeded_at FROM reconcile_state WHERE project_id = ?1";
}  // namespace

Result<std::optional<ReconcileState>> read_reconcile_state(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kReadState);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ReconcileState>{};
    rows::RowReader reader(*statement);
    const std::string mode = reader.text(0);
    auto seeded_at = reader.optional_text(1);
    // The values were taken out above, so 0 is just a placeholder result; the call is there to
    // surface read failures. `mode` must not be interpreted before this check.
    auto read = reader.finish(0);
    if (!read) return fail(AppError(std::move(read.error())));
    ReconcileState state{ReconcileMode::Git, std::move(seeded_at)};
    // The match is exact and case-sensitive. Text such as 'FS' becomes an error rather than
    // falling back to the Git value set above.
    if (mode == "fs") state.mode = ReconcileMode::Fs;
    else if (mode != "git") return fail(AppError::other("unknown reconcile_state.mode " + mode));
    return std::optional<ReconcileState>{std::move(state)};
}

Result<std::vector<std::string>> query_text_column(Connection& connection, std::string_view sql,
                                                   std::span<const std::string> params) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    // SQLite reads an unbound parameter as NULL, so a missing value would quietly match no rows.
    // Passing one value to `kChangedPathsBeforeCutover`, which uses `?1` and `?2`, fails with "1
    // given, the statement takes 2".
    const int wanted = ::sqlite3_bind_parameter_count(statement->raw());
    if (static_cast<std::size_t>(wanted) != params.size()) {
        return fail(DbError{SQLITE_RANGE, SQLITE_RANGE,
                            fmt::format("wrong number of parameters: {} given, the statement takes {}", params.size(),
                                        wanted)});
    }
    // SQLite numbers parameters from 1, so `params[0]` goes to `?1`.
    for (std::size_t i = 0; i < params.size(); ++i) statement->bind(static_cast<int>(i + 1), params[i]);
    auto texts = rows::collect_rows(*statement, rows::next_text_row);
    if (!texts) return fail(AppError(std::move(texts.error())));
    return std::move(*texts);
}

}  // namespace kestrune::db::queries
