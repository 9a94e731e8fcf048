// Who may touch a project: decided on this machine from the signed-in account, never from what a
// request claims.
//
// A project is open to the signed-in account when it has no owner, when its owner is that
// account, or when the registry lists it for that account. An account a request names (the
// X-Kestrune-Account header) can only narrow this: it must be the signed-in account or one the
// registry lists the project for. Leaving the header out never opens another account's project,
// so a holder of the local token alone (an agent's hook) cannot reach it.
//
// Takes the registry's mutex for its reads, one at a time with the main database's. Those are
// read beside the writers' lock when a side reader is given (db/side_reader.hpp): a request's
// check then never queues behind a write (a search-index merge step, a topology pass's batch)
// before the operation it guards takes the lock once. What it reads is what was committed, as
// after any release of the lock; with no reader (or a poisoned lock) it reads under the lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
class SideReader;
}  // namespace kestrune::db

namespace kestrune::services::projects {

using RegistryHandle = std::shared_ptr<core::PoisonMutex<std::unique_ptr<db::Connection>>>;

inline constexpr const char* kAccessDeniedText = "Access denied to this project";

// The sign-in id of the account signed in on this machine; none without a registry or account.
Result<std::optional<std::string>> signed_in_user_id(const RegistryHandle& registry);

// Passes, or Forbidden "Access denied to this project"; Internal "ownership check: <error>" when
// the registry cannot answer. An unknown project passes, so that its handler answers 404.
Result<void> check_project_access(db::DbMutex& main, db::SideReader* reader, const RegistryHandle& registry,
                                  const std::string& project_id, const std::optional<std::string>& claimed_account);

// Every project open to the signed-in account (narrowed by `claimed_account` as the check is),
// ordered by id: what a read over all projects may answer. Internal "ownership check: <error>"
// when the registry or the main database cannot answer.
Result<std::vector<std::string>> open_project_ids(db::DbMutex& main, const RegistryHandle& registry,
                                                  const std::optional<std::string>& claimed_account);

// What a request names a project by: the project itself (kind "project"), a row of it (a kind
// that db::queries::project_id_of_entity knows: "task", "context_node", "ticket_receipt", ...), or
// a value whose kind nothing says (kAnyRowKind: a row of any of those kinds, the project included).
inline constexpr const char* kAnyRowKind = "*";
struct ProjectReference {
    std::string kind;
    std::string id;
    bool operator==(const ProjectReference&) const = default;
};

// Every project the references name must pass `check_project_access`. The rows are resolved in
// one read of the main database; a row that does not exist names no project, so that the route's
// own read answers 404. Each project is checked once, in the order first named.
Result<void> check_referenced_projects_access(db::DbMutex& main, db::SideReader* reader, const RegistryHandle& registry,
                                              const std::vector<ProjectReference>& references,
                                              const std::optional<std::string>& claimed_account);

}  // namespace kestrune::services::projects
