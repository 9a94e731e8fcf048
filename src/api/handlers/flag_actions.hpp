// The flag routes of a ticket's newest receipt (internal set, behind the UI capability):
//   GET  /tasks/:task_id/flags          the flags view (404 "task <id> not found")
//   POST /receipts/:id/flag-actions      the developer's answer (actor `user` only); 200
//        {"created_task_id", "flags"}, or 409 {"stale":true} / {"flagged_changed":true,"stale":true}
//        / {"nothing_to_move":true} when the view changed since it was shown.
#pragma once

#include <string_view>

#include "api/router.hpp"
#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::api::records {
struct TaskFlagsView;
}

namespace kestrune::api::handlers {

Endpoint get_flags_endpoint();
Endpoint post_flag_action_endpoint();

// The ticket's flags view in its wire record, on a connection the caller holds. Both routes
// answer it: the read, and the answer that redraws the sheet without a second request.
Result<records::TaskFlagsView> load_flags_view(db::Connection& connection, std::string_view task_id);

}  // namespace kestrune::api::handlers
