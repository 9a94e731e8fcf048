// The server's threads, the listener and its accept loop, and HttpServer's own members.
#include "net/http_server_internal.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "util/third_party_begin.hpp"
#include <boost/asio/post.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/fd_limit.hpp"
#include "platform/free_memory.hpp"

namespace kestrune::net {

namespace {
constexpr const char* kLoopThreadName = "kestrune-http";
constexpr const char* kRequestThreadName = "kestrune-http";
}  // namespace

HttpServer::Core::Core(HttpHandler h, ServerOptions o)
    : handler(std::move(h)),
      options(std::move(o)),
      max_connections(options.max_connections != 0 ? options.max_connections
                                                   : connection_cap_for(platform::open_file_soft_limit())),
      turns(kept_alive_turns()),
      request_thread_wait(std::chrono::duration_cast<std::chrono::microseconds>(
          std::min({std::chrono::milliseconds(kRequestThreadWait), options.head_timeout, options.idle_timeout,
                    options.body_read_timeout}))),
      acceptor(io),
      accept_timer(io),
      turn_timer(io),
      request_threads_(std::make_unique<core::BlockingPool>(
          kMaxRequestThreads, std::chrono::duration_cast<std::chrono::milliseconds>(kRequestThreadKeepAlive),
          kRequestThreadName)) {}

Result<tcp::endpoint> HttpServer::Core::listen() {
    error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return fail(core::IoError{EINVAL, fmt::format("invalid listen address {}: {}", options.host, ec.message())});
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);  // the accept loop takes waiting connections in batches
    tcp::endpoint bound;
    if (!ec) bound = acceptor.local_endpoint(ec);
    if (ec) {
        return fail(core::IoError{ec.value(), fmt::format("could not listen on {}:{}: {}", options.host, options.port,
                                                          ec.message())});
    }
    keep_running_.emplace(asio::make_work_guard(io));
    loop_thread_ = std::jthread([this] {
        pthread_setname_np(pthread_self(), kLoopThreadName);
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                // What throws is a bug of one connection; the others are still served.
                logging::error(kServerLogTarget, "connection handling failed", {{"error", e.what()}});
            }
        }
    });
    return bound;
}

void HttpServer::Core::start_accepting() {
    {
        std::lock_guard lock(mutex);
        if (stopped || accepting) return;
        accepting = true;
    }
    asio::post(io, [self = shared_from_this()] { self->accept(); });
}

bool HttpServer::Core::stopping() { return stopped.load(std::memory_order_acquire); }

namespace {
// The server whose request thread this is, if any.
thread_local const HttpServer::Core* t_serving = nullptr;
}  // namespace

// Posted under the mutex, so that `join` takes the pool away only between posts and the pool is
// never destroyed by one of its own threads.
bool HttpServer::Core::on_request_thread(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (stopped || !request_threads_) return false;
    return request_threads_->post([this, work = std::move(work)] {
        t_serving = this;
        work();
        t_serving = nullptr;
    });
}

bool HttpServer::Core::serving_on_this_thread() const { return t_serving == this; }

bool HttpServer::Core::request_threads_wanted() {
    std::lock_guard lock(mutex);
    return request_threads_ && request_threads_->work_waits();
}

std::size_t kept_alive_turns() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::size_t processors = 1;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::clamp<std::size_t>(2 * processors, 8, kMaxRequestThreads);
}

void HttpServer::Core::serve_in_turn(std::shared_ptr<Session> session) {
    // Neither taken nor queued once stopping: the session is being shut, and `to_request_thread`
    // closes it.
    auto taken = turns.take_or_wait(session, Clock::now());
    if (taken.queued) {
        if (!turn_timer_armed_) arm_turn_timer(Clock::now() + options.turn_wait_limit);
        if (taken.handed) hand_turn(std::move(*taken.handed));
        return;
    }
    session->holds_turn_ = taken.took;
    session->turn_taken_ = Clock::now();
    session->to_request_thread(&Session::serve_head);
}

void HttpServer::Core::on_turn_timer() {
    turn_timer_armed_ = false;
    std::optional<Clock::time_point> next;
    for (auto& session : turns.overdue(Clock::now(), options.turn_wait_limit, next)) {
        if (!session->closed_) session->to_request_thread(&Session::serve_head);
    }
    if (next) arm_turn_timer(*next);
}

