// Helpers for driving routers and layers without a socket.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "api/router.hpp"
#include "app/app_state.hpp"

namespace kestrune::api::testing {

inline constexpr const char* kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::shared_ptr<app::AppState> test_state() {
    auto state = std::make_shared<app::AppState>();
    state->local_api_token = kTestToken;
    state->ui_capability = std::string(64, 'c');
    app::attach_services(*state);
    return state;
}

inline Request make_request(std::string method, std::string target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.http.method = std::move(method);
    request.http.target = target;
    const auto q = target.find('?');
    request.http.path = target.substr(0, q);
    if (q != std::string::npos) request.http.query = target.substr(q + 1);
    for (auto& [k, v] : headers) request.http.headers.add(k, v);
    return request;
}

// Runs the outcome to its end, supplying `body` when the body phase is asked for.
inline Response finish(Outcome outcome, Request& request, std::string body = {}) {
    if (auto* response = std::get_if<Response>(&outcome)) return std::move(*response);
    net::BodyRead read;
    read.body = std::move(body);
    return std::get<BodyNeeded>(outcome).finish(request, std::move(read));
}

inline Response run(const Router& router, Request request, std::string body = {}) {
    Outcome outcome = router.handle(request);
    return finish(std::move(outcome), request, std::move(body));
}

inline Endpoint answer(std::string text) {
    return [text = std::move(text)](Request&) -> Outcome { return Response::text(200, text); };
}

}  // namespace kestrune::api::testing
