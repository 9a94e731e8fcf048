// Mirrors a project's own specification fields into project-scope context nodes: one "spec" node
// per non-empty text field, one "rule" node per constraint, the file mappings the tech stack and
// the constraints imply, and a search entry per node. An emptied field or a dropped constraint
// retires its node (inactive, out of search); the same name filled again makes it active again.
//
// Every device derives these nodes from the project's fields, so they are written straight through
// the node and mapping stores: no sync operation, no spec event, no entities-changed notice.
// Functions run on the caller's connection under the database lock it holds; the caller decides
// about transactions. The first failure ends a run and is returned unchanged (ContentBlocked when
// the sanitiser blocks a text).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_nodes.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::spec_nodes {

// The whole synchronisation of one project; "project not found: <id>" writes nothing.
Result<void> sync_project_spec_nodes(db::Connection& held, const std::string& project_id);

// Creates the project-scope node of that name or rewrites the one found (whatever its state) with
// the type and content, active; replaces its search entry. Gives the node's id.
Result<std::string> upsert_spec_mirror_node(db::Connection& held, const std::string& project_id,
                                            const std::string& name, const std::string& type,
                                            const std::string& content);

// Adds the globs in order only when the node has no mapping yet; gives the number added.
Result<std::uint32_t> ensure_node_file_mappings(db::Connection& held, const std::string& project_id,
                                                const std::string& node_id, const std::vector<std::string>& globs);

// A field with a value is written as a "spec" node (its id given back); one without retires the
// node of that name if it exists.
Result<std::optional<std::string>> sync_mirror_field_node(db::Connection& held, const std::string& project_id,
                                                          const std::string& name, const std::string& text);

// Retires the project-scope "rule" nodes named "Constraint […" that are not in `current`; gives
// how many were retired.
Result<std::uint32_t> retire_orphan_constraint_nodes(db::Connection& held, const std::string& project_id,
                                                     const std::set<std::string>& current);

// 1 when the node was active and is now retired (its search entry dropped, a missing one
// ignored), 0 when it was inactive already.
Result<std::uint32_t> deactivate_mirror_node(db::Connection& held, const db::queries::ContextNode& node);

}  // namespace kestrune::services::spec_nodes
