/*
 * Looks up path parameters, builds the basic responses, and lets a layer watch the final response
 * whether it exists already or is made after the body phase.
 */
#include "api/request.hpp"

namespace kestrune::api {

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        // The view points into `params`, so it is valid only while that entry stays unchanged.
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

Response Response::empty(int status) {
    Response r;
    r.http.status = status;
    return r;
}

Response Response::text(int status, std::string body) {
    Response r;
    r.http.status = status;
    r.http.headers.set("content-type", "text/plain; charset=utf-8");
    r.http.body = std::move(body);
    return r;
}

Response Response::json(int status, std::string body) {
    Response r;
    r.http.status = status;
    r.http.headers.set("content-type", "application/json");
    r.http.body = std::move(body);
    return r;
}

Outcome on_response(Outcome outcome, std::function<void(Response&)> observe) {
    if (auto* response = std::get_if<Response>(&outcome)) {
        observe(*response);
        return outcome;
    }
    auto& pending = std::get<BodyNeeded>(outcome);
    // The old `finish` is moved into the wrapper before the new one replaces it. With stacked
    // layers the observer added first runs first, and later ones see its changes to the response.
    pending.finish = [inner = std::move(pending.finish), observe = std::move(observe)](Request& request, net::BodyRead body) {
        Response response = inner(request, std::move(body));
        observe(response);
        return response;
    };
    return outcome;
}

}  // namespace kestrune::api
