#include "services/version/rollback.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/rollback/restore.hpp"
#include "db/rollback/snapshot_read.hpp"
#include "logging/log.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::version {

namespace {

// The rollback's log lines belong to its route, which the developer reads them under.
constexpr std::string_view kTarget = "kestrune_lib::api::handlers::rollback";
const std::array<std::string, 3> kNoticeEntities = {"phase", "task", "active_ticket"};

}  // namespace

std::vector<std::string> project_ids_for_notice(db::Connection& main) {
    auto ids = db::queries::list_project_ids(main);
    if (ids) return std::move(*ids);
    logging::warn(kTarget, "could not list projects for entities-changed", {{"error", ids.error().to_string()}});
    return {};
}

std::vector<std::string> join_project_lists(std::vector<std::string> before, const std::vector<std::string>& after) {
    for (const std::string& id : after) {
        if (std::find(before.begin(), before.end(), id) == before.end()) before.push_back(id);
    }
    return before;
}

Result<void> rollback_to_snapshot(db::DbMutex& main, VersionDb& version, sync::EntityEvents* events,
                                  std::int64_t snapshot_id) {
    // Every record is read before either lock is taken again and before the first row changes: one
    // bad record restores nothing, and the reading (the longer half of a large plan's rollback)
    // keeps no other writer waiting. A snapshot is never changed once stored.
    std::string body;
    {
        auto version_held = version.lock();
        if (!version_held) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
        if (!**version_held) return fail(AppError::unavailable("the version history database is not open"));
        auto snapshot = db::queries::load_spec_snapshot(***version_held, snapshot_id);
        if (!snapshot) return fail(std::move(snapshot.error()));
        body = std::move(snapshot->project_state);
    }
    auto state = db::rollback::read_snapshot_state(body);
    if (!state) return fail(std::move(state.error()));
    body = std::string();

    auto main_held = db::lock_db(main, kRollbackHolder);
    if (!main_held) return fail(std::move(main_held.error()));
    // Declared after the main hold, so it is let go first.
    auto version_held = version.lock();
    if (!version_held || !**version_held) {
        if (!version_held) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
        return fail(AppError::unavailable("the version history database is not open"));
    }
    db::Connection& connection = **main_held;

    const auto before = project_ids_for_notice(connection);
    auto outcome = db::rollback::restore_state(connection, ***version_held, *state, snapshot_id);
    if (!outcome.committed) return outcome.result;

    const auto changed = join_project_lists(before, project_ids_for_notice(connection));
    if (events) {
        for (const std::string& project_id : changed) events->notify(project_id, std::span<const std::string>(kNoticeEntities));
    }
    return outcome.result;
}

}  // namespace kestrune::services::version
