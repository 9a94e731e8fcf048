// The organisation the signed-in developer acts in and who the developer is, as the registry
// caches them, for the page that shows them.
//
// Takes the registry's mutex for its two reads alone and accepts null (no registry database).
// A poisoned mutex is Internal with the poisoned-lock text, a failed read the database's error.
// Any thread.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"

namespace kestrune::services::account {

struct OrgIdentity {
    std::optional<db::registry::OrgContext> org;  // none: no organisation cached
    std::optional<std::string> user_id;           // the sign-in user id; none when nobody is signed in
};
// Both under one hold of the mutex. No registry database answers both none, not an error.
Result<OrgIdentity> read_org_identity(db::registry::RegistryHandle* registry);

}  // namespace kestrune::services::account
