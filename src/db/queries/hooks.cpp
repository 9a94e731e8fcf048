/*
 * Reads hook definitions from the hook table and performs two direct writes on it. Every SELECT
 * here starts with the same column list, so next_hook_row can decode any of them by position.
 * Install targets are kept as JSON text: install_targets_text produces it and read_install_targets
 * parses it back, refusing the row if the text has another shape. insert_seed_hook ends by reading
 * its row through get_hook, so the caller sees what the table holds.
 */
#include "db/queries/hooks.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

// A macro lets the list join the string literals after it at compile time. The order is a contract
// with the indexes in next_hook_row and with kInstallTargetsColumn: a column added in the middle
// shifts all later ones.
#define KESTRUNE_HOOK_COLUMNS                                                                          \
    "SELECT id, project_id, name, trigger_event, tool_filter, action,\n"                               \
    "        drift_threshold, fail_mode, priority, active, system_origin, install_targets,\n"         \
    "        created_at FROM hook"

constexpr std::string_view kListProjectHooks =
    KESTRUNE_HOOK_COLUMNS " WHERE project_id = ?1 ORDER BY priority DESC, created_at";
constexpr std::string_view kFirstPage =
    KESTRUNE_HOOK_COLUMNS " WHERE project_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2";
// Resumes by key and not by offset, so hooks added at the top between two pages don't shift the
// next one. If b and a share a created_at and the last page ended at b, the id test still lets a
// through, and older rows follow. The comparison must mirror the ORDER BY, or rows would be
// skipped or repeated.
constexpr std::string_view kLaterPage =
    KESTRUNE_HOOK_COLUMNS
    " WHERE project_id = ?1 AND (created_at < ?2 OR (created_at = ?2 AND id < ?3))"
    " ORDER BY created_at DESC, id DESC LIMIT ?4";
constexpr std::string_view kActiveForTrigger =
    KESTRUNE_HOOK_COLUMNS
    " WHERE project_id = ?1 AND trigger_event = ?2 AND active = 1 ORDER BY priority DESC, created_at";
constexpr std::string_view kGetHook = KESTRUNE_HOOK_COLUMNS " WHERE id = ?1";

#undef KESTRUNE_HOOK_COLUMNS

constexpr std::string_view kInsertSeed =
    "INSERT INTO hook\n"
    "            (id, project_id, name, trigger_event, tool_filter, action,\n"
    "             drift_threshold, fail_mode, priority, active)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kSetInstallTargets = "UPDATE hook SET install_targets = ?1 WHERE id = ?2";

// Zero-based position of install_targets in the shared column list; the error text below spells
// the same number.
constexpr int kInstallTargetsColumn = 11;
constexpr int kMismatchCode = 20;  // SQLITE_MISMATCH, as the other conversion failures

// The stored JSON array of agent ids; anything else makes the row unreadable.
rows::ReadResult<std::vector<std::string>> read_install_targets(const Statement& row) {
    // The list is taken whole or not at all: one bad element fails the read and no partial list is
    // returned. "[]" gives an empty vector.
    auto text = rows::read_text(row, kInstallTargetsColumn);
    if (!text) return std::unexpected(text.error());
    auto unreadable = [](std::string_view why) {
        return std::unexpected(DbError{kMismatchCode, kMismatchCode,
                                       "conversion failure of column 11 (Text): install_targets " + std::string(why)});
    };
    auto parsed = util::json::parse(*text);
    if (!parsed) return unreadable(parsed.error().message);
    if (!parsed->is_array()) return unreadable("is not a JSON array");
    std::vector<std::string> targets;
    targets.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // Checked before the conversion because get<std::string> throws on a JSON value that isn't
        // a string.
        if (!element.is_string()) return unreadable("holds an element that is not a string");
        targets.push_back(element.get<std::string>());
    }
    return targets;
}

