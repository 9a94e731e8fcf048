/*
 * Reads and writes `work_intent` rows. The reads share one loop that maps a fixed select list by
 * column position, so their queries differ only in filter and order. A declaration runs inside one
 * savepoint: texts and time are checked first, then the session's open intents are read, the
 * superseded ones closed and a missing task filled in from them, and the new row goes in last. The
 * insert must follow the closes, or the new row would be open when they run and could be closed
 * with the old ones.
 */
#include "db/queries/work_intents.hpp"

#include <map>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::work_intent";

// `read_intents` reads these columns by number, so a column added or moved here must change there
// too.
#define KESTRUNE_INTENT_COLUMNS \
    "SELECT id, project_id, task_id, session_id, intent_text, source, declared_at, closed_at, cwd FROM work_intent"

constexpr std::string_view kForTask = KESTRUNE_INTENT_COLUMNS " WHERE task_id = ?1 ORDER BY declared_at, rowid";
constexpr std::string_view kForSession = KESTRUNE_INTENT_COLUMNS " WHERE session_id = ?1 ORDER BY declared_at, rowid";
constexpr std::string_view kById = KESTRUNE_INTENT_COLUMNS " WHERE id = ?1";
// Newest first matters beyond display: a new declaration takes its task from the first row it
// meets.
constexpr std::string_view kOpenOfSession = KESTRUNE_INTENT_COLUMNS
    " WHERE project_id = ?1 AND session_id = ?2 AND closed_at IS NULL ORDER BY declared_at DESC, rowid DESC";
#undef KESTRUNE_INTENT_COLUMNS

// The `closed_at IS NULL` guard keeps the first close time of a row and makes the change count 0
// for one already closed.
constexpr std::string_view kCloseOne = "UPDATE work_intent SET closed_at = ?2 WHERE id = ?1 AND closed_at IS NULL";
constexpr std::string_view kCloseSession =
    "UPDATE work_intent SET closed_at = ?3 WHERE project_id = ?1 AND session_id = ?2 AND closed_at IS NULL";
constexpr std::string_view kInsert =
    "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at, cwd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// Keeps NULL apart from an empty text; the supersede step treats an intent without a cwd
// differently from one with a cwd.
std::optional<std::string> optional_text(Statement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    return statement.column_text(column);
}

// Binds `args` to ?1, ?2 and so on in the order given. An error at a later row discards the rows
// already read, so a caller gets the full list or the error, and no match is an empty list.
template <typename... Args>
Result<std::vector<WorkIntent>> read_intents(Connection& connection, std::string_view sql, Args&&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::forward<Args>(args)...);
    std::vector<WorkIntent> intents;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        intents.push_back(WorkIntent{statement->column_text(0), statement->column_text(1), optional_text(*statement, 2),
                                     optional_text(*statement, 3), statement->column_text(4),
                                     statement->column_text(5), statement->column_text(6),
                                     optional_text(*statement, 7), optional_text(*statement, 8)});
    }
    return intents;
}

