// Shared by the benchmarks of routes: one request through the router as the server passes it, the
// body (when the route asks for one) handed over whole, in one read.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "api/request.hpp"
#include "api/router.hpp"
#include "net/http_server.hpp"

namespace kestrune::bench {

inline api::Response answer_with_body(const api::Router& router, api::Request& request, std::string body = {}) {
    api::Outcome outcome = router.handle(request);
    if (auto* done = std::get_if<api::Response>(&outcome)) return std::move(*done);
    return std::get<api::BodyNeeded>(outcome).finish(request, net::BodyRead{net::BodyRead::Status::Complete, std::move(body), {}});
}

}  // namespace kestrune::bench
