// The vocabulary (taxonomy) routes of the internal set:
//
//   GET    /taxonomy                  JSON array of entries (`project_id`, `domain`, `source`), sorted
//   POST   /taxonomy                  201 with the created entry (409 when its scope holds the pair)
//   PUT    /taxonomy/:id              200 with the entry as stored afterwards
//   DELETE /taxonomy/:id              204 with no body (the page's own act: UI capability)
//   POST   /taxonomy/reset-defaults   200 {"count":n}: the built-in vocabulary put back, all or
//                                     nothing (the page's own act: UI capability)
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_taxonomy_endpoint();
Endpoint create_taxonomy_entry_endpoint();
Endpoint update_taxonomy_entry_endpoint();
Endpoint delete_taxonomy_entry_endpoint();
Endpoint reset_taxonomy_defaults_endpoint();

}  // namespace kestrune::api::handlers
