// POST /receipts/:id/justify in the MCP set: an agent accounts for the judged files of its
// ticket's newest receipt (`:id` a receipt id of the scope's project, or failing that a task id of
// it). Answers 200 {"receipt_id","facts_recorded","pending_moves","ignored"}.
//
// Refusals, first one wins: body shape 400 "justify accepts files[{path, answer, criterion?,
// task_id?}] and agent_session_hint: <problem>"; the hint form 400; 404 "receipt not found: <id>";
// 409 "receipt <id> is superseded by a newer receipt for this ticket"; 400 "answer at least one
// file of the receipt"; per file, in order: not judged or answered twice, criterion over 200
// characters or holding control, line-separator or bidi characters, reattribute without task_id,
// target not another open task, target not human-authored, no hint, a session that did not write
// the path, a session with no row of it; then the weekly cap of 20 agent moves
// ("REATTRIBUTE_CAP: …"). The checks and the write run under one hold of the main lock; the
// entities-changed notice ("task_report") goes out after it.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint justify_receipt_mcp_endpoint();

}  // namespace kestrune::api::handlers
