// Writing responses: Beast formats the message into bytes here, synchronously, and one Asio write
// sends them (also the 100 Continue line and the chunks of a streamed body).
#include "net/http_server_internal.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace kestrune::net {

namespace {

// The wire form of `message`: the whole of it, or its head only.
template <typename Body>
std::string serialize(http::response<Body>& message, bool head_only) {
    std::string wire;
    http::response_serializer<Body> serializer(message);
    serializer.split(head_only);
    error_code ec;
    while (!ec && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
        serializer.next(ec, [&](error_code&, const auto& buffers) {
            std::size_t n = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                wire.append(static_cast<const char*>(buffer.data()), buffer.size());
                n += buffer.size();
            }
            serializer.consume(n);
        });
    }
    return wire;
}

void copy_head(http::response_header<>& head, unsigned version, const HttpResponse& response) {
    head.version(version);
    head.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers.entries()) head.insert(name, value);
}

}  // namespace

void Session::respond(HttpResponse response, bool body_unread) {
    const bool keep = keep_alive_ && !body_unread && !response.close_connection && !core_->stopping();
    if (response.stream) {
        start_stream(std::move(response));
        return;
    }
    http::response<http::string_body> res;
    copy_head(res, request_version_, response);
    res.body() = std::move(response.body);
    res.keep_alive(keep);
    res.prepare_payload();
    if (is_head_) res.body().clear();  // Content-Length stays that of the full answer
    keep_after_write_ = keep;
    linger_after_write_ = body_unread;
    stream_.expires_after(kBodyReadTimeout);
    write_bytes(serialize(res, false), &Session::on_response_written);
}

void Session::on_response_written(error_code ec, std::size_t) {
    if (ec) close();
    else if (keep_after_write_) read_head();
    else if (linger_after_write_) linger_close();
    else close();
}

void Session::start_stream(HttpResponse response) {
    out_ = std::move(response.stream);
    http::response<http::empty_body> res;
    copy_head(res, request_version_, response);
    res.chunked(true);
    res.keep_alive(false);
    stream_.expires_after(kBodyReadTimeout);
    write_bytes(serialize(res, true), &Session::on_stream_head_written);
}

void Session::write_bytes(std::string bytes, Next next) {
    out_bytes_ = std::move(bytes);
    asio::async_write(stream_, asio::buffer(out_bytes_), resume(next));
}

}  // namespace kestrune::net
