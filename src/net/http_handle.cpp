// A connection on a request thread: the hand-overs between the loop and the request threads, the
// handler's two phases, and the thread's own brief reads and writes while its client keeps up.
#include "net/http_server_internal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "util/third_party_begin.hpp"
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include "util/third_party_end.hpp"

#include "logging/log.hpp"

namespace kestrune::net {

namespace {

// The application's exceptions stop here: the client gets a bare 500 and the thread lives on.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        logging::error(kServerLogTarget, "request handler failed", {{"error", e.what()}});
    } catch (...) {
        logging::error(kServerLogTarget, "request handler failed", {{"error", "unknown exception"}});
    }
    HttpResponse failed;
    failed.status = 500;
    failed.close_connection = true;
    return failed;
}

// Waits until `fd` is ready for `events` or `until` passes; false on the latter. An error or a
// hang-up counts as ready: the read or write that follows reports it.
bool wait_until(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pollfd ready{fd, events, 0};
        const int n = ::ppoll(&ready, 1, &wait, nullptr);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;
    }
}

// The connection's descriptor as Beast's synchronous reads want it, on a request thread, where it
// blocks (each receive for at most the request thread's wait): it waits for bytes until `until`,
// then fails with `timed_out` and sets `expired`, leaving the parser where it was. `first_bytes`
// is when the first of them came.
struct BriefReader {
    BriefReader(int descriptor, Clock::time_point end) : fd(descriptor), until(end) {}

    int fd;
    Clock::time_point until;
    bool expired = false;
    std::optional<Clock::time_point> first_bytes;

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        const asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
        for (;;) {
            // Past the end, what has arrived is still taken, without waiting for more.
            const bool late = Clock::now() >= until;
            const ssize_t n = ::recv(fd, into.data(), into.size(), late ? MSG_DONTWAIT : 0);
            if (n > 0) {
                if (!first_bytes) first_bytes = Clock::now();
                ec = {};
                return static_cast<std::size_t>(n);
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
            if (late) {
                expired = true;
                ec = asio::error::timed_out;
                return 0;
            }
        }
    }

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
};

}  // namespace

// ---- mailbox --------------------------------------------------------------------------------

void Session::shut() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (on_request_thread_) {
            // The request thread closes the descriptor itself; this only wakes whatever it waits for.
            shut_asked_ = true;
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
            return;
        }
    }
    // Only the loop hands the session to a request thread, so on the loop it is still the loop's.
    // A connection closed for a newcomer closes before the next one is accepted: the descriptors
    // stay under the cap even while a flood is taken in batches.
    if (core_->io.get_executor().running_in_this_thread()) {
        close();
        return;
    }
    // Asked again on the loop, where the session may have gone to a request thread meanwhile.
    asio::post(core_->io, [self = shared_from_this()] { self->shut(); });
}

bool Session::shut_requested() {
    std::lock_guard lock(mutex_);
    return shut_asked_;
}

void Session::answer_later(HttpResponse response, bool body_unread) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (on_request_thread_) {
        // Answered before the request thread let go: the loop finds it when the session arrives.
        late_answer_ = std::move(response);
        late_body_unread_ = body_unread;
        return;
    }
    asio::post(core_->io, [self = shared_from_this(), response = std::move(response), body_unread]() mutable {
        self->respond(std::move(response), body_unread);
    });
}

// ---- hand-overs -----------------------------------------------------------------------------

void Session::to_request_thread(Step step) {
    disarm_deadline();
    error_code ignored;
    {
        std::lock_guard lock(mutex_);
        // Out of the loop's reactor: bytes arriving now wake the request thread only, which waits
        // for them in `recv` itself (the loop sets the descriptor non-blocking again when it is back).
        fd_ = socket_.release(ignored);
        on_request_thread_ = true;
    }
    int blocking = 0;
    ::ioctl(fd_, FIONBIO, &blocking);
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(core_->request_thread_wait).count();
    const timeval receive_wait{0, static_cast<suseconds_t>(wait)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive_wait, sizeof receive_wait);
    const bool taken = core_->on_request_thread([self = shared_from_this(), step] { self->run_steps(step); });
    if (taken) return;
    {
        std::lock_guard lock(mutex_);
        on_request_thread_ = false;
        socket_.assign(tcp::v4(), fd_, ignored);
    }
    if (std::exchange(holds_turn_, false)) core_->give_turn();
    close();
}

