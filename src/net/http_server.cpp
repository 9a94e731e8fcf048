#include "net/http_server.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "net/runtime.hpp"

namespace kestrune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr std::string_view kTarget = "kestrune_lib::net::http_server";
constexpr std::size_t kWatchBufferSize = 16 * 1024;
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::size_t kLingerDiscardLimit = 64 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
}  // namespace

// ---- HttpHeaders ----------------------------------------------------------------------------

const std::string* HttpHeaders::find(std::string_view name) const {
    for (const auto& [k, v] : entries_) {
        if (iequals(k, name)) return &v;
    }
    return nullptr;
}

std::size_t HttpHeaders::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& entry : entries_) n += iequals(entry.first, name) ? 1 : 0;
    return n;
}

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(entries_, [&](const auto& entry) { return iequals(entry.first, name); });
}

// ---- ResponseStream -------------------------------------------------------------------------

struct ResponseStream::State {
    mutable std::mutex mutex;
    std::deque<std::string> queued;
    bool closed = false;
    std::function<void()> wake;
};

ResponseStream::ResponseStream() : state_(std::make_unique<State>()) {}
ResponseStream::~ResponseStream() = default;

bool ResponseStream::push(std::string chunk) {
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        if (chunk.empty()) return true;  // an empty chunk would end a chunked body
        state_->queued.push_back(std::move(chunk));
        wake = state_->wake;
    }
    if (wake) wake();
    return true;
}

void ResponseStream::close() {
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->closed = true;
        wake = state_->wake;
    }
    if (wake) wake();
}

bool ResponseStream::is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

std::vector<std::string> ResponseStream::drain(bool& closed) {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out(std::make_move_iterator(state_->queued.begin()),
                                 std::make_move_iterator(state_->queued.end()));
    state_->queued.clear();
    closed = state_->closed;
    return out;
}

void ResponseStream::on_ready(std::function<void()> wake) {
    bool pending;
    {
        std::lock_guard lock(state_->mutex);
        state_->wake = wake;
        pending = !state_->queued.empty() || state_->closed;
    }
    if (pending && wake) wake();
}

void ResponseStream::abandon() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->queued.clear();
    state_->wake = nullptr;
}

// ---- Server ---------------------------------------------------------------------------------

class Session;

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(asio::io_context& io, HttpHandler h) : handler(std::move(h)), acceptor(asio::make_strand(io)), io_(io) {}

    void accept();
    void stop();

    HttpHandler handler;
    tcp::acceptor acceptor;
    std::mutex mutex;
    std::vector<std::weak_ptr<Session>> sessions;
    bool stopped = false;

private:
    asio::io_context& io_;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
        : stream_(std::move(socket)), core_(std::move(core)) {}

    void start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }

    // Any thread.
    void shut() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