void HttpServer::Core::arm_turn_timer(Clock::time_point at) {
    turn_timer_armed_ = true;
    turn_timer.expires_at(at);
    turn_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->on_turn_timer();
        else self->turn_timer_armed_ = false;
    });
}

void HttpServer::Core::give_turn() {
    if (auto next = turns.give()) hand_turn(std::move(*next));
}

void HttpServer::Core::hand_turn(std::shared_ptr<Session> session) {
    // The turn passes on as it is; the waiting session is the loop's to hand over.
    asio::post(io, [session = std::move(session)] {
        if (session->closed_) {
            session->core_->give_turn();
            return;
        }
        session->holds_turn_ = true;
        session->turn_taken_ = Clock::now();
        session->to_request_thread(&Session::serve_head);
    });
}

void HttpServer::Core::accept() {
    if (!acceptor.is_open()) return;
    acceptor.async_accept(io, [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

void HttpServer::Core::on_accept(error_code ec, tcp::socket socket) {
    // A flood fills the backlog faster than one wake-up per connection empties it, and a real
    // request waits behind all of it: take what is already waiting without waiting again.
    for (std::size_t taken = 0; !ec; ++taken) {
        backoff.succeeded();
        admit(std::move(socket));
        if (taken == kAcceptBatch) break;
        socket = tcp::socket(io);
        acceptor.accept(socket, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            break;
        }
    }
    if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        // Retrying at once would fail at once again (the listener stays readable while the
        // connection waits in the backlog): wait, and say so once per interval.
        const int errno_value = ec.category() == boost::system::system_category() ? ec.value() : 0;
        const auto step = backoff.failed(errno_value, AcceptBackoff::Clock::now());
        if (step.log) {
            logging::warn(kServerLogTarget, "accept failed",
                          {{"error", ec.message()},
                           {"failed_accepts", step.failures},
                           {"retry_in_ms", static_cast<std::int64_t>(step.delay.count())}});
        }
        accept_timer.expires_after(step.delay);
        accept_timer.async_wait([self = shared_from_this()](error_code wait_ec) {
            if (wait_ec || self->stopping()) return;
            self->accept();
        });
        return;
    }
    accept();
}

void HttpServer::Core::admit(tcp::socket socket) {
    std::shared_ptr<Session> room;
    bool refuse = false;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        room = make_room(refuse);
    }
    if (room) room->shut();
    if (room || refuse) note_cap(refuse);
    if (refuse) {
        error_code ignored;
        socket.close(ignored);
        return;
    }
    auto session = std::make_shared<Session>(std::move(socket), shared_from_this());
    // Started before anyone else can reach it; entered in the lists afterwards, in whatever phase
    // it has reached by then.
    session->start();
    bool stopped_meanwhile = false;
    {
        std::lock_guard lock(mutex);
        stopped_meanwhile = stopped;
        if (!stopped && !session->gone_) {
            auto& list = connections[static_cast<std::size_t>(session->phase_)];
            session->slot_ = list.insert(list.end(), session);
            session->tracked_ = true;
            peak_ = std::max(peak_, open_connections());
        }
    }
    if (stopped_meanwhile) session->shut();
}

std::shared_ptr<Session> HttpServer::Core::make_room(bool& refuse) {
    refuse = false;
    if (open_connections() < max_connections) return nullptr;
    for (auto phase : {ConnectionPhase::Idle, ConnectionPhase::ReadingBody}) {
        auto& list = connections[static_cast<std::size_t>(phase)];
        for (auto it = list.begin(); it != list.end(); ++it) {
            // An expired entry's session is being destroyed and takes its entry out itself.
            auto oldest = it->lock();
            if (!oldest) continue;
            list.erase(it);
            oldest->tracked_ = false;
            oldest->gone_ = true;
            return oldest;
        }
    }
    refuse = true;
    return nullptr;
}

std::size_t HttpServer::Core::open_connections() const {
    std::size_t open = 0;
    for (const auto& list : connections) open += list.size();
    return open;
}

void HttpServer::Core::note_cap(bool refused) {
    ++(refused ? refused_at_cap_ : closed_for_room_);
    const auto now = Clock::now();
    if (last_cap_log_ && now - *last_cap_log_ < kCapLogInterval) return;
    last_cap_log_ = now;
    logging::warn(kServerLogTarget, "too many open connections; closing the longest idle ones for new ones",
                  {{"max_connections", static_cast<std::uint64_t>(max_connections)},
                   {"closed_idle", closed_for_room_},
                   {"refused_busy", refused_at_cap_}});
    closed_for_room_ = 0;
    refused_at_cap_ = 0;
}

void HttpServer::Core::enter(Session& session, ConnectionPhase phase) {
    std::lock_guard lock(mutex);
    // Same phase: the entry keeps its place, so "longest waiting" counts from entering it.
    if (session.phase_ == phase) return;
    if (session.tracked_) {
        auto& from = connections[static_cast<std::size_t>(session.phase_)];
        auto& to = connections[static_cast<std::size_t>(phase)];
        to.splice(to.end(), from, session.slot_);
    }
    session.phase_ = phase;
}

void HttpServer::Core::forget(Session& session) {
    bool return_memory = false;
    {
        std::lock_guard lock(mutex);
        session.gone_ = true;
        if (!session.tracked_) return;
        connections[static_cast<std::size_t>(session.phase_)].erase(session.slot_);
        session.tracked_ = false;
        // After a flood, once most of it is gone: the allocator keeps freed memory for reuse,
        // and a flood's worth of it would stay with the process for good.
        const auto open = open_connections();
        if (peak_ >= kReturnMemoryAfterPeak && open <= peak_ / 4) {
            peak_ = open;
            return_memory = true;
        }
    }
    // It takes the allocator's locks for milliseconds: not on the loop, where every connection waits.
    if (return_memory) on_request_thread([] { platform::return_free_memory(); });
}

void HttpServer::Core::stop_listening() {
    asio::post(io, [self = shared_from_this()] {
        error_code ignored;
        self->acceptor.close(ignored);
        self->accept_timer.cancel();
    });
}

void HttpServer::Core::stop() {
    std::vector<std::weak_ptr<Session>> open;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        for (const auto& list : connections) open.insert(open.end(), list.begin(), list.end());
    }
    // Held by nothing else: let go once they are shut.
    const auto waiting = turns.close();
    asio::post(io, [self = shared_from_this()] {
        error_code ignored;
        self->acceptor.close(ignored);
        self->accept_timer.cancel();
        self->turn_timer.cancel();
    });
    for (auto& weak : open) {
        if (auto session = weak.lock()) session->shut();
    }
}

