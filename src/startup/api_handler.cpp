#include "startup/api_handler.hpp"

#include <functional>
#include <string>

#include "api/routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "net/http_method.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell.hpp"

namespace kestrune::startup {

namespace {

// The page is fetched from the address the listener is bound to, so that is its origin.
std::string page_origin(app::AppState* state) {
    if (state) {
        if (auto slot = state->api_address.lock(); slot && **slot) return "http://" + (**slot)->to_string();
    }
    return "http://127.0.0.1";
}

using PageOrigin = std::function<std::string(api::Request&)>;

// The page's files answer reads only; anything else sent to a page path is a mistake of the caller.
api::Endpoint page_endpoint(const app::AppContext& context, PageOrigin page_origin) {
    return [&context, page_origin = std::move(page_origin)](api::Request& request) -> api::Outcome {
        const std::string& method = request.http.method;
        const std::string origin = page_origin(request);
        if (method != net::method::kGet && method != "HEAD") {
            api::Response refused = api::Response::empty(405);
            refused.http.headers.set("Allow", "GET, HEAD");
            refused.http.headers.set("Access-Control-Allow-Origin", origin);
            return refused;
        }
        api::Response answer;
        answer.http = shell::serve_page_asset(context.assets, context.config.security, request.http.path, origin);
        return answer;
    };
}

}  // namespace

net::HttpHandler local_api_handler(shell::Shell& shell, const std::shared_ptr<app::AppState>& state) {
    // The bridge sits in front of the router: its routes carry no API token check and stream
    // their events straight on the transport. The page comes last, behind the router's CORS,
    // trace and request-log layers, for every path the API does not own.
    api::Router router = api::build_router(state);
    api::install_page_fallback(
        router, page_endpoint(shell.context(), [](api::Request& request) { return page_origin(request.state.get()); }));
    net::HttpHandler api = api::http_handler(std::make_shared<const api::Router>(std::move(router)));
    net::HttpHandler ipc = shell.ipc_http_handler();
    return [api = std::move(api), ipc = std::move(ipc)](net::HttpRequest head) -> net::HeadResult {
        if (ipc && shell::is_ipc_path(head.path)) return ipc(std::move(head));
        return api(std::move(head));
    };
}

}  // namespace kestrune::startup

namespace kestrune::startup {

net::HttpHandler opening_page_handler(shell::Shell& shell, api::Endpoint health, std::function<std::string()> origin) {
    api::Router router;
    router.get(api::kHealthPath, std::move(health));
    api::guard_foreign_host(router);
    api::install_page_fallback(router, page_endpoint(shell.context(), [origin = std::move(origin)](api::Request&) { return origin(); }));
    return api::http_handler(std::make_shared<const api::Router>(std::move(router)));
}

}  // namespace kestrune::startup