rows::StepOutcome<Hook, AppError> next_hook_row(Statement& statement) {
    return rows::step_wrapped<Hook>(statement, [](const Statement& row) -> rows::ReadResult<Hook> {
        rows::RowReader r(row);
        Hook hook;
        hook.id = r.text(0);
        hook.project_id = r.text(1);
        hook.name = r.text(2);
        hook.trigger_event = r.text(3);
        hook.tool_filter = r.optional_text(4);
        hook.action = r.text(5);
        hook.drift_threshold = r.text(6);
        hook.fail_mode = r.text(7);
        hook.priority = r.integer(8);
        hook.active = r.flag(9);
        hook.system_origin = r.flag(10);
        // Index 11 is passed over here, since install_targets needs JSON parsing and is read
        // separately below.
        hook.created_at = r.text(12);
        // finish comes first, so a failure in a plain column is reported before the JSON is looked
        // at, and the targets are added to a hook that was read successfully.
        auto read = r.finish(std::move(hook));
        if (!read) return read;
        auto targets = read_install_targets(row);
        if (!targets) return std::unexpected(std::move(targets.error()));
        read->install_targets = std::move(*targets);
        return read;
    });
}

AppError hook_not_found(const std::string& id) { return AppError::not_found("hook not found: " + id); }

}  // namespace

Result<std::vector<Hook>> list_project_hooks(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kListProjectHooks, next_hook_row, project_id);
}

Result<std::vector<Hook>> page_project_hooks(Connection& connection, const std::string& project_id,
                                             std::uint32_t limit, const std::optional<HookPageKey>& after) {
    // Widened before the addition: a limit of 4294967295 becomes 4294967296, where 32-bit
    // arithmetic would wrap to 0. A limit of 50 asks for 51 rows.
    const std::int64_t rows_wanted = static_cast<std::int64_t>(limit) + 1;
    if (!after) return rows::select_rows(connection, kFirstPage, next_hook_row, project_id, rows_wanted);
    // The values bind in the order ?2 created_at, ?3 id, ?4 row count; created_at is bound once
    // although the statement uses it twice.
    return rows::select_rows(connection, kLaterPage, next_hook_row, project_id, after->created_at, after->id,
                             rows_wanted);
}

Result<std::vector<Hook>> active_hooks_for_trigger(Connection& connection, const std::string& project_id,
                                                   const std::string& trigger_event) {
    return rows::select_rows(connection, kActiveForTrigger, next_hook_row, project_id, trigger_event);
}

Result<std::optional<Hook>> find_hook(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kGetHook, next_hook_row, id);
}

Result<Hook> get_hook(Connection& connection, const std::string& id) {
    return rows::row_or(find_hook(connection, id), hook_not_found(id));
}

Result<Hook> insert_seed_hook(Connection& connection, const NewHook& seed) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // Absent fields get their defaults here, except tool_filter, which is passed on as an
    // optional. The statement doesn't name system_origin, install_targets or created_at, so the
    // table's own defaults fill them and the read at the end picks them up.
    auto inserted = connection.execute(kInsertSeed, *id, seed.project_id, seed.name, seed.trigger_event,
                                       seed.tool_filter, seed.action, seed.drift_threshold.value_or("medium"),
                                       seed.fail_mode.value_or("open"), seed.priority.value_or(0),
                                       seed.active.value_or(true));
    if (!inserted) return fail(inserted.error());
    return get_hook(connection, *id);
}

std::string install_targets_text(const std::vector<std::string>& targets) {
    util::json::Writer writer;
    writer.begin_array();
    // Order and repeats are kept, so read_install_targets gives back the same vector.
    for (const auto& target : targets) writer.value(target);
    writer.end_array();
    return writer.take();
}

Result<void> set_hook_install_targets(Connection& connection, const std::string& id,
                                      const std::vector<std::string>& targets) {
    auto changed = connection.execute(kSetInstallTargets, install_targets_text(targets), id);
    if (!changed) return fail(changed.error());
    // SQLite counts a matched row as changed even when the new value equals the old, so storing
    // the same list twice succeeds and zero means that no row has the id.
    if (*changed == 0) return fail(hook_not_found(id));
    return {};
}

}  // namespace kestrune::db::queries
