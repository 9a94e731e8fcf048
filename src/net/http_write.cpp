// Writing responses: Beast formats the message into bytes here, synchronously, and the owning
// thread sends them: a request thread at once (http_handle.cpp), the loop with one Asio write
// (also the 100 Continue line and the chunks of a streamed body).
#include "net/http_server_internal.hpp"

#include "util/third_party_begin.hpp"
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include "util/third_party_end.hpp"

namespace kestrune::net {

namespace {

// The wire form of `message` appended to `wire`: the whole of it, or its head only.
template <typename Body>
void serialize(http::response<Body>& message, bool head_only, std::string& wire) {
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
}

void copy_head(http::response_header<>& head, unsigned version, const HttpResponse& response) {
    head.version(version);
    head.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers.entries()) head.insert(name, value);
}

}  // namespace

void Session::respond(HttpResponse response, bool body_unread) {
    if (!on_request_thread_) stop_awaiting();
    const bool keep = keep_alive_ && !body_unread && !response.close_connection && !core_->stopping();
    keep_after_write_ = keep;
    linger_after_write_ = body_unread;
    out_bytes_.clear();
    out_sent_ = 0;
    if (response.stream) {
        out_ = std::move(response.stream);
        streaming_ = true;
        http::response<http::empty_body> res;
        copy_head(res, request_version_, response);
        res.chunked(true);
        res.keep_alive(false);
        serialize(res, true, out_bytes_);
    } else {
        http::response<http::string_body> res;
        copy_head(res, request_version_, response);
        res.body() = std::move(response.body);
        res.keep_alive(keep);
        res.prepare_payload();
        if (is_head_) res.body().clear();  // Content-Length stays that of the full answer
        serialize(res, false, out_bytes_);
    }
    write_out();
}

void Session::write_out() {
    if (on_request_thread_) {
        send_now();
        return;
    }
    core_->enter(*this, ConnectionPhase::Busy);
    arm_deadline(Clock::now() + kWriteTimeout, &Session::close);
    asio::async_write(socket_, asio::buffer(out_bytes_) + out_sent_, resume(&Session::on_response_written));
}

void Session::on_response_written(error_code ec, std::size_t) {
    disarm_deadline();
    if (ec) close();
    else after_response();
}

// What follows a whole answer: the stream's chunks, the next request, a lingering close or the end.
void Session::after_response() {
    if (streaming_) {
        on_loop(&Session::start_stream);
        return;
    }
    if (keep_after_write_) {
        head_.reset();
        body_.reset();
        idle_started_ = Clock::now();
        answered_before_ = true;
        if (on_request_thread_) then(&Session::serve_next_head);
        else read_head();
        return;
    }
    if (linger_after_write_) on_loop(&Session::linger_close);
    else end();
}

void Session::write_bytes(std::string bytes, Next next) {
    out_bytes_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(out_bytes_), resume(next));
}

}  // namespace kestrune::net
