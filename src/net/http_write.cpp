// Writing responses: Beast formats the message into bytes here, synchronously, and the owning
// thread sends them: a request thread at once (http_handle.cpp), the loop with one Asio write
// (also the 100 Continue line and the chunks of a streamed body).
#include "net/http_server_internal.hpp"

#include <charconv>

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

// The fields whose values follow from the answer's framing; an answer that names one itself is
// formatted by Beast, which reconciles them with the connection and the body.
bool names_framing_field(const HttpHeaders& headers) {
    for (const auto& entry : headers.entries()) {
        const std::string_view name = entry.first;
        if (iequals(name, "connection") || iequals(name, "content-length") || iequals(name, "transfer-encoding")) {
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

void append_field(std::string& wire, std::string_view name, std::string_view value) {
    wire.append(name);
    wire.append(": ");
    wire.append(value);
    wire.append("\r\n");
}

// A whole answer as Beast's serializer writes the same message, without building Beast's field
// set for it: most answers are small, and the set's nodes and the serializer's buffer sequences
// cost more than the rest of a kept-alive request's own work. The status line with Beast's reason
// phrase; the handler's fields in their order, repeats of a name kept together after its first;
// the Connection field as the version and `keep` want it; the Content-Length; the body unless
// `head_only`. False, with nothing written, for an answer this does not cover (a status that
// must have no body, or one naming a framing field).
bool format_whole(const HttpResponse& response, unsigned version, bool keep, bool head_only, std::string& wire) {
    constexpr int kFirstStatusWithBody = 200;
    constexpr int kLastStatus = 599;
    constexpr int kNoContent = 204;
    constexpr int kNotModified = 304;
    const int status = response.status;
    if (status < kFirstStatusWithBody || status > kLastStatus || status == kNoContent || status == kNotModified) return false;
    if ((version != 10 && version != 11) || names_framing_field(response.headers)) return false;

    wire.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    char digits[24];
    wire.append(digits, std::to_chars(digits, digits + sizeof digits, status).ptr);
    wire.push_back(' ');
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    wire.append(reason.data(), reason.size());
    wire.append("\r\n");
    const auto& fields = response.headers.entries();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        bool grouped_before = false;
        for (std::size_t j = 0; j < i && !grouped_before; ++j) grouped_before = iequals(fields[j].first, fields[i].first);
        if (grouped_before) continue;
        append_field(wire, fields[i].first, trimmed(fields[i].second));
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            if (iequals(fields[j].first, fields[i].first)) append_field(wire, fields[j].first, trimmed(fields[j].second));
        }
    }
    if (version == 10 && keep) append_field(wire, "Connection", "keep-alive");
    if (version == 11 && !keep) append_field(wire, "Connection", "close");
    wire.append("Content-Length: ");
    wire.append(digits, std::to_chars(digits, digits + sizeof digits, response.body.size()).ptr);
    wire.append("\r\n\r\n");
    if (!head_only) wire.append(response.body);
    return true;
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
    } else if (!format_whole(response, request_version_, keep, is_head_, out_bytes_)) {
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
