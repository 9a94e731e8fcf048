// The websocket client: Beast's websocket stream over a plain or a TLS socket, on a private
// io_context that the owning thread runs only inside a call (see websocket_client.hpp).
#include "net/websocket_client.hpp"

#include "net/boost_config.hpp"
#include "net/tls_client.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "util/third_party_begin.hpp"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>

#include "net/http_client.hpp"

namespace kestrune::net {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A room frame holds at most a project snapshot; anything larger is refused by the stream.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// A peer that stops reading must not hold a send for ever.
constexpr std::chrono::seconds kSendTimeout{30};
constexpr std::string_view kNoCloseFrame = "connection closed without a close frame";

// The part that outlives the client: the interrupter may be called from any thread at any time.
struct Shared {
    asio::io_context io{1};
    std::atomic<bool> interrupted{false};
};

WebSocketConnectError failed(std::string text) {
    WebSocketConnectError error;
    error.kind = WebSocketConnectError::Kind::Failed;
    error.text = std::move(text);
    return error;
}

bool ends_without_close_frame(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated ||
           ec == websocket::error::no_connection;
}

template <typename Stream>
class Client final : public WebSocketClient {
public:
    // `context` is null for a plain socket.
    Client(std::shared_ptr<Shared> shared, std::unique_ptr<ssl::context> context)
        : shared_(std::move(shared)), context_(std::move(context)), ws_(make_stream()) {}

    ~Client() override {
        close_socket();
        // Lets the aborted operations finish while `this` still stands.
        shared_->io.restart();
        shared_->io.run();
    }

    std::optional<WebSocketConnectError> open(const HttpUrl& url, const HttpHeaders& headers, Clock::time_point deadline,
                                              const std::stop_token& stop) {
        auto endpoints = resolve(url, deadline, stop);
        if (!endpoints) return failed(endpoints.error().payload_text());

        std::optional<error_code> done;
        asio::async_connect(lowest(), *endpoints, [&done](error_code ec, const tcp::endpoint&) { done = ec; });
        if (!settle(done, deadline, stop, [this] { close_socket(); })) return failed(timed_out(url, deadline, stop, "connect"));
        if (*done) return failed(fmt::format("connect to {}:{}: {}", url.host, url.port, done->message()));

        if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
            if (auto prepared = prepare_tls(ws_.next_layer(), url.host, url.ip_literal); !prepared) {
                return failed(prepared.error().payload_text());
            }
            done.reset();
            ws_.next_layer().async_handshake(ssl::stream_base::client, [&done](error_code ec) { done = ec; });
            if (!settle(done, deadline, stop, [this] { close_socket(); })) {
                return failed(timed_out(url, deadline, stop, "TLS handshake"));
            }
            if (*done) {
                return failed(fmt::format("TLS handshake with {}:{}: {}", url.host, url.port,
                                          handshake_failure(*done, ws_.next_layer().native_handle())));
            }
        }

        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers.entries()) request.set(name, value);
        }));
        websocket::stream_base::timeout none{};
        none.handshake_timeout = websocket::stream_base::none();
        none.idle_timeout = websocket::stream_base::none();
        none.keep_alive_pings = false;
        ws_.set_option(none);
        ws_.read_message_max(kMaxMessageBytes);

        websocket::response_type answer;
        done.reset();
        ws_.async_handshake(answer, url.authority, url.target(), [&done](error_code ec) { done = ec; });
        if (!settle(done, deadline, stop, [this] { close_socket(); })) {
            return failed(timed_out(url, deadline, stop, "websocket upgrade"));
        }
        if (*done) {
            if (*done == websocket::error::upgrade_declined && answer.result_int() != 0) {
                WebSocketConnectError refused;
                refused.kind = WebSocketConnectError::Kind::Refused;
                refused.status = static_cast<int>(answer.result_int());
                if (!answer.body().empty()) refused.body = answer.body();
                refused.text = fmt::format("upgrade refused with HTTP {}", refused.status);
                return refused;
            }
            return failed(fmt::format("websocket upgrade with {}:{}: {}", url.host, url.port, done->message()));
        }
        for (const auto& field : answer) headers_.add(std::string(field.name_string()), std::string(field.value()));
        ws_.control_callback([this](websocket::frame_type, beast::string_view) {
            if (seen_) seen_();
        });
        return std::nullopt;
    }

    const HttpHeaders& response_headers() const override { return headers_; }

    WebSocketEvent read(Clock::time_point deadline) override {
        if (!ready_ && !reading_) start_read();
        shared_->io.restart();
        while (!ready_) {
            if (shared_->interrupted.exchange(false)) return {WebSocketEvent::Kind::Interrupted, {}, 0, {}};
            if (Clock::now() >= deadline) return {WebSocketEvent::Kind::TimedOut, {}, 0, {}};
            shared_->io.run_one_until(deadline);
            if (shared_->io.stopped()) shared_->io.restart();
        }
        WebSocketEvent event = std::move(*ready_);
        ready_.reset();
        return event;
    }

    Result<void> send_text(std::string_view text) override {
        if (broken_) return fail(AppError::unavailable(*broken_));
        ws_.text(true);
        std::optional<error_code> done;
        ws_.async_write(asio::buffer(text.data(), text.size()), [&done](error_code ec, std::size_t) { done = ec; });
        return finish_write(done);
    }

    Result<void> ping() override {
        if (broken_) return fail(AppError::unavailable(*broken_));
        std::optional<error_code> done;
        ws_.async_ping({}, [&done](error_code ec) { done = ec; });
        return finish_write(done);
    }

    void on_frame(std::function<void()> seen) override { seen_ = std::move(seen); }

    std::function<void()> interrupter() override {
        return [shared = shared_] {
            shared->interrupted = true;
            asio::post(shared->io, [] {});
        };
    }

