// The JSON form of a context node: twelve members in field order, `active` a boolean, an absent
// `phase_id` or `task_id` written as null.
//
// `write_context_node_members` writes the members into an object the caller has opened, so that
// list and detail answers can add members of their own after them.
#pragma once

#include <string>

#include "db/queries/context_nodes.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void write_context_node_members(util::json::Writer& writer, const db::queries::ContextNode& node);
void serialize_context_node(util::json::Writer& writer, const db::queries::ContextNode& node);
// The compact object as text.
std::string context_node_json(const db::queries::ContextNode& node);

}  // namespace kestrune::api::records
