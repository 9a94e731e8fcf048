// The loop's reading of a connection: the idle wait between requests, the head and the body, each
// under its deadline. A finished head or body goes to a request thread (http_handle.cpp).
#include "net/http_server_internal.hpp"

#include "util/third_party_begin.hpp"
#include <boost/beast/http/read.hpp>
#include "util/third_party_end.hpp"

namespace kestrune::net {

namespace {
constexpr std::string_view kBodyTimeoutText = "request body read timed out";
}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
    : socket_(std::move(socket)), core_(std::move(core)), deadline_(core_->io), fd_(socket_.native_handle()) {}

Session::~Session() {
    // A descriptor a request thread held when the last reference went (a queued job dropped at
    // stop) is closed here; the socket closes its own.
    if (!socket_.is_open() && fd_ >= 0) ::close(fd_);
    core_->forget(*this);
}

void Session::start() {
    head_started_ = Clock::now();
    read_head();
}

void Session::arm_deadline(Clock::time_point at, Step on_deadline) {
    const std::uint64_t armed = ++deadline_armed_;
    on_deadline_ = on_deadline;
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this(), armed](error_code ec) {
        if (ec || armed != self->deadline_armed_) return;
        (self.get()->*self->on_deadline_)();
    });
}

void Session::disarm_deadline() {
    ++deadline_armed_;
    deadline_.cancel();
}

// A new connection owes its head within the head deadline from the accept; a kept-alive one
// first waits, idle and without a buffer, for the next request's first byte.
void Session::read_head() {
    core_->enter(*this, ConnectionPhase::Idle);
    if (first_request_ || buffer_.size() > 0 || (head_ && head_->got_some())) {
        start_head_read();
        return;
    }
    buffer_.shrink_to_fit();
    out_bytes_ = std::string();
    arm_deadline(idle_started_ + core_->options.idle_timeout, &Session::close);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) { self->on_readable(ec); });
}

void Session::on_readable(error_code ec) {
    disarm_deadline();
    if (ec || closed_) {
        close();
        return;
    }
    head_started_ = Clock::now();
    start_head_read();
}

// One deadline covers every read of the head together, so a head dribbled a byte at a time ends
// at the same moment as one never sent. A head a request thread began keeps its parser, its bytes
// and its deadline.
void Session::start_head_read() {
    first_request_ = false;
    if (!head_) {
        head_.emplace();
        head_->header_limit(kHeaderLimit);
        head_->body_limit(boost::none);  // the application sets the limit once it knows the route
    }
    arm_deadline(head_started_ + core_->options.head_timeout, &Session::close);
    http::async_read_header(socket_, buffer_, *head_, resume(&Session::on_head));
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
    disarm_deadline();
    if (closed_) return;
    core_->enter(*this, ConnectionPhase::Busy);
    if (refused_head(ec)) return;
    if (answered_before_) core_->serve_in_turn(shared_from_this());
    else to_request_thread(&Session::serve_head);
}

// True when `ec` ended the head: a malformed one is answered plainly, anything else just closes.
bool Session::refused_head(error_code ec) {
    if (!ec) return false;
    if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream) {
        request_version_ = 11;
        is_head_ = false;
        refuse(ec == http::error::header_limit ? 431 : 400, {});
    } else {
        end();
    }
    return true;
}

// On the loop for a client that announced `Expect: 100-continue`: it waits for the line before
// sending its body.
void Session::read_body() { write_bytes("HTTP/1.1 100 Continue\r\n\r\n", &Session::on_continue_written); }

void Session::on_continue_written(error_code ec, std::size_t) {
    if (ec) {
        close();
        return;
    }
    body_started_ = Clock::now();
    start_body_read();
}

// The body's deadline does not close the socket, which would leave no way to answer: it cancels
// the read, and on_body answers 408.
void Session::start_body_read() {
    if (closed_) return;
    core_->enter(*this, ConnectionPhase::ReadingBody);
    body_timed_out_ = false;
    arm_deadline(body_started_ + core_->options.body_read_timeout, &Session::on_body_deadline);
    http::async_read(socket_, buffer_, *body_, resume(&Session::on_body));
}

void Session::on_body_deadline() {
    body_timed_out_ = true;
    error_code ignored;
    socket_.cancel(ignored);
}

void Session::on_body(error_code ec, std::size_t) {
    disarm_deadline();
    if (closed_) return;
    core_->enter(*this, ConnectionPhase::Busy);
    const bool timed_out = ec && body_timed_out_;
    body_timed_out_ = timed_out;
    if (timed_out) body_read_ = BodyRead{BodyRead::Status::Failed, {}, std::string(kBodyTimeoutText)};
    else body_read_ = body_outcome(ec);
    to_request_thread(&Session::finish_body_now);
}

BodyRead Session::body_outcome(error_code ec) {
    BodyRead outcome;
    if (!ec) {
        outcome.body = std::move(body_->get().body());
    } else if (ec == http::error::body_limit) {
        outcome.status = BodyRead::Status::TooLarge;
    } else {
        outcome.status = BodyRead::Status::Failed;
        outcome.error = ec.message();
    }
    return outcome;
}

}  // namespace kestrune::net
