/*
 * Answers questions about the write ledger with one prepared SQLite statement per call and passes
 * failures back as errors instead of throwing them. Functions that take time arguments first parse
 * them and rewrite them in canonical form, because the statements compare timestamps as text and
 * that matches time order only when both sides have the same shape. Parameters are then bound by
 * position, and the rows are either stepped once or gathered into a vector. Selects of whole
 * entries share one column macro and one row mapper, so the two have to change together. No state
 * is kept between calls.
 */
#include "db/queries/write_ledger_reads.hpp"

#include <chrono>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

// `blob_oid IS NOT NULL` is 1 or 0 per row, so the sum counts hashed writes: three file writes of
// which two have a blob give (2, 3). SUM over no rows is NULL, hence the COALESCE; COUNT(*) is
// already 0 then.
constexpr std::string_view kHashCoverage =
    "SELECT COALESCE(SUM(blob_oid IS NOT NULL), 0), COUNT(*) FROM write_ledger "
    "WHERE project_id = ?1 AND kind = 'file' AND ts >= ?2";
constexpr std::string_view kShellWindow =
    "SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS
    " FROM write_ledger WHERE project_id = ?1 AND kind = 'shell' AND ts BETWEEN ?2 AND ?3 ORDER BY ts, rowid";
// Each MAX branch returns one row even when nothing matches, holding NULL, and the outer MAX
// ignores NULLs. The result is therefore NULL only when all four sources are silent. Every branch
// uses the same half-open range, so something stamped exactly at ?4 does not count.
constexpr std::string_view kSessionReportedBetween =
    "SELECT MAX(seen) FROM ("
    "SELECT first_seen AS seen FROM agent_session WHERE id = ?2 AND project_id = ?1 AND first_seen >= ?3 "
    "AND first_seen < ?4 "
    "UNION ALL SELECT MAX(ts) FROM write_ledger WHERE project_id = ?1 AND session_id = ?2 AND ts >= ?3 AND ts < ?4 "
    "UNION ALL SELECT MAX(ts) FROM session_utterance WHERE project_id = ?1 AND session_id = ?2 AND source = 'prompt' "
    "AND ts >= ?3 AND ts < ?4 "
    "UNION ALL SELECT MAX(declared_at) FROM work_intent WHERE project_id = ?1 AND session_id = ?2 "
    "AND declared_at >= ?3 AND declared_at < ?4)";
constexpr std::string_view kRowById = "SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS " FROM write_ledger WHERE id = ?1";
// Filters on the project as well as the id, so a row id from another project finds nothing.
constexpr std::string_view kSessionAndTicket =
    "SELECT session_id, task_id_at_call FROM write_ledger WHERE id = ?1 AND project_id = ?2";

// Reads the statement to its end. An error on any row replaces the whole result, so callers never
// get a partial list.
Result<std::vector<WriteLedgerEntry>> collect_entries(Statement& statement) {
    auto rows = rows::collect_rows(statement, next_write_ledger_row);
    if (!rows) return fail(std::move(rows.error()));
    return std::move(*rows);
}

