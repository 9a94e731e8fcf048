// The registry's copy of the signed-in user's active organisation, kept in step with the
// gateway's identity answer (GET /v1/auth/me). The gateway is the authority; the row only lets the
// program know the organisation without asking again.
//
// Of the answer only the top-level member `org` is read: absent (or the answer is no object)
// changes nothing; null deletes the row; an object with string `id` and `role` is stored as they
// are; anything else is a malformed block and leaves the row as it was. Failures are logged at WARN
// (target "kestrune_lib::api::handlers::account::account_org_context") and never reach the caller.
// Takes the registry's mutex only for the one write. Any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "db/registry/registry_identity.hpp"

namespace kestrune::services::account {

inline constexpr std::string_view kOrgContextLogTarget = "kestrune_lib::api::handlers::account::account_org_context";

void cache_org_context(db::registry::RegistryHandle* registry, const nlohmann::json& identity);

// After the gateway accepted the stored session's bearer for an identity read: the organisation
// cache as above, then the signed-in user (the bearer's `sub` claim) stored in the account row and
// the cached identity. A bearer without a usable `sub` leaves the identity as it was. Only the
// developer's own reads come here (the page with its UI capability, on the stored session): a
// caller's own bearer never changes whom the program takes for the developer.
void record_identity_answer(db::registry::RegistryHandle* registry, const nlohmann::json& identity,
                            std::string_view accepted_bearer);

}  // namespace kestrune::services::account
