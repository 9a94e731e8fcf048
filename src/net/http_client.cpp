// The blocking HTTP client: Asio operations on a private io_context, each run until it completes
// or the request's one deadline passes (the operation is then cancelled and awaited).
#include "net/http_client.hpp"

#include "net/boost_config.hpp"
#include "net/tls_client.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "util/third_party_begin.hpp"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace kestrune::net {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Header text that could end the field early or smuggle another one is refused, not sent.
bool header_text_ok(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return !text.empty();
}
bool method_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A host name goes into the resolver and the TLS name check as it is, so only the name characters.
bool host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// One request's connection and deadline. Every step runs one asynchronous operation on the
// private context until it completes; past the deadline the step's `cancel` aborts it.
class Exchange {
public:
    Exchange(asio::io_context& io, const HttpUrl& url, std::chrono::milliseconds timeout, std::stop_token stop)
        : url_(url), timeout_(timeout), deadline_(Clock::now() + timeout), stop_(std::move(stop)), io_(io) {}

    asio::io_context& io() { return io_; }

    // Runs the context until `done` holds, the deadline (or the earlier `until`) passes or a stop
    // is requested; false on the deadline or the stop.
    bool settle(const std::optional<error_code>& done, const std::function<void()>& cancel,
                std::optional<Clock::time_point> until = std::nullopt) {
        io_.restart();
        {
            // Runs on the requesting thread; io_context::stop is safe from any thread.
            std::stop_callback wake(stop_, [this] { io_.stop(); });
            if (!stop_.stop_requested()) io_.run_until(until ? std::min(*until, deadline_) : deadline_);
        }
        if (done) return true;
        cancel();
        io_.restart();
        io_.run();
        return false;
    }

    AppError failed(std::string_view step, std::string_view why) const {
        return AppError::unavailable(fmt::format("{} {}:{}: {}", step, url_.host, url_.port, why));
    }
    // The peer answered, but not with an answer that can be read (see `HttpFailure`).
    AppError unusable(std::string_view why) {
        answered_ = true;
        return failed("read response from", why);
    }
    bool answered() const { return answered_; }
    bool stalled() const { return stalled_; }
    bool past_deadline() const { return Clock::now() >= deadline_; }
    AppError went_quiet(std::chrono::milliseconds idle) {
        stalled_ = true;
        return AppError::unavailable(fmt::format("request to {}:{}: the answer went quiet for {} ms", url_.host, url_.port,
                                                 idle.count()));
    }
    // The request went out and the answer did not come whole in time: the peer was reached and
    // then stalled, which is not the same as a peer out of reach (see `HttpFailure`).
    AppError stalled_reading(std::string_view during) {
        if (!stop_.stop_requested()) stalled_ = true;
        return timed_out(during);
    }
    AppError timed_out(std::string_view during) const {
        if (stop_.stop_requested()) {
            return AppError::unavailable(fmt::format("request to {}:{} stopped ({})", url_.host, url_.port, during));
        }
        return AppError::unavailable(fmt::format("request to {}:{} timed out after {} ms ({})", url_.host, url_.port,
                                                 timeout_.count(), during));
    }

private:
    const HttpUrl& url_;
    std::chrono::milliseconds timeout_;
    Clock::time_point deadline_;
    std::stop_token stop_;
    asio::io_context& io_;
    bool answered_ = false;
    bool stalled_ = false;
};

http::request<http::string_body> build_request(const HttpClientRequest& request, const HttpUrl& url, bool keep_alive = false) {
    http::request<http::string_body> out;
    out.method_string(request.method);
    out.target(url.target());
    out.version(11);
    for (const auto& [name, value] : request.headers.entries()) out.insert(name, value);
    out.set(http::field::host, url.authority);
    if (keep_alive) out.erase(http::field::connection);
    else out.set(http::field::connection, "close");
    out.body() = request.body;
    out.prepare_payload();
    return out;
}

HttpClientResponse to_response(http::response<http::string_body>&& message) {
    HttpClientResponse response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) response.headers.add(std::string(field.name_string()), std::string(field.value()));
    response.body = std::move(message.body());
    return response;
}

// The status and headers of an answer whose head has been read.
HttpClientResponse head_of(const http::response_parser<http::string_body>& parser) {
    HttpClientResponse response;
    response.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) response.headers.add(std::string(field.name_string()), std::string(field.value()));
    return response;
}

