// The file mapping routes of the page (internal set only; agents neither list nor change mappings):
//
//   GET    /project/:project_id/file-mappings  page of the project's mappings, newest first
//   POST   /file-mappings                      201 with the new mapping
//   DELETE /file-mappings/:id                  204, no body (the page's capability required)
//
// A page is {"data":[mapping…],"next_cursor":text|null,"has_more":bool}; `next_cursor` is the last
// mapping's `created_at` and goes back as `after`. Writes go through the local-write road as the
// X-Kestrune-Actor header names the actor.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_file_mappings_endpoint();
Endpoint create_file_mapping_endpoint();
Endpoint delete_file_mapping_endpoint();

}  // namespace kestrune::api::handlers
