// The organisation the signed-in developer acts in, read from the registry's cache of it, for the
// sharing routes that act on its behalf and the page that shows it.
//
// Both take the registry's mutex for their reads alone and accept null (no registry database).
// Errors carry their kind: Unavailable "registry database not configured", Forbidden "no active
// organization" / "organization mismatch"; a poisoned mutex is the poisoned-lock text and a
// failed read the database's error. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"

namespace kestrune::services::account {

inline constexpr std::string_view kNoRegistry = "registry database not configured";

// Success only when an organisation is cached and its id is exactly `org_id`.
Result<void> require_active_org(db::registry::RegistryHandle* registry, std::string_view org_id);

struct OrgIdentity {
    std::optional<db::registry::OrgContext> org;  // none: no organisation cached
    std::optional<std::string> user_id;           // the sign-in user id; none when nobody is signed in
};
// Both under one hold of the mutex. No registry database answers both none, not an error.
Result<OrgIdentity> read_org_identity(db::registry::RegistryHandle* registry);

}  // namespace kestrune::services::account