void HttpServer::Core::join() {
    std::unique_ptr<core::BlockingPool> threads;
    {
        std::lock_guard lock(mutex);
        threads = std::move(request_threads_);
    }
    // Handlers still running finish first; what they hand to the loop is still served there.
    threads.reset();
    keep_running_.reset();
    if (!loop_thread_.joinable()) return;
    if (loop_thread_.get_id() == std::this_thread::get_id()) {
        loop_thread_.detach();
        return;
    }
    loop_thread_.join();
    // Work posted while the loop was ending (a late reply, a stream's last wake) only closes what
    // is already closed; run it so that nothing it holds outlives the server.
    io.restart();
    io.poll();
}

// ---- HttpServer -----------------------------------------------------------------------------

Result<std::unique_ptr<HttpServer>> HttpServer::bind(HttpHandler handler, ServerOptions options) {
    auto core = std::make_shared<Core>(std::move(handler), std::move(options));
    auto bound = core->listen();
    if (!bound) return fail(std::move(bound.error()));
    return std::unique_ptr<HttpServer>(new HttpServer(core, bound->address().to_string(), bound->port()));
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(HttpHandler handler, ServerOptions options) {
    auto server = bind(std::move(handler), std::move(options));
    if (server) (*server)->start_accepting();
    return server;
}

HttpServer::HttpServer(std::shared_ptr<Core> core, std::string host, std::uint16_t port)
    : core_(std::move(core)), host_(std::move(host)), port_(port) {}

HttpServer::~HttpServer() {
    core_->stop();
    // A handler destroying its own server cannot wait for itself: another thread does the waiting.
    if (core_->serving_on_this_thread()) std::thread([core = core_] { core->join(); }).detach();
    else core_->join();
}

void HttpServer::start_accepting() { core_->start_accepting(); }

void HttpServer::stop_listening() { core_->stop_listening(); }

void HttpServer::stop() { core_->stop(); }

}  // namespace kestrune::net
