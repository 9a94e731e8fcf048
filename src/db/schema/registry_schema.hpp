// Schema of the per-user registry database "registry.db" (schema version 4) and its runner.
//
// Seven tables (account, project_registry and org_context are live; workspace, project_link,
// project_link_shared_node and workspace_context_node are retired but kept in the file) and three
// indexes, all created IF NOT EXISTS in one batch; then two column steps bring older files up to
// date. `init_registry_schema` runs in full on every open and writes `user_version` = 4 only after
// every earlier step succeeded; any failure returns that statement's `AppError` Database at once,
// leaving the work of earlier steps in place (the registry column step rolls its own transaction
// back).
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

inline constexpr std::int64_t kRegistryDbSchemaVersion = 4;

Result<void> init_registry_schema(Connection& conn);

// project_registry: workspace_id and discoverable, inside one deferred transaction.
Result<void> ensure_registry_columns(Connection& conn);
// account.clerk_user_id (so it is the table's last column).
Result<void> ensure_clerk_user_id_column(Connection& conn);

}  // namespace kestrune::db::schema
