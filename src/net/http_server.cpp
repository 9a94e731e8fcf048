// The plain parts of the HTTP server (response streams, the connection cap's arithmetic); the Beast
// server itself is in http_accept.cpp, http_read.cpp, http_write.cpp and http_stream.cpp
// (http_server_internal.hpp).
#include "net/http_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestrune::net {

// ---- connection cap -------------------------------------------------------------------------

namespace {
constexpr std::uint64_t kMinReservedDescriptors = 256;
constexpr std::uint64_t kMinConnections = 16;
// What the connections of a flood cost stays with the process after they are gone: the event
// loop keeps a record per descriptor it ever held at once, and those records, made among the
// connections' own memory, keep the heap's pages from being returned (22,000 unfinished heads
// kept 28 MB 30 s later with 15,000 admitted, 9 MB with 4,096). Agents and the page need tens.
constexpr std::uint64_t kMaxConnections = 4096;
}  // namespace

std::size_t connection_cap_for(std::uint64_t open_file_limit) {
    const std::uint64_t reserved = std::max(kMinReservedDescriptors, open_file_limit / 4);
    const std::uint64_t usable = open_file_limit > reserved ? open_file_limit - reserved : 0;
    return static_cast<std::size_t>(std::clamp(usable, kMinConnections, kMaxConnections));
}

// ---- ResponseStream -------------------------------------------------------------------------

struct ResponseStream::State {
    mutable std::mutex mutex;
    std::condition_variable room;  // signalled when queued chunks are taken or the stream closes
    std::deque<std::string> queued;
    std::size_t queued_bytes = 0;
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
        state_->queued_bytes += chunk.size();
        state_->queued.push_back(std::move(chunk));
        wake = state_->wake;
    }
    if (wake) wake();
    return true;
}

bool ResponseStream::wait_for_room(std::size_t queued_bytes) {
    std::unique_lock lock(state_->mutex);
    state_->room.wait(lock, [&] { return state_->closed || state_->queued_bytes <= queued_bytes; });
    return !state_->closed;
}

bool ResponseStream::push_when_room(std::string chunk, std::size_t max_queued_bytes) {
    wait_for_room(max_queued_bytes > 0 ? max_queued_bytes - 1 : 0);
    return push(std::move(chunk));
}

void ResponseStream::close() {
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->closed = true;
        wake = state_->wake;
    }
    state_->room.notify_all();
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
    state_->queued_bytes = 0;
    closed = state_->closed;
    state_->room.notify_all();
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
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->queued.clear();
        state_->queued_bytes = 0;
        state_->wake = nullptr;
    }
    state_->room.notify_all();
}

}  // namespace kestrune::net