// The canonical text of an RFC 3339 time, or Invalid naming `what`.
Result<std::string> canonical_time(std::string_view what, std::string_view text) {
    auto read = util::time::read_rfc3339(text);
    if (!read) {
        return fail(AppError::invalid(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", what, text, read.error().why)));
    }
    // The offset is folded into UTC here: 2024-05-01T12:00:00+02:00 is stored as
    // 2024-05-01T10:00:00.000Z. The ORDER BY on declared_at compares text and depends on this one
    // form.
    return util::time::format_rfc3339_millis(
        std::chrono::time_point_cast<util::time::Clock::duration>(read->utc));
}

// Counts bytes, not characters, and the limit itself passes: 2000 two-byte UTF-8 letters make 4000
// bytes and fit, one more letter is refused.
Result<void> check_size(std::string_view what, std::string_view text) {
    if (text.size() <= kWorkIntentTextMaxBytes) return {};
    return fail(AppError::invalid(fmt::format("{} is {} bytes; the limit is {}", what, text.size(), kWorkIntentTextMaxBytes)));
}

// Takes the canonical time separately because `intent.declared_at` still holds the caller's own
// spelling.
Result<std::string> insert_work_intent(Connection& connection, const NewWorkIntent& intent,
                                       const std::string& declared_at) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto inserted = connection.execute(kInsert, *id, intent.project_id, intent.task_id, intent.session_id,
                                       intent.intent_text, intent.source, declared_at, intent.cwd);
    if (!inserted) return fail(inserted.error());
    return std::move(*id);
}

// The closes and the insert of one declaration, inside the caller's savepoint.
Result<DeclaredIntent> supersede_then_insert(Connection& connection, NewWorkIntent& intent, const FolderKey& folder_key) {
    if (auto sized = check_size("work_intent.intent_text", intent.intent_text); !sized) return fail(sized.error());
    if (intent.cwd) {
        if (auto sized = check_size("work_intent.cwd", *intent.cwd); !sized) return fail(sized.error());
    }
    // One text serves as the closed_at of the old intents and the declared_at of the new one, so
    // the old span ends exactly where the new one starts.
    auto declared_at = canonical_time("work_intent.declared_at", intent.declared_at);
    if (!declared_at) return fail(declared_at.error());
    std::uint64_t superseded = 0;
    // Without a session nothing is closed and `task_when_none` is not used; the intent is stored
    // with the task it names, or none.
    if (intent.session_id) {
        auto open = list_open_work_intents_of_session(connection, intent.project_id, *intent.session_id);
        if (!open) return fail(open.error());
        if (intent.cwd) {
            // Folder keys are worked out once per distinct folder: each may ask git where its
            // repository's work directory is.
            std::map<std::string, std::string, std::less<>> keys;
            // Returning a reference into the map is sound because std::map keeps its elements in
            // place when others are added.
            const auto key_of = [&](const std::string& cwd) -> const std::string& {
                auto found = keys.find(cwd);
                if (found == keys.end()) found = keys.emplace(cwd, folder_key(cwd)).first;
                return found->second;
            };
            const std::string new_key = key_of(*intent.cwd);
            bool took_task = intent.task_id.has_value();
            // Example: the open intents are A (same folder key, task T1), B (no cwd, task T2) and
            // C (another key), newest first. A and B are closed, C stays open, `superseded` is 2,
            // and a declaration without a task gets T1.
            for (const WorkIntent& old : *open) {
                if (old.cwd && key_of(*old.cwd) != new_key) continue;
                // Only the newest closed intent is asked. If it has no task, `took_task` is still
                // set, older ones are not consulted, and the fallback below applies.
                if (!took_task) {
                    intent.task_id = old.task_id;
                    took_task = true;
                }
                // Closed one by one by id, since the folder key comes from a callback that SQL
                // cannot apply.
                auto closed = connection.execute(kCloseOne, old.id, *declared_at);
                if (!closed) return fail(closed.error());
                superseded += static_cast<std::uint64_t>(*closed);
            }
        } else {
            // `open` was read before the close, so its front is the session's newest intent even
            // though the update then closes them all.
            if (!intent.task_id && !open->empty()) intent.task_id = open->front().task_id;
            auto closed = connection.execute(kCloseSession, intent.project_id, *intent.session_id, *declared_at);
            if (!closed) return fail(closed.error());
            superseded = static_cast<std::uint64_t>(*closed);
        }
        if (!intent.task_id) intent.task_id = std::move(intent.task_when_none);
    }
    auto id = insert_work_intent(connection, intent, *declared_at);
    if (!id) return fail(id.error());
    return DeclaredIntent{std::move(*id), superseded};
}

}  // namespace

Result<std::vector<WorkIntent>> list_work_intents_for_task(Connection& connection, std::string_view task_id) {
    return read_intents(connection, kForTask, task_id);
}

Result<std::vector<WorkIntent>> list_work_intents_for_session(Connection& connection, std::string_view session_id) {
    return read_intents(connection, kForSession, session_id);
}

// An unknown id is an empty optional, not an error.
Result<std::optional<WorkIntent>> get_work_intent(Connection& connection, std::string_view id) {
    auto found = read_intents(connection, kById, id);
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<WorkIntent>();
    return std::optional<WorkIntent>(std::move(found->front()));
}

Result<std::vector<WorkIntent>> list_open_work_intents_of_session(Connection& connection, std::string_view project_id,
                                                                  std::string_view session_id) {
    return read_intents(connection, kOpenOfSession, project_id, session_id);
}

// `intent` is taken by value because the supersede step writes the inherited task into it. Its
// string_view members still point at the caller's text, which must outlive the call.
Result<DeclaredIntent> supersede_and_insert_work_intent(Connection& connection, NewWorkIntent intent,
                                                        const FolderKey& folder_key) {
    auto savepoint = Savepoint::begin(connection, "work_intent_supersede");
    if (!savepoint) return fail(savepoint.error());
    auto declared = supersede_then_insert(connection, intent, folder_key);
    if (!declared) {
        // A failed rollback is only logged, so the caller still gets the error that stopped the
        // declaration.
        if (auto undone = savepoint->rollback(); !undone) {
            logging::warn(kTarget, "work_intent savepoint rollback failed", {{"error", undone.error().to_string()}});
        }
        return fail(declared.error());
    }
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return declared;
}

}  // namespace kestrune::db::queries
