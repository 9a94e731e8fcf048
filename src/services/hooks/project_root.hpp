// Where a project lives on disk: the folder of its first repository connection in the main
// database, else its folder in the project registry, else nowhere known.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::hooks {

using RegistryConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// Takes the main lock ("project_root::resolve_project_root") and then, when needed, the registry's
// own mutex. A poisoned lock fails with "db lock poisoned: …"; a database failure is passed on.
// `registry` may be null (no registry database).
Result<std::optional<std::string>> resolve_project_root(db::DbMutex& db, RegistryConnection* registry,
                                                        std::string_view project_id);

}  // namespace kestrune::services::hooks
