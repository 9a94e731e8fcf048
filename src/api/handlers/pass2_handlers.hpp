// The second pass of an import: GET /import/estimate prices every gap of a scan (local token), and
// POST /import/pass2 runs the selected, unprocessed gaps one after the other through the gateway
// (UI capability) and stores each answer's items as pending pass-2 items of the scan.
//
// The run: 400 "scan S does not belong to project P", 400 "no gaps selected for Pass 2 analysis",
// 404 "no repo_connection for project: P", 503 "LLM service not configured" (no gateway address,
// even with nothing left to run), 409 "pass 2 already running for scan S" while another run of the
// same scan goes on (two runs would pay twice and insert duplicates). Per gap: the task (files read
// and scrubbed), then one gateway call through the bearer sequence (a second after a refreshed
// expired bearer), then its items and its mark in one savepoint. The main lock is never held across
// a file read or a gateway call. The first failure ends the run; finished gaps keep their items.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint estimate_pass2_endpoint();
Endpoint run_pass2_endpoint();

}  // namespace kestrune::api::handlers
