// A small HTTP/1.1 server on threads of its own: plain request and response records, no Beast types.
//
// Each request is handed to the handler in two phases so that the application decides, from the
// head alone, whether to refuse at once or to read the body and under which size limit:
//   1. `HttpHandler(head)` runs with the head only (`body` empty). It answers with a response, or
//      with `NeedBody` naming the limit and the continuation.
//   2. The server reads at most `limit` bytes and calls `finish` with the outcome; its response is
//      sent (or `finish_later`, which hands the answer over later from any thread). A body over the
//      limit is not read further (`TooLarge`).
// A connection is closed after a response whenever part of an announced body stayed unread, after
// a body failure, when either side asked for it, and at `stop()`.
//
// Threads: one thread ("kestrune-http") accepts and does every wait on a client: idle kept-alive
// connections, heads and bodies still arriving, answers the client is slow to take, streams and
// lingering closes. Handlers run on request threads ("kestrune-http-N", started on demand, 64 at
// most: more handlers blocked at once wait for one of them to return), one connection's phases one
// after another; they may block, holding that thread meanwhile. A request thread serving a
// connection also sends its answer and reads its next request, as long as the client keeps up
// (within a few tens of milliseconds); a client that keeps it waiting longer goes back to the
// accepting thread. So a busy client costs no hand-over between
// threads per request, and an idle or slow one holds no request thread. At most
// `kept_alive_turns()` request threads serve kept-alive connections at once; more busy ones take
// turns (a thread lets its client wait on the accepting thread after a millisecond when another
// waits), and one that waits long for a turn (every turn's handler blocked) runs without one. A
// turn is held only while its thread runs: a thread waiting for its client's next request lends
// it to whichever connection wants one meanwhile, and a thread whose handler
// enters a declared wait (core/blocking_wait.hpp: a log sync, the database lock) gives it to the
// next kept-alive connection at once. A
// new connection's first request never waits for a turn, so busy clients cannot keep it waiting
// behind a runnable thread each.
// A body that does not arrive within `ServerOptions::body_read_timeout` is answered 408 (after
// `finish` ran with `Failed`) and the connection closes.
//
// No client can hold the server's descriptors or memory for long without sending requests:
//   - the whole request head must arrive within `head_timeout`, counted from the accept for a new
//     connection and from the head's first byte on a kept-alive one; otherwise the connection
//     closes without an answer;
//   - a kept-alive connection that sends nothing for `idle_timeout` closes;
//   - at most `max_connections` are open at once. A new connection at the cap closes the one that
//     has waited longest for a request head (idle kept-alive and unfinished heads alike), else the
//     one that has been reading its body longest; connections whose request runs or whose answer
//     is being sent are never closed for a newcomer. Only when every open connection is of that
//     kind is the newcomer itself closed. Accepting goes on throughout, so a flood of idle or
//     half-open connections cannot keep real requests out.
//   - after many connections closed, the freed memory is handed back to the system.
//
// The server checks the head before the handler sees it: an HTTP/1.1 request without exactly one
// Host field, and a target that is neither origin-form (`/path?query`), absolute-form
// (`http://host:port/path?query`) nor `*` for OPTIONS, answer 400 and close. The handler always
// gets the path and query, whichever form was sent.
//
// A response may instead carry a `ResponseStream`: the head is sent at once with chunked transfer
// encoding, then every pushed chunk as it arrives, until either side closes the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "net/http_headers.hpp"

namespace kestrune::net {

struct HttpRequest {
    std::string method;   // as sent: "GET", "POST", or an extension method
    std::string target;   // the request-target as sent (origin-form or absolute-form)
    std::string path;     // the target's path, still percent-encoded ("/" for an absolute-form target without one)
    std::string query;    // the target's query, without '?'; empty when none
    unsigned version = 11;  // 10 or 11
    HttpHeaders headers;
    std::string body;
};

// Chunks of a streamed response body, pushed from any thread.
class ResponseStream {
public:
    ResponseStream();
    ~ResponseStream();
    ResponseStream(const ResponseStream&) = delete;
    ResponseStream& operator=(const ResponseStream&) = delete;

    // Queues one chunk; false once the stream is closed (the client left or `close` ran).
    bool push(std::string chunk);
    // The same for a producer that must not outrun a slow client: first waits (on the calling
    // thread) until fewer than `max_queued_bytes` wait to be written, or the stream closed.
    bool push_when_room(std::string chunk, std::size_t max_queued_bytes);
    // Waits until at most `queued_bytes` wait to be sent, so a producer of a large body holds only
    // a bounded part of it; false once the stream is closed.
    bool wait_for_room(std::size_t queued_bytes);
    // Ends the body after the queued chunks.
    void close();
    bool is_closed() const;

