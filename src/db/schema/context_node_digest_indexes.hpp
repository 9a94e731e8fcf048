// The indexes behind the reads the session digest makes after every committed context-node write:
// the newest active node of a project, and a project-scope node by name. Without them each read
// walks every node of the project, so an import of n nodes, one write each, costs n² row reads.
// Idempotent; run on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// context_node(project_id, active, updated_at) and context_node(project_id, scope_level, name).
Result<void> create_context_node_digest_indexes(db::Connection& conn);

}  // namespace kestrune::db::schema