private:

    websocket::stream<Stream> make_stream() {
        if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
            return websocket::stream<Stream>(shared_->io, *context_);
        } else {
            return websocket::stream<Stream>(shared_->io);
        }
    }

    tcp::socket& lowest() { return beast::get_lowest_layer(ws_); }

    void close_socket() {
        error_code ignored;
        lowest().close(ignored);
    }

    // Runs the context until `done` holds, the deadline passes or a stop is requested; false on
    // the deadline or the stop, after `cancel` and the aborted operation's end.
    bool settle(const std::optional<error_code>& done, Clock::time_point deadline, const std::stop_token& stop,
                const std::function<void()>& cancel) {
        auto& io = shared_->io;
        io.restart();
        {
            std::stop_callback wake(stop, [&io] { io.stop(); });
            while (!done && !stop.stop_requested() && Clock::now() < deadline) {
                io.run_one_until(deadline);
                if (io.stopped()) io.restart();
            }
        }
        if (done) return true;
        cancel();
        io.restart();
        while (!done) io.run_one();
        return false;
    }

    std::string timed_out(const HttpUrl& url, Clock::time_point, const std::stop_token& stop, std::string_view during) const {
        if (stop.stop_requested()) return fmt::format("connect to {}:{} stopped ({})", url.host, url.port, during);
        return fmt::format("connect to {}:{} timed out ({})", url.host, url.port, during);
    }

    Result<tcp::resolver::results_type> resolve(const HttpUrl& url, Clock::time_point deadline, const std::stop_token& stop) {
        error_code literal_error;
        const auto literal = url.ip_literal ? asio::ip::make_address(url.host, literal_error) : asio::ip::address();
        if (url.ip_literal && !literal_error) {
            return tcp::resolver::results_type::create(tcp::endpoint(literal, url.port), url.host, std::to_string(url.port));
        }
        tcp::resolver resolver(shared_->io);
        tcp::resolver::results_type endpoints;
        std::optional<error_code> resolved;
        resolver.async_resolve(url.host, std::to_string(url.port), [&](error_code ec, tcp::resolver::results_type results) {
            endpoints = std::move(results);
            resolved = ec;
        });
        if (!settle(resolved, deadline, stop, [&resolver] { resolver.cancel(); })) {
            return fail(AppError::unavailable(timed_out(url, deadline, stop, "resolve")));
        }
        if (*resolved) return fail(AppError::unavailable(fmt::format("resolve {}: {}", url.host, resolved->message())));
        return endpoints;
    }

    void start_read() {
        reading_ = true;
        ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
            reading_ = false;
            if (seen_ && !ec) seen_();
            ready_ = to_event(ec);
        });
    }

    WebSocketEvent to_event(const error_code& ec) {
        WebSocketEvent event;
        if (!ec) {
            event.kind = ws_.got_text() ? WebSocketEvent::Kind::Text : WebSocketEvent::Kind::Binary;
            event.data = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            return event;
        }
        event.kind = WebSocketEvent::Kind::Closed;
        if (ec == websocket::error::closed) {
            const auto& reason = ws_.reason();
            event.code = reason.code == websocket::close_code::none ? kCloseNoStatus : static_cast<std::uint16_t>(reason.code);
            event.reason = std::string(reason.reason.data(), reason.reason.size());
        } else if (ends_without_close_frame(ec) || ec == asio::error::operation_aborted) {
            event.code = kCloseAbnormal;
            event.reason = std::string(kNoCloseFrame);
        } else {
            event.kind = WebSocketEvent::Kind::Error;
            event.data = ec.message();
        }
        return event;
    }

    Result<void> finish_write(std::optional<error_code>& done) {
        if (!settle(done, Clock::now() + kSendTimeout, {}, [this] { close_socket(); })) {
            broken_ = "send timed out";
            return fail(AppError::unavailable(*broken_));
        }
        if (*done) {
            broken_ = done->message();
            return fail(AppError::unavailable(*broken_));
        }
        return {};
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ssl::context> context_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    HttpHeaders headers_;
    bool reading_ = false;
    std::optional<WebSocketEvent> ready_;
    std::optional<std::string> broken_;
    std::function<void()> seen_;
};

