// Where a project lives on disk: the folder of its first repository connection in the main
// database (read by the caller), else its folder in the project registry, else nowhere known.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
}  // namespace kestrune::db

namespace kestrune::services::hooks {

using RegistryConnection = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// The project's folder in the registry, for a project without a repository connection. Takes the
// registry's own mutex; a poisoned one fails with "db lock poisoned: …", a database failure is
// passed on, and no registry (null or closed) or no entry is none.
Result<std::optional<std::string>> registry_project_root(RegistryConnection* registry, std::string_view project_id);

}  // namespace kestrune::services::hooks