// One step after another, without growing the stack with every request a kept-alive client makes.
// The next step lives in this thread's own frame: once a step has handed the session to the loop,
// the loop may give it to another request thread at once, and this one must not read a member of
// it again (it would take that thread's step and run it beside it).
void Session::run_steps(Step first) {
    Step next = first;
    while (next) {
        const Step step = std::exchange(next, nullptr);
        then_ = &next;
        if (shut_requested()) {
            close_on_request_thread();
            return;
        }
        (this->*step)();
    }
}

void Session::then(Step step) {
    if (on_request_thread_) *then_ = step;
    else (this->*step)();
}

void Session::on_loop(Step step) {
    if (on_request_thread_) to_loop(step);
    else (this->*step)();
}

void Session::end() {
    if (on_request_thread_) close_on_request_thread();
    else close();
}

// Flipped and posted under the mailbox's lock, so that a `shut` or a reply that comes later is
// queued on the loop behind the arrival.
// The thread's turn, if it held one, goes to the next connection only then.
void Session::to_loop(Step step) {
    *then_ = nullptr;
    const bool had_turn = std::exchange(holds_turn_, false);
    {
        std::lock_guard lock(mutex_);
        on_request_thread_ = false;
        std::optional<HttpResponse> answer = std::exchange(late_answer_, std::nullopt);
        asio::post(core_->io, [self = shared_from_this(), step, answer = std::move(answer), unread = late_body_unread_]() mutable {
            if (!self->arrive_on_loop()) return;
            if (answer) self->respond(std::move(*answer), unread);
            else if (step) (self.get()->*step)();
        });
    }
    if (had_turn) core_->give_turn();
}

bool Session::arrive_on_loop() {
    bool shut;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        error_code ec;
        socket_.assign(tcp::v4(), fd_, ec);
        if (ec) {
            // The reactor refused it (no memory for its entry): nobody can serve it.
            logging::warn(kServerLogTarget, "connection dropped", {{"error", ec.message()}});
            ::close(fd_);
            fd_ = -1;
            closed_ = true;
        }
        shut = shut_asked_;
    }
    if (closed_) {
        core_->forget(*this);
        return false;
    }
    if (shut) {
        close();
        return false;
    }
    return true;
}

void Session::close_on_request_thread() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        ::close(fd_);
        fd_ = -1;
    }
    if (out_) out_->abandon();
    if (std::exchange(holds_turn_, false)) core_->give_turn();
    core_->forget(*this);
}

// ---- the handler's phases -------------------------------------------------------------------

void Session::serve_head() {
    const auto& msg = head_->get();
    request_version_ = msg.version();
    is_head_ = msg.method() == http::verb::head;
    keep_alive_ = msg.keep_alive();

    HttpRequest request;
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    auto parts = split_request_target(request.method, request.target);
    if (!parts) {
        refuse(400, "invalid request target");
        return;
    }
    // RFC 9112 section 3.2: an HTTP/1.1 request without Host, or with more than one, is refused.
    if (msg.version() >= 11 && msg.count(http::field::host) != 1) {
        refuse(400, msg.count(http::field::host) == 0 ? "missing Host header" : "more than one Host header");
        return;
    }
    request.path = std::move(parts->path);
    request.query = std::move(parts->query);
    request.version = msg.version();
    for (const auto& field : msg) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    expect_continue_ = iequals(msg[http::field::expect], "100-continue");

    auto outcome = guarded([&] {
        core::BlockingWaitListening listening(*this);
        return core_->handler(std::move(request));
    });
    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        respond(std::move(*response), !head_->is_done());
        return;
    }
    auto& need = std::get<NeedBody>(outcome);
    finish_ = std::move(need.finish);
    finish_later_ = std::move(need.finish_later);
    client_gone_ = finish_later_ ? std::move(need.client_gone) : nullptr;
    if (head_->is_done()) {
        finish_body(BodyRead{}, false);
        return;
    }
    if (auto length = head_->content_length(); length && *length > need.limit) {
        finish_body(BodyRead{BodyRead::Status::TooLarge, {}, {}}, false);
        return;
    }
    body_.emplace(std::move(*head_));
    body_->body_limit(static_cast<std::uint64_t>(need.limit));
    core_->enter(*this, ConnectionPhase::ReadingBody);
    if (expect_continue_) {
        to_loop(&Session::read_body);
        return;
    }
    body_started_ = Clock::now();
    then(&Session::serve_body);
}

