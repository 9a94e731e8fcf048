// The report routes of a task, in both sets: GET and POST /tasks/:task_id/reports. Lists answer
// {"reports":[…]} newest first; a create answers 201 with the stored report.
//
// A create checks, in order: the claims (counts, then texts), the session hint (the session-hint
// form, then the reserved "kestrune-receipt" however spaced, cased or padded with invisible
// characters), the certificate, the task. With claims, the report's checked claims are stored to
// wait for a receipt, and the answer comes only after the receipt build with them has ended
// (whatever its outcome: a failed build keeps the claims and queues the ticket on the receipt
// worker). The MCP routes first require the task to be the scope's project's (404 "task <id> not
// found"); a related-project call stores no hint. The web routes answer an unknown task
// 404 "task not found: <id>". The author is always "agent", its detail the hint as sent.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_task_reports_endpoint();
Endpoint create_task_report_endpoint();
Endpoint list_task_reports_mcp_endpoint();
Endpoint create_task_report_mcp_endpoint();

}  // namespace kestrune::api::handlers
