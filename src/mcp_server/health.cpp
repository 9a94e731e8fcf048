/*
 * Answers GET and HEAD on the health path with 200 and a fixed JSON body, and everything else with
 * 404, from the request's head alone.
 */
#include "mcp_server/health.hpp"

namespace kestrune::mcp_server {

net::HttpHandler health_handler() {
    return [](net::HttpRequest head) -> net::HeadResult {
        net::HttpResponse response;
        if ((head.method == "GET" || head.method == "HEAD") && head.path == kHealthPath) {
            response.status = 200;
            response.headers.set("Content-Type", "application/json");
            response.body = R"({"status":"ok"})";
        } else {
            response.status = 404;
        }
        return response;
    };
}

}  // namespace kestrune::mcp_server
