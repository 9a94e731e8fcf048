// The user-interface call reader ("ui_rest"): one "ui_module" node per source of the desktop
// user interface (paths holding "App/kestrune/ui/src/") and one "calls" edge per call of the API
// there: `request<T>("METHOD", path)` and `fetch(url)` with a URL holding "/api/v1/". Edges point
// at ("route", template, method) keys; the pass joins them to declared routes through the route
// normal form, so this reader drafts no route nodes.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_ui_rest_extractor();

}  // namespace kestrune::context_engine::topology
