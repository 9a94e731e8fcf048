// The registry's connection for one read under its lock, with the answers every route gives when
// it is not there.
#pragma once

#include <functional>

#include "api/api_error.hpp"
#include "db/registry/registry_identity.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::api::handlers {

// Runs `read` on the registry's connection under its lock: 503 "registry database not configured"
// without a registry or a connection, 500 when the lock is poisoned, else what `read` answers.
ApiResult<void> read_registry(db::registry::RegistryHandle* registry,
                              const std::function<ApiResult<void>(db::Connection&)>& read);

}  // namespace kestrune::api::handlers
