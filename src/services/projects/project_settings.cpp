/*
 * Reads and changes a project's settings, with both paths ending in settings_view so that their
 * answers have one shape. A read detects worktrees, locks the main database, confirms the project
 * exists and builds the view. A change checks its input first, then locks and runs apply_change
 * inside a transaction, and the view is built there before the commit. The merged path list leaves
 * apply_change through a reference, because it is needed after the lock is gone. The context's
 * policy flag decides both which members a change may carry and which values the view shows.
 */
#include "services/projects/project_settings.hpp"

#include <array>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/agent_artifact_changes.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/sync_ops.hpp"
#include "services/crash_report/cohort.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/project_worktrees.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace kestrune::services::projects {

namespace {

using db::queries::ZerkSettingsRow;

constexpr const char* kGetHolder = "project_settings::get_settings";
constexpr const char* kSetHolder = "project_settings::set_settings";
constexpr std::string_view kBetaCohort = "beta";
// Beyond this many entries the per-entry search for the culprit is not worth it: the count itself
// is what is wrong.
constexpr std::size_t kMaxEntriesSearched = 200;

// The member pointer lets one loop test different fields of a change; both bounds are inclusive.
struct RangeCheck {
    const char* name;
    const std::optional<double> ZerkSettingsChange::*member;
    double low;
    double high;
};

// Row order decides which violation is reported when several members are out of range. A numeric
// member without a row here is not range-checked.
constexpr std::array<RangeCheck, 4> kRanges{{
    {"zerk_alert_floor", &ZerkSettingsChange::alert_floor, 0.0, 1.0},
    {"zerk_file_threshold", &ZerkSettingsChange::file_threshold, 0.0, 1.0},
    {"zerk_cost_ratio", &ZerkSettingsChange::cost_ratio, 1.0, 10.0},
    {"zerk_max_file_guard", &ZerkSettingsChange::max_file_guard, 0.0, 1.0},
}};

AppError main_db_closed() { return AppError::unavailable("the main database is not open"); }

// Works on its own copy of the stored row, so the caller can compare the two afterwards. A member
// that is present but false still counts as set: send_diffs = false replaces a stored true, while
// an unset one leaves it alone.
ZerkSettingsRow merged_zerk(ZerkSettingsRow stored, const ZerkSettingsChange& change) {
    stored.alert_floor = change.alert_floor.value_or(stored.alert_floor);
    stored.file_threshold = change.file_threshold.value_or(stored.file_threshold);
    stored.send_diffs = change.send_diffs.value_or(stored.send_diffs);
    stored.alert_on_deterministic = change.alert_on_deterministic.value_or(stored.alert_on_deterministic);
    stored.notify = change.notify.value_or(stored.notify);
    stored.send_prompts = change.send_prompts.value_or(stored.send_prompts);
    stored.cost_ratio = change.cost_ratio.value_or(stored.cost_ratio);
    stored.max_file_guard = change.max_file_guard.value_or(stored.max_file_guard);
    return stored;
}

// Merges the change over the stored settings and writes the row only when a value moved.
Result<void> update_zerk_settings(db::Connection& main, const std::string& project_id,
                                  const ZerkSettingsChange& change) {
    // set_project_settings has already run this check on the same members; repeating it keeps this
    // function from writing an out-of-range value whoever calls it.
    if (auto violation = zerk_range_violation(change)) return fail(AppError::invalid(std::move(*violation)));
    auto stored = db::queries::read_zerk_settings(main, project_id);
    if (!stored) return fail(stored.error());
    const ZerkSettingsRow merged = merged_zerk(*stored, change);
    if (merged == *stored) return {};
    return db::queries::write_zerk_settings(main, project_id, merged);
}

// Reads through the connection the caller already holds. During a change that connection has the
// transaction open, so the view shows the new values before they are committed.
Result<ProjectSettings> settings_view(const SettingsContext& context, db::Connection& main,
                                      const std::string& project_id, monitor::EffectiveAgentArtifactPaths paths,
                                      std::optional<std::int64_t> purged) {
    ProjectSettings view;
    auto report_hook = db::queries::read_report_hook_enabled(main, project_id);
    if (!report_hook) return fail(report_hook.error());
    auto role = db::queries::read_role_cache(main, project_id);
    if (!role) return fail(role.error());
    auto zerk = db::queries::read_zerk_settings(main, project_id);
    if (!zerk) return fail(zerk.error());
    view.report_hook_enabled = *report_hook;
    view.role_cache = std::move(*role);
    view.artifact_paths = std::move(paths);
    view.purged = purged;
    view.policy_locked = context.policy_locked;
    // Under the lock, only `notify` comes from the stored row. A stored cost ratio of 4.0 stays in
    // the database but is shown as the fixed 2.0.
    view.zerk = context.policy_locked ? locked_zerk_settings(zerk->notify) : *zerk;
    return view;
}

// The change's writes, purge and answer, run inside the caller's transaction.
Result<ProjectSettings> apply_change(const SettingsContext& context, db::Connection& main,
                                     const std::string& project_id, const SettingsChange& change,
                                     std::vector<std::string> worktrees, std::vector<std::string>& merged) {
    // An error return here or further down leaves earlier writes in the open transaction; the
    // caller undoes them by not committing.
    if (change.report_hook_enabled) {
        if (auto set = db::queries::set_report_hook_enabled(main, project_id, *change.report_hook_enabled); !set) {
            return fail(set.error());
        }
    }
    if (auto zerk = update_zerk_settings(main, project_id, change.zerk); !zerk) return fail(zerk.error());
    bool paths_changed = false;
    if (change.extra_artifact_paths) {
        auto stored = db::queries::project_agent_artifact_paths(main, project_id);
        if (!stored) return fail(stored.error());
        // The lists are compared in order, so the same paths in a different order count as a
        // change and lead to a write and a purge.
        if (*stored != *change.extra_artifact_paths) {
            auto set = db::queries::set_project_agent_artifact_paths(main, project_id, *change.extra_artifact_paths);
            if (!set) return fail(set.error());
            paths_changed = true;
        }
    }
    // Must follow the write above: it reads the project's paths through the same connection and so
    // picks up the new extra list.
    auto effective = monitor::effective_agent_artifact_paths(main, project_id, std::move(worktrees));
    if (!effective) return fail(effective.error());
    // Taken before `effective` is moved into the view; the purge and the later message to the
    // watchers use this same list.
    merged = monitor::merge_unique_paths(*effective);
    std::int64_t purged = 0;
    if (paths_changed) {
        auto deleted = monitor::purge_ignored_pending_changes(main, project_id, merged);
        if (!deleted) return fail(deleted.error());
        purged = *deleted;
    }
    return settings_view(context, main, project_id, std::move(*effective), purged);
}

}  // namespace

