// Calls of the program's local API routes under /api/v1/mcp on behalf of one agent: the agent's
// bearer goes out as `X-Kestrune-Project-Token` (the program decides the project), and a related
// project, when the call names one, as `X-Kestrune-Related-Project`.
//
// Blocking, but for `listen_later`; calls reuse kept-alive connections to the local API from a
// pool the process shares. A stop requested on the client's stop token (the agent went away) ends
// a call in flight at once. Callable from any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::mcp_server {

inline constexpr std::string_view kRoutePrefix = "/api/v1/mcp";
inline constexpr std::string_view kProjectTokenHeader = "X-Kestrune-Project-Token";
inline constexpr std::string_view kRelatedProjectHeader = "X-Kestrune-Related-Project";

struct RouteAnswer {
    int status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
};

// A query member, its value already in text form.
using QueryMember = std::pair<std::string, std::string>;

class RouteClient {
public:
    RouteClient(std::uint16_t api_port, std::string bearer, std::optional<std::string> related_project,
                std::chrono::milliseconds timeout, std::stop_token stop = {});

    // `path` below /api/v1/mcp, its segments already encoded; `body` JSON text sent with
    // Content-Type application/json when present. Errors: the exchange itself failed.
    Result<RouteAnswer> call(std::string_view method, std::string_view path, const std::vector<QueryMember>& query = {},
                             std::optional<std::string> body = std::nullopt) const;

    // Reads a streamed answer (server-sent events) for `duration` without holding the calling
    // thread: `done` gets its status and what arrived meanwhile (or the error of an exchange that
    // failed before the answer's head arrived) on the thread of the process's timed reads, and
    // must be short.
    void listen_later(std::string_view path, std::chrono::milliseconds duration,
                      std::function<void(Result<RouteAnswer>)> done) const;

    const std::optional<std::string>& related_project() const { return related_project_; }

private:
    std::uint16_t api_port_;
    std::string bearer_;
    std::optional<std::string> related_project_;
    std::chrono::milliseconds timeout_;
    std::stop_token stop_;
};

}  // namespace kestrune::mcp_server
