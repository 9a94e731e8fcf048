// The listener and its accept loop, and HttpServer's own members.
#include "net/http_server_internal.hpp"

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "net/runtime.hpp"

namespace kestrune::net {

HttpServer::Core::Core(asio::io_context& io, HttpHandler h, ServerOptions o)
    : handler(std::move(h)),
      options(std::move(o)),
      acceptor(asio::make_strand(io)),
      accept_timer(acceptor.get_executor()),
      io_(io) {}

Result<tcp::endpoint> HttpServer::Core::listen() {
    error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return fail(core::IoError{EINVAL, fmt::format("invalid listen address {}: {}", options.host, ec.message())});
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        auto bound = acceptor.local_endpoint(ec);
        if (!ec) return bound;
    }
    return fail(core::IoError{ec.value(), fmt::format("could not listen on {}:{}: {}", options.host, options.port, ec.message())});
}

void HttpServer::Core::start_accepting() {
    {
        std::lock_guard lock(mutex);
        if (stopped || accepting) return;
        accepting = true;
    }
    asio::post(acceptor.get_executor(), [self = shared_from_this()] { self->accept(); });
}

bool HttpServer::Core::stopping() {
    std::lock_guard lock(mutex);
    return stopped;
}

void HttpServer::Core::accept() {
    if (!acceptor.is_open()) return;
    acceptor.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

void HttpServer::Core::on_accept(error_code ec, tcp::socket socket) {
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
    backoff.succeeded();
    auto session = std::make_shared<Session>(std::move(socket), shared_from_this());
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(session);
    }
    session->start();
    accept();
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
        self->accept_timer.cancel();
    });
    for (auto& weak : open) {
        if (auto session = weak.lock()) session->shut();
    }
}

// ---- HttpServer -----------------------------------------------------------------------------

Result<std::unique_ptr<HttpServer>> HttpServer::bind(Runtime& runtime, HttpHandler handler, ServerOptions options) {
    auto core = std::make_shared<Core>(runtime.io_context(), std::move(handler), std::move(options));
    auto bound = core->listen();
    if (!bound) return fail(std::move(bound.error()));
    return std::unique_ptr<HttpServer>(new HttpServer(core, bound->address().to_string(), bound->port()));
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(Runtime& runtime, HttpHandler handler, ServerOptions options) {
    auto server = bind(runtime, std::move(handler), std::move(options));
    if (server) (*server)->start_accepting();
    return server;
}

HttpServer::HttpServer(std::shared_ptr<Core> core, std::string host, std::uint16_t port)
    : core_(std::move(core)), host_(std::move(host)), port_(port) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start_accepting() { core_->start_accepting(); }

void HttpServer::stop() { core_->stop(); }

}  // namespace kestrune::net
