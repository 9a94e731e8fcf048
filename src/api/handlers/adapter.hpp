// The adapter routes of the internal set: the adapter catalogue, one adapter, and a project's
// adapter configuration.
//
//   GET /adapters                     200, the ten catalogue records, "generic-mcp" last
//   GET /adapters/:id                 200, one record; 404 "adapter not found: <id>" (exact match)
//   GET /project/:id/adapter-config   200 {"project_id","adapter_id","adapter"}
//   PUT /project/:id/adapter-config   body {"adapter_id"}; 400 "invalid adapter_id: <id>" for an id
//                                     the catalogue does not hold; the same answer as GET
//
// A stored id the catalogue does not know is answered as stored, with the "generic-mcp" record.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_adapters_endpoint();
Endpoint get_adapter_endpoint();
Endpoint get_adapter_config_endpoint();
Endpoint update_adapter_config_endpoint();

}  // namespace kestrune::api::handlers
