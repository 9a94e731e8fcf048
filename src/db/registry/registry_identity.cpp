/*
 * Keeps the signed-in user id in two places, the account row of the registry and a process-wide
 * variable behind a reader-writer lock. Storing an identity writes the row first and the variable
 * second; loading copies the row into the variable; clearing touches the row alone. Where both
 * locks are involved, the registry mutex comes first and the cache lock second, so code added here
 * must not reach for the registry while it holds the cache lock.
 */
#include "db/registry/registry_identity.hpp"

#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "db/connection.hpp"
#include "db/registry/registry_queries.hpp"
#include "db/rows/column_read.hpp"
#include "logging/log.hpp"

namespace kestrune::db::registry {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::db::registry::registry_identity";

struct CachedIdentity {
    std::shared_mutex lock;
    std::optional<std::string> user_id;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so
// callers need not care about the start-up order of other globals.
CachedIdentity& cache() {
    static CachedIdentity instance;
    return instance;
}

}  // namespace

Result<std::optional<std::string>> get_clerk_user_id(Connection& conn) {
    auto stmt = conn.prepare("SELECT clerk_user_id FROM account LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // No row and a row with NULL give the same answer to the caller: a successful result that
    // holds none.
    if (!*row) return std::optional<std::string>{};
    // Strict like every registry read: a non-text value or text that is not UTF-8 is an error.
    auto id = rows::read_optional_text(*stmt, 0);
    if (!id) return fail(id.error());
    return std::move(*id);
}

Result<std::optional<SignedInAccount>> get_signed_in_account(Connection& conn) {
    auto stmt = conn.prepare("SELECT id, clerk_user_id FROM account LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<SignedInAccount>{};
    auto account = rows::read_text(*stmt, 0);
    if (!account) return fail(account.error());
    auto user = rows::read_optional_text(*stmt, 1);
    if (!user) return fail(user.error());
    // A row without a sign-in id counts as nobody signed in, even though its account id was read.
    if (!*user) return std::optional<SignedInAccount>{};
    return std::optional<SignedInAccount>{SignedInAccount{std::move(*account), std::move(**user)}};
}

Result<void> upsert_account_identity(Connection& conn, const std::optional<std::string>& user_id) {
    auto updated = conn.execute("UPDATE account SET clerk_user_id = ?1 WHERE id = (SELECT id FROM account LIMIT 1)", user_id);
    if (!updated) return fail(updated.error());
    // On an empty table the inner SELECT gives NULL, no id equals it and the count is 0; that is
    // the sign to insert. Storing none still updates an existing row, so it does not lead to an
    // insert.
    if (*updated == 0) {
        auto inserted = conn.execute("INSERT INTO account (id, email, clerk_user_id) VALUES ('local', '', ?1)", user_id);
        if (!inserted) return fail(inserted.error());
    }
    // Reached only once the row is written, so readers do not see an id that the database refused.
    set_cached_identity(user_id);
    return {};
}

void clear_registry_identity(RegistryHandle* registry) {
    if (registry == nullptr) return;
    auto guard = registry->lock();
    if (!guard) {
        logging::warn(kLogTarget, "registry lock poisoned; identity clear skipped", {{"error", core::kPoisonedLockText}});
        return;
    }
    // The guard gives access to the owning pointer, which can be empty while the mutex itself
    // works; then there is nothing to clear.
    Connection* conn = guard->operator*().get();
    if (conn == nullptr) return;
    // No WHERE here: every account row loses its id, whichever one a later LIMIT 1 picks.
    if (auto cleared = conn->execute("UPDATE account SET clerk_user_id = NULL"); !cleared) {
        logging::warn(kLogTarget, "failed to clear cached identity on sign-out", {{"error", cleared.error().payload_text()}});
    }
    if (auto cleared = clear_org_context(*conn); !cleared) {
        logging::warn(kLogTarget, "failed to clear cached org context on sign-out",
                      {{"error", cleared.error().payload_text()}});
    }
}

void load_cached_identity(RegistryHandle* registry) {
    if (registry == nullptr) return;
    // Declared outside the block so that the value outlives the registry guard.
    std::optional<std::string> stored;
    {
        auto guard = registry->lock();
        if (!guard) return;
        Connection* conn = guard->operator*().get();
        if (conn == nullptr) return;
        auto id = get_clerk_user_id(*conn);
        if (!id || !*id) return;
        stored = std::move(*id);
    }
    // The registry mutex is released before the cache lock is taken.
    set_cached_identity(std::move(stored));
}

std::optional<std::string> cached_identity() {
    std::shared_lock lock(cache().lock);
    // The returned copy is made before the lock is released, so a writer cannot change the string
    // halfway through.
    return cache().user_id;
}

void set_cached_identity(std::optional<std::string> user_id) {
    std::unique_lock lock(cache().lock);
    cache().user_id = std::move(user_id);
}

}  // namespace kestrune::db::registry
