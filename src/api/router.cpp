/*
 * Stores routes in a tree keyed by path segment, whose nodes hold indexes into a flat route list,
 * and answers requests by walking that tree. Route layers, merging and nesting wrap endpoints
 * while the router is being built, so at request time a matched endpoint already contains its
 * checks. Router-wide layers are kept apart and run around the matching itself. Registration order
 * therefore matters: wrapping touches just what is registered at that moment. The 405 answer of a
 * path is an endpoint too and gets the same wrapping as its methods.
 */
#include "api/router.hpp"

#include <cassert>
#include <map>

#include "util/text.hpp"

namespace kestrune::api {

namespace {

// Returns views into `path`, which must outlive them unchanged. Both "" and "/" give no segments,
// while "/a/" gives "a" and an empty segment, so a trailing slash makes a different path.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return out;
    for (;;) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// A lone ":" has no name and counts as a literal.
bool is_param(std::string_view segment) { return segment.size() > 1 && segment.front() == ':'; }

// The middleware decides whether `inner` runs at all; returning without calling it ends the
// request there.
Endpoint wrap(const Middleware& middleware, Endpoint inner) {
    return [middleware, inner = std::move(inner)](Request& request) { return middleware(request, inner); };
}

// Wraps in `layers` (the last is the outermost).
Endpoint wrap_all(const std::vector<Middleware>& layers, Endpoint inner) {
    for (const auto& layer : layers) inner = wrap(layer, std::move(inner));
    return inner;
}

struct MethodRoute {
    std::string method;
    Endpoint endpoint;
    std::vector<std::string> guards;  // innermost first
};

struct PathRoute {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
    // Shared with the closure in `not_allowed`, which reads it at request time, so methods added
    // later still appear in the Allow header.
    std::shared_ptr<std::vector<std::string>> allowed = std::make_shared<std::vector<std::string>>();
    Endpoint not_allowed;
    std::vector<std::string> not_allowed_guards;
};

struct Node {
    // The transparent comparator lets `match` look up a string_view without building a string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    // Index into `Impl::routes`, or -1 where no pattern ends. An index stays valid when that
    // vector grows; a pointer would not.
    int route = -1;
};

Endpoint method_not_allowed(std::shared_ptr<std::vector<std::string>> allowed) {
    return [allowed = std::move(allowed)](Request&) -> Outcome {
        Response response = Response::empty(405);
        std::string list;
        for (const auto& m : *allowed) list += (list.empty() ? "" : ",") + m;
        response.http.headers.set("allow", std::move(list));
        return response;
    };
}

// Returns a route index or -1. With "/a/x" and "/a/:id/b" registered, "/a/x/b" enters the literal
// "x", finds no "b" there, and succeeds on the second try through the parameter.
int match(const Node& node, const std::vector<std::string_view>& segments, std::size_t index) {
    if (index == segments.size()) return node.route;
    if (auto it = node.literals.find(segments[index]); it != node.literals.end()) {
        if (int found = match(*it->second, segments, index + 1); found >= 0) return found;
    }
    if (node.param && !segments[index].empty()) return match(*node.param, segments, index + 1);
    return -1;
}

}  // namespace

struct Router::Impl {
    std::vector<PathRoute> routes;
    Node root;
    std::vector<Middleware> layers;
    Endpoint fallback;
    std::shared_ptr<app::AppState> state;

    // Finds or creates the route for a pattern. The reference points into `routes` and is invalid
    // once another route is added. Parameter names are not part of the tree, so "/a/:id" and
    // "/a/:key" are one route, and the names of the first registration stay.
    PathRoute& path_route(std::string_view pattern) {
        Node* node = &root;
        auto segments = split_segments(pattern);
        for (auto segment : segments) {
            auto& child = is_param(segment) ? node->param : node->literals[std::string(segment)];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        }
        if (node->route < 0) {
            node->route = static_cast<int>(routes.size());
            PathRoute route;
            route.pattern = std::string(pattern.empty() ? "/" : pattern);
            for (auto s : segments) route.segments.emplace_back(s);
            route.not_allowed = method_not_allowed(route.allowed);
            routes.push_back(std::move(route));
        }
        return routes[static_cast<std::size_t>(node->route)];
    }

    void add_method(PathRoute& route, std::string method, Endpoint endpoint, std::vector<std::string> guards = {}) {
        for (const auto& existing : route.methods) {
            // Registering one method twice on a path is a programming error; the first stays.
            assert(existing.method != method);
            if (existing.method == method) return;
        }
        route.allowed->push_back(method);
        route.methods.push_back(MethodRoute{std::move(method), std::move(endpoint), std::move(guards)});
    }

    // Takes over the routes of `other`, each endpoint first passed through `adapt`.
    template <typename Adapt>
    void absorb(Impl& other, std::string_view prefix, Adapt adapt) {
        for (auto& route : other.routes) {
            // An inner "/" mounted under a prefix becomes the bare prefix, since appending the
            // slash would add an empty segment and match another path.
            std::string pattern = std::string(prefix) + (route.pattern == "/" && !prefix.empty() ? "" : route.pattern);
            const auto known = routes.size();
            PathRoute& target = path_route(pattern);
            // A path already known here keeps its own 405 answer and gains just the methods.
            const bool fresh = routes.size() != known;
            if (fresh) {
                // Keep the absorbed 405 answer (with its layers) and the method list it reports.
                target.allowed = route.allowed;
                // The absorbed 405 closure holds this same vector, so it is emptied in place and
                // refilled by `add_method` below; otherwise each method would be listed twice.
                target.allowed->clear();
                target.not_allowed = adapt(std::move(route.not_allowed));
                target.not_allowed_guards = std::move(route.not_allowed_guards);
            }
            for (auto& method : route.methods) {
                add_method(target, std::move(method.method), adapt(std::move(method.endpoint)), std::move(method.guards));
            }
        }
    }

