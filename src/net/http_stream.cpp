// Streamed responses (chunked, pushed from any thread), lingering close and closing: all on the loop.
#include "net/http_server_internal.hpp"

#include <iterator>

#include "util/third_party_begin.hpp"
#include <boost/asio/post.hpp>
#include "util/third_party_end.hpp"
#include <fmt/format.h>

namespace kestrune::net {

// The stream's head is out: chunks follow as they are pushed.
void Session::start_stream() {
    watch_client();
    std::weak_ptr<Session> weak = shared_from_this();
    out_->on_ready([weak] {
        if (auto s = weak.lock()) {
            if (!s->core_->stopping()) asio::post(s->core_->io, [s] { s->pump(); });
        }
    });
}

void Session::pump() {
    if (writing_ || !out_ || closed_) return;
    bool finished = false;
    auto chunks = out_->drain(finished);
    if (chunks.empty() && !finished) return;
    std::string wire;
    for (const auto& chunk : chunks) {
        fmt::format_to(std::back_inserter(wire), "{:x}\r\n", chunk.size());
        wire.append(chunk).append("\r\n");
    }
    if (finished) wire.append("0\r\n\r\n");
    writing_ = true;
    last_chunks_ = finished;
    write_bytes(std::move(wire), &Session::on_chunks_written);
}

void Session::on_chunks_written(error_code ec, std::size_t) {
    writing_ = false;
    if (ec || last_chunks_) close();
    else pump();
}

// A streaming client never sends again; a finished read means it went away.
void Session::watch_client() {
    if (!watch_buffer_) watch_buffer_ = std::make_unique<std::array<char, kWatchBufferSize>>();
    socket_.async_read_some(asio::buffer(*watch_buffer_), resume(&Session::on_client_read));
}

void Session::on_client_read(error_code ec, std::size_t) {
    if (ec) close();
    else watch_client();
}

// Closing with unread request bytes makes the peer's stack reset the connection, which can
// discard our answer before the client reads it; so stop sending, swallow what is still in
// flight for a short while, then close.
void Session::linger_close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm_deadline(Clock::now() + kLingerTimeout, &Session::close);
    // Nothing more is expected of it: a newcomer at the cap may close it first.
    core_->enter(*this, ConnectionPhase::Idle);
    if (!watch_buffer_) watch_buffer_ = std::make_unique<std::array<char, kWatchBufferSize>>();
    discard_some();
}

void Session::discard_some() {
    socket_.async_read_some(asio::buffer(*watch_buffer_), resume(&Session::on_discarded));
}

void Session::on_discarded(error_code ec, std::size_t n) {
    discarded_ += n;
    if (ec || discarded_ > kLingerDiscardLimit) close();
    else discard_some();
}

void Session::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        fd_ = -1;
    }
    if (out_) out_->abandon();
    disarm_deadline();
    awaiting_answer_ = false;
    if (auto gone = std::exchange(client_gone_, nullptr)) gone();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    core_->forget(*this);
}

}  // namespace kestrune::net
