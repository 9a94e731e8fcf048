/*
 * Reads the bodies that create and update a hook, each through a list of nine rules bound to the
 * record being filled. The two lists share eight members but not their positions: `priority` is
 * fifth in a create array and fourth in an update array, because an update has no `project_id`. A
 * member added or moved in one list therefore changes the array form of that request.
 */
#include "api/records/hook_definition_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateHookRequest> CreateHookRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<CreateHookRequest>(parser, path, [](CreateHookRequest& r) {
        // The four required texts come first and the five optional members follow, which stay
        // unset when not given.
        return std::vector<MemberRule>{
            bind_member("project_id", Presence::Required, r.project_id, read_text),
            bind_member("name", Presence::Required, r.name, read_text),
            bind_member("trigger_event", Presence::Required, r.trigger_event, read_text),
            bind_member("action", Presence::Required, r.action, read_text),
            bind_optional("priority", r.priority, read_i64),
            bind_optional("active", r.active, read_boolean),
            bind_optional("tool_filter", r.tool_filter, read_text),
            bind_optional("drift_threshold", r.drift_threshold, read_text),
            bind_optional("fail_mode", r.fail_mode, read_text),
        };
    });
}

RecordRead<UpdateHookRequest> UpdateHookRequest::read_json(Parser& parser, const std::string& path) {
    return read_record_as<UpdateHookRequest>(parser, path, [](UpdateHookRequest& r) {
        // Nothing is required, so {} reads as an update with no member set. `install_targets` is
        // an optional list: an empty list is a given value and stays distinct from an unset one.
        return std::vector<MemberRule>{
            bind_optional("name", r.name, read_text),
            bind_optional("trigger_event", r.trigger_event, read_text),
            bind_optional("action", r.action, read_text),
            bind_optional("priority", r.priority, read_i64),
            bind_optional("active", r.active, read_boolean),
            bind_optional("tool_filter", r.tool_filter, read_text),
            bind_optional("drift_threshold", r.drift_threshold, read_text),
            bind_optional("fail_mode", r.fail_mode, read_text),
            bind_optional("install_targets", r.install_targets, read_text_list),
        };
    });
}

}  // namespace kestrune::api::records
