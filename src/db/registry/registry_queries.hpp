// Queries of the registry database: the account row, the project registry and the organisation
// cache. Every operation expects the caller to hold the registry mutex for its duration.
//
// Reads are strict (the shared column readers of db/rows): a column whose stored class is not the
// one expected (a NULL `created_at` included), or text that is not UTF-8, fails the read with
// `AppError` Database. Missing rows are `AppError` Other
// "account not found: <id>" / "registry entry not found: <id>".
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::registry {

struct RegistryAccount {
    std::string id;
    std::string email;
    std::string created_at;
};

struct RegistryEntry {
    std::string id;  // the project's id, as in the main database
    std::string name;
    std::string path;
    std::string account_id;
    bool active = true;
    std::optional<std::string> last_opened;
    std::optional<std::string> agent_adapter;
    std::optional<std::string> workspace_id;
    bool discoverable = false;  // false also when the stored value is not an integer
    std::string created_at;
};

struct OrgContext {
    std::string org_id;
    std::string org_role;
    std::string updated_at;
};

// Fields of an entry to change; an absent field keeps its stored value (none can set NULL).
struct RegistryEntryUpdate {
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<bool> active;
    std::optional<std::string> last_opened;
    std::optional<std::string> agent_adapter;
};

Result<RegistryAccount> get_account(Connection& conn, const std::string& account_id);
Result<RegistryEntry> get_registry_entry(Connection& conn, const std::string& project_id);
// Reads the entry (failing before any write when it is missing), writes the merged values and
// returns the entry as stored afterwards.
Result<RegistryEntry> update_registry_entry(Connection& conn, const std::string& project_id,
                                            const RegistryEntryUpdate& update);
// True when a registry row has this project id and account id.
Result<bool> registry_entry_owned_by(Connection& conn, const std::string& project_id, const std::string& account_id);

// The first row of the one-row organisation cache, or none when it is empty.
Result<std::optional<OrgContext>> read_org_context(Connection& conn);
// Updates the first row in place (stamping updated_at), inserting one when the table is empty.
Result<void> write_org_context(Connection& conn, const std::string& org_id, const std::string& org_role);
// Empties the organisation cache (the signed-in user has no active organisation, or signed out).
Result<void> clear_org_context(Connection& conn);

}  // namespace kestrune::db::registry