// "ws" and "wss" read as "http" and "https", which the URL parser knows.
std::optional<std::pair<std::string, bool>> as_http_url(std::string_view url) {
    if (url.starts_with("ws://")) return std::pair{"http://" + std::string(url.substr(5)), false};
    if (url.starts_with("wss://")) return std::pair{"https://" + std::string(url.substr(6)), true};
    return std::nullopt;
}

template <typename Stream>
std::expected<std::unique_ptr<WebSocketClient>, WebSocketConnectError> connect_over(
    const HttpUrl& url, const WebSocketConnectRequest& request, std::unique_ptr<ssl::context> context) {
    auto client = std::make_unique<Client<Stream>>(std::make_shared<Shared>(), std::move(context));
    if (auto refused = client->open(url, request.headers, Clock::now() + request.timeout, request.stop)) {
        return std::unexpected(std::move(*refused));
    }
    return client;
}

}  // namespace

std::expected<std::unique_ptr<WebSocketClient>, WebSocketConnectError> WebSocketClient::connect(
    const WebSocketConnectRequest& request) {
    auto http_form = as_http_url(request.url);
    if (!http_form) return std::unexpected(failed(fmt::format("invalid url {}: not a ws or wss address", request.url)));
    auto url = parse_http_url(http_form->first);
    if (!url) return std::unexpected(failed(fmt::format("invalid url {}: {}", request.url, url.error().payload_text())));
    for (const auto& [name, value] : request.headers.entries()) {
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            return std::unexpected(failed(fmt::format("header {} cannot be sent", name)));
        }
    }
    if (!http_form->second) return connect_over<tcp::socket>(*url, request, nullptr);
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    if (auto trusted = configure_client_context(*context, request.ca_file); !trusted) {
        return std::unexpected(failed(trusted.error().payload_text()));
    }
    return connect_over<ssl::stream<tcp::socket>>(*url, request, std::move(context));
}

}  // namespace kestrune::net
