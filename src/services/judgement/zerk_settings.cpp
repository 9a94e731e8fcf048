/*
 * Decides whether a project's stored judgement settings or the fixed ones apply, according to the
 * build's policy lock. The readers fetch the stored row first and ask the lock afterwards, while
 * the start-up step asks the lock first and then resets stray rows in the database.
 */
#include "services/judgement/zerk_settings.hpp"

#include "logging/log.hpp"
#include "services/projects/project_settings.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kDbTarget = "kestrune_lib::db";

}  // namespace

ZerkSettings fixed_zerk_settings(bool notify) { return projects::locked_zerk_settings(notify); }

Result<ZerkSettings> effective_zerk_settings(db::Connection& connection, std::string_view project_id) {
    // The row is read even under the lock: `notify` comes from it, and an unknown project has to
    // fail either way.
    auto stored = db::queries::read_zerk_settings(connection, std::string(project_id));
    if (!stored) return fail(stored.error());
    if (!projects::zerk_policy_locked()) return *stored;
    return fixed_zerk_settings(stored->notify);
}

PolicyInput policy_input_of(const ZerkSettings& stored, bool locked) {
    // The locked values are the defaults of `PolicyInput`, so changing those changes every locked
    // project: a stored cost ratio of 5.0 still gives 2.0.
    if (locked) return PolicyInput{};
    return PolicyInput{stored.cost_ratio, stored.alert_on_deterministic};
}

Result<PolicyInput> project_policy_input(db::Connection& connection, std::string_view project_id) {
    auto stored = db::queries::read_zerk_settings(connection, std::string(project_id));
    if (!stored) return fail(stored.error());
    return policy_input_of(*stored, projects::zerk_policy_locked());
}

Result<std::uint64_t> count_tuned_zerk_projects(db::Connection& connection) {
    // Despite its name this writes.
    return db::queries::reset_pinned_zerk_settings(connection, fixed_zerk_settings(true));
}

void reset_tuned_zerk_settings(db::Connection& connection, std::string_view database_label) {
    if (!projects::zerk_policy_locked()) return;
    auto reset = count_tuned_zerk_projects(connection);
    if (!reset) {
        logging::warn(kDbTarget, "zerk policy settings reset skipped",
                      {{"database", database_label}, {"error", reset.error().to_string()}});
        return;
    }
    // A start with nothing to reset logs nothing.
    if (*reset > 0) {
        logging::info(kDbTarget, "zerk policy settings reset to the fixed values",
                      {{"database", database_label}, {"projects", *reset}});
    }
}

}  // namespace kestrune::services::judgement