// `at` moved by `delta_ms`, canonical; none when it leaves the instants a timestamp can hold here.
std::optional<std::string> shifted(std::chrono::sys_time<std::chrono::nanoseconds> at, std::int64_t delta_ms) {
    using namespace std::chrono;
    // Largest millisecond count whose nanosecond form fits in 64 bits, less one: 9223372036853.
    // The spare millisecond is for the fraction that `at_ms` drops; at 9223372036854 ms, a
    // fraction of 0.9 ms would already pass the limit.
    constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1;
    const std::int64_t at_ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // The delta is moved to the other side of each comparison, so the check itself cannot
    // overflow. A delta of zero meets neither condition and always yields a timestamp.
    if ((delta_ms > 0 && at_ms > kMaxMs - delta_ms) || (delta_ms < 0 && at_ms < -kMaxMs - delta_ms)) return std::nullopt;
    const auto moved = time_point_cast<system_clock::duration>(at) + milliseconds(delta_ms);
    return canonical_timestamp(moved);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope otherwise lacks. It has to stay outside the unnamed namespace for other
// translation units to link to it. Because agent_id is compared with `=`, rows whose agent is NULL
// never match.
const std::string_view kFirstUnconfirmedLookup =
    "SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS
    " FROM write_ledger WHERE project_id = ?1 AND session_id = ?2 AND agent_id = ?3 "
    "AND task_id_at_call IS NOT NULL AND bound_by_confirmation IS NULL ORDER BY ts, rowid LIMIT 1";

// "+ts" keeps the planner on the (project, path, blob) index: ordering through the (project, ts)
// index instead walks the project's whole ledger for every watched change.
const std::string_view kByPathAndBlobLookup =
    "SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS
    " FROM write_ledger WHERE project_id = ?1 AND path = ?2 AND blob_oid = ?3 ORDER BY +ts DESC, rowid DESC LIMIT 200";

// One row per path with its latest file write (kept by the ledger's triggers): the distinct paths
// of the file writes since the bound, without reading every write of the window.
const std::string_view kPathsSinceLookup =
    "SELECT path FROM write_ledger_file_path WHERE project_id = ?1 AND last_ts >= ?2 ORDER BY path";

// Steps the statement once, which is enough because the query sorts and stops at one row. None
// means that no write qualified, and is not an error.
Result<std::optional<WriteLedgerEntry>> first_unconfirmed_bound_write(Connection& connection,
                                                                     std::string_view project_id,
                                                                     std::string_view session_id,
                                                                     std::string_view agent_id) {
    auto statement = connection.prepare(kFirstUnconfirmedLookup);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, session_id, agent_id);
    auto row = next_write_ledger_row(*statement);
    if (!row) return fail(std::move(row.error()));
    return std::move(*row);
}

Result<std::vector<std::string>> write_ledger_paths_since(Connection& connection, std::string_view project_id,
                                                          std::string_view since) {
    // The bound is rewritten before it meets `last_ts`: a time of 12:00:00+02:00 becomes
    // 10:00:00.000Z. Compared as it came, it would sort two hours late.
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    auto statement = connection.prepare(kPathsSinceLookup);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, *bound);
    auto paths = rows::collect_rows(*statement, rows::next_text_row_wrapped);
    if (!paths) return fail(std::move(paths.error()));
    return std::move(*paths);
}

Result<std::pair<std::int64_t, std::int64_t>> write_ledger_hash_coverage(Connection& connection,
                                                                         std::string_view project_id,
                                                                         std::string_view since) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    auto statement = connection.prepare(kHashCoverage);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, *bound);
    // The reader's getters return plain values, and a column that could not be read surfaces only
    // in `finish`. The counts must not be used before that call.
    auto row = rows::step_wrapped<std::pair<std::int64_t, std::int64_t>>(*statement, [](const Statement& r) {
        rows::RowReader read(r);
        std::pair<std::int64_t, std::int64_t> counts{read.integer(0), read.integer(1)};
        return read.finish(counts);
    });
    if (!row) return fail(std::move(row.error()));
    // An aggregate without GROUP BY always returns one row, so an empty window arrives here as a
    // real (0, 0). The fallback only satisfies the optional type of the step.
    return row->value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

Result<std::vector<WriteLedgerEntry>> shell_rows_in_window(Connection& connection, std::string_view project_id,
                                                           std::string_view at, std::int64_t before_ms,
                                                           std::int64_t after_ms) {
    auto parsed = parse_rfc3339_field("ts", at);
    if (!parsed) return fail(parsed.error());
    // Clamping comes before the negation, since negating the smallest 64-bit value would overflow.
    // With before_ms 5000 and after_ms -20 the window runs from five seconds before `at` to `at`
    // itself.
    auto lower = shifted(parsed->utc, -std::max<std::int64_t>(before_ms, 0));
    auto upper = shifted(parsed->utc, std::max<std::int64_t>(after_ms, 0));
    // The message carries the spans as the caller passed them, not the clamped ones.
    if (!lower || !upper) {
        return fail(AppError::invalid(fmt::format("window out of range: {}/{} ms", before_ms, after_ms)));
    }
    auto statement = connection.prepare(kShellWindow);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, *lower, *upper);
    return collect_entries(*statement);
}

