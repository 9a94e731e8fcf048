// The routes of a project's local folder (internal set):
//
//   GET /project/:project_id/repo-connection   200, the project's first repository connection;
//                                              404 "no repo_connection for project: <id>"
//   PUT /project/:id/local-path                body {"local_path"}; 200, the connection after the
//                                              change; 400 for a folder that is missing, not a
//                                              directory, the root or the home folder; 404
//                                              "project not found: <id>"
//
// A new folder of the active project moves its watchers there in the background; the answer does
// not wait for that.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint get_repo_connection_by_project_endpoint();
Endpoint update_local_path_endpoint();

}  // namespace kestrune::api::handlers
