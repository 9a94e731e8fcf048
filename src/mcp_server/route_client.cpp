#include "mcp_server/route_client.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "net/http_client.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

// Idle connections kept open to the local API: a call takes one (or a new one) and gives it back,
// so that a busy agent's calls do not each pay for a connection the program must accept.
constexpr std::size_t kMaxIdleConnections = 32;

class ConnectionPool {
public:
    std::unique_ptr<net::HttpConnection> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        // Made after the lock is released, so a call that finds the pool empty does not hold up
        // the others.
        return std::make_unique<net::HttpConnection>();
    }
    void give(std::unique_ptr<net::HttpConnection> connection) {
        std::lock_guard lock(mutex_);
        // When 32 are idle already, the connection is destroyed instead of stored. This bounds
        // idle connections only, not how many are in use at once.
        if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<net::HttpConnection>> idle_;
};

ConnectionPool& route_connections() {
    static ConnectionPool pool;
    return pool;
}

net::TimedReads& timed_reads() {
    static net::TimedReads reads;
    return reads;
}

}  // namespace

RouteClient::RouteClient(std::uint16_t api_port, std::string bearer, std::optional<std::string> related_project,
                         std::chrono::milliseconds timeout, std::stop_token stop)
    : api_port_(api_port),
      bearer_(std::move(bearer)),
      related_project_(std::move(related_project)),
      timeout_(timeout),
      stop_(std::move(stop)) {}

Result<RouteAnswer> RouteClient::call(std::string_view method, std::string_view path,
                                      const std::vector<QueryMember>& query, std::optional<std::string> body) const {
    net::HttpClientRequest request;
    request.method = std::string(method);
    request.url = fmt::format("http://127.0.0.1:{}{}{}", api_port_, kRoutePrefix, path);
    // The first member is joined with '?' and later ones with '&': limit=5 and page=2 give
    // "?limit=5&page=2". An empty query adds nothing to the path.
    char separator = '?';
    for (const auto& [name, value] : query) {
        request.url += separator;
        request.url += util::text::percent_encode(name);
        request.url += '=';
        request.url += util::text::percent_encode(value);
        separator = '&';
    }
    request.headers.add(std::string(kProjectTokenHeader), bearer_);
    if (related_project_) request.headers.add(std::string(kRelatedProjectHeader), *related_project_);
    if (body) {
        request.headers.add("Content-Type", "application/json");
        request.body = std::move(*body);
    }
    request.timeout = timeout_;
    request.stop = stop_;
    auto connection = route_connections().take();
    auto answer = connection->request(request);
    // Given back before the outcome is looked at, so the error return below does not drop it from
    // the pool.
    route_connections().give(std::move(connection));
    if (!answer) return fail(std::move(answer.error()));
    return RouteAnswer{answer->status, std::move(answer->body)};
}

void RouteClient::listen_later(std::string_view path, std::chrono::milliseconds duration,
                               std::function<void(Result<RouteAnswer>)> done) const {
    net::HttpClientRequest request;
    request.url = fmt::format("http://127.0.0.1:{}{}{}", api_port_, kRoutePrefix, path);
    request.headers.add(std::string(kProjectTokenHeader), bearer_);
    if (related_project_) request.headers.add(std::string(kRelatedProjectHeader), *related_project_);
    request.headers.add("Accept", "text/event-stream");
    request.timeout = duration;
    request.stop = stop_;
    // The callback captures `done` alone and the request has its own bearer and stop token, so
    // this client may be destroyed before the read ends.
    timed_reads().start(std::move(request), [done = std::move(done)](Result<net::HttpClientResponse> answer) {
        if (!answer) return done(fail(std::move(answer.error())));
        done(RouteAnswer{answer->status, std::move(answer->body)});
    });
}

}  // namespace kestrune::mcp_server
