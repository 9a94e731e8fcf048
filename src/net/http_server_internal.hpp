// Private to src/net: the Beast server behind HttpServer, shared by its units. Only src/net/*.cpp
// include this header; the public headers stay free of Asio and Beast types.
//
// The server is split so that each unit instantiates its own share of Beast's and Asio's
// templates, once:
//   http_accept.cpp   the server's threads, listener, accept loop with its backoff, the connection
//                     cap, HttpServer's members
//   http_read.cpp     the accepting thread's reading: idle waits, heads and bodies
//   http_handle.cpp   hand-overs between the threads, the handler's two phases, and a request
//                     thread's own brief reads and writes
//   http_write.cpp    formatting responses (whole, or a streamed one's head) and the accepting
//                     thread's writes
//   http_stream.cpp   streamed bodies, watching the client, lingering close, closing
// The plain records (headers, ResponseStream) are in http_server.cpp, the request-target parsing
// in http_target.cpp, the accept backoff's arithmetic in accept_backoff.cpp.
//
// Who touches a connection: exactly one thread at a time owns a Session, either the accepting
// thread (the "loop") or one request thread. Ownership passes through the request threads' pool
// or a post to the loop, which order everything before it. While a request thread owns it, the
// descriptor is out of the loop's reactor (so arriving bytes wake that thread only) and the loop's
// deadline timer is disarmed; other threads reach the session only through its mailbox (`shut`,
// `answer_later`), under the session's mutex.
#pragma once

#include "net/boost_config.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/third_party_begin.hpp"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include "util/third_party_end.hpp"

#include "core/blocking_pool.hpp"
#include "core/blocking_wait.hpp"
#include "net/accept_backoff.hpp"
#include "net/http_server.hpp"
#include "net/http_target.hpp"
#include "net/kept_alive_turns.hpp"

namespace kestrune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kServerLogTarget = "kestrune_lib::net::http_server";
inline constexpr std::size_t kWatchBufferSize = 16 * 1024;
inline constexpr std::chrono::seconds kLingerTimeout{2};
inline constexpr std::size_t kLingerDiscardLimit = 64 * 1024 * 1024;
// How long an answer may take to leave once the client stops taking it.
inline constexpr std::chrono::seconds kWriteTimeout{30};

// A connection after this many were open at once, and only a quarter of them are left, hands the
// memory they freed back to the system: the allocator keeps it otherwise.
inline constexpr std::size_t kReturnMemoryAfterPeak = 512;
inline constexpr std::chrono::seconds kCapLogInterval{10};
// Connections taken from the backlog per wake-up of the accept loop, at most.
inline constexpr std::size_t kAcceptBatch = 256;
// An idle request thread ends after this long; the next request starts another.
inline constexpr std::chrono::seconds kRequestThreadKeepAlive{30};
inline constexpr std::size_t kMaxRequestThreads = 64;
// How long a request thread waits on its client (the next request, the rest of a body, room to
// send) before the loop takes the connection over. A busy client's next request comes within
// microseconds, but on a loaded machine the client itself may wait that long for a processor;
// each hand-over costs two more thread wake-ups.
inline constexpr std::chrono::milliseconds kRequestThreadWait{20};
// How long a request thread goes on serving its kept-alive client with a turn others wait for:
// handing the connection over for every request would make the loop the bottleneck.
inline constexpr std::chrono::milliseconds kTurnQuantum{1};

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
    Core(HttpHandler h, ServerOptions o);

    // Listens on `options`' address and starts the loop's thread; the bound endpoint or an error.
    Result<tcp::endpoint> listen();
    void start_accepting();
    // Closes the listener and every connection; idempotent. Any thread.
    void stop_listening();
    void stop();
    // After `stop`: waits for the request threads and then the loop to finish their work. Not from
    // the loop's thread.
    void join();
    bool stopping();

    // Any thread. Moves the session's entry to the end of `phase`'s list; nothing once it left.
    void enter(Session& session, ConnectionPhase phase);
    // Any thread. Takes the session's entry out; nothing when it is already out.
    void forget(Session& session);
    // Any thread. Runs `work` on a request thread; false when none can take it (stopping, or the
    // system has no thread to give).
    bool on_request_thread(std::function<void()> work);
    // True on one of this server's request threads.
    bool serving_on_this_thread() const;
    // Any thread. True when a connection waits for a request thread that none is free to take.
    bool request_threads_wanted();

    // Turns: the request threads that may serve kept-alive connections at once. Every busy
    // kept-alive client on a thread of its own leaves the processors with more runnable threads
    // than they can take in turn, and a new connection's accept, its request and its answer each
    // wait behind all of them. So a kept-alive connection's next request runs only with a turn;
    // without one it waits, on the loop, for the longest-waiting turn to come free. A new
    // connection's first request (and the rest of a request already under way) needs none.
    // On the loop: serves `session`'s head with a turn now, or queues it for the next free one.
    void serve_in_turn(std::shared_ptr<Session> session);
    // Any thread. Gives a turn back: to the connection that has waited longest, if any.
    void give_turn();
    // Any thread. Serves `session`, handed a turn by `turns`, on a request thread.
    void hand_turn(std::shared_ptr<Session> session);

    HttpHandler handler;
    ServerOptions options;
    std::size_t max_connections;
    // `kept_alive_turns()` of them; what waits for one is a session whose head is read.
    KeptAliveTurns<std::shared_ptr<Session>> turns;
    // `kRequestThreadWait`, or less when a deadline is shorter: the loop keeps every deadline.
    std::chrono::microseconds request_thread_wait;
    // The loop: one thread runs it (the concurrency hint lets Asio skip waking others).
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer accept_timer;  // the wait after a failed accept; on the loop
    asio::steady_timer turn_timer;    // the longest wait for a turn; on the loop
    AcceptBackoff backoff;            // touched on the loop only
    std::mutex mutex;
    // Under `mutex`, as are every session's `slot_`, `phase_`, `tracked_` and `gone_`.
    std::array<ConnectionList, kConnectionPhases> connections;
    bool accepting = false;
    std::atomic<bool> stopped{false};  // written under `mutex`

