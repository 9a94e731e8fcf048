// Channels between threads and runtime tasks: bounded (a sender waits while it is full) or
// unbounded, many senders, one receiver.
//
// `Sender` is copyable; when the last copy is gone the receiver gets what is left and then the end
// (none). When the `Receiver` is gone every send fails and the value is dropped. A receiver waits
// blocking, with a deadline and a stop token, or takes what is there without waiting. Every member
// is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

namespace kestrune::core {

enum class TrySend { Sent, Full, Closed };
enum class ReceiveEnd { Timeout, Closed, Stopped };

namespace channel_detail {

template <typename T>
struct State {
    explicit State(std::optional<std::size_t> cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable_any readable;
    std::condition_variable_any writable;
    std::deque<T> queue;
    std::optional<std::size_t> capacity;  // none: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t peak = 0;
    // Senders waiting in `send_below`: they wait for a lower fill than the others, so a taken value
    // must wake every waiting sender, not one that may go back to sleep.
    std::size_t below_waiters = 0;

    bool full() const { return capacity && queue.size() >= *capacity; }

    void notify_writable() {
        if (below_waiters > 0) writable.notify_all();
        else writable.notify_one();
    }
};

}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { retain(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the channel is full. False (the value dropped) when the receiver is gone.
    bool send(T value) {
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        return push(lock, std::move(value));
    }

    // Like `send`, but gives up when `stop` is requested first (false, the value dropped).
    bool send(T value, std::stop_token stop) {
        std::unique_lock lock(state_->mutex);
        if (!state_->writable.wait(lock, stop, [&] { return !state_->receiver_alive || !state_->full(); })) return false;
        return push(lock, std::move(value));
    }

    // Like `send(value, stop)`, but waits until fewer than `fill` values are queued: a bulk sender
    // leaves the rest of the capacity to the other senders, whose values then wait behind at most
    // `fill` of its own.
    bool send_below(T value, std::size_t fill, std::stop_token stop) {
        std::unique_lock lock(state_->mutex);
        ++state_->below_waiters;
        const bool room = state_->writable.wait(lock, stop, [&] {
            return !state_->receiver_alive || (state_->queue.size() < fill && !state_->full());
        });
        --state_->below_waiters;
        if (!room) return false;
        return push(lock, std::move(value));
    }

    TrySend try_send(T value) {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return TrySend::Closed;
        if (state_->full()) return TrySend::Full;
        push(lock, std::move(value));
        return TrySend::Sent;
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { retain(); }

    bool push(std::unique_lock<std::mutex>&, T value) {
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        if (state_->queue.size() > state_->peak) state_->peak = state_->queue.size();
        state_->readable.notify_one();
        return true;
    }
    void retain() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->readable.notify_all();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
    using Received = std::variant<T, ReceiveEnd>;

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next value; none once every sender is gone and the queue is empty.
    std::optional<T> receive() {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // The next value, or why there is none: the deadline passed, every sender is gone, or `stop`
    // was requested.
    Received receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->readable.wait_until(lock, stop, deadline,
                                                       [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!ready) return stop.stop_requested() ? ReceiveEnd::Stopped : ReceiveEnd::Timeout;
        auto item = pop(lock);
        if (!item) return ReceiveEnd::Closed;
        return std::move(*item);
    }

    std::optional<T> try_receive() {
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

    // Refuses later sends; values already queued can still be received.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->writable.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }
    // The most values that were ever queued at once.
    std::size_t peak_size() const {
        std::lock_guard lock(state_->mutex);
        return state_->peak;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) return std::nullopt;
        T item = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->notify_writable();
        return item;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel that holds at most `capacity` values (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    auto state = std::make_shared<channel_detail::State<T>>(std::nullopt);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrune::core