// Reads the rest of an answer whose head is in, handing each piece of body to `on_body` as soon as
// it is decoded: an event stream must not wait for a buffer to fill. Memory is bounded by the
// callback, which takes every piece away at once; `max_response_bytes` bounds what it is handed.
template <typename Stream>
Result<HttpClientResponse> stream_body(Exchange& exchange, Stream& stream, beast::flat_buffer& buffer,
                                       http::response_parser<http::string_body>& parser, const HttpClientRequest& request,
                                       const HttpClientOptions& options, const std::function<void()>& close_socket) {
    parser.body_limit(boost::none);
    std::size_t handed = 0;
    std::string gathered;  // for a request that wants pieces of at least a size
    const auto hand_on = [&](std::string& piece) -> Result<bool> {
        handed += piece.size();
        if (handed > options.max_response_bytes) {
            return fail(exchange.unusable(fmt::format("body over {} bytes", options.max_response_bytes)));
        }
        auto more = request.on_body(piece);
        piece.clear();
        return more;
    };
    const auto idle = request.stream_idle_limit;
    while (!parser.is_done()) {
        std::optional<error_code> done;
        http::async_read_some(stream, buffer, parser, [&done](error_code ec, std::size_t) { done = ec; });
        const auto quiet_at = idle.count() > 0 ? std::optional(Clock::now() + idle) : std::nullopt;
        if (!exchange.settle(done, close_socket, quiet_at)) {
            if (quiet_at && !exchange.past_deadline() && !request.stop.stop_requested()) return fail(exchange.went_quiet(idle));
            return fail(exchange.stalled_reading("reading the response"));
        }
        std::string& piece = parser.get().body();
        if (request.stream_piece_bytes > 0) {
            gathered += piece;
            piece.clear();
        }
        std::string& ready = request.stream_piece_bytes > 0 ? gathered : piece;
        const bool due = request.stream_piece_bytes == 0 || ready.size() >= request.stream_piece_bytes || parser.is_done();
        if (!ready.empty() && due) {
            auto more = hand_on(ready);
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
        }
        if (*done == http::error::end_of_stream && parser.is_done()) break;
        if (*done) return fail(exchange.unusable(done->message()));
    }
    close_socket();
    return head_of(parser);
}

// A read that broke off: once any byte of the answer arrived (a head past the header limit, a
// malformed head, a body cut short) the peer was reached; before that it was not.
AppError read_failure(Exchange& exchange, const http::response_parser<http::string_body>& parser, const error_code& ec) {
    if (parser.got_some() || ec == http::error::header_limit) return exchange.unusable(ec.message());
    return exchange.failed("read response from", ec.message());
}

// Connect, (handshake), write, read: the same steps over a plain or a TLS stream.
template <typename Stream>
Result<HttpClientResponse> exchange_over(Exchange& exchange, Stream& stream, const tcp::resolver::results_type& endpoints,
                                         const HttpClientRequest& request, const HttpUrl& url,
                                         const HttpClientOptions& options) {
    auto& socket = beast::get_lowest_layer(stream);
    const auto close_socket = [&socket] {
        error_code ignored;
        socket.close(ignored);
    };

    std::optional<error_code> done;
    asio::async_connect(socket, endpoints, [&done](error_code ec, const tcp::endpoint&) { done = ec; });
    if (!exchange.settle(done, close_socket)) return fail(exchange.timed_out("connect"));
    if (*done) return fail(exchange.failed("connect to", done->message()));

    if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
        if (auto prepared = prepare_tls(stream, url.host, url.ip_literal); !prepared) return fail(std::move(prepared.error()));
        done.reset();
        stream.async_handshake(ssl::stream_base::client, [&done](error_code ec) { done = ec; });
        if (!exchange.settle(done, close_socket)) return fail(exchange.timed_out("TLS handshake"));
        if (*done) return fail(exchange.failed("TLS handshake with", handshake_failure(*done, stream.native_handle())));
    }

    auto message = build_request(request, url);
    done.reset();
    http::async_write(stream, message, [&done](error_code ec, std::size_t) { done = ec; });
    if (!exchange.settle(done, close_socket)) return fail(exchange.timed_out("sending the request"));
    if (*done) return fail(exchange.failed("send request to", done->message()));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(options.max_response_bytes);
    if (request.on_head) {
        done.reset();
        http::async_read_header(stream, buffer, parser, [&done](error_code ec, std::size_t) { done = ec; });
        // A streamed answer's idle limit bounds the wait for its head as well: a peer that takes
        // the request and then says nothing is as quiet as one that stops mid-body.
        const auto idle = request.stream_idle_limit;
        const auto quiet_at = idle.count() > 0 ? std::optional(Clock::now() + idle) : std::nullopt;
        if (!exchange.settle(done, close_socket, quiet_at)) {
            if (quiet_at && !exchange.past_deadline() && !request.stop.stop_requested()) return fail(exchange.went_quiet(idle));
            return fail(exchange.stalled_reading("reading the response head"));
        }
        // An announced length past the limit is refused with the head.
        if (*done == http::error::body_limit) {
            return fail(exchange.unusable(fmt::format("body over {} bytes", options.max_response_bytes)));
        }
        if (*done) return fail(read_failure(exchange, parser, *done));
        auto streamed = request.on_head(static_cast<int>(parser.get().result_int()), head_of(parser).headers);
        if (!streamed) {
            close_socket();
            return fail(std::move(streamed.error()));
        }
        if (*streamed) return stream_body(exchange, stream, buffer, parser, request, options, close_socket);
    }
    done.reset();
    http::async_read(stream, buffer, parser, [&done](error_code ec, std::size_t) { done = ec; });
    if (!exchange.settle(done, close_socket)) {
        if (request.partial_body_at_deadline && parser.is_header_done()) return to_response(parser.release());
        return fail(exchange.stalled_reading("reading the response"));
    }
    if (*done == http::error::body_limit) {
        return fail(exchange.unusable(fmt::format("body over {} bytes", options.max_response_bytes)));
    }
    if (*done) return fail(read_failure(exchange, parser, *done));
    close_socket();
    return to_response(parser.release());
}

