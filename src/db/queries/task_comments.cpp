/*
 * Reads task comments by id, by task, or as the newest one a human wrote. The three queries select
 * the same columns and run through one helper, which collects every row; the public functions
 * differ in what an empty result means to them.
 */
#include "db/queries/task_comments.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kById =
    "SELECT id, task_id, author_kind, author_detail, body, created_at FROM task_comment WHERE id = ?1";
// `rowid` settles equal `created_at` values, so comments stamped alike stay in a fixed order.
constexpr std::string_view kForTask =
    "SELECT id, task_id, author_kind, author_detail, body, created_at FROM task_comment WHERE task_id = ?1 "
    "ORDER BY created_at ASC, rowid ASC";
// Both sort keys are reversed from kForTask, so of two human comments with the same time this
// picks the one that list shows last.
constexpr std::string_view kNewestHuman =
    "SELECT id, task_id, author_kind, author_detail, body, created_at FROM task_comment WHERE task_id = ?1 "
    "AND author_kind = 'human' ORDER BY created_at DESC, rowid DESC LIMIT 1";

// Columns are taken by position, so each query passed in must keep the order of TaskComment's
// members. A failing step drops the rows already read.
Result<std::vector<TaskComment>> read_comments(Connection& connection, std::string_view sql, std::string_view key) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(key);
    std::vector<TaskComment> comments;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        comments.push_back(TaskComment{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                                       statement->column_text(3), statement->column_text(4),
                                       statement->column_text(5)});
    }
    return comments;
}

}  // namespace

Result<TaskComment> get_task_comment(Connection& connection, std::string_view id) {
    auto found = read_comments(connection, kById, id);
    if (!found) return fail(found.error());
    // Asking for one id expects it to exist, so no row is an error here.
    if (found->empty()) return fail(AppError::not_found("task_comment not found: " + std::string(id)));
    return std::move(found->front());
}

Result<std::vector<TaskComment>> list_comments_for_task(Connection& connection, std::string_view task_id) {
    return read_comments(connection, kForTask, task_id);
}

Result<std::optional<TaskComment>> newest_human_comment(Connection& connection, std::string_view task_id) {
    auto found = read_comments(connection, kNewestHuman, task_id);
    if (!found) return fail(found.error());
    // A task without human comments is an ordinary case and answers none.
    if (found->empty()) return std::optional<TaskComment>();
    return std::optional<TaskComment>(std::move(found->front()));
}

}  // namespace kestrune::db::queries