    Outcome route_request(Request& request) const {
        const auto segments = split_segments(request.path);
        const int index = match(root, segments, 0);
        if (index < 0) return fallback ? fallback(request) : Outcome(Response::empty(404));
        const PathRoute& route = routes[static_cast<std::size_t>(index)];
        // Set before the endpoint runs, so it holds the full template even where a nested endpoint
        // later shortens `request.path`.
        request.matched_route = route.pattern;
        request.params.clear();
        request.undecodable_param.reset();
        request.nul_param.reset();
        for (std::size_t i = 0; i < route.segments.size(); ++i) {
            if (!is_param(route.segments[i])) continue;
            std::string name = route.segments[i].substr(1);
            // Decoding comes after splitting, so "%2F" yields a slash inside the value and never a
            // new segment. The result is an owned copy, which stays valid when the endpoint
            // changes the path.
            std::string value = util::text::percent_decode(segments[i]);
            // Records the first offending name alone; the value still goes into `params`, and
            // matching goes on.
            if (!request.undecodable_param && !util::text::is_valid_utf8(value)) request.undecodable_param = name;
            if (!request.nul_param && value.find('\0') != std::string::npos) request.nul_param = name;
            request.params.emplace_back(std::move(name), std::move(value));
        }
        const Endpoint* chosen = nullptr;
        const Endpoint* get = nullptr;
        for (const auto& m : route.methods) {
            if (m.method == request.http.method) chosen = &m.endpoint;
            if (m.method == "GET") get = &m.endpoint;
        }
        // HEAD is served by GET unless registered itself; the server drops the body.
        if (!chosen && request.http.method == "HEAD") chosen = get;
        return chosen ? (*chosen)(request) : route.not_allowed(request);
    }

    // Counts down through the layers: with two of them, run(2) calls layers[1], whose `next` calls
    // layers[0], whose `next` does the routing.
    Outcome run(std::size_t remaining, Request& request) const {
        if (remaining == 0) return route_request(request);
        Next next = [this, remaining](Request& r) { return run(remaining - 1, r); };
        return layers[remaining - 1](request, next);
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete `Impl`.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view path, std::string_view method, Endpoint endpoint) {
    impl_->add_method(impl_->path_route(path), std::string(method), std::move(endpoint));
    return *this;
}

// The layer added last runs first, and `guards` grows in step with the wrapping, which keeps it
// innermost first.
Router& Router::route_layer(Middleware middleware, std::string guard) {
    for (auto& route : impl_->routes) {
        for (auto& m : route.methods) {
            m.endpoint = wrap(middleware, std::move(m.endpoint));
            m.guards.push_back(guard);
        }
        route.not_allowed = wrap(middleware, std::move(route.not_allowed));
        route.not_allowed_guards.push_back(guard);
    }
    return *this;
}

Router& Router::body_limit(std::size_t bytes) {
    return route_layer([bytes](Request& request, const Next& next) {
        // Set on the way in, before the endpoint. If two limits cover a route, the one added first
        // sits further inside, runs later and its number stands.
        request.body_limit = bytes;
        return next(request);
    }, "body_limit:" + std::to_string(bytes));
}

Router& Router::layer(Middleware middleware) {
    impl_->layers.push_back(std::move(middleware));
    return *this;
}

Router& Router::merge(Router other) {
    // These layers are folded into each absorbed endpoint and do not show up in `guards`. The
    // other router's fallback and state are not taken over.
    auto layers = std::move(other.impl_->layers);
    impl_->absorb(*other.impl_, "", [&](Endpoint e) { return wrap_all(layers, std::move(e)); });
    return *this;
}

Router& Router::nest(std::string_view prefix, Router inner) {
    auto layers = std::move(inner.impl_->layers);
    const std::size_t strip = prefix.size();
    impl_->absorb(*inner.impl_, prefix, [&](Endpoint e) -> Endpoint {
        return [strip, inner = wrap_all(layers, std::move(e))](Request& request) {
            // The prefix is cut before the inner layers run: "/api/v1/internal/agents" loses 16
            // characters and becomes "/agents". Route layers put on the outer router after nesting
            // sit outside this step and still see the full path.
            request.path.erase(0, std::min(strip, request.path.size()));
            if (request.path.empty()) request.path = "/";
            return inner(request);
        };
    });
    return *this;
}

Router& Router::fallback(Endpoint endpoint) {
    impl_->fallback = std::move(endpoint);
    return *this;
}

Router& Router::with_state(std::shared_ptr<app::AppState> state) {
    impl_->state = std::move(state);
    return *this;
}

Outcome Router::handle(Request& request) const {
    if (!request.state) request.state = impl_->state;
    // Routing works on this copy, which nesting may shorten, while `http.path` is left as
    // received. A path set beforehand is kept.
    if (request.path.empty()) request.path = request.http.path;
    return impl_->run(impl_->layers.size(), request);
}

std::vector<Router::RouteInfo> Router::describe() const {
    std::vector<RouteInfo> out;
    // Lists path by path, so a method added later to an early path appears beside that path's
    // other methods.
    for (const auto& route : impl_->routes) {
        for (const auto& m : route.methods) out.push_back(RouteInfo{m.method, route.pattern, m.guards});
    }
    return out;
}

}  // namespace kestrune::api
