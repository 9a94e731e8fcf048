// The flag routes of a ticket's newest receipt (internal set, behind the UI capability):
//   GET  /tasks/:task_id/flags          the flags view (404 "task <id> not found")
//   POST /receipts/:id/flag-actions      the developer's answer (actor `user` only); 200
//        {"created_task_id", "flags"}, or 409 {"stale":true} / {"flagged_changed":true,"stale":true}
//        / {"nothing_to_move":true} when the view changed since it was shown.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_flags_endpoint();
Endpoint post_flag_action_endpoint();

}  // namespace kestrune::api::handlers
