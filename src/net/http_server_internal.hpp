// Private to src/net: the Beast server behind HttpServer, shared by its units. Only src/net/*.cpp
// include this header; the public headers stay free of Asio and Beast types.
//
// The server is split so that each unit instantiates its own share of Beast's and Asio's
// templates, once:
//   http_accept.cpp   listener, accept loop with its backoff, HttpServer's members
//   http_read.cpp     one connection's head and body reading, the handler's two phases
//   http_write.cpp    formatting responses (whole, or a streamed one's head) and the one write
//   http_stream.cpp   streamed bodies, watching the client, lingering close, closing
// The plain records (headers, ResponseStream) are in http_server.cpp, the request-target parsing
// in http_target.cpp, the accept backoff's arithmetic in accept_backoff.cpp.
#pragma once

#include "net/boost_config.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/accept_backoff.hpp"
#include "net/http_server.hpp"
#include "net/http_target.hpp"

namespace kestrune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline constexpr std::string_view kServerLogTarget = "kestrune_lib::net::http_server";
inline constexpr std::size_t kWatchBufferSize = 16 * 1024;
inline constexpr std::chrono::seconds kLingerTimeout{2};
inline constexpr std::size_t kLingerDiscardLimit = 64 * 1024 * 1024;

class Session;

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::io_context& io, HttpHandler h, ServerOptions o);

    // Listens on `options`' address; the bound endpoint or an error.
    Result<tcp::endpoint> listen();
    void start_accepting();
    void stop();
    bool stopping();

    HttpHandler handler;
    ServerOptions options;
    tcp::acceptor acceptor;
    asio::steady_timer accept_timer;  // the wait after a failed accept; on the acceptor's strand
    AcceptBackoff backoff;            // touched on the acceptor's strand only
    std::mutex mutex;
    std::vector<std::weak_ptr<Session>> sessions;
    bool accepting = false;
    bool stopped = false;

private:
    void accept();
    void on_accept(error_code ec, tcp::socket socket);

    asio::io_context& io_;
};

// One connection. Every member runs on the connection's strand, except `shut`.
//
// Every operation on the socket completes through the one handler type `Resume` (the session and
// the member to run next), so that each Beast or Asio operation is instantiated once, not once per
// call site.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core);

    void start();
    // Any thread.
    void shut();
    // Any thread: the answer of a request handed to `finish_later` (http_read.cpp).
    void answer_later(HttpResponse response, bool body_unread);

private:
    using Next = void (Session::*)(error_code, std::size_t);
    struct Resume {
        std::shared_ptr<Session> self;
        Next next;
        void operator()(error_code ec, std::size_t n) const { ((*self).*next)(ec, n); }
    };
    Resume resume(Next next) { return Resume{shared_from_this(), next}; }

    // http_read.cpp
    void read_head();
    void on_head(error_code ec, std::size_t);
    void refuse(int status, std::string text);
    void read_body(NeedBody need);
    void on_continue_written(error_code ec, std::size_t);
    void start_body_read();
    void on_body(error_code ec, std::size_t);
    void finish_body(BodyRead outcome, bool timed_out);

    // http_write.cpp
    void respond(HttpResponse response, bool body_unread);
    void on_response_written(error_code ec, std::size_t);
    void start_stream(HttpResponse response);
    // Writes `bytes` (kept in `out_bytes_` until done), then runs `next`. One write at a time.
    void write_bytes(std::string bytes, Next next);

    // http_stream.cpp
    void on_stream_head_written(error_code ec, std::size_t);
    void pump();
    void on_chunks_written(error_code ec, std::size_t);
    void watch_client();
    void on_client_read(error_code ec, std::size_t);
    void linger_close();
    void discard_some();
    void on_discarded(error_code ec, std::size_t n);
    void close();

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::Core> core_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    std::function<HttpResponse(BodyRead)> finish_;
    std::function<void(BodyRead, Reply)> finish_later_;
    asio::steady_timer body_timer_;  // the body phase's deadline (the stream's own timeout would close the socket)
    std::string out_bytes_;          // what the write in flight sends
    std::shared_ptr<ResponseStream> out_;
    std::array<char, kWatchBufferSize> watch_buffer_{};
    unsigned request_version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool expect_continue_ = false;
    bool reading_body_ = false;
    bool body_timed_out_ = false;
    bool keep_after_write_ = false;    // the response being written keeps the connection
    bool linger_after_write_ = false;  // ... or leaves request bytes unread
    bool writing_ = false;
    bool last_chunks_ = false;  // the chunks being written end the stream
    bool closed_ = false;
    std::size_t discarded_ = 0;
};

}  // namespace kestrune::net
