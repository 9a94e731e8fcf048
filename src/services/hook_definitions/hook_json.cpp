/*
 * Turns hook rows into compact JSON text. One routine appends a single object to a writer the
 * caller owns, and both string functions build on it, so a hook has the same shape alone, in a
 * list or inside a larger document.
 */
#include "services/hook_definitions/hook_json.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::hook_definitions {

void write_hook_json(util::json::Writer& writer, const Hook& hook) {
    writer.begin_object();
    writer.member("id", hook.id);
    writer.member("project_id", hook.project_id);
    writer.member("name", hook.name);
    writer.member("trigger_event", hook.trigger_event);
    // The key is written either way, so a hook without a filter gives "tool_filter":null and
    // readers find the member in every object.
    writer.key("tool_filter");
    if (hook.tool_filter) writer.value(*hook.tool_filter);
    else writer.null();
    writer.member("action", hook.action);
    writer.member("drift_threshold", hook.drift_threshold);
    writer.member("fail_mode", hook.fail_mode);
    writer.member("priority", hook.priority);
    writer.member("active", hook.active);
    writer.member("system_origin", hook.system_origin);
    writer.key("install_targets").begin_array();
    for (const auto& target : hook.install_targets) writer.value(target);
    writer.end_array();
    writer.member("created_at", hook.created_at);
    writer.end_object();
}

std::string hook_json(const Hook& hook) {
    util::json::Writer writer;
    write_hook_json(writer, hook);
    return writer.take();
}

std::string hooks_json(const std::vector<Hook>& hooks) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& hook : hooks) write_hook_json(writer, hook);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::services::hook_definitions
