// One connection's reading: the head, the checks the server makes on it, the handler's two
// phases and the body under its limit and deadline.
#include "net/http_server_internal.hpp"

#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>

#include "logging/log.hpp"

namespace kestrune::net {

namespace {

// The application's exceptions stop here: the client gets a bare 500 and the worker lives on.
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

constexpr std::string_view kBodyTimeoutText = "request body read timed out";

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
    : stream_(std::move(socket)), core_(std::move(core)), deadline_(stream_.get_executor()) {}

Session::~Session() { core_->forget(*this); }

void Session::start() { read_head(); }

void Session::shut() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

// A new connection owes its head within the head deadline from the accept; a kept-alive one
// first waits, idle and without a buffer, for the next request's first byte.
void Session::read_head() {
    core_->enter(*this, ConnectionPhase::Idle);
    if (first_request_ || buffer_.size() > 0) {
        start_head_read();
        return;
    }
    buffer_.shrink_to_fit();
    stream_.expires_never();
    waiting_idle_ = true;
    deadline_.expires_after(core_->options.idle_timeout);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || !self->waiting_idle_) return;
        self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) { self->on_readable(ec); });
}

void Session::on_readable(error_code ec) {
    waiting_idle_ = false;
    deadline_.cancel();
    if (ec || closed_) close();
    else start_head_read();
}

// One deadline covers every read of the head together, so a head dribbled a byte at a time ends
// at the same moment as one never sent. It is a timer of the session's own, set once per head:
// the stream's timeout would arm and cancel a timer for every read, work a flood multiplies.
void Session::start_head_read() {
    first_request_ = false;
    head_.emplace();
    head_->header_limit(kHeaderLimit);
    head_->body_limit(boost::none);  // the application sets the limit once it knows the route
    stream_.expires_never();
    reading_head_ = true;
    deadline_.expires_after(core_->options.head_timeout);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || !self->reading_head_) return;
        self->close();
    });
    http::async_read_header(stream_, buffer_, *head_, resume(&Session::on_head));
}

// Answers a head the server refuses itself, without the handler, and hangs up.
void Session::refuse(int status, std::string text) {
    HttpResponse bad;
    bad.status = status;
    if (!text.empty()) {
        bad.headers.set("content-type", "text/plain; charset=utf-8");
        bad.body = std::move(text);
    }
    bad.close_connection = true;
    keep_alive_ = false;
    respond(std::move(bad), !head_ || !head_->is_done());
}

void Session::on_head(error_code ec, std::size_t) {
    reading_head_ = false;
    deadline_.cancel();
    core_->enter(*this, ConnectionPhase::Busy);
    if (ec) {
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream) {
            // A malformed head: answer plainly and hang up.
            request_version_ = 11;
            is_head_ = false;
            refuse(ec == http::error::header_limit ? 431 : 400, {});
            return;
        }
        close();
        return;
    }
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

    auto outcome = guarded([&] { return core_->handler(std::move(request)); });
    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        respond(std::move(*response), !head_->is_done());
        return;
    }
    read_body(std::move(std::get<NeedBody>(outcome)));
}

void Session::read_body(NeedBody need) {
    finish_ = std::move(need.finish);
    finish_later_ = std::move(need.finish_later);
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
    if (!expect_continue_) {
        start_body_read();
        return;
    }
    write_bytes("HTTP/1.1 100 Continue\r\n\r\n", &Session::on_continue_written);
}

void Session::on_continue_written(error_code ec, std::size_t) {
    if (ec) close();
    else start_body_read();
}

// The stream's own timeout would close the socket, leaving no way to answer; a timer of our own
// cancels the read instead, and on_body answers 408.
void Session::start_body_read() {
    if (closed_) return;
    stream_.expires_never();
    core_->enter(*this, ConnectionPhase::ReadingBody);
    reading_body_ = true;
    body_timed_out_ = false;
    deadline_.expires_after(core_->options.body_read_timeout);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || !self->reading_body_) return;
        self->body_timed_out_ = true;
        error_code ignored;
        self->stream_.socket().cancel(ignored);
    });
    http::async_read(stream_, buffer_, *body_, resume(&Session::on_body));
}

void Session::on_body(error_code ec, std::size_t) {
    reading_body_ = false;
    deadline_.cancel();
    core_->enter(*this, ConnectionPhase::Busy);
    BodyRead outcome;
    bool timed_out = false;
    if (!ec) {
        outcome.body = std::move(body_->get().body());
    } else if (ec == http::error::body_limit) {
        outcome.status = BodyRead::Status::TooLarge;
    } else if (body_timed_out_) {
        outcome.status = BodyRead::Status::Failed;
        outcome.error = std::string(kBodyTimeoutText);
        timed_out = true;
    } else {
        outcome.status = BodyRead::Status::Failed;
        outcome.error = ec.message();
    }
    finish_body(std::move(outcome), timed_out);
}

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

void Session::answer_later(HttpResponse response, bool body_unread) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), response = std::move(response), body_unread]() mutable {
        self->respond(std::move(response), body_unread);
    });
}

void Session::finish_body(BodyRead outcome, bool timed_out) {
    const bool complete = outcome.status == BodyRead::Status::Complete;
    if (finish_later_) {
        auto later = std::move(finish_later_);
        auto reply = std::make_shared<DeferredReply>(shared_from_this(), !complete, timed_out);
        HttpResponse failed = guarded([&] {
            later(std::move(outcome), [reply](HttpResponse response) { reply->send(std::move(response)); });
            return HttpResponse{};
        });
        // A handler that threw answers 500 now; one that returned answers through its Reply.
        if (failed.status == 500 && failed.close_connection) reply->send(std::move(failed));
        return;
    }
    auto finish = std::move(finish_);
    HttpResponse response = guarded([&] { return finish(std::move(outcome)); });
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

}  // namespace kestrune::net
