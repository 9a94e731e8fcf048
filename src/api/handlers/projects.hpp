// The project routes:
//
//   GET    /projects                       (internal) the page of projects the signed-in account
//                                          may see, newest first, each with its folder's `reach`
//   POST   /project                        (internal) 201, the new project with its MCP token;
//                                          409 when the name is in use
//   GET    /project/:id                    (internal) the project
//   PUT    /project/:id                    (internal) the project after the change
//   DELETE /project/:id                    (internal, UI capability) 204; the row, its dependent
//                                          rows, its manifest entry and export folders are gone;
//                                          a shared project is unlinked from its room first
//                                          (the page hears "unshared"), and a failed unlink
//                                          fails the deletion before anything is gone
//   POST   /project/:id/rotate-mcp-token   (internal, UI capability) {"mcp_token": new token}
//   GET    /project                        (MCP) the token's own project, token written as null
//
// The routes that name a project pass the ownership check of their set first
// (api/project_ownership.hpp). The internal answers carry `mcp_token` as stored only with the
// page's UI capability; to the local token alone it is "" (the member stays).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_projects_endpoint();
Endpoint create_project_endpoint();
Endpoint get_project_endpoint();
Endpoint update_project_endpoint();
Endpoint delete_project_endpoint();
Endpoint rotate_mcp_token_endpoint();
Endpoint get_project_mcp_endpoint();

}  // namespace kestrune::api::handlers
