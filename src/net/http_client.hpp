// A small blocking HTTP/1.1 client for the outside services (crash reports, the gateway, the
// release feed): one request per connection, plain records in and out, no Beast types.
//
// `http` and `https` URLs are accepted. Over https the peer must present a certificate chain
// that the trusted store verifies (the system's /etc/ssl/certs unless the options name a PEM
// file) and that names the URL's host; the host name is sent as SNI. Redirects are not followed.
// The whole exchange (resolve, connect, handshake, write, read) shares one deadline.
//
// A stop token in the request abandons the exchange from another thread (an exiting worker).
// Failures are errors of kind `unavailable` whose text names the step and the peer
// ("connect to example.com:443: Connection refused"); a URL that cannot be used is `invalid`.
// Blocks the calling thread. Callable from
// any number of threads at once: each call builds its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "net/http_headers.hpp"

namespace kestrune::net {

inline constexpr std::chrono::milliseconds kDefaultClientTimeout{30000};
inline constexpr std::size_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;

// An absolute http or https URL, taken apart.
struct HttpUrl {
    std::string scheme;     // "http" or "https"
    std::string user;       // the user part of the authority, percent-decoded; empty when none
    std::string host;       // a name, or an IP address without brackets
    std::uint16_t port = 0; // the explicit port, else 80 or 443
    bool ip_literal = false;
    std::string authority;  // host and port as the Host field carries them ("[::1]:8080")
    std::string path;       // still percent-encoded; "/" when the URL has none
    std::string query;      // without '?'; empty when none
    // Path and query as a request target.
    std::string target() const;
};

// Parses with Boost.URL; fails (kind invalid) for anything but an absolute http(s) URL with a host.
Result<HttpUrl> parse_http_url(std::string_view text);

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // Host, Content-Length and Connection are set by the client
    std::string body;
    std::chrono::milliseconds timeout = kDefaultClientTimeout;
    // A stop request ends the exchange at once, as a passed deadline does ("… stopped (…)").
    std::stop_token stop;
    // For a streamed answer (server-sent events) that is read for a while: when the deadline passes
    // after the answer's head has arrived, the result is the status, the headers and the body
    // received so far instead of a timeout.
    bool partial_body_at_deadline = false;
    // For an answer handed on as it arrives (an event stream relayed to the page, a release
    // download written to a file): `on_head` sees the status and headers once they are in and says
    // whether to stream the body. When it says yes, each piece of body goes to `on_body` as soon as
    // it is decoded (chunked transfer encoding undone) and is not kept, so the response carries the
    // head only; `on_body` answers true to read on, false to end there as a success. When it says
    // no, the body is read whole as usual. An error from either ends the exchange and is the
    // result, unchanged. `max_response_bytes` bounds a streamed body too. Both run on the calling
    // thread. `HttpConnection` does not stream.
    std::function<Result<bool>(int status, const HttpHeaders& headers)> on_head;
    std::function<Result<bool>(std::string_view piece)> on_body;
    // A streamed body handed on in pieces of at least this many bytes (the last may be shorter),
    // for a download whose every piece costs a progress message; 0: each piece as it is decoded.
    std::size_t stream_piece_bytes = 0;
    // For a streamed answer: the longest wait for its head and then for its next bytes (0: the
    // deadline alone). An answer that goes quiet for longer ends the exchange with "… went quiet for
    // N ms" (kind `unavailable`).
    std::chrono::milliseconds stream_idle_limit{0};
};

struct HttpClientResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

struct HttpClientOptions {
    // A PEM file of the authorities to trust instead of the system store (a private gateway, tests).
    std::filesystem::path ca_file;
    // A longer body fails the request rather than filling memory.
    std::size_t max_response_bytes = kDefaultMaxResponseBytes;
};

// The standard reason phrase of an HTTP status ("Service Unavailable" for 503); empty for a status
// without one.
std::string_view status_reason(int status);

// Sends the request and reads the whole answer, whatever its status.
Result<HttpClientResponse> http_request(const HttpClientRequest& request, const HttpClientOptions& options = {});

// A failed exchange, and whether the peer was reached: `answered` is true when the server did
// answer but not usably (a body over `max_response_bytes`, a head over the header limit or
// malformed, a body cut short), false when no byte of an answer came (no connection, a failed
// handshake, no answer in time, a stop, a request that cannot be sent).
// `stalled` is true when the request went out and the answer did not arrive whole before the
// deadline (or a streamed body went quiet past its idle limit): the peer took the request and then
// kept the caller waiting.
struct HttpFailure {
    AppError error;
    bool answered = false;
    bool stalled = false;
};

// `http_request` for callers that tell an unusable answer from a peer out of reach.
std::expected<HttpClientResponse, HttpFailure> http_exchange(const HttpClientRequest& request,
                                                             const HttpClientOptions& options = {});

// Plain-http requests whose answers are read for a set time (an event stream listened to for a
// while), many at once on one thread of their own: a read that waits for its deadline holds no
// thread of the caller's. `start` sends the request to the IP address its URL names; when
// `request.timeout` passes after the answer's head arrived, `done` gets the status, the headers and
// the body received so far (as with `partial_body_at_deadline`); an answer that ends sooner, or a
// failure, is handed on when it happens. A stop request on `request.stop` ends the read at once
// with an error ("… stopped (…)"). `done` runs once, on the reads' thread, and must be short and
// must not throw. The destructor abandons the reads in flight (their `done` is dropped uncalled)
// and joins the thread. Callable from any thread.
class TimedReads {
public:
    TimedReads();
    ~TimedReads();
    TimedReads(const TimedReads&) = delete;
    TimedReads& operator=(const TimedReads&) = delete;

    void start(HttpClientRequest request, std::function<void(Result<HttpClientResponse>)> done);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One HTTP/1.1 connection kept open between requests, for a client that calls the same plain-http
// server many times (the MCP server calling the program's local API): the first request connects,
// later ones to the same host and port reuse the connection while the server keeps it open. A
// request that fails on a reused connection before any byte of its answer arrived is sent once
// more on a new connection (the server had closed the idle one, so it never saw the request).
// Only `http` URLs; `partial_body_at_deadline` and streamed bodies do not apply. One request at a time: a caller with
// several threads gives each its own connection (or keeps a pool).
class HttpConnection {
public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // As `http_request`, on this connection.
    Result<HttpClientResponse> request(const HttpClientRequest& request, const HttpClientOptions& options = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::net
