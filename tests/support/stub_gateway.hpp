// Test support: a stand-in for the maker's gateway on 127.0.0.1, started on a free port.
//
// It records every request it receives (method, path, query, headers, body) and answers each with
// the next scripted reply: first the replies queued for that exact path, then the general queue,
// then the default reply (200 "{}" unless set). A reply may wait before it answers; waits end early
// when `release_waits` runs or the stub stops, so a "never answers" reply cannot hang a test's end.
// Free of GoogleTest so that benchmarks can use it too. Every member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_headers.hpp"

namespace kestrune::net {
class HttpServer;
class Runtime;
}  // namespace kestrune::net

namespace kestrune::testing {

struct StubReply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
};

struct StubRequest {
    std::string method;
    std::string path;
    std::string query;
    net::HttpHeaders headers;
    std::string body;
    // The first value of the header, or none.
    std::optional<std::string> header(std::string_view name) const;
};

class StubGateway {
public:
    // Starts listening at once; throws std::runtime_error when it cannot.
    explicit StubGateway(std::size_t threads = 4);
    ~StubGateway();
    StubGateway(const StubGateway&) = delete;
    StubGateway& operator=(const StubGateway&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", the value for KESTRUNE_GATEWAY_URL.
    std::string url() const;

    // Scripts the next reply of any path.
    void push(StubReply reply);
    // Scripts the next reply of one path ("/v1/receipts/judge"); taken before the general queue.
    void push_for(std::string path, StubReply reply);
    // The reply once nothing scripted is left.
    void set_default(StubReply reply);

    // Every request received so far, in arrival order (recorded before the reply's wait).
    std::vector<StubRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests arrived or `timeout` passed; true when they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Ends every reply's wait now (the replies are then sent).
    void release_waits();
    // Stops serving; open connections close. Idempotent; the destructor calls it.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<net::Runtime> runtime_;
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace kestrune::testing
