/*
 * Serves reads straight from the hook queries and sends changes through the local-write road. A
 * change is checked field by field before the lock is taken, then runs on the one held connection.
 * Update and removal first read the stored row, because the road needs the project id and the
 * caller gives only the hook id. They keep that id beyond the lock's scope to tell the change
 * listener once the lock is gone.
 */
#include "services/hook_definitions/hook_definitions.hpp"

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"
#include "services/hook_definitions/hook_fields.hpp"
#include "services/hook_definitions/page_cursor.hpp"
#include "sync/requested_members.hpp"

namespace kestrune::services::hook_definitions {

namespace {

constexpr std::string_view kEntity = "hook";

// The members both a create and an update may give, checked in the order a caller reads them.
struct GivenFields {
    // In these first three, null means the member was not given and is not checked.
    const std::string* name = nullptr;
    const std::string* trigger_event = nullptr;
    const std::string* action = nullptr;
    // These three point at the caller's optionals, and check_fields reads through them without a
    // null test. Each caller must therefore set them, even when the optional itself is empty.
    const std::optional<std::string>* tool_filter = nullptr;
    const std::optional<std::string>* drift_threshold = nullptr;
    const std::optional<std::string>* fail_mode = nullptr;
};

// Turns an update's optional into the pointer form of GivenFields. The pointer leads into the
// argument, so it is valid only as long as that optional lives and keeps its value.
template <typename T>
const T* given(const std::optional<T>& value) {
    return value ? &*value : nullptr;
}

// Stops at the first refused member, so a request with a bad name and a bad fail_mode reports only
// the name. Priority and active are not checked here.
Result<void> check_fields(const GivenFields& fields) {
    if (fields.name) {
        if (auto ok = validate_hook_name(*fields.name); !ok) return ok;
    }
    if (fields.trigger_event) {
        if (auto ok = validate_trigger_event(*fields.trigger_event); !ok) return ok;
    }
    if (fields.action) {
        if (auto ok = validate_hook_action(*fields.action); !ok) return ok;
    }
    // One star reaches the optional and tests whether it holds a value; two stars reach the text.
    if (*fields.tool_filter) {
        if (auto ok = validate_hook_tool_filter(**fields.tool_filter); !ok) return ok;
    }
    if (*fields.drift_threshold) {
        if (auto ok = validate_drift_threshold(**fields.drift_threshold); !ok) return ok;
    }
    if (*fields.fail_mode) {
        if (auto ok = validate_fail_mode(**fields.fail_mode); !ok) return ok;
    }
    return {};
}

Result<void> check_changes(const HookChanges& changes) {
    if (auto ok = check_fields({given(changes.name), given(changes.trigger_event), given(changes.action),
                                &changes.tool_filter, &changes.drift_threshold, &changes.fail_mode});
        !ok) {
        return ok;
    }
    if (changes.install_targets) {
        // The first refused entry refuses the whole update; an empty list passes.
        for (const auto& entry : *changes.install_targets) {
            if (auto ok = validate_install_target(entry); !ok) return ok;
        }
    }
    return {};
}

// The synced row of a new definition: the ten members a user sets. `created_at`, `system_origin`
// and `install_targets` come from the road and the table.
nlohmann::json create_row(const std::string& id, const NewHook& hook) {
    // Defaults are written out, so the synced row holds all ten members. A hook given with only
    // its project, name, event and action gets tool_filter null, drift_threshold "medium",
    // fail_mode "open", priority 0 and active true.
    return nlohmann::json{
        {"id", id},
        {"project_id", hook.project_id},
        {"name", hook.name},
        {"trigger_event", hook.trigger_event},
        {"tool_filter", hook.tool_filter ? nlohmann::json(*hook.tool_filter) : nlohmann::json(nullptr)},
        {"action", hook.action},
        {"drift_threshold", hook.drift_threshold.value_or("medium")},
        {"fail_mode", hook.fail_mode.value_or("open")},
        {"priority", hook.priority.value_or(0)},
        {"active", hook.active.value_or(true)},
    };
}

// The synced members an update asks for (`install_targets` never travels).
nlohmann::json requested_values(const HookChanges& changes) {
    // Begins as an empty object, since a default json value would be null.
    nlohmann::json values = nlohmann::json::object();
    sync::put_requested(values, "name", changes.name);
    sync::put_requested(values, "trigger_event", changes.trigger_event);
    sync::put_requested(values, "action", changes.action);
    sync::put_requested(values, "priority", changes.priority);
    sync::put_requested(values, "active", changes.active);
    sync::put_requested(values, "tool_filter", changes.tool_filter);
    sync::put_requested(values, "drift_threshold", changes.drift_threshold);
    sync::put_requested(values, "fail_mode", changes.fail_mode);
    return values;
}

// The stored row as the road takes it as a base, and the project it belongs to.
struct Stored {
    nlohmann::json row;
    std::string project_id;
};

// The caller must hold the database lock and keep it until its write is done, so that the row read
// here is still the one being changed.
Result<Stored> read_stored(const sync::LocalWriteRoad& road, db::Connection& held, const std::string& id) {
    auto row = road.read_row(held, kEntity, id);
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::not_found("hook not found: " + id));
    auto project = (**row).find("project_id");
    if (project == (**row).end() || !project->is_string()) {
        // Internal rather than Invalid: the stored row is at fault here, not the request.
        return fail(AppError::internal("hook " + id + ": row missing project_id"));
    }
    // Copied out before the next line moves the row away, which would leave the iterator pointing
    // into a moved-from object.
    std::string project_id = project->get<std::string>();
    return Stored{std::move(**row), std::move(project_id)};
}

}  // namespace

