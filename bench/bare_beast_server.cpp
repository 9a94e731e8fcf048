/*
 * Answers each HTTP request with the same JSON body, using one blocking thread per connection. The
 * constructor starts an accepting thread, which gives each new socket its own serving thread and
 * keeps both in lists that the destructor reads. Shutdown depends on order: the accepting thread
 * is stopped and joined first, so both lists are final before the sockets are shut down and their
 * threads joined.
 */
#include "bare_beast_server.hpp"

#include "net/boost_config.hpp"  // before any Boost header

#include <sys/socket.h>

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace kestrune::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kBody = R"({"status":"ok"})";

void serve_connection(tcp::socket& socket) {
    // Outlives each request, because a read may take in bytes of the next one, which the next pass
    // must parse.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = kBody;
        response.keep_alive(request.keep_alive());
        // Needs the finished body, since it derives Content-Length from it, here 15.
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec || !request.keep_alive()) return;
    }
}

}  // namespace

struct BareBeastServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::mutex mutex;
    // Held by pointer so that a socket's address, which its thread uses, survives growth of the
    // vector.
    std::vector<std::unique_ptr<tcp::socket>> sockets;  // under `mutex`
    std::vector<std::thread> threads;                   // under `mutex`
    std::thread accepting;

    void accept_loop() {
        for (;;) {
            auto socket = std::make_unique<tcp::socket>(io);
            beast::error_code ec;
            acceptor.accept(*socket, ec);
            if (ec) return;
            std::lock_guard lock(mutex);
            threads.emplace_back([s = socket.get()] { serve_connection(*s); });
            sockets.push_back(std::move(socket));
        }
    }
};

BareBeastServer::BareBeastServer() : impl_(std::make_unique<Impl>()) {
    impl_->accepting = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

BareBeastServer::~BareBeastServer() {
    // Shutting a socket down wakes the thread blocked on it; closing it would not.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    impl_->accepting.join();
    std::lock_guard lock(impl_->mutex);
    for (auto& socket : impl_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    // The serving threads never take `mutex`, so joining them while holding it cannot deadlock.
    for (auto& thread : impl_->threads) thread.join();
}

std::uint16_t BareBeastServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace kestrune::bench
