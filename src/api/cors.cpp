/*
 * Gives the OPTIONS answer made here and the answer of `next` their origin headers through one
 * helper, so both treat the origin alike.
 */
#include "api/cors.hpp"

namespace kestrune::api {

namespace {
void add_origin_headers(const std::string* origin, net::HttpHeaders& headers) {
    if (origin && origin_allowed(*origin)) {
        headers.set("access-control-allow-origin", *origin);
    }
    // Outside the condition, so caches learn of the dependence even when no origin is allowed.
    headers.add("vary", std::string(kCorsVary));
}
}  // namespace

Outcome cors_layer(Request& request, const Next& next) {
    const std::string* origin_header = request.header("origin");
    std::optional<std::string> origin;
    // Copied, since `next` gets the request by non-const reference and the callback needs the
    // value afterwards.
    if (origin_header) origin = *origin_header;
    if (request.http.method == "OPTIONS") {
        Response preflight = Response::empty(200);
        add_origin_headers(origin ? &*origin : nullptr, preflight.http.headers);
        preflight.http.headers.set("access-control-allow-methods", "*");
        preflight.http.headers.set("access-control-allow-headers", std::string(kAllowedRequestHeaders));
        return preflight;
    }
    return on_response(next(request), [origin = std::move(origin)](Response& response) {
        add_origin_headers(origin ? &*origin : nullptr, response.http.headers);
    });
}

}  // namespace kestrune::api
