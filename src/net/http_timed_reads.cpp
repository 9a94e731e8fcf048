// TimedReads: many timed reads of plain-http answers on one io_context and one thread.
#include "net/http_client.hpp"

#include "net/boost_config.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include "util/third_party_begin.hpp"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>
#include <pthread.h>

namespace kestrune::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint32_t kReadHeaderLimit = 64 * 1024;

}  // namespace

// The thread is declared last so that it is destroyed, and thereby joined, before the context it
// runs.
struct TimedReads::State {
    asio::io_context io{1};
    // Without this guard run() would return as soon as no read was in flight, and later reads
    // would never start.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep{asio::make_work_guard(io)};
    std::jthread thread;
};

namespace {

using Done = std::function<void(Result<HttpClientResponse>)>;

// One read: connect, send, read until the deadline, the end of the answer, a failure or a stop.
// Every step runs on the reads' thread; the stop callback only posts there.
class TimedRead : public std::enable_shared_from_this<TimedRead> {
public:
    TimedRead(asio::io_context& io, HttpClientRequest request, HttpUrl url, Done done)
        : io_(io), socket_(io), deadline_(io), request_(std::move(request)), url_(std::move(url)), done_(std::move(done)) {}

    // The handlers of the timer and of the socket hold the read by shared_ptr; nothing else keeps
    // it alive once this returns.
    void start(tcp::endpoint endpoint) {
        auto self = shared_from_this();
        deadline_.expires_after(request_.timeout);
        deadline_.async_wait([self](error_code ec) {
            // An error here means that finish cancelled the timer.
            if (ec) return;
            self->timed_out_ = true;
            // The deadline does not finish the read itself. Closing the socket fails the pending
            // step, whose own handler then sees timed_out_ and picks the result.
            self->drop_socket();
        });
        if (request_.stop.stop_possible()) {
            // Weak, because the callback is stored inside the read: a shared_ptr would make the
            // read own itself.
            std::weak_ptr<TimedRead> weak = self;
            // If a stop was already requested, the callback runs inside emplace. As it just posts,
            // the socket is closed after async_connect below has begun; closed before that, it
            // would simply be opened again.
            stop_.emplace(request_.stop, [weak, io = &io_] {
                asio::post(*io, [weak] {
                    if (auto read = weak.lock()) {
                        read->stopped_ = true;
                        read->drop_socket();
                    }
                });
            });
        }
        socket_.async_connect(endpoint, [self](error_code ec) { self->on_connect(ec); });
    }

private:
    void drop_socket() {
        error_code ignored;
        socket_.close(ignored);
    }

    void on_connect(error_code ec) {
        if (ec) return finish(failed("connect to", ec));
        message_.method_string(request_.method);
        message_.target(url_.target());
        message_.version(11);
        // insert keeps repeated names, while the two set calls after it replace whatever the
        // caller gave for Host and Connection.
        for (const auto& [name, value] : request_.headers.entries()) message_.insert(name, value);
        message_.set(http::field::host, url_.authority);
        message_.set(http::field::connection, "close");
        message_.body() = request_.body;
        // Has to follow the body assignment, since it derives Content-Length from the body's size.
        message_.prepare_payload();
        http::async_write(socket_, message_, [self = shared_from_this()](error_code error, std::size_t) {
            if (error) return self->finish(self->failed("send request to", error));
            self->parser_.header_limit(kReadHeaderLimit);
            self->parser_.body_limit(kDefaultMaxResponseBytes);
            http::async_read(self->socket_, self->buffer_, self->parser_,
                             [self](error_code read_error, std::size_t) { self->on_read(read_error); });
        });
    }

    void on_read(error_code ec) {
        if (!ec) return finish(answer());
        // An answer cut off by the deadline still counts once its header is in: with a 500 ms
        // timeout on an endless body, the caller gets the status, the fields and the bytes
        // received so far. A stop takes precedence and yields an error.
        if (timed_out_ && !stopped_ && parser_.is_header_done()) return finish(answer());
        if (ec == http::error::body_limit) {
            return finish(fail(AppError::unavailable(fmt::format("read response from {}:{}: body over {} bytes", url_.host,
                                                                 url_.port, kDefaultMaxResponseBytes))));
        }
        finish(failed("read response from", ec));
    }

    // Also used on a body that is still incomplete. It moves the body out of the parser, so it can
    // be called once per read.
    HttpClientResponse answer() {
        HttpClientResponse response;
        auto& message = parser_.get();
        response.status = static_cast<int>(message.result_int());
        for (const auto& field : message) response.headers.add(std::string(field.name_string()), std::string(field.value()));
        response.body = std::move(message.body());
        return response;
    }

    Result<HttpClientResponse> failed(std::string_view step, error_code ec) const {
        if (stopped_) return fail(AppError::unavailable(fmt::format("request to {}:{} stopped ({})", url_.host, url_.port, step)));
        if (timed_out_) {
            return fail(AppError::unavailable(fmt::format("request to {}:{} timed out after {} ms ({})", url_.host, url_.port,
                                                          request_.timeout.count(), step)));
        }
        return fail(AppError::unavailable(fmt::format("{} {}:{}: {}", step, url_.host, url_.port, ec.message())));
    }

    void finish(Result<HttpClientResponse> result) {
        if (finished_) return;
        finished_ = true;
        deadline_.cancel();
        drop_socket();
        // Unregisters the callback, waiting for it if it is running on another thread, so no stop
        // is posted for this read after this point.
        stop_.reset();
        // Moved to a local so that whatever the callback captured is released when this returns,
        // even if a late handler still holds the read.
        auto done = std::move(done_);
        done(std::move(result));
    }

    asio::io_context& io_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    HttpClientRequest request_;
    HttpUrl url_;
    Done done_;
    http::request<http::string_body> message_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
    std::optional<std::stop_callback<std::function<void()>>> stop_;
    // Plain bools are enough: the stop callback may run on another thread, but it sets its flag
    // through a handler posted to the reads' thread.
    bool timed_out_ = false;
    bool stopped_ = false;
    bool finished_ = false;
};

}  // namespace

TimedReads::TimedReads() : state_(std::make_shared<State>()) {
    // Takes a raw pointer; the destructor joins the thread before the state is let go.
    state_->thread = std::jthread([state = state_.get()] {
        pthread_setname_np(pthread_self(), "kestrune-reads");
        state->io.run();
    });
}

// Must run on a thread other than the reads' own, because it joins that one.
TimedReads::~TimedReads() {
    // Reads in flight are abandoned: their handlers, and with them each `done`, are destroyed uncalled.
    state_->keep.reset();
    // Dropping the guard alone would let run() go on until the last read had ended; stop() makes
    // it return after the handler in progress.
    state_->io.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

// For a rejected URL, done is called here on the caller's thread, before this returns. Otherwise
// it runs on the reads' thread, where a slow callback delays the other reads and their deadlines.
void TimedReads::start(HttpClientRequest request, std::function<void(Result<HttpClientResponse>)> done) {
    auto url = parse_http_url(request.url);
    if (!url) return done(fail(std::move(url.error())));
    error_code ec;
    const auto address = asio::ip::make_address(url->host, ec);
    if (url->scheme != "http" || ec) {
        return done(fail(AppError::invalid("a timed read takes a plain http URL naming an IP address")));
    }
    const tcp::endpoint endpoint(address, url->port);
    auto read = std::make_shared<TimedRead>(state_->io, std::move(request), std::move(*url), std::move(done));
    asio::post(state_->io, [read, endpoint] { read->start(endpoint); });
}

}  // namespace kestrune::net