bool zerk_policy_locked() { return crash_report::build_cohort() != kBetaCohort; }

// The values are positional and depend on the member order of ZerkSettingsRow. Several neighbours
// are plain bools, so swapping two members there would still compile and silently change the
// policy.
ZerkSettingsRow locked_zerk_settings(bool notify) {
    return ZerkSettingsRow{0.3, 0.5, true, false, notify, false, 2.0, 0.0};
}

// Stops at the first violation: an alert floor of 1.2 together with a cost ratio of 0.5 gives only
// "zerk_alert_floor must be between 0.0 and 1.0".
std::optional<std::string> zerk_range_violation(const ZerkSettingsChange& change) {
    for (const auto& check : kRanges) {
        const auto& value = change.*(check.member);
        // Written as "not inside" so that a NaN is refused too.
        if (value && !(*value >= check.low && *value <= check.high)) {
            return fmt::format("{} must be between {:.1f} and {:.1f}", check.name, check.low, check.high);
        }
    }
    return std::nullopt;
}

// Goes by presence, not by value: sending a cost ratio of 2.0, exactly what the locked policy
// uses, is still refused.
std::optional<std::string> zerk_locked_violation(const ZerkSettingsChange& change) {
    const std::array<std::pair<const char*, bool>, 7> fixed{{
        {"zerk_alert_floor", change.alert_floor.has_value()},
        {"zerk_file_threshold", change.file_threshold.has_value()},
        {"zerk_send_diffs", change.send_diffs.has_value()},
        {"zerk_alert_on_deterministic", change.alert_on_deterministic.has_value()},
        {"zerk_send_prompts", change.send_prompts.has_value()},
        {"zerk_cost_ratio", change.cost_ratio.has_value()},
        {"zerk_max_file_guard", change.max_file_guard.has_value()},
    }};
    for (const auto& [name, present] : fixed) {
        if (present) return fmt::format("{} is fixed on this build: Kestrune sets Zerk's alert policy", name);
    }
    return std::nullopt;
}

