// The page's policy health routes, internal set.
//
// GET /projects/:project_id/policy-health answers the project's `PolicyHealth` at the time of the
// request: {"alerts_week", "dismissals": [k, n, lo, hi], "prior_mean", "prior_lo", "prior_hi",
// "canary": {"tpr", "fpr", "process_tpr" (always null), "process_fpr", "phi", "n_eff", "n"},
// "frozen", "reask_credits_week"}, then "frozen_reason" and "frozen_at" only when frozen with them.
// POST /projects/:project_id/policy-calibration/reset (behind the UI capability, no body) puts the
// prior back to its start and answers {"prior": {"alpha", "beta", "frozen"}}; any actor but the
// user is 403 "only the user resets the calibration" before anything is read. Both: 404 "project
// not found: <id>". Non-finite numbers are written as null.
#pragma once

#include "api/router.hpp"

namespace kestrune::util::json {
class Writer;
}
namespace kestrune::services::policy {
struct PolicyHealth;
}

namespace kestrune::api::handlers {

Endpoint policy_health_endpoint();
Endpoint reset_calibration_endpoint();

void write_policy_health(util::json::Writer& writer, const services::policy::PolicyHealth& health);

}  // namespace kestrune::api::handlers
