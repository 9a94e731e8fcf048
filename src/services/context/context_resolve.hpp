// Which guidance applies in a scope of a project: its active rules, specs and standards that are
// project-wide, belong to the scope itself, or belong to a scope that the asked one extends by a
// hyphenated suffix ("billing" applies to "billing-invoices", never the other way round). The
// page asks through the internal set, agents through the MCP set; both get the same answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_nodes.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

using db::queries::ContextNode;

// Each list keeps the order of the nodes given (oldest first from the store).
struct ScopedContext {
    std::vector<ContextNode> rules;
    std::vector<ContextNode> specs;
    std::vector<ContextNode> standards;
};

// Keeps the active nodes that apply to `scope`: every node at scope level "project" (whatever its
// scope name), and any other whose scope name equals `scope` or is followed in `scope` by "-".
// Comparisons are byte for byte; the scope level of a domain or feature node plays no part. A
// node of a type other than rule, spec or standard is left out. Pure.
ScopedContext group_nodes_for_scope(const std::vector<ContextNode>& nodes, std::string_view scope);

// Reads every node of the project under the main database lock (held as `holder`, static text)
// and groups them for `scope`. A project that does not exist gives three empty lists.
Result<ScopedContext> resolve_scoped_context(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                             const std::string& project_id, std::string_view scope);

}  // namespace kestrune::services::context