// The body mostly comes with its head: what has arrived is read here, and a body that keeps the
// thread waiting goes on being read on the loop.
void Session::serve_body() {
    BriefReader reader{fd_, body_started_ + core_->request_thread_wait};
    error_code ec;
    http::read(reader, buffer_, *body_, ec);
    // Closed for a newcomer while its body came: the read failed for that, not for the client.
    if (shut_requested()) {
        close_on_request_thread();
        return;
    }
    if (reader.expired) {
        to_loop(&Session::start_body_read);
        return;
    }
    core_->enter(*this, ConnectionPhase::Busy);
    finish_body(body_outcome(ec), false);
}

void Session::finish_body_now() { finish_body(std::exchange(body_read_, BodyRead{}), body_timed_out_); }

namespace {

// The one answer of a request answered later; 500 when the application drops it unanswered. It
// keeps the connection alive meanwhile: no operation of the connection is pending while it waits.
class DeferredReply {
public:
    DeferredReply(std::shared_ptr<Session> session, bool body_unread, bool timed_out)
        : session_(std::move(session)), body_unread_(body_unread), timed_out_(timed_out) {}
    ~DeferredReply() {
        HttpResponse failed;
        failed.status = 500;
        failed.close_connection = true;
        send(std::move(failed));
    }
    DeferredReply(const DeferredReply&) = delete;
    DeferredReply& operator=(const DeferredReply&) = delete;

    void send(HttpResponse response) {
        if (sent_.exchange(true)) return;
        if (timed_out_) {
            // The application saw a failed read; the client is told that it was too slow.
            response = HttpResponse{};
            response.status = 408;
            response.close_connection = true;
        }
        auto session = std::move(session_);
        if (session) session->answer_later(std::move(response), body_unread_);
    }

private:
    std::shared_ptr<Session> session_;
    bool body_unread_;
    bool timed_out_;
    std::atomic<bool> sent_{false};
};

}  // namespace

void Session::finish_body(BodyRead outcome, bool timed_out) {
    const bool complete = outcome.status == BodyRead::Status::Complete;
    if (finish_later_) {
        auto later = std::move(finish_later_);
        auto reply = std::make_shared<DeferredReply>(shared_from_this(), !complete, timed_out);
        HttpResponse failed = guarded([&] {
            core::BlockingWaitListening listening(*this);
            later(std::move(outcome), [reply](HttpResponse response) { reply->send(std::move(response)); });
            return HttpResponse{};
        });
        // A handler that threw answers 500 now; one that returned answers through its Reply.
        if (failed.status == 500 && failed.close_connection) reply->send(std::move(failed));
        reply.reset();
        // The answer, given already or still to come, is written on the loop, which watches the
        // client meanwhile.
        to_loop(&Session::await_answer);
        return;
    }
    auto finish = std::move(finish_);
    HttpResponse response = guarded([&] {
        core::BlockingWaitListening listening(*this);
        return finish(std::move(outcome));
    });
    if (timed_out) {
        // The application saw a failed read; the client is told that it was too slow.
        if (response.stream) {
            response.stream->abandon();
            response.stream.reset();
        }
        response.status = 408;
        response.close_connection = true;
    }
    respond(std::move(response), !complete);
}

// ---- awaiting a late answer ------------------------------------------------------------------

void Session::await_answer() {
    if (closed_) return;
    if (!watch_buffer_) watch_buffer_ = std::make_unique<std::array<char, kWatchBufferSize>>();
    awaiting_answer_ = true;
    socket_.async_read_some(asio::buffer(*watch_buffer_), resume(&Session::on_await_read));
}

void Session::on_await_read(error_code ec, std::size_t n) {
    // A pipelined request: kept for after the answer. So are bytes whose read had already completed
    // when the answer came and cancelled it (`stop_awaiting`): cancelling cannot undo a finished
    // read, and this handler runs before the answer's write completes, so before the next request
    // is read.
    if (!ec && n > 0) {
        auto into = buffer_.prepare(n);
        std::memcpy(into.data(), watch_buffer_->data(), n);
        buffer_.commit(n);
    }
    if (!awaiting_answer_) return;
    if (ec) {
        close();
        return;
    }
    // A client that sends more than a head's worth meanwhile is not watched further (its answer
    // still goes out).
    if (buffer_.size() > kHeaderLimit) {
        awaiting_answer_ = false;
        client_gone_ = nullptr;
        return;
    }
    socket_.async_read_some(asio::buffer(*watch_buffer_), resume(&Session::on_await_read));
}

