// DELETE /project/:id/share (internal set, the page's own act): unlinks a shared project on this
// computer only. 200 {"unshared":true,"pending_ops_kept":N}, N the operations that never reached
// the room and stay as local history; 404 "project is not shared: <id>" for a project without a
// `sync_state` row. After the unlink the page hears "sync-status-changed" with the status
// "unshared". The cloud project and the other members are not touched.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint unshare_project_endpoint();

}  // namespace kestrune::api::handlers