// The endpoints of the URL's host: an address as it is, a name through the resolver.
Result<tcp::resolver::results_type> resolve(Exchange& exchange, const HttpUrl& url) {
    tcp::resolver::results_type endpoints;
    error_code literal_error;
    const auto literal = url.ip_literal ? asio::ip::make_address(url.host, literal_error) : asio::ip::address();
    if (url.ip_literal && !literal_error) {
        // An address needs no lookup, and Asio's resolver would start a thread of its own for one.
        endpoints = tcp::resolver::results_type::create(tcp::endpoint(literal, url.port), url.host, std::to_string(url.port));
    } else {
        tcp::resolver resolver(exchange.io());
        std::optional<error_code> resolved;
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [&](error_code ec, tcp::resolver::results_type results) {
                                   endpoints = std::move(results);
                                   resolved = ec;
                               });
        if (!exchange.settle(resolved, [&resolver] { resolver.cancel(); })) return fail(exchange.timed_out("resolve"));
        if (*resolved) return fail(exchange.failed("resolve", resolved->message()));
    }
    return endpoints;
}

Result<HttpClientResponse> send(Exchange& exchange, const HttpClientRequest& request, const HttpUrl& url,
                                const HttpClientOptions& options) {
    auto resolved = resolve(exchange, url);
    if (!resolved) return fail(std::move(resolved.error()));
    const tcp::resolver::results_type& endpoints = *resolved;

    if (url.scheme == "http") {
        tcp::socket socket(exchange.io());
        return exchange_over(exchange, socket, endpoints, request, url, options);
    }
    ssl::context context(ssl::context::tls_client);
    if (auto trusted = configure_client_context(context, options.ca_file); !trusted) return fail(std::move(trusted.error()));
    ssl::stream<tcp::socket> stream(exchange.io(), context);
    return exchange_over(exchange, stream, endpoints, request, url, options);
}

}  // namespace

std::string HttpUrl::target() const { return query.empty() ? path : path + "?" + query; }

Result<HttpUrl> parse_http_url(std::string_view text) {
    const auto parsed = urls::parse_absolute_uri(text);
    if (!parsed) return fail(AppError::invalid(fmt::format("not an absolute URL: {}", parsed.error().message())));
    const urls::url_view& view = *parsed;
    HttpUrl url;
    switch (view.scheme_id()) {
        case urls::scheme::http: url.scheme = "http"; break;
        case urls::scheme::https: url.scheme = "https"; break;
        default: return fail(AppError::invalid(fmt::format("unsupported URL scheme `{}`", std::string_view(view.scheme()))));
    }
    const auto type = view.host_type();
    if (!view.has_authority() || type == urls::host_type::none || type == urls::host_type::ipvfuture ||
        view.encoded_host().empty()) {
        return fail(AppError::invalid("URL has no host"));
    }
    url.host = view.host_address();
    url.ip_literal = type == urls::host_type::ipv4 || type == urls::host_type::ipv6;
    if (!url.ip_literal && !all_of_chars(url.host, host_name_char)) return fail(AppError::invalid("URL has a malformed host name"));
    if (view.has_port()) {
        if (view.port().empty() || view.port_number() == 0) return fail(AppError::invalid("URL has no usable port"));
        url.port = view.port_number();
    } else {
        url.port = url.scheme == "https" ? kHttpsPort : kHttpPort;
    }
    url.authority = std::string(view.encoded_host_and_port());
    if (view.has_userinfo()) url.user = view.user();
    url.path = view.encoded_path().empty() ? std::string("/") : std::string(view.encoded_path());
    if (view.has_query()) url.query = std::string(view.encoded_query());
    return url;
}

std::string_view status_reason(int status) {
    if (status < 0 || status > 999) return {};
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known == http::status::unknown) return {};
    const auto reason = http::obsolete_reason(known);
    return std::string_view(reason.data(), reason.size());
}