void Session::stop_awaiting() {
    client_gone_ = nullptr;
    if (!awaiting_answer_) return;
    awaiting_answer_ = false;
    error_code ignored;
    socket_.cancel(ignored);
}

// ---- the request thread's own reads and writes ----------------------------------------------

// A busy client's next request mostly follows its answer at once: it is read here, with a turn.
// A client that keeps the thread waiting waits on the loop instead, with its head's deadline from
// the first byte, or its idle deadline from the answer. So does every kept-alive client while
// another connection waits for a request thread or a turn: busy clients would otherwise keep
// every thread for as long as they keep asking, and a new connection would wait for one of them
// to stop.
bool Session::keep_turn() {
    if (holds_turn_) return Clock::now() - turn_taken_ < kTurnQuantum || !core_->turns.wanted();
    holds_turn_ = core_->turns.try_take();
    if (holds_turn_) turn_taken_ = Clock::now();
    return holds_turn_;
}

void Session::give_back_turn() {
    if (std::exchange(holds_turn_, false)) core_->give_turn();
}

void Session::thread_blocks() { give_back_turn(); }

// A thread waiting for its client's next request is no runnable thread, and the turn it holds is
// one another kept-alive connection's request may be waiting for: it lends the turn for the wait,
// so whoever wants one takes it at once, and takes it back when its client's bytes are in if
// nobody did. Giving it back at every pause instead (a busy client's next request comes after its
// answer, but on a loaded processor often later than a few hundred microseconds) cost each such
// request a wake-up and the turn's round trip; waiting for the client beside a signal that someone
// wants a turn cost a poll of both and a timer for every request, and woke every waiting holder
// when one did.
void Session::lend_turn() {
    if (!holds_turn_) return;
    if (auto next = core_->turns.lend()) {
        holds_turn_ = false;
        core_->hand_turn(std::move(*next));
        return;
    }
    lent_turn_ = true;
}

// A turn taken back is the one held before: its quantum still runs from when it was taken.
void Session::take_back_turn() {
    if (std::exchange(lent_turn_, false)) holds_turn_ = core_->turns.take_back();
}

void Session::wait_for_turn() { core_->serve_in_turn(shared_from_this()); }

void Session::serve_next_head() {
    if (core_->request_threads_wanted() || !keep_turn()) {
        head_started_ = idle_started_;
        to_loop(&Session::read_head);
        return;
    }
    core_->enter(*this, ConnectionPhase::Idle);
    const bool pipelined = buffer_.size() > 0;
    head_.emplace();
    head_->header_limit(kHeaderLimit);
    head_->body_limit(boost::none);
    BriefReader reader{fd_, idle_started_ + core_->request_thread_wait};
    error_code ec;
    if (!pipelined) lend_turn();
    http::read_header(reader, buffer_, *head_, ec);
    take_back_turn();
    if (reader.expired) {
        if (!pipelined && !reader.first_bytes) {
            to_loop(&Session::read_head);
            return;
        }
        head_started_ = pipelined ? idle_started_ : *reader.first_bytes;
        to_loop(&Session::start_head_read);
        return;
    }
    core_->enter(*this, ConnectionPhase::Busy);
    if (refused_head(ec)) return;
    // Its turn taken meanwhile and none free: the head waits on the loop, as one read there would.
    if (!holds_turn_ && !keep_turn()) {
        to_loop(&Session::wait_for_turn);
        return;
    }
    then(&Session::serve_head);
}

// Sends the rest of `out_bytes_`; an answer the client is slow to take goes on being sent from
// the loop.
void Session::send_now() {
    const auto until = Clock::now() + core_->request_thread_wait;
    while (out_sent_ < out_bytes_.size()) {
        const ssize_t n =
            ::send(fd_, out_bytes_.data() + out_sent_, out_bytes_.size() - out_sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            out_sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            close_on_request_thread();
            return;
        }
        if (!wait_until(fd_, POLLOUT, until)) {
            to_loop(&Session::write_out);
            return;
        }
    }
    after_response();
}

}  // namespace kestrune::net