private:
    void accept();
    void on_accept(error_code ec, tcp::socket socket);
    // On the loop: makes room for the connection under the cap, then serves it.
    void admit(tcp::socket socket);
    // Under `mutex`: the connection to close so that a newcomer fits under the cap (taken out of
    // the lists), none when the cap is not reached; `refuse` when nothing may be closed.
    std::shared_ptr<Session> make_room(bool& refuse);
    std::size_t open_connections() const;  // under `mutex`
    void note_cap(bool refused);           // on the loop
    // On the loop: serves without a turn whoever waited `options.turn_wait_limit` for one.
    void on_turn_timer();
    void arm_turn_timer(Clock::time_point at);
    bool turn_timer_armed_ = false;  // on the loop

    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
    std::jthread loop_thread_;
    std::unique_ptr<core::BlockingPool> request_threads_;  // under `mutex`; gone after `join`
    std::size_t peak_ = 0;  // under `mutex`: most connections open since memory was last returned
    // On the loop: the cap's log line, at most one per interval.
    std::uint64_t closed_for_room_ = 0;
    std::uint64_t refused_at_cap_ = 0;
    std::optional<Clock::time_point> last_cap_log_;
};

// One connection. Every member runs on the thread that owns the session (see the top of this
// file), except `shut` and `answer_later`.
//
// Every operation on the socket completes through the one handler type `Resume` (the session and
// the member to run next), so that each Beast or Asio operation is instantiated once, not once per
// call site.
class Session : public std::enable_shared_from_this<Session>, private core::BlockingWaitListener {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core);
    ~Session();

    // On the loop, before the session is shared: starts its first read directly.
    void start();
    // Any thread: closes the connection without answering what runs on it.
    void shut();
    // Any thread: the answer of a request handed to `finish_later`.
    void answer_later(HttpResponse response, bool body_unread);

