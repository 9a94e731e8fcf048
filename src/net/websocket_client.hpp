// One websocket client connection (RFC 6455 over Beast): plain records in and out, no Beast types.
//
// `ws://` and `wss://` addresses are accepted; over wss the peer is checked as the HTTP client
// checks it (net/tls_client.hpp: trusted chain, host name, SNI). Which addresses may carry which
// headers is the caller's rule, not this file's.
//
// The connection belongs to the thread that connected it: `read`, `send_text`, `ping` and `close`
// run Asio on that thread. Only `interrupter()`'s function may be called from any thread, also
// after the client is gone: it ends the current (or the next) `read` wait with `Interrupted`.
// A read that timed out or was interrupted stays in flight, so no message is lost between waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "net/http_headers.hpp"

namespace kestrune::net {

struct WebSocketConnectRequest {
    std::string url;       // "ws://host[:port]/path" or "wss://…"
    HttpHeaders headers;   // sent with the upgrade request; the upgrade headers are the client's
    // Resolve, TCP, TLS and the upgrade together; past it the connect fails.
    std::chrono::milliseconds timeout{30000};
    std::stop_token stop;  // a stop request abandons the connect as the deadline does
    std::filesystem::path ca_file;  // trusted authorities instead of the system store (tests)
};

struct WebSocketConnectError {
    // Refused: the server answered the upgrade with another status than 101 (`status`, and the
    // answer's body when it had one). Failed: anything else, described by `text`.
    enum class Kind : std::uint8_t { Refused, Failed };
    Kind kind = Kind::Failed;
    int status = 0;
    std::optional<std::string> body;
    std::string text;
};

struct WebSocketEvent {
    // Closed carries the peer's close code and reason (1005 for a close frame without a code, 1006
    // when the connection ended without a close frame); Error carries `text`.
    enum class Kind : std::uint8_t { Text, Binary, Closed, Error, TimedOut, Interrupted };
    Kind kind = Kind::Error;
    std::string data;  // the message, or the error's text
    std::uint16_t code = 0;
    std::string reason;
};

inline constexpr std::uint16_t kCloseNoStatus = 1005;
inline constexpr std::uint16_t kCloseAbnormal = 1006;

class WebSocketClient {
public:
    // Connects and upgrades; on success the answer's headers are kept for `response_headers`.
    static std::expected<std::unique_ptr<WebSocketClient>, WebSocketConnectError> connect(
        const WebSocketConnectRequest& request);

    virtual ~WebSocketClient() = default;

    virtual const HttpHeaders& response_headers() const = 0;
    // The next message, or the reason there is none before `deadline`.
    virtual WebSocketEvent read(std::chrono::steady_clock::time_point deadline) = 0;
    // One text message, written whole before the call returns.
    virtual Result<void> send_text(std::string_view text) = 0;
    virtual Result<void> ping() = 0;
    // Told of every message and control frame read, as it is read.
    virtual void on_frame(std::function<void()> seen) = 0;
    // Thread-safe; see the file comment.
    virtual std::function<void()> interrupter() = 0;
};

}  // namespace kestrune::net
