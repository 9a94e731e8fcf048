/*
 * Writes a context node as JSON in three layers: the bare members, the object around them, and
 * that object as text. Each layer calls the one below, so the member list exists once and a field
 * added to it reaches all three.
 */
#include "api/records/context_node_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

// Needs an object already open in the writer and leaves it open. Members a caller adds afterwards
// must not reuse these names, or the object would carry a key twice.
void write_context_node_members(util::json::Writer& writer, const db::queries::ContextNode& node) {
    writer.member("id", node.id);
    writer.member("project_id", node.project_id);
    writer.member("name", node.name);
    writer.member("type", node.type);
    writer.member("scope_level", node.scope_level);
    writer.member("scope_name", node.scope_name);
    writer.member("content", node.content);
    writer.member("active", node.active);
    writer.member("phase_id", node.phase_id);
    writer.member("task_id", node.task_id);
    writer.member("created_at", node.created_at);
    writer.member("updated_at", node.updated_at);
}

void serialize_context_node(util::json::Writer& writer, const db::queries::ContextNode& node) {
    writer.begin_object();
    write_context_node_members(writer, node);
    writer.end_object();
}

std::string context_node_json(const db::queries::ContextNode& node) {
    util::json::Writer writer;
    serialize_context_node(writer, node);
    return writer.take();
}

}  // namespace kestrune::api::records
