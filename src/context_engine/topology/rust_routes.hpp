// The Rust HTTP route reader ("rust_routes"): every `.route("/path", get(h).post(g))` call gives a
// "route" node per method and full path (its literal under the prefixes of the mounts and nests
// around it, route_mounts.hpp), a "handler" node placed at the handler's definition when it can be
// followed (handler_site.hpp), and a "routes_to" edge from the route to its handler.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_rust_routes_extractor();

}  // namespace kestrune::context_engine::topology
