/*
 * Pages through a project's event log and tells which operation ids are verified. The two reads
 * take different connections: the page comes from the version-history one, the verified ids from
 * the main one. Paging resumes from the last row's time and id instead of an offset, so newer rows
 * arriving between calls do not shift the next page.
 */
#include "db/queries/project_history.hpp"

#include <iterator>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// Shared by both page queries so that one row reader fits either. It ends in a space because the
// next literal is joined directly to it.
#define KESTRUNE_HISTORY_COLUMNS                                                                               \
    "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, " \
    "actor_detail, snapshot_id, op_id FROM spec_event WHERE project_id = ?1 "

constexpr std::string_view kFirstPage = KESTRUNE_HISTORY_COLUMNS "ORDER BY timestamp DESC, id DESC LIMIT ?2";
// With ?2 = T and ?3 = 7, the row (T, 6) is on the page, while (T, 7) and (T, 8) are not; the id
// settles ties in time.
constexpr std::string_view kPageAfter = KESTRUNE_HISTORY_COLUMNS
    "AND (timestamp < ?2 OR (timestamp = ?2 AND id < ?3)) ORDER BY timestamp DESC, id DESC LIMIT ?4";

#undef KESTRUNE_HISTORY_COLUMNS

constexpr std::size_t kOpIdChunk = 500;
constexpr std::string_view kVerifiedHead = "SELECT op_id FROM sync_op WHERE verified_at IS NOT NULL AND op_id IN (";

rows::StepOutcome<std::string, AppError> next_text(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        auto text = r.text(0);
        return r.finish(std::move(text));
    });
}

// Adds the chunk's verified ids to `verified`. The chunk must not be empty; the caller's loop sees
// to that.
Result<void> add_verified_chunk(Connection& main_db, const std::vector<std::string>& chunk,
                                std::set<std::string>& verified) {
    std::string sql(kVerifiedHead);
    // Three ids give "?,?,?", which bind below as parameters 1 to 3.
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    // The text varies with the chunk size: keep it out of the statement cache.
    auto statement = main_db.prepare_uncached(sql);
    if (!statement) return fail(statement.error());
    for (std::size_t i = 0; i < chunk.size(); ++i) statement->bind(static_cast<int>(i + 1), chunk[i]);
    auto ids = rows::collect_rows(*statement, next_text);
    if (!ids) return fail(std::move(ids.error()));
    verified.insert(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
    return {};
}

}  // namespace

Result<std::vector<HistoryEventRow>> page_project_spec_events(Connection& version_db, const std::string& project_id,
                                                              const std::optional<EventBound>& bound,
                                                              std::int64_t limit) {
    if (!bound) return rows::select_rows(version_db, kFirstPage, rows::next_spec_event_row, project_id, limit);
    return rows::select_rows(version_db, kPageAfter, rows::next_spec_event_row, project_id, bound->ts, bound->id, limit);
}

Result<std::set<std::string>> verified_op_ids(Connection& main_db, const std::set<std::string>& op_ids) {
    std::set<std::string> verified;
    std::vector<std::string> chunk;
    chunk.reserve(kOpIdChunk);
    // The inner loop advances `it`, so 1200 ids go out as 500, 500 and 200. An empty set runs no
    // query, and a failed chunk discards what earlier ones found.
    for (auto it = op_ids.begin(); it != op_ids.end();) {
        chunk.clear();
        for (; it != op_ids.end() && chunk.size() < kOpIdChunk; ++it) chunk.push_back(*it);
        if (auto added = add_verified_chunk(main_db, chunk, verified); !added) return fail(added.error());
    }
    return verified;
}

}  // namespace kestrune::db::queries
