// The supervisor's health endpoint: GET /health on 127.0.0.1:<health port> answers 200 once the
// server is ready to serve MCP (the caller starts it only then); every other request 404.
#pragma once

#include "net/http_server.hpp"

namespace kestrune::mcp_server {

inline constexpr std::string_view kHealthPath = "/health";

net::HttpHandler health_handler();

}  // namespace kestrune::mcp_server
