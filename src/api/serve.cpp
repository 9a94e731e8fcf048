/*
 * Answers from the request head when the router can, and otherwise asks for the body and lets the
 * router's finish step produce the response.
 */
#include "api/serve.hpp"

namespace kestrune::api {

net::HttpHandler http_handler(std::shared_ptr<const Router> router) {
    return [router = std::move(router)](net::HttpRequest head) -> net::HeadResult {
        // Shared, because the body callback uses the request after this call has returned.
        auto request = std::make_shared<Request>();
        request->http = std::move(head);
        Outcome outcome = router->handle(*request);
        if (auto* response = std::get_if<Response>(&outcome)) return std::move(response->http);
        return net::NeedBody{request->body_limit,
                             [router, request, finish = std::move(std::get<BodyNeeded>(outcome).finish)](net::BodyRead read) {
                                 return finish(*request, std::move(read)).http;
                             }};
    };
}

}  // namespace kestrune::api
