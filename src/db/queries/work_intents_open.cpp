/*
 * Lists the ticketed intents of a session whose open span covers a given moment, filtered and
 * ordered entirely in SQL.
 */
#include "db/queries/work_intents_open.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
// The span includes its start and excludes its end: at 10:00 an intent closed at 10:00 is out and
// one declared at 10:00 is in. Comparing through julianday lets ?3 carry any offset; a time SQLite
// cannot read becomes NULL and matches no row.
constexpr std::string_view kOpenAt =
    "SELECT task_id, cwd FROM work_intent WHERE project_id = ?1 AND session_id = ?2 AND task_id IS NOT NULL "
    "AND julianday(declared_at) <= julianday(?3) AND (closed_at IS NULL OR julianday(closed_at) > julianday(?3)) "
    "ORDER BY julianday(declared_at) DESC, rowid DESC";
}  // namespace

Result<std::vector<OpenIntent>> list_work_intents_open_at(Connection& connection, std::string_view project_id,
                                                          std::string_view session_id, std::string_view ts) {
    auto statement = connection.prepare(kOpenAt);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, session_id, ts);
    std::vector<OpenIntent> intents;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // The query filters out NULL tickets, so only the cwd needs a null check.
        OpenIntent intent{statement->column_text(0), std::nullopt};
        if (!statement->column_is_null(1)) intent.cwd = statement->column_text(1);
        intents.push_back(std::move(intent));
    }
    return intents;
}

}  // namespace kestrune::db::queries