private:
    void read_head() {
        head_.emplace();
        head_->header_limit(kHeaderLimit);
        head_->body_limit(boost::none);  // the application sets the limit once it knows the route
        stream_.expires_after(kIdleTimeout);
        http::async_read_header(stream_, buffer_, *head_,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(error_code ec) {
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream) {
                // A malformed head: answer plainly and hang up.
                HttpResponse bad;
                bad.status = ec == http::error::header_limit ? 431 : 400;
                bad.close_connection = true;
                request_version_ = 11;
                keep_alive_ = false;
                is_head_ = false;
                respond(std::move(bad), true);
                return;
            }
            close();
            return;
        }
        const auto& msg = head_->get();
        HttpRequest request;
        request.method = std::string(msg.method_string());
        request.target = std::string(msg.target());
        const auto q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        request.version = msg.version();
        for (const auto& field : msg) request.headers.add(std::string(field.name_string()), std::string(field.value()));
        keep_alive_ = msg.keep_alive();
        request_version_ = msg.version();
        is_head_ = msg.method() == http::verb::head;
        expect_continue_ = iequals(msg[http::field::expect], "100-continue");

        auto outcome = call([&] { return core_->handler(std::move(request)); });
        if (auto* response = std::get_if<HttpResponse>(&outcome)) {
            respond(std::move(*response), !head_->is_done());
            return;
        }
        read_body(std::move(std::get<NeedBody>(outcome)));
    }

    void read_body(NeedBody need) {
        finish_ = std::move(need.finish);
        if (head_->is_done()) {
            finish_body(BodyRead{});
            return;
        }
        if (auto length = head_->content_length(); length && *length > need.limit) {
            finish_body(BodyRead{BodyRead::Status::TooLarge, {}, {}});
            return;
        }
        body_.emplace(std::move(*head_));
        body_->body_limit(static_cast<std::uint64_t>(need.limit));
        auto read = [self = shared_from_this()] {
            self->stream_.expires_after(kBodyReadTimeout);
            http::async_read(self->stream_, self->buffer_, *self->body_,
                             [self](error_code ec, std::size_t) { self->on_body(ec); });
        };
        if (!expect_continue_) {
            read();
            return;
        }
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this(), read](error_code ec, std::size_t) {
                              if (ec) self->close();
                              else read();
                          });
    }

    void on_body(error_code ec) {
        BodyRead outcome;
        if (!ec) {
            outcome.body = std::move(body_->get().body());
        } else if (ec == http::error::body_limit) {
            outcome.status = BodyRead::Status::TooLarge;
        } else {
            outcome.status = BodyRead::Status::Failed;
            outcome.error = ec.message();
        }
        finish_body(std::move(outcome));
    }

    void finish_body(BodyRead outcome) {
        const bool complete = outcome.status == BodyRead::Status::Complete;
        auto finish = std::move(finish_);
        HttpResponse response = call([&] { return finish(std::move(outcome)); });
        respond(std::move(response), !complete);
    }

    template <typename F>
    auto call(F&& f) -> decltype(f()) {
        // The application's exceptions stop here: the client gets a bare 500 and the worker lives on.
        try {
            return f();
        } catch (const std::exception& e) {
            logging::error(kTarget, "request handler failed", {{"error", e.what()}});
        } catch (...) {
            logging::error(kTarget, "request handler failed", {{"error", "unknown exception"}});
        }
        HttpResponse failed;
        failed.status = 500;
        failed.close_connection = true;
        return failed;
    }

    void respond(HttpResponse response, bool body_unread) {
        const bool keep = keep_alive_ && !body_unread && !response.close_connection && !stopping();
        if (response.stream) {
            start_stream(std::move(response));
            return;
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(request_version_);
        res->result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers.entries()) res->insert(name, value);
        res->body() = std::move(response.body);
        res->keep_alive(keep);
        res->prepare_payload();
        if (is_head_) res->body().clear();  // Content-Length stays that of the full answer
        stream_.expires_after(kBodyReadTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep, body_unread](error_code ec, std::size_t) {
            if (ec) self->close();
            else if (keep) self->read_head();
            else if (body_unread) self->linger_close();
            else self->close();
        });
    }

    void start_stream(HttpResponse response) {
        out_ = std::move(response.stream);
        auto res = std::make_shared<http::response<http::empty_body>>();
        res->version(request_version_);
        res->result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers.entries()) res->insert(name, value);
        res->chunked(true);
        res->keep_alive(false);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        http::async_write_header(stream_, *serializer,
                                 [self = shared_from_this(), res, serializer](error_code ec, std::size_t) {
                                     if (ec) {
                                         self->close();
                                         return;
                                     }
                                     self->stream_.expires_never();
                                     self->watch_client();
                                     std::weak_ptr<Session> weak = self;
                                     self->out_->on_ready([weak] {
                                         if (auto s = weak.lock()) {
                                             asio::post(s->stream_.get_executor(), [s] { s->pump(); });
                                         }
                                     });
                                 });
    }

    void pump() {
        if (writing_ || !out_ || closed_) return;
        bool finished = false;
        auto chunks = out_->drain(finished);
        if (chunks.empty() && !finished) return;
        auto wire = std::make_shared<std::string>();
        for (const auto& chunk : chunks) {
            fmt::format_to(std::back_inserter(*wire), "{:x}\r\n", chunk.size());
            wire->append(chunk).append("\r\n");
        }
        if (finished) wire->append("0\r\n\r\n");
        writing_ = true;
        asio::async_write(stream_, asio::buffer(*wire), [self = shared_from_this(), wire, finished](error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec || finished) self->close();
            else self->pump();
        });
    }

    // A streaming client never sends again; a finished read means it went away.
    void watch_client() {
        stream_.async_read_some(asio::buffer(watch_buffer_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) self->close();
            else self->watch_client();
        });
    }

    // Closing with unread request bytes makes the peer's stack reset the connection, which can
    // discard our answer before the client reads it; so stop sending, swallow what is still in
    // flight for a short while, then close.
    void linger_close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTimeout);
        discard_some();
    }

    void discard_some() {
        stream_.async_read_some(asio::buffer(watch_buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->discarded_ += n;
            if (ec || self->discarded_ > kLingerDiscardLimit) self->close();
            else self->discard_some();
        });
    }

    bool stopping() {
        std::lock_guard lock(core_->mutex);
        return core_->stopped;
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        if (out_) out_->abandon();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::Core> core_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    std::function<HttpResponse(BodyRead)> finish_;
    std::shared_ptr<ResponseStream> out_;
    std::array<char, kWatchBufferSize> watch_buffer_{};
    unsigned request_version_ = 11;
    bool keep_alive_ = false;
    bool is_head_ = false;
    bool expect_continue_ = false;
    bool writing_ = false;
    bool closed_ = false;
    std::size_t discarded_ = 0;
};

void HttpServer::Core::accept() {
    acceptor.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
            logging::warn(kTarget, "accept failed", {{"error", ec.message()}});
        } else {
            auto session = std::make_shared<Session>(std::move(socket), self);
            {
                std::lock_guard lock(self->mutex);
                if (self->stopped) return;
                std::erase_if(self->sessions, [](const auto& w) { return w.expired(); });
                self->sessions.push_back(session);
            }
            session->start();
        }
        self->accept();
    });
}

void HttpServer::Core::stop() {
    std::vector<std::weak_ptr<Session>> open;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        open.swap(sessions);
    }
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->acceptor.close(ignored);
    });
    for (auto& weak : open) {
        if (auto session = weak.lock()) session->shut();
    }
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Runtime& runtime, HttpHandler handler, ServerOptions options) {
    auto core = std::make_shared<Core>(runtime.io_context(), std::move(handler));
    error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return fail(core::IoError{EINVAL, fmt::format("invalid listen address {}: {}", options.host, ec.message())});
    const tcp::endpoint endpoint(address, options.port);
    auto& acceptor = core->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        const auto bound = acceptor.local_endpoint(ec);
        if (!ec) {
            core->accept();
            return std::unique_ptr<HttpServer>(new HttpServer(core, bound.address().to_string(), bound.port()));
        }
    }
    return fail(core::IoError{ec.value(), fmt::format("could not listen on {}:{}: {}", options.host, options.port, ec.message())});
}

HttpServer::HttpServer(std::shared_ptr<Core> core, std::string host, std::uint16_t port)
    : core_(std::move(core)), host_(std::move(host)), port_(port) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { core_->stop(); }

}  // namespace kestrune::net
