// The drift routes. Internal (local token): POST /drift/check (a check stored with source "user"),
// POST /drift/baseline (200 {"files":N}), GET /drift/reports (newest first, limit 20 by default,
// 0 gives []), POST /drift/reports/acknowledge (204, idempotent, 404 "drift report not found: <id>").
// MCP (project token): POST /drift/check (source "agent") and GET /drift/reports (the scope's
// project when the query names none); another project's id answers 403 "project token does not
// match requested project" before anything runs. An unknown project is 404, one with no folder
// linked 409 naming the remedy, a linked folder that is gone 400. Checks and baselines read the project folder on
// the blocking pool; a task that throws answers 500 "drift check task panicked: …" /
// "baseline task panicked: …".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint run_drift_check_endpoint();
Endpoint set_drift_baseline_endpoint();
Endpoint list_drift_reports_endpoint();
Endpoint acknowledge_drift_report_endpoint();
Endpoint run_drift_check_mcp_endpoint();
Endpoint list_drift_reports_mcp_endpoint();

}  // namespace kestrune::api::handlers
