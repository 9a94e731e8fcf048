// GET /org-context (internal set): the organisation the signed-in developer acts in and who the
// developer is, as the registry caches them; no gateway call. Always 200 when it can read:
// {"org":{"org_id","org_role","updated_at"} or null,"user_id":… or null}, both null without a
// registry database.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_org_context_endpoint();

}  // namespace kestrune::api::handlers
