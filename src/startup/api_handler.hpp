// The one handler of the local API's listener: the shell's /ipc/ paths (when the shell serves
// its page over HTTP) and the API router for everything else.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/request.hpp"
#include "net/http_server.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

net::HttpHandler local_api_handler(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);

// The same listener's handler before the state exists: `health` at the health path and the page's
// files for every path the API does not own (the API's other paths: 404), `origin` their origin.
net::HttpHandler opening_page_handler(shell::Shell& shell, api::Endpoint health, std::function<std::string()> origin);

}  // namespace kestrune::startup