HookDefinitionService::HookDefinitionService(std::shared_ptr<db::DbMutex> db,
                                             std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<HookPage> HookDefinitionService::list(const char* holder, const std::string& project_id,
                                             std::uint32_t page_size, const std::optional<std::string>& after) const {
    std::optional<db::queries::HookPageKey> resume;
    if (after) {
        // Decoded before the lock is taken, so a malformed cursor is refused without waiting for
        // the database.
        auto key = decode_page_cursor(*after);
        if (!key) return fail(key.error());
        resume = std::move(*key);
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto hooks = db::queries::page_project_hooks(**connection, project_id, page_size, resume);
    if (!hooks) return fail(hooks.error());
    HookPage page;
    page.data = std::move(*hooks);
    // A row beyond page_size is the sign that more follow. With page_size 50 and 51 rows, the 51st
    // is dropped and the cursor names the 50th. This relies on page_size being at least 1, so that
    // a row is left after the drop.
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        // Must follow the drop: a cursor naming the dropped row would make the next page start
        // after it and lose it.
        page.next_cursor = encode_page_cursor({page.data.back().created_at, page.data.back().id});
    }
    return page;
}

Result<std::vector<Hook>> HookDefinitionService::for_trigger(const char* holder, const std::string& project_id,
                                                             const std::string& trigger_event) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::active_hooks_for_trigger(**connection, project_id, trigger_event);
}

Result<Hook> HookDefinitionService::create(const char* holder, const NewHook& hook, sync::WriteActor actor) const {
    if (auto ok = check_fields({&hook.name, &hook.trigger_event, &hook.action, &hook.tool_filter,
                                &hook.drift_threshold, &hook.fail_mode});
        !ok) {
        return fail(ok.error());
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // An unknown project is the caller's mistake, not a constraint failure of ours.
    auto known = db::queries::project_exists(held, hook.project_id);
    if (!known) return fail(known.error());
    if (!*known) return fail(AppError::not_found("project not found: " + hook.project_id));
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    auto written = road_->create(held, hook.project_id, kEntity, create_row(*id, hook), actor);
    if (!written) return fail(written.error());
    // Read back under the same lock, so the result carries what the road and the table filled in,
    // such as created_at. No listener is told, as a new definition is not yet installed anywhere.
    return db::queries::get_hook(held, *id);
}

Result<Hook> HookDefinitionService::update(const char* holder, const std::string& id, const HookChanges& changes,
                                           sync::WriteActor actor) const {
    if (auto ok = check_changes(changes); !ok) return fail(ok.error());
    // Declared outside the lambda so that it outlives the lock and can be handed to the listener.
    std::string project_id;
    // The lambda bounds the lock: the connection guard is destroyed on each return path, before
    // the listener is called.
    auto updated = [&]() -> Result<Hook> {
        auto connection = db::lock_db(db_, holder);
        if (!connection) return fail(connection.error());
        db::Connection& held = **connection;
        auto stored = read_stored(*road_, held, id);
        if (!stored) return fail(stored.error());
        project_id = stored->project_id;
        // Install targets go beside the synced values, not among them, but in the same road call.
        // A given empty list is still written, while an absent one adds no column.
        std::vector<sync::LocalColumn> local;
        if (changes.install_targets) {
            local.emplace_back("install_targets", db::Value{db::queries::install_targets_text(*changes.install_targets)});
        }
        auto written = road_->update(held, stored->project_id, kEntity, id, requested_values(changes),
                                     std::move(stored->row), actor, local);
        if (!written) return fail(written.error());
        return db::queries::get_hook(held, id);
    }();
    // Runs without the lock, so the listener can use the database itself. A refused or failed
    // update tells no one.
    if (updated) tell_changed(project_id);
    return updated;
}

Result<void> HookDefinitionService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    std::string project_id;
    {
        auto connection = db::lock_db(db_, holder);
        if (!connection) return fail(connection.error());
        db::Connection& held = **connection;
        // Read before the removal, since the project id can no longer be found once the row is
        // gone.
        auto stored = read_stored(*road_, held, id);
        if (!stored) return fail(stored.error());
        project_id = stored->project_id;
        auto written = road_->remove(held, stored->project_id, kEntity, id, actor);
        if (!written) return fail(written.error());
    }
    // Reached only after a stored removal, with the lock released by the end of the block above.
    tell_changed(project_id);
    return {};
}

}  // namespace kestrune::services::hook_definitions
