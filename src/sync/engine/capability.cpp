/*
 * Brings the stored role in line with the capability a room names at connect and announces a
 * change. The text is checked first, then compared with the stored role and written; the log line
 * and the event come last, so no change is announced that was not stored.
 */
#include "sync/engine/capability.hpp"

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"

namespace kestrune::sync::engine {

namespace {
constexpr std::string_view kTarget = "kestrune_lib::services::sync::engine::registry::spawn_loop::capability";
}

// The match is exact, so "Editor" or a value with a trailing space is refused.
bool is_capability(std::string_view text) { return text == "viewer" || text == "editor" || text == "maintainer"; }

void apply_connect_capability(db::Connection& connection, const EventEmitter* emitter, std::string_view project_id,
                              const std::optional<std::string>& capability) {
    // Unusable text stops here, before it could replace the last valid role that local writes are
    // judged by.
    if (!capability || !is_capability(*capability)) {
        logging::debug(kTarget, "sync engine: no usable capability on the upgrade response, leaving role_cache untouched",
                       {{"project_id", project_id}, {"capability", capability ? *capability : std::string("(absent)")}});
        return;
    }
    auto stored = db::queries::read_role_cache(connection, project_id);
    if (!stored) {
        logging::warn(kTarget, "sync engine: role_cache read failed", {{"project_id", project_id}, {"error", stored.error().to_string()}});
        return;
    }
    // The read itself succeeded; an empty optional means there is no row to update, which is not
    // treated as an error.
    if (!*stored) {
        logging::debug(kTarget, "sync engine: no sync_state row, skipping the capability write", {{"project_id", project_id}});
        return;
    }
    if (**stored == *capability) return;
    if (auto written = db::queries::write_role_cache(connection, project_id, *capability); !written) {
        logging::warn(kTarget, "sync engine: role_cache write failed", {{"project_id", project_id}, {"error", written.error().to_string()}});
        return;
    }
    logging::info(kTarget, "sync engine: capability changed on connect", {{"project_id", project_id}, {"capability", *capability}});
    // Both the pointer and the function it points to may be empty; the role is stored either way.
    if (emitter && *emitter) {
        (*emitter)(kSyncCapabilityChanged, event_payload({{"capability", *capability}, {"project_id", project_id}}));
    }
}

}  // namespace kestrune::sync::engine
