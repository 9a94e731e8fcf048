// The one handler of the local API's listener: the shell's /ipc/ paths (when the shell serves
// its page over HTTP) and the API router for everything else.
#pragma once

#include <memory>

#include "net/http_server.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::shell {
class Shell;
}

namespace kestrune::startup {

net::HttpHandler local_api_handler(shell::Shell& shell, const std::shared_ptr<app::AppState>& state);

}  // namespace kestrune::startup
