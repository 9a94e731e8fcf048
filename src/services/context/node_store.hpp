// The node store's checked writes: the plain insert and patch used by writers that record no
// operation (spec mirror nodes, project import, enforcement proposals), with the type and scope
// checks and the content sanitiser every writer of node content runs first.
//
// Functions over the caller's connection; the caller holds the database lock for the whole call
// (a patch reads, then writes). Nothing here records a sync operation or touches the search index.
// Errors: Invalid for a bad type or scope level (type checked first), ContentBlocked with the
// sanitiser's reason, NotFound "context_node not found: <id>", Database for every database failure
// (a project, phase or task id that names no row among them). A Suspicious content is stored
// unchanged and logged once at WARN.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/context_nodes.hpp"

namespace kestrune::services::context {

using db::queries::ContextNode;

// Exactly "rule", "spec" or "standard": Invalid "invalid context_node type '<t>': must be rule,
// spec, or standard".
Result<void> validate_context_node_type(std::string_view type);
// Exactly "project", "domain" or "feature": Invalid "invalid scope_level '<s>': must be project,
// domain, or feature".
Result<void> validate_scope_level(std::string_view scope_level);

struct NewContextNode {
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::string scope_name;  // "" at project scope
    std::string content;
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;
};

// Returns the node as read back: active, `created_at` equal to `updated_at`.
Result<ContextNode> insert_context_node(db::Connection& held, const NewContextNode& node);

// A reference that may be kept, set or cleared.
struct IdChange {
    enum class Kind { Keep, Set, Clear };
    Kind kind = Kind::Keep;
    std::string value;  // when Set
    static IdChange keep() { return {}; }
    static IdChange set(std::string id) { return {Kind::Set, std::move(id)}; }
    static IdChange clear() { return {Kind::Clear, {}}; }
};

struct ContextNodePatch {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> scope_level;
    std::optional<std::string> scope_name;
    std::optional<std::string> content;  // sanitised only when given
    std::optional<bool> active;
    IdChange phase_id;
    IdChange task_id;
};

// Every patch stamps `updated_at`, one that changes nothing too. Checks and the sanitiser run
// before the row is read, so a bad type on a missing id reports the type.
Result<ContextNode> patch_context_node(db::Connection& held, const std::string& id, const ContextNodePatch& patch);

}  // namespace kestrune::services::context