// Both times are parsed before the query, `since` first, so when both are malformed the error
// names `since`. If `since` is not earlier than `ts`, the range is empty and the answer is none.
Result<std::optional<std::string>> session_reported_between(Connection& connection, std::string_view project_id,
                                                            std::string_view session_id, std::string_view since,
                                                            std::string_view ts) {
    auto lower = parse_rfc3339_field("since", since);
    if (!lower) return fail(lower.error());
    auto upper = parse_rfc3339_field("ts", ts);
    if (!upper) return fail(upper.error());
    // A shift by zero moves nothing; it only turns the parsed instants into canonical text for the
    // comparison with stored times.
    auto seen = connection.query_value(kSessionReportedBetween, project_id, session_id,
                                       shifted(lower->utc, 0).value_or(std::string(since)),
                                       shifted(upper->utc, 0).value_or(std::string(ts)));
    if (!seen) return fail(seen.error());
    // The outer MAX always produces a row, so silence shows up as a value that is not text rather
    // than as a missing row. Both cases end as none.
    const std::string* text = *seen ? std::get_if<std::string>(&**seen) : nullptr;
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>{*text};
}

// With rows from work trees A, B, A, newest first, and a folder keyed like B, the second row is
// returned and `folder_key` runs three times: for the folder, A and B. Without a folder, the
// newest row is returned and `folder_key` is never called.
Result<std::optional<WriteLedgerEntry>> write_by_path_and_blob(Connection& connection, std::string_view project_id,
                                                              std::string_view path, std::string_view blob_oid,
                                                              std::optional<std::string_view> folder,
                                                              const FolderKey& folder_key) {
    auto statement = connection.prepare(kByPathAndBlobLookup);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, path, blob_oid);
    auto rows = collect_entries(*statement);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<WriteLedgerEntry>{};
    if (folder) {
        const std::string wanted = folder_key(*folder);
        std::map<std::string, std::string, std::less<>> keys;
        for (auto& row : *rows) {
            // A row without a work tree cannot match the folder, but it can still be the fallback
            // if it is the newest.
            if (!row.worktree_root) continue;
            // The new entry starts as an empty string and is filled only when `fresh` is true, so
            // a repeated root reuses its key.
            auto [it, fresh] = keys.try_emplace(*row.worktree_root);
            if (fresh) it->second = folder_key(*row.worktree_root);
            if (it->second == wanted) return std::optional<WriteLedgerEntry>{std::move(row)};
        }
    }
    // Reached without a folder or without a match, so a caller that passed a folder may get a row
    // from a different work tree.
    return std::optional<WriteLedgerEntry>{std::move(rows->front())};
}

// Looks up by id alone; unlike `write_ledger_session_and_ticket`, it does not check which project
// the row belongs to.
Result<std::optional<WriteLedgerEntry>> write_ledger_row(Connection& connection, std::string_view row_id) {
    return rows::select_first_row(connection, kRowById, next_write_ledger_row, row_id);
}

Result<std::optional<std::pair<std::string, std::optional<std::string>>>> write_ledger_session_and_ticket(
    Connection& connection, std::string_view project_id, std::string_view row_id) {
    using Pair = std::pair<std::string, std::optional<std::string>>;
    auto statement = connection.prepare(kSessionAndTicket);
    if (!statement) return fail(statement.error());
    // The row id is ?1 here and the project ?2, the reverse of this function's argument order.
    // Both are text, so a swap would compile and simply find nothing.
    statement->bind_all(row_id, project_id);
    auto row = rows::step_wrapped<Pair>(*statement, [](const Statement& r) {
        rows::RowReader read(r);
        Pair pair{read.text(0), read.optional_text(1)};
        return read.finish(std::move(pair));
    });
    if (!row) return fail(std::move(row.error()));
    // Two kinds of absence stay apart: an outer none means no such row in the project, while an
    // inner none means the row exists but named no ticket.
    return std::move(*row);
}

// `limit` goes to SQLite unchanged: 0 returns no rows, and a negative value means no limit.
Result<std::vector<WriteLedgerEntry>> session_write_ledger(Connection& connection, std::string_view project_id,
                                                           std::string_view session_id, std::int64_t limit) {
    static constexpr std::string_view kSessionRows = "SELECT " KESTRUNE_WRITE_LEDGER_COLUMNS
                                                     " FROM write_ledger WHERE project_id = ?1 AND session_id = ?2 "
                                                     "ORDER BY ts DESC, rowid DESC LIMIT ?3";
    return rows::select_rows(connection, kSessionRows, next_write_ledger_row, project_id, session_id, limit);
}

}  // namespace kestrune::db::queries
