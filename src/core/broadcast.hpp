// A broadcast channel: every value sent reaches every receiver subscribed at that moment.
//
// The values live once, in a ring of `capacity`; each receiver keeps its own cursor into it. A
// sender never waits: when the ring is full the oldest value is overwritten, and a receiver whose
// cursor pointed at an overwritten value learns how many it missed ("lagged by N") and goes on
// with the oldest value still held. A send while nobody is subscribed stores nothing and fails.
// When the last sender is gone, receivers get what is left and then the end. Senders are
// copyable; receivers are moved, and one receiver is used by one thread at a time. Every other
// member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <variant>

namespace kestrune::core {

namespace broadcast_detail {

template <typename T>
struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    std::mutex mutex;
    std::condition_variable_any readable;
    std::deque<T> ring;
    std::uint64_t first_seq = 0;  // sequence number of ring.front()
    std::size_t capacity;
    std::size_t senders = 0;
    std::size_t receivers = 0;

    std::uint64_t end_seq() const { return first_seq + ring.size(); }
};

}  // namespace broadcast_detail

// The receiver fell behind: `missed` values were overwritten before it read them.
struct Lagged {
    std::uint64_t missed = 0;
};
enum class BroadcastEnd { Timeout, Closed, Stopped };

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) { retain(); }
    BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Hands the value to the receivers subscribed now; false (nothing stored) when there are none.
    bool send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receivers == 0) return false;
            state_->ring.push_back(std::move(value));
            if (state_->ring.size() > state_->capacity) {
                state_->ring.pop_front();
                ++state_->first_seq;
            }
        }
        state_->readable.notify_all();
        return true;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

    // A new receiver that sees only values sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

private:
    template <typename U>
    friend BroadcastSender<U> make_broadcast(std::size_t capacity);

    explicit BroadcastSender(std::shared_ptr<broadcast_detail::State<T>> state) : state_(std::move(state)) { retain(); }

    void retain() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders != 0) return;
        }
        state_->readable.notify_all();
    }

    std::shared_ptr<broadcast_detail::State<T>> state_;
};

template <typename T>
class BroadcastReceiver {
public:
    using Received = std::variant<T, Lagged, BroadcastEnd>;

    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_seq_(other.next_seq_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            next_seq_ = other.next_seq_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    // The next value, how many were missed (the cursor then moves to the oldest value held), or
    // why there is none: the deadline passed, every sender is gone, or `stop` was requested.
    Received receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        const bool ready =
            s.readable.wait_until(lock, stop, deadline, [&] { return next_seq_ < s.end_seq() || s.senders == 0; });
        if (next_seq_ < s.first_seq) {
            const std::uint64_t missed = s.first_seq - next_seq_;
            next_seq_ = s.first_seq;
            return Lagged{missed};
        }
        if (next_seq_ < s.end_seq()) return s.ring[static_cast<std::size_t>(next_seq_++ - s.first_seq)];
        if (s.senders == 0) return BroadcastEnd::Closed;
        if (!ready && stop.stop_requested()) return BroadcastEnd::Stopped;
        return BroadcastEnd::Timeout;
    }

private:
    friend class BroadcastSender<T>;

    explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        next_seq_ = state_->end_seq();
    }

    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    std::shared_ptr<broadcast_detail::State<T>> state_;
    std::uint64_t next_seq_ = 0;
};

// A channel holding at most `capacity` values (at least 1), with no receiver yet.
template <typename T>
BroadcastSender<T> make_broadcast(std::size_t capacity) {
    return BroadcastSender<T>(std::make_shared<broadcast_detail::State<T>>(capacity));
}

}  // namespace kestrune::core