private:
    using Next = void (Session::*)(error_code, std::size_t);
    using Step = void (Session::*)();
    struct Resume {
        std::shared_ptr<Session> self;
        Next next;
        void operator()(error_code ec, std::size_t n) const { ((*self).*next)(ec, n); }
    };
    Resume resume(Next next) { return Resume{shared_from_this(), next}; }

    friend struct HttpServer::Core;

    // http_read.cpp: on the loop
    void read_head();
    void on_readable(error_code ec);
    void start_head_read();
    void on_head(error_code ec, std::size_t);
    // True when `ec` ended the head (either thread): a malformed one is answered, else it closes.
    bool refused_head(error_code ec);
    void refuse(int status, std::string text);  // either thread
    void read_body();  // answers 100 Continue, then reads the body
    void on_continue_written(error_code ec, std::size_t);
    void start_body_read();
    void on_body_deadline();
    void on_body(error_code ec, std::size_t);
    BodyRead body_outcome(error_code ec);  // either thread
    // Arms the loop's one timer: `on_deadline` runs at `at` unless re-armed or disarmed meanwhile.
    void arm_deadline(Clock::time_point at, Step on_deadline);
    void disarm_deadline();

    // http_handle.cpp: hand-overs
    // On the loop: takes the descriptor out of the reactor and has a request thread run `step`.
    void to_request_thread(Step step);
    void run_steps(Step first);
    // On a request thread: gives the session back to the loop, which runs `step` there (none:
    // nothing until a reply comes). The caller returns at once: the session is the loop's now.
    void to_loop(Step step);
    bool arrive_on_loop();
    // Either thread: runs `step` next (on a request thread, after the current step returns).
    void then(Step step);
    // Either thread: runs `step` on the loop.
    void on_loop(Step step);
    // Either thread: closes.
    void end();
    bool shut_requested();
    void close_on_request_thread();
    // http_handle.cpp: on a request thread, the handler's phases and the thread's own I/O
    void serve_head();
    void serve_body();
    void finish_body_now();
    void finish_body(BodyRead outcome, bool timed_out);
    // Whether this thread may go on serving its kept-alive client: it holds a turn nobody waits
    // for, or took a free one.
    bool keep_turn();
    void give_back_turn();
    // Around the wait for the client's next request: the turn lent, then taken back if still there.
    void lend_turn();
    void take_back_turn();
    // On the loop: a head read on a request thread without a turn waits for one there.
    void wait_for_turn();
    // A handler of this session is about to wait (a log sync, the database lock): its turn goes to
    // the next kept-alive connection, and the request finishes without one.
    void thread_blocks() override;
    void serve_next_head();
    void send_now();
    // On the loop, while the answer of `finish_later` is awaited: watches the client, so that a
    // client that leaves is noticed at once (`client_gone_`), keeping what it sends meanwhile.
    void await_answer();
    void on_await_read(error_code ec, std::size_t n);
    // Ends the watch of `await_answer` (the answer came); on the loop.
    void stop_awaiting();

    // http_write.cpp: either thread, but `write_bytes` on the loop
    // Formats the answer into `out_bytes_` and sends it from the owning thread.
    void respond(HttpResponse response, bool body_unread);
    void write_out();
    void on_response_written(error_code ec, std::size_t);
    void after_response();
    // Writes `bytes` (kept in `out_bytes_` until done), then runs `next`. One write at a time.
    void write_bytes(std::string bytes, Next next);

    // http_stream.cpp: on the loop
    void start_stream();
    void pump();
    void on_chunks_written(error_code ec, std::size_t);
    void watch_client();
    void on_client_read(error_code ec, std::size_t);
    void linger_close();
    void discard_some();
    void on_discarded(error_code ec, std::size_t n);
    void close();

    tcp::socket socket_;  // holds the descriptor only while the loop owns the session
    std::shared_ptr<HttpServer::Core> core_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    std::function<HttpResponse(BodyRead)> finish_;
    std::function<void(BodyRead, Reply)> finish_later_;
    std::function<void()> client_gone_;
    bool awaiting_answer_ = false;  // loop only: the watch of `await_answer` is pending
    BodyRead body_read_;  // the body phase's outcome, between its end and the continuation
    bool body_timed_out_ = false;
    // The loop's one timer: the idle wait, the head, the body, a slow write, a lingering close.
    asio::steady_timer deadline_;
    // Loop only, never touched on a request thread: which arming a firing timer belongs to.
    std::uint64_t deadline_armed_ = 0;
    Step on_deadline_ = nullptr;
    Clock::time_point head_started_{};   // the head's deadline runs from here
    Clock::time_point body_started_{};   // ... and the body's from here
    Clock::time_point idle_started_{};   // ... and the idle wait's from here
    std::string out_bytes_;  // what the write in flight sends
    std::size_t out_sent_ = 0;
    std::shared_ptr<ResponseStream> out_;
    // Only streamed answers and lingering closes read into it: an idle connection costs no buffer.
    std::unique_ptr<std::array<char, kWatchBufferSize>> watch_buffer_;
    ConnectionList::iterator slot_;  // the following four under the core's mutex
    ConnectionPhase phase_ = ConnectionPhase::Idle;
    bool tracked_ = false;  // `slot_` is in the list of `phase_`
    bool gone_ = false;     // closed, or chosen to close: never tracked again
    // The mailbox: who owns the session, and what other threads asked of it. Written under
    // `mutex_`, by the owner but for `shut_asked_` and the late answer; the owner reads
    // `on_request_thread_`, `closed_` and `fd_` without it, since no other thread writes them.
    std::mutex mutex_;
    int fd_ = -1;                   // the descriptor while open; the request thread's to use
    bool on_request_thread_ = false;
    bool shut_asked_ = false;
    bool closed_ = false;
    std::optional<HttpResponse> late_answer_;  // a reply given before its request thread let go
    bool late_body_unread_ = false;
    // The running request thread's next step, in that thread's frame; only its owner touches it.
    Step* then_ = nullptr;
    unsigned request_version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool expect_continue_ = false;
    bool first_request_ = true;  // no request read yet: the head's deadline runs from the accept
    bool answered_before_ = false;  // a kept-alive connection: its next request waits for a turn
    bool holds_turn_ = false;       // the owning request thread holds a turn (see `Core::turns`)
    bool lent_turn_ = false;        // ... and lent it while it waits for the client
    Clock::time_point turn_taken_{};
    bool keep_after_write_ = false;    // the response being written keeps the connection
    bool linger_after_write_ = false;  // ... or leaves request bytes unread
    bool streaming_ = false;           // ... or starts a streamed body
    bool writing_ = false;
    bool last_chunks_ = false;  // the chunks being written end the stream
    std::size_t discarded_ = 0;
};

}  // namespace kestrune::net
