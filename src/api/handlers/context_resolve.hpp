// The guidance that applies in a scope, for the page and for agents:
//
//   GET /context-resolve?project_id=&scope=   (internal set)  {"rules":[…],"specs":[…],"standards":[…]}
//   GET /context-resolve?project_id=&scope=   (MCP set)       the same; a project_id other than the
//                                             token's project is 403 FORBIDDEN "project token does
//                                             not match requested project", before any read
//
// Every node in its JSON form, oldest first within each list, unpaged. The internal route reads
// the whole query record (`map_kind`, `map_scope_level`, `include_hidden` too, which the context
// pointers share) and ignores the last three, so a malformed `include_hidden` is still refused.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint resolve_context_endpoint();
Endpoint resolve_context_mcp_endpoint();

}  // namespace kestrune::api::handlers
