/*
 * Reads the create and update bodies of a context node, each from its own rule list handed to the
 * shared record reader. Both fill a local body and return it only when the whole record was read,
 * so a caller gets either a complete body or the error. A missing member differs between them:
 * creation refuses the lack of a required text, while an update takes it as "leave this alone".
 */
#include "api/records/context_node_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

namespace {

// A three-state member whose element the array form still needs: the shared three-state rule is
// defaulted (it may be left off the end of the array), which this record does not allow.
MemberRule three_state_listed(std::string_view name, std::optional<std::optional<std::string>>& target) {
    // The shared rule still does the reading and tells null from absent; only its presence is
    // replaced.
    MemberRule rule = bind_three_state(name, target, read_text);
    rule.presence = Presence::Optional;
    return rule;
}

}  // namespace

RecordRead<CreateContextNodeRequest> CreateContextNodeRequest::read_json(Parser& parser, const std::string& path) {
    CreateContextNodeRequest body;
    // The optional scope_name stands before the required content, so an array must hold null
    // there: leaving it out would move content into the scope name's position.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("name", Presence::Required, body.name, read_text),
        bind_member("type", Presence::Required, body.type, read_text),
        bind_member("scope_level", Presence::Required, body.scope_level, read_text),
        bind_optional("scope_name", body.scope_name, read_text),
        bind_member("content", Presence::Required, body.content, read_text),
        bind_optional("phase_id", body.phase_id, read_text),
        bind_optional("task_id", body.task_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

RecordRead<UpdateContextNodeRequest> UpdateContextNodeRequest::read_json(Parser& parser, const std::string& path) {
    UpdateContextNodeRequest body;
    // The array form cannot say "keep" for the last two members, since their elements must be
    // present and null clears. Eight nulls therefore clear phase_id and task_id, while the empty
    // object {} changes nothing.
    const std::vector<MemberRule> rules = {
        bind_optional("name", body.name, read_text),
        bind_optional("type", body.type, read_text),
        bind_optional("scope_level", body.scope_level, read_text),
        bind_optional("scope_name", body.scope_name, read_text),
        bind_optional("content", body.content, read_text),
        bind_optional("active", body.active, read_boolean),
        three_state_listed("phase_id", body.phase_id),
        three_state_listed("task_id", body.task_id),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
