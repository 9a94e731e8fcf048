#include "startup/api_handler.hpp"

#include "api/routes.hpp"
#include "api/serve.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/shell.hpp"

namespace kestrune::startup {

net::HttpHandler local_api_handler(shell::Shell& shell, const std::shared_ptr<app::AppState>& state) {
    // The bridge sits in front of the router: its routes carry no API token check and stream
    // their events straight on the transport.
    net::HttpHandler api = api::http_handler(std::make_shared<const api::Router>(api::build_router(state)));
    net::HttpHandler ipc = shell.ipc_http_handler();
    return [api = std::move(api), ipc = std::move(ipc)](net::HttpRequest head) -> net::HeadResult {
        if (ipc && shell::is_ipc_path(head.path)) return ipc(std::move(head));
        return api(std::move(head));
    };
}

}  // namespace kestrune::startup
