// Private to src/net: the Beast server behind HttpServer, shared by its units. Only src/net/*.cpp
// include this header; the public headers stay free of Asio and Beast types.
//
// The server is split so that each unit instantiates its own share of Beast's and Asio's
// templates, once:
//   http_accept.cpp   listener, accept loop with its backoff, the connection cap, HttpServer's members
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
#include <list>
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

// A connection after this many were open at once, and only a quarter of them are left, hands the
// memory they freed back to the system: the allocator keeps it otherwise.
inline constexpr std::size_t kReturnMemoryAfterPeak = 512;
inline constexpr std::chrono::seconds kCapLogInterval{10};
// Connections taken from the backlog per wake-up of the accept loop, at most.
inline constexpr std::size_t kAcceptBatch = 256;

class Session;

// What an open connection is doing, as far as the connection cap cares. Idle: waiting for a request
// head (kept alive between requests, or with a head begun and unfinished) or lingering after its
// last answer; closed first for a newcomer. ReadingBody: closed next. Busy: a request runs or its
// answer is being sent; never closed for a newcomer.
enum class ConnectionPhase { Idle, ReadingBody, Busy };
inline constexpr std::size_t kConnectionPhases = 3;

// The open connections of each phase, longest in that phase first. A connection's entry lives in
// exactly one list from its accept until it closes (or is chosen to close for a newcomer).
using ConnectionList = std::list<std::weak_ptr<Session>>;

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::io_context& io, HttpHandler h, ServerOptions o);

    // Listens on `options`' address; the bound endpoint or an error.
    Result<tcp::endpoint> listen();
    void start_accepting();
    void stop();
    bool stopping();

    // Any thread. Moves the session's entry to the end of `phase`'s list; nothing once it left.
    void enter(Session& session, ConnectionPhase phase);
    // Any thread. Takes the session's entry out; nothing when it is already out.
    void forget(Session& session);

    HttpHandler handler;
    ServerOptions options;
    std::size_t max_connections;
    tcp::acceptor acceptor;
    asio::steady_timer accept_timer;  // the wait after a failed accept; on the acceptor's strand
    AcceptBackoff backoff;            // touched on the acceptor's strand only
    std::mutex mutex;
    // Under `mutex`, as are every session's `slot_`, `phase_`, `tracked_` and `gone_`.
    std::array<ConnectionList, kConnectionPhases> connections;
    bool accepting = false;
    bool stopped = false;

private:
    void accept();
    void on_accept(error_code ec, tcp::socket socket);
    // On the acceptor's strand: makes room for the connection under the cap, then serves it.
    void admit(tcp::socket socket);
    // Under `mutex`: the connection to close so that a newcomer fits under the cap (taken out of
    // the lists), none when the cap is not reached; `refuse` when nothing may be closed.
    std::shared_ptr<Session> make_room(bool& refuse);
    std::size_t open_connections() const;  // under `mutex`
    void note_cap(bool refused);           // on the acceptor's strand

    asio::io_context& io_;
    std::size_t peak_ = 0;  // under `mutex`: most connections open since memory was last returned
    // On the acceptor's strand: the cap's log line, at most one per interval.
    std::uint64_t closed_for_room_ = 0;
    std::uint64_t refused_at_cap_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_cap_log_;
};

// One connection. Every member runs on the connection's strand, except `shut`.
//
// Every operation on the socket completes through the one handler type `Resume` (the session and
// the member to run next), so that each Beast or Asio operation is instantiated once, not once per
// call site.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core);

    ~Session();

    // On the accepting thread, before the session is shared: starts its first read directly.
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

    friend struct HttpServer::Core;

    // http_read.cpp
    void read_head();
    void on_readable(error_code ec);
    void start_head_read();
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
    // The deadline of the idle wait, of the head and of the body (the stream's own timeout would
    // close the socket, leaving no way to answer 408).
    asio::steady_timer deadline_;
    std::string out_bytes_;  // what the write in flight sends
    std::shared_ptr<ResponseStream> out_;
    // Only streamed answers and lingering closes read into it: an idle connection costs no buffer.
    std::unique_ptr<std::array<char, kWatchBufferSize>> watch_buffer_;
    ConnectionList::iterator slot_;  // the following four under the core's mutex
    ConnectionPhase phase_ = ConnectionPhase::Idle;
    bool tracked_ = false;  // `slot_` is in the list of `phase_`
    bool gone_ = false;     // closed, or chosen to close: never tracked again
    unsigned request_version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool expect_continue_ = false;
    bool first_request_ = true;  // no request read yet: the head's deadline runs from the accept
    bool waiting_idle_ = false;
    bool reading_head_ = false;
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
