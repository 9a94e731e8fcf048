/*
 * Reads and writes the settings columns of `project` rows. Single-project writes pass their
 * changed-row count through one helper, which turns zero into NotFound, so no separate existence
 * query is needed. The reset works across all projects instead: it counts the rows that differ
 * from the given values and updates only when there are some.
 */
#include "db/queries/project_settings.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kReadReportHook = "SELECT report_hook_enabled FROM project WHERE id = ?1";
// A column only this device keeps: on a shared project its change leaves `updated_at`, which
// every member must hold alike, as it is.
constexpr std::string_view kSetReportHook =
    "UPDATE project SET report_hook_enabled = ?2, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?1) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?1";
// On a project with a `sync_state` row `updated_at` keeps its value; on any other it becomes the
// current UTC time.
constexpr std::string_view kSetArtifactPaths =
    "UPDATE project SET agent_artifact_paths = ?2, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?1) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?1";
constexpr std::string_view kReadZerk =
    "SELECT zerk_alert_floor, zerk_file_threshold, zerk_send_diffs, zerk_alert_on_deterministic, zerk_notify, "
    "zerk_send_prompts, zerk_cost_ratio, zerk_max_file_guard FROM project WHERE id = ?1";
// The project id comes last, as ?9, unlike in the two updates above. `updated_at` is not touched.
constexpr std::string_view kWriteZerk =
    "UPDATE project SET zerk_alert_floor = ?1, zerk_file_threshold = ?2, zerk_send_diffs = ?3, "
    "zerk_alert_on_deterministic = ?4, zerk_notify = ?5, zerk_send_prompts = ?6, zerk_cost_ratio = ?7, "
    "zerk_max_file_guard = ?8 WHERE id = ?9";

// The seven pinned columns compared with ?1..?7; `zerk_notify` and `zerk_budget_per_week` are
// neither compared nor written, so a developer's choice of notices survives the reset.
#define PINNED_ZERK_DIFFER                                                                               \
    "zerk_alert_floor <> ?1 OR zerk_file_threshold <> ?2 OR zerk_send_diffs <> ?3 OR "                   \
    "zerk_alert_on_deterministic <> ?4 OR zerk_send_prompts <> ?5 OR zerk_cost_ratio <> ?6 OR "          \
    "zerk_max_file_guard <> ?7"
// Shares its condition with the reset below, so both pick the same rows when given the same seven
// values in the same order.
constexpr std::string_view kCountTunedZerk = "SELECT COUNT(*) FROM project WHERE " PINNED_ZERK_DIFFER;
// With `zerk_notify` left out the later numbers move down: `zerk_send_prompts` is ?5 here but ?6
// in the full write. The condition sees the values from before the update.
constexpr std::string_view kResetTunedZerk =
    "UPDATE project SET zerk_alert_floor = ?1, zerk_file_threshold = ?2, zerk_send_diffs = ?3, "
    "zerk_alert_on_deterministic = ?4, zerk_send_prompts = ?5, zerk_cost_ratio = ?6, zerk_max_file_guard = ?7 "
    "WHERE " PINNED_ZERK_DIFFER;
#undef PINNED_ZERK_DIFFER

AppError project_not_found(const std::string& project_id) {
    return AppError::not_found(fmt::format("project not found: {}", project_id));
}

// SQLite counts the rows an UPDATE matches, even if the new value equals the old one. Writing the
// same setting again therefore succeeds, and zero means that no project has this id.
Result<void> one_row_changed(Result<std::int64_t> changed, const std::string& project_id) {
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(project_not_found(project_id));
    return {};
}

rows::StepOutcome<ZerkSettingsRow, AppError> next_zerk_row(Statement& statement) {
    return rows::step_wrapped<ZerkSettingsRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Positional: the SELECT list, these indexes and the struct's fields must keep one order.
        // A swap of two neighbouring flags would still compile.
        ZerkSettingsRow item{r.real(0), r.real(1), r.flag(2), r.flag(3), r.flag(4), r.flag(5), r.real(6), r.real(7)};
        return r.finish(std::move(item));
    });
}

}  // namespace

Result<bool> read_report_hook_enabled(Connection& main, const std::string& project_id) {
    auto value = main.query_value(kReadReportHook, project_id);
    if (!value) return fail(value.error());
    // An empty optional means no project row, which is an error, unlike a stored value that is
    // merely off.
    if (!*value) return fail(project_not_found(project_id));
    // Any integer but 0 reads as on; a value of another type, null included, reads as off.
    const auto* number = std::get_if<std::int64_t>(&**value);
    return number != nullptr && *number != 0;
}

Result<void> set_report_hook_enabled(Connection& main, const std::string& project_id, bool enabled) {
    return one_row_changed(main.execute(kSetReportHook, project_id, enabled), project_id);
}

Result<void> set_project_agent_artifact_paths(Connection& main, const std::string& project_id,
                                              const std::vector<std::string>& paths) {
    // Two paths a and b are stored as ["a","b"], and an empty list as [], not as null.
    const std::string text = nlohmann::json(paths).dump();
    return one_row_changed(main.execute(kSetArtifactPaths, project_id, text), project_id);
}

Result<ZerkSettingsRow> read_zerk_settings(Connection& main, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(main, kReadZerk, next_zerk_row, project_id),
                        project_not_found(project_id));
}

Result<void> write_zerk_settings(Connection& main, const std::string& project_id, const ZerkSettingsRow& s) {
    return one_row_changed(main.execute(kWriteZerk, s.alert_floor, s.file_threshold, s.send_diffs,
                                        s.alert_on_deterministic, s.notify, s.send_prompts, s.cost_ratio,
                                        s.max_file_guard, project_id),
                           project_id);
}

// `f.notify` is ignored: it is neither compared nor written.
Result<std::uint64_t> reset_pinned_zerk_settings(Connection& main, const ZerkSettingsRow& f) {
    auto tuned = main.query_value(kCountTunedZerk, f.alert_floor, f.file_threshold, f.send_diffs,
                                  f.alert_on_deterministic, f.send_prompts, f.cost_ratio, f.max_file_guard);
    if (!tuned) return fail(tuned.error());
    const auto* count = *tuned ? std::get_if<std::int64_t>(&**tuned) : nullptr;
    // Returns before the UPDATE when no project differs, so a repeated reset with the same values
    // writes nothing.
    if (count == nullptr || *count == 0) return 0;
    auto reset = main.execute(kResetTunedZerk, f.alert_floor, f.file_threshold, f.send_diffs,
                              f.alert_on_deterministic, f.send_prompts, f.cost_ratio, f.max_file_guard);
    if (!reset) return fail(reset.error());
    // The result is the UPDATE's own count: if 3 of 10 projects differ, those 3 are written and 3
    // is returned.
    return static_cast<std::uint64_t>(*reset);
}

}  // namespace kestrune::db::queries