namespace {

// The URL of a request whose method and header fields can be sent as they are.
Result<HttpUrl> checked_url(const HttpClientRequest& request) {
    auto url = parse_http_url(request.url);
    if (!url) return fail(std::move(url.error()));
    if (!all_of_chars(request.method, method_char)) return fail(AppError::invalid("bad request method"));
    for (const auto& [name, value] : request.headers.entries()) {
        if (name.empty() || !header_text_ok(name) || !header_text_ok(value)) {
            return fail(AppError::invalid(fmt::format("bad header field `{}`", name)));
        }
    }
    return url;
}

}  // namespace

std::expected<HttpClientResponse, HttpFailure> http_exchange(const HttpClientRequest& request,
                                                             const HttpClientOptions& options) {
    auto url = checked_url(request);
    if (!url) return std::unexpected(HttpFailure{std::move(url.error())});
    try {
        asio::io_context io(1);
        Exchange exchange(io, *url, request.timeout, request.stop);
        auto response = send(exchange, request, *url, options);
        if (!response) {
            return std::unexpected(HttpFailure{std::move(response.error()), exchange.answered(), exchange.stalled()});
        }
        return std::move(*response);
    } catch (const std::exception& e) {
        // Asio and Beast report through error codes; what still throws is set-up (memory, TLS context).
        return std::unexpected(
            HttpFailure{AppError::unavailable(fmt::format("request to {}:{}: {}", url->host, url->port, e.what()))});
    }
}

Result<HttpClientResponse> http_request(const HttpClientRequest& request, const HttpClientOptions& options) {
    auto response = http_exchange(request, options);
    if (!response) return fail(std::move(response.error().error));
    return std::move(*response);
}

struct HttpConnection::State {
    asio::io_context io{1};
    tcp::socket socket{io};
    std::string origin;  // the authority the socket is connected to; empty when closed
    beast::flat_buffer buffer;

    void close() {
        error_code ignored;
        socket.close(ignored);
        origin.clear();
        buffer.consume(buffer.size());
    }
};

HttpConnection::HttpConnection() : state_(std::make_unique<State>()) {}
HttpConnection::~HttpConnection() = default;

Result<HttpClientResponse> HttpConnection::request(const HttpClientRequest& request, const HttpClientOptions& options) {
    auto url = checked_url(request);
    if (!url) return fail(std::move(url.error()));
    if (url->scheme != "http") return fail(AppError::invalid("a kept-alive connection takes plain http URLs only"));
    State& st = *state_;
    const auto close_socket = [&st] { st.close(); };
    try {
        for (int attempt = 0;; ++attempt) {
            const bool reused = st.socket.is_open() && st.origin == url->authority;
            Exchange exchange(st.io, *url, request.timeout, request.stop);
            if (!reused) {
                st.close();
                auto endpoints = resolve(exchange, *url);
                if (!endpoints) return fail(std::move(endpoints.error()));
                std::optional<error_code> connected;
                asio::async_connect(st.socket, *endpoints, [&connected](error_code ec, const tcp::endpoint&) { connected = ec; });
                if (!exchange.settle(connected, close_socket)) return fail(exchange.timed_out("connect"));
                if (*connected) {
                    st.close();
                    return fail(exchange.failed("connect to", connected->message()));
                }
                st.origin = url->authority;
            }
            // A reused connection the server closed while it was idle fails here or before the
            // answer's first byte; the request then goes once more on a new connection.
            const bool may_retry = reused && attempt == 0;
            auto message = build_request(request, *url, true);
            std::optional<error_code> done;
            http::async_write(st.socket, message, [&done](error_code ec, std::size_t) { done = ec; });
            if (!exchange.settle(done, close_socket)) return fail(exchange.timed_out("sending the request"));
            if (*done) {
                st.close();
                if (may_retry) continue;
                return fail(exchange.failed("send request to", done->message()));
            }
            http::response_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(options.max_response_bytes);
            done.reset();
            http::async_read(st.socket, st.buffer, parser, [&done](error_code ec, std::size_t) { done = ec; });
            if (!exchange.settle(done, close_socket)) return fail(exchange.timed_out("reading the response"));
            if (*done) {
                const bool nothing_arrived = !parser.got_some();
                st.close();
                if (may_retry && nothing_arrived) continue;
                if (*done == http::error::body_limit) {
                    return fail(exchange.failed("read response from", fmt::format("body over {} bytes", options.max_response_bytes)));
                }
                return fail(exchange.failed("read response from", done->message()));
            }
            if (!parser.keep_alive()) st.close();
            return to_response(parser.release());
        }
    } catch (const std::exception& e) {
        st.close();
        return fail(AppError::unavailable(fmt::format("request to {}:{}: {}", url->host, url->port, e.what())));
    }
}

}  // namespace kestrune::net
