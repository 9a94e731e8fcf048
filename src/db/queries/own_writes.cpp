/*
 * Keeps one row per path in `own_write`, drops rows beyond a given number, and answers whether a
 * kept write still stands as the latest record for a file. Each function runs one constant
 * statement with bound values and passes a database error on. Age is compared as text inside SQL,
 * so the trim and the lookup both depend on every `written_at` having the same form.
 */
#include "db/queries/own_writes.hpp"

#include <cstdint>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kKeep =
    "INSERT INTO own_write (path, digest, written_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (path) DO UPDATE SET digest = excluded.digest, written_at = excluded.written_at";
// SQLite needs a LIMIT before OFFSET, and -1 means unlimited: with five rows and ?1 = 2, the two
// newest are skipped and the other three deleted.
constexpr std::string_view kTrim =
    "DELETE FROM own_write WHERE path IN (SELECT path FROM own_write ORDER BY written_at DESC LIMIT -1 OFFSET ?1)";
// change_event.created_at is stamped when the row is stored, in the same form as written_at.
constexpr std::string_view kLastOf =
    "SELECT digest, written_at FROM own_write WHERE path = ?1 AND NOT EXISTS (SELECT 1 FROM change_event "
    "WHERE project_id = ?2 AND file_path = ?3 AND created_at > own_write.written_at)";

// The path comes from the argument because the lookup matched it exactly and does not select it; a
// NULL digest becomes none.
rows::StepOutcome<OwnWrite, AppError> next_own_write(Statement& statement, std::string_view path) {
    return rows::step_wrapped<OwnWrite>(statement, [&](const Statement& row) {
        rows::RowReader r(row);
        OwnWrite write{std::string(path), r.optional_text(0), r.text(1)};
        return r.finish(std::move(write));
    });
}

}  // namespace

Result<void> keep_own_write(Connection& connection, const OwnWrite& write) {
    auto kept = connection.execute(kKeep, write.path, write.digest, write.written_at);
    if (!kept) return fail(kept.error());
    return {};
}

Result<void> trim_own_writes(Connection& connection, std::size_t kept) {
    auto trimmed = connection.execute(kTrim, static_cast<std::int64_t>(kept));
    if (!trimmed) return fail(trimmed.error());
    return {};
}

Result<std::optional<OwnWrite>> own_write_last_of(Connection& connection, std::string_view path,
                                                  std::string_view project_id, std::string_view file_path) {
    // A change stamped exactly at `written_at` does not hide the write, because the comparison is
    // strict.
    return rows::select_first_row(
        connection, kLastOf, [&](Statement& statement) { return next_own_write(statement, path); }, path, project_id,
        file_path);
}

}  // namespace kestrune::db::queries
