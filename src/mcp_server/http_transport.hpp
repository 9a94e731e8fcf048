// MCP's Streamable HTTP transport at POST/DELETE /mcp, as a handler for net::HttpServer.
//
// Every request passes, in order, before any MCP message is read: the path (/mcp, else 404), the
// loopback Host and Origin checks (403: a web page reaching this port through a rebound name is
// refused), the bearer (`Authorization: Bearer <token>` whose token the manifest lists for some
// project: none 401, one that opens no project 403 with an `invalid_token` challenge; the manifest
// is read again for a token it does not know), and the method
// (GET 405: the server opens no stream of its own; DELETE ends a session). A POST then needs JSON
// (415) that the client accepts back as JSON or an event stream (406), a supported
// MCP-Protocol-Version when it names one (400), and a session: `initialize` opens one and answers
// its id in Mcp-Session-Id; every other request must carry a known id (missing 400, unknown,
// ended, expired or another bearer's 404, saying to initialize again). Requests are answered 200 with one JSON-RPC answer (or an array for a
// batch); a body of only notifications and responses 202 with no body.
//
// Requests are read and checked on the HTTP server's request threads; a body holding a tool call
// is answered from a thread of `calls` in its bearer's turn (a tool blocks while it calls the local
// API, which may take long: a drift check reads the whole project), so the request threads never
// wait, a slow tool holds up no other request, and one project's calls never take every thread. A
// lone call of a tool that mostly waits (`kestrune_watch_topology`) holds no thread at all. When the
// client closes its connection before the answer, its call is abandoned at once: its route call
// ends and its thread is free (or it never takes one). Thread-safe.
#pragma once

#include <cstddef>
#include <memory>

#include "net/http_server.hpp"

namespace kestrune::mcp_server {

class ActivityReporter;
class CallQueue;
class Protocol;
class SessionTable;
class TokenBook;

inline constexpr std::string_view kMcpPath = "/mcp";
inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view kProtocolVersionHeader = "MCP-Protocol-Version";
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kHttpLogTarget = "kestrune_mcp::http";

struct HttpTransportParts {
    Protocol& protocol;
    SessionTable& sessions;
    TokenBook& book;
    ActivityReporter* reporter;  // may be null
    CallQueue& calls;
};

// The handler of the MCP listener; `parts` must outlive the server.
net::HttpHandler mcp_http_handler(HttpTransportParts parts);

}  // namespace kestrune::mcp_server
