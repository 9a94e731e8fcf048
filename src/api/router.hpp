// The local API's router: route sets, nesting, `:param` segments and layers.
//
// Paths: a segment written ":name" matches exactly one non-empty path segment and hands its
// percent-decoded text to the operation under that name; other segments match literally (on the
// raw path). Where a literal and a parameter compete at one position, the literal wins; matching
// falls back to the parameter when the literal branch leads nowhere.
// One path holds several methods: registering a path again adds its methods to the same route.
//
// Layers:
// - `route_layer` wraps the routes registered *so far* (every method, and the 405 answer of each
//   path), for matched requests only; routes registered afterwards are not wrapped. This is how
//   a check covers one method of a path and not another registered after it. Because the order
//   decides, every route layer is a named guard, and `describe` lists each route with the guards
//   that cover it, so a route left unguarded by its registration order shows.
// - `layer` wraps every request, unmatched ones included, in the order added (the last added is
//   the outermost).
// An unmatched path answers the fallback (default: 404 with an empty body) without any route
// layer; a matched path without the method answers 405 inside the route's layers.
//
// Building is single-threaded; a built router is immutable and `handle` may run on any number of
// threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "net/http_method.hpp"

namespace kestrune::api {

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    Router& route(std::string_view path, std::string_view method, Endpoint endpoint);
    Router& get(std::string_view path, Endpoint e) { return route(path, net::method::kGet, std::move(e)); }
    Router& post(std::string_view path, Endpoint e) { return route(path, net::method::kPost, std::move(e)); }
    Router& put(std::string_view path, Endpoint e) { return route(path, net::method::kPut, std::move(e)); }
    Router& patch(std::string_view path, Endpoint e) { return route(path, net::method::kPatch, std::move(e)); }
    Router& del(std::string_view path, Endpoint e) { return route(path, net::method::kDelete, std::move(e)); }

    // `guard` names the check in `describe` ("local_token", "ui_capability", ...).
    Router& route_layer(Middleware middleware, std::string guard);
    // A route layer that sets the body limit of the routes registered so far ("body_limit:<bytes>").
    Router& body_limit(std::size_t bytes);
    Router& layer(Middleware middleware);

    // Adds the other router's routes (methods of a shared path are merged) and route layers.
    Router& merge(Router other);
    // Mounts `inner` under `prefix` ("/api/v1/internal"); its operations and layers see the path
    // without the prefix. The inner router's own `layer`s wrap its routes only.
    Router& nest(std::string_view prefix, Router inner);

    // Answers unmatched paths instead of the empty 404.
    Router& fallback(Endpoint endpoint);
    // The state every request receives unless one is set already.
    Router& with_state(std::shared_ptr<app::AppState> state);

    Outcome handle(Request& request) const;

    struct RouteInfo {
        std::string method;
        std::string pattern;              // the full template, e.g. "/api/v1/internal/active-project"
        std::vector<std::string> guards;  // the route layers covering it, innermost first
        std::string to_string() const { return method + " " + pattern; }
    };
    // Every method route, in registration order.
    std::vector<RouteInfo> describe() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::api
