/*
 * Reads a project's configured artifact paths and its pending change events, and deletes change
 * events by id. A missing project and an unusable path list are told apart: the first is a
 * NotFound error, the second an empty vector. Database errors go back to the caller in the Result,
 * and nothing is kept between calls.
 */
#include "db/queries/agent_artifact_changes.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kArtifactPaths = "SELECT agent_artifact_paths FROM project WHERE id = ?1";
constexpr std::string_view kPendingChanges =
    "SELECT id, file_path FROM change_event\n          WHERE project_id = ?1 AND user_action = 'pending'";

std::vector<std::string> texts_of_json_array(const std::string& text) {
    // With exceptions off, malformed text parses to a discarded value, which is not an array and
    // so takes the empty return below.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        // One item that is not text empties the whole answer: ["a", 1] gives no paths, not "a"
        // alone.
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

rows::StepOutcome<PendingChangePath, DbError> next_pending_row(Statement& statement) {
    return rows::step_kept<PendingChangePath>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        PendingChangePath item{r.text(0), r.text(1)};
        return r.finish(std::move(item));
    });
}

}  // namespace

Result<std::vector<std::string>> project_agent_artifact_paths(Connection& main, const std::string& project_id) {
    auto value = main.query_value(kArtifactPaths, project_id);
    if (!value) return fail(value.error());
    if (!*value) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    const auto* text = std::get_if<std::string>(&**value);
    // A row was found, but its column holds NULL or another type that is not text; that counts as
    // nothing configured.
    if (!text) return std::vector<std::string>{};
    return texts_of_json_array(*text);
}

Result<std::vector<PendingChangePath>> pending_change_paths(Connection& main, const std::string& project_id) {
    auto statement = main.prepare(kPendingChanges);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto rows = rows::collect_rows(*statement, next_pending_row);
    if (!rows) return fail(AppError(std::move(rows.error())));
    return std::move(*rows);
}

Result<std::int64_t> delete_change_events(Connection& main, std::span<const std::string> ids) {
    // Without ids no statement is prepared, and the count is 0.
    if (ids.empty()) return 0;
    std::string placeholders;
    // Three ids give "?, ?, ?"; the ids themselves are bound below and stay out of the SQL text.
    for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    auto statement = main.prepare(fmt::format("DELETE FROM change_event WHERE id IN ({})", placeholders));
    if (!statement) return fail(statement.error());
    // SQLite numbers parameters from 1, so ids[0] goes to parameter 1.
    for (std::size_t i = 0; i < ids.size(); ++i) statement->bind(static_cast<int>(i + 1), Value(ids[i]));
    return statement->run();
}

}  // namespace kestrune::db::queries