    // Server side: takes the queued chunks; `closed` tells whether more may follow.
    std::vector<std::string> drain(bool& closed);
    // Server side: called (on any thread) whenever chunks arrive or the stream closes.
    void on_ready(std::function<void()> wake);
    // Server side: the client went away.
    void abandon();

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;                        // ignored when `stream` is set
    std::shared_ptr<ResponseStream> stream;  // set: a streamed body
    bool close_connection = false;
};

// What the body phase produced.
struct BodyRead {
    enum class Status { Complete, TooLarge, Failed };
    Status status = Status::Complete;
    std::string body;   // the whole body when Complete
    std::string error;  // the transport's text when Failed
};

// Sends the answer of a request whose handler answers later (`NeedBody::finish_later`). Callable
// from any thread; the first call answers, later ones do nothing. Dropped uncalled, it answers 500.
using Reply = std::function<void(HttpResponse)>;

struct NeedBody {
    std::size_t limit = 0;
    std::function<HttpResponse(BodyRead)> finish;
    // Set instead of `finish` when the answer takes long work that should not hold a request
    // thread: it gets the outcome and a Reply to call once the answer is known. The connection
    // waits for it (reading nothing more), then goes on as after any answer.
    std::function<void(BodyRead, Reply)> finish_later = {};
    // With `finish_later`: called once, on the accepting thread, when the client closes the
    // connection (or it is closed at `stop()`) before the answer went out, so that the work can be
    // abandoned: nobody will read its answer. Bytes a client sends meanwhile (a pipelined request)
    // are kept for after the answer. Must not throw.
    std::function<void()> client_gone = {};
};

using HeadResult = std::variant<HttpResponse, NeedBody>;
using HttpHandler = std::function<HeadResult(HttpRequest head)>;

inline constexpr std::chrono::seconds kHeadTimeout{10};
inline constexpr std::chrono::seconds kIdleTimeout{75};
// A kept-alive request that has waited this long for a turn runs without one: the turns' holders
// may all be blocked in their handlers in waits nobody declared, and the rest must not wait for them.
inline constexpr std::chrono::milliseconds kTurnWaitLimit{100};
inline constexpr std::chrono::seconds kBodyReadTimeout{30};
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // How long the body phase may wait for the whole body before the server answers 408.
    std::chrono::milliseconds body_read_timeout = kBodyReadTimeout;
    // How long a whole request head may take to arrive.
    std::chrono::milliseconds head_timeout = kHeadTimeout;
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    // The most connections open at once; 0: `connection_cap_for` the process's open-file limit.
    std::size_t max_connections = 0;
    // How long a kept-alive connection's next request waits for a turn at most.
    std::chrono::milliseconds turn_wait_limit = kTurnWaitLimit;
};

// The connection cap that leaves a share of `open_file_limit` descriptors for the process's own
// files (databases, logs, watches, children's pipes): a quarter, at least 256; never fewer than
// 16 connections nor more than 4096 (what a flood of connections leaves behind grows with it).
std::size_t connection_cap_for(std::uint64_t open_file_limit);

// How many request threads serve kept-alive connections at once: twice the processors this
// process may run on, at least 8 (a few clients' worth of connections each, served as before), at
// most the request threads. More kept-alive connections than that are served in turn; a new
// connection's first request never waits for one.
std::size_t kept_alive_turns();

class HttpServer {
public:
    // Binds and listens without accepting yet: `port()` is known, and clients that connect wait in
    // the listen backlog until `start_accepting()`. Fails with an Io error when the address cannot
    // be bound.
    static Result<std::unique_ptr<HttpServer>> bind(HttpHandler handler, ServerOptions options = {});
    // `bind` followed by `start_accepting`.
    static Result<std::unique_ptr<HttpServer>> start(HttpHandler handler, ServerOptions options = {});
    // Stops, then waits for handlers still running to return and for the server's threads to end
    // (run by a handler of this server, it leaves that waiting to a thread of its own).
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }

    // Starts serving connections, those already waiting in the backlog first (taken in batches,
    // so that a flood of connections does not cost a wake-up each). Harmless when already
    // accepting or after `stop()`. When accepting fails (for instance because file
    // descriptors ran out), the server waits before trying again (100 ms, growing to 1 s) and
    // logs one warning per interval, not one per failure.
    void start_accepting();

    // Closes the listener, so the port is free and nobody new connects, while the connections
    // already open are served on (a request under way gets its answer) until they close or
    // `stop()` runs. Takes effect on the accepting thread, shortly after the call. Idempotent.
    void stop_listening();

    // Stops accepting and closes every open connection (streams included). Idempotent.
    void stop();

    struct Core;  // shared with the open connections; defined in http_server_internal.hpp

private:
    explicit HttpServer(std::shared_ptr<Core> core, std::string host, std::uint16_t port);
    std::shared_ptr<Core> core_;
    std::string host_;
    std::uint16_t port_;
};

}  // namespace kestrune::net
