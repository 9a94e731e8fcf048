// Serves a finished router on the HTTP transport: turns each two-phase exchange of the server
// into a `Request` that lives across both phases.
#pragma once

#include <memory>

#include "api/router.hpp"
#include "net/http_server.hpp"

namespace kestrune::api {

// The router is kept alive by the handler and must not change any more.
net::HttpHandler http_handler(std::shared_ptr<const Router> router);

}  // namespace kestrune::api
