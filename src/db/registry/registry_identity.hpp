// The signed-in user's identity: stored in the registry's account row and cached process-wide.
//
// The registry holds the user id at the sign-in service (`clerk_user_id`) in its single account
// row (the first row, "SELECT id FROM account LIMIT 1"; a row with id "local" and an empty email is
// inserted when there is none). The cached identity mirrors it so that readers (actor attribution of
// local writes) never touch the database; it starts empty, any number of readers may read it at
// once, and the cache lock is never held while the registry mutex is taken.
//
// Operations taking a `Connection&` expect the caller to hold the registry mutex. Operations taking
// a `RegistryHandle*` lock it themselves and accept null (no registry: nothing happens).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::registry {

// The registry connection behind its own mutex (the same type `AppState.registry` holds).
using RegistryHandle = core::PoisonMutex<std::unique_ptr<Connection>>;

// "SELECT clerk_user_id FROM account LIMIT 1": none for no row or a NULL value.
Result<std::optional<std::string>> get_clerk_user_id(Connection& conn);

// The signed-in account: the registry row's own id (what project_registry.account_id names) and
// its sign-in id. None when there is no row or nobody is signed in (NULL sign-in id).
struct SignedInAccount {
    std::string account_id;
    std::string user_id;
};
Result<std::optional<SignedInAccount>> get_signed_in_account(Connection& conn);

// Stores `user_id` (NULL when none) in the account row, inserting the "local" row when there is
// none, then replaces the cached identity. On failure the cache is left as it was.
Result<void> upsert_account_identity(Connection& conn, const std::optional<std::string>& user_id);

// Sign-out: sets the stored identity to NULL and empties the organisation cache. Never fails:
// a poisoned mutex or a failing statement is logged at warn level and the other statement still
// runs. Does not touch the cached identity (the sign-out paths empty it themselves).
void clear_registry_identity(RegistryHandle* registry);

// Boot: copies the stored identity into the cache. A missing registry, a poisoned mutex, a database
// error or an empty result leave the cache as it is, without a log record.
void load_cached_identity(RegistryHandle* registry);

// A copy of the cached user id, or none.
std::optional<std::string> cached_identity();
// Replaces the cached user id (none empties it).
void set_cached_identity(std::optional<std::string> user_id);

}  // namespace kestrune::db::registry