// The whole list is validated first, and its normalised form is returned on success. Only a
// failure starts the search for a culprit.
Result<std::vector<std::string>> validate_extra_artifact_paths(std::span<const std::string> paths) {
    auto whole = monitor::validate_agent_artifact_paths(paths);
    if (whole) return whole;
    // An empty list has no entry to blame, and 201 entries are past the limit; both go straight to
    // the message for the whole list.
    if (!paths.empty() && paths.size() <= kMaxEntriesSearched) {
        for (std::size_t index = 0; index < paths.size(); ++index) {
            // Each entry is tried as a list of one. If all of them pass alone, the fault lies in
            // the combination and the loop falls through to the general message.
            auto single = monitor::validate_agent_artifact_paths(paths.subspan(index, 1));
            if (!single) {
                return fail(AppError::invalid(
                    fmt::format("agent_artifact_paths.extra[{}]: {}", index, single.error().payload_text())));
            }
        }
    }
    return fail(AppError::invalid(fmt::format("agent_artifact_paths.extra: {}", whole.error().payload_text())));
}

// Does not look the project up first, so an unknown id gets whatever the query answers for it.
Result<bool> read_report_hook(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                              const char* holder) {
    if (!db) return fail(main_db_closed());
    auto main = db::lock_db(*db, holder);
    if (!main) return fail(main.error());
    return db::queries::read_report_hook_enabled(**main, project_id);
}

Result<ProjectSettings> get_project_settings(const SettingsContext& context, const std::string& project_id) {
    if (!context.db) return fail(main_db_closed());
    // Detection is given the mutex rather than a held connection, so it comes before the lock
    // below. Its error is therefore answered before the project's existence is checked.
    auto worktrees = monitor::detect_project_worktrees(*context.db, context.registry, project_id);
    if (!worktrees) return fail(worktrees.error());
    auto main = db::lock_db(*context.db, kGetHolder);
    if (!main) return fail(main.error());
    // The record itself is not used; the read is made for its error, so that an unknown id is
    // refused before any settings are read.
    if (auto found = db::queries::read_project(**main, project_id); !found) return fail(found.error());
    auto effective = monitor::effective_agent_artifact_paths(**main, project_id, std::move(*worktrees));
    if (!effective) return fail(effective.error());
    return settings_view(context, **main, project_id, std::move(*effective), std::nullopt);
}

Result<ProjectSettings> set_project_settings(const SettingsContext& context, const std::string& project_id,
                                             const SettingsChange& change) {
    if (!context.db) return fail(main_db_closed());
    // The range comes before the policy: on a locked build a cost ratio of 20 is answered with the
    // range message, and 3 with the "is fixed" message.
    if (auto violation = zerk_range_violation(change.zerk)) return fail(AppError::invalid(std::move(*violation)));
    if (context.policy_locked) {
        if (auto violation = zerk_locked_violation(change.zerk)) return fail(AppError::invalid(std::move(*violation)));
    }
    // A copy, so that the normalised paths can replace the sent ones. apply_change then compares
    // and stores the normalised form.
    SettingsChange checked = change;
    if (change.extra_artifact_paths) {
        auto normalised = validate_extra_artifact_paths(*change.extra_artifact_paths);
        if (!normalised) return fail(normalised.error());
        checked.extra_artifact_paths = std::move(*normalised);
    }
    auto worktrees = monitor::detect_project_worktrees(*context.db, context.registry, project_id);
    if (!worktrees) return fail(worktrees.error());

    std::vector<std::string> merged;
    // A placeholder, needed because the result is assigned inside the block and returned after it.
    // Every path that reaches the final return has overwritten it.
    Result<ProjectSettings> view = fail(AppError::internal("settings change not run"));
    {
        // Declared before the transaction, so it is destroyed after it: a rollback still runs
        // under the lock.
        auto main = db::lock_db(*context.db, kSetHolder);
        if (!main) return fail(main.error());
        if (auto found = db::queries::read_project(**main, project_id); !found) return fail(found.error());
        auto transaction = db::queries::ApplyTransaction::begin(**main);
        if (!transaction) return fail(transaction.error());
        view = apply_change(context, **main, project_id, checked, std::move(*worktrees), merged);
        if (!view) return view;  // the guard rolls back
        // The view already exists at this point, but a failed commit discards it and answers the
        // error instead.
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    }
    // Told after the commit and outside the database lock: the watchers then skip the new paths.
    if (checked.extra_artifact_paths && context.watchers) {
        // Sent whenever the change carried an extra list, even one equal to the stored list. What
        // goes out is the merged list, not just the extra paths.
        context.watchers->publish_agent_artifact_paths(project_id, std::move(merged));
    }
    return view;
}

}  // namespace kestrune::services::projects
