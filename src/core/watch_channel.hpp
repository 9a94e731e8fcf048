// A single-value channel: the sender replaces one current value, readers compare a version number
// to learn that it moved. There is no queue; a reader that looks late sees only the latest value.
//
// Values are shared and immutable (`std::shared_ptr<const T>`), so a reader keeps what it read
// however often the value is replaced afterwards. When the sender is gone the channel is closed
// and the last value stays readable. Every member is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrune::core {

namespace watch_detail {
template <typename T>
struct State {
    mutable std::mutex mutex;
    std::shared_ptr<const T> value;
    std::uint64_t version = 0;
    bool closed = false;
};
}  // namespace watch_detail

template <typename T>
class WatchReceiver {
public:
    struct Snapshot {
        std::shared_ptr<const T> value;
        std::uint64_t version;
    };

    Snapshot borrow() const {
        std::lock_guard lock(state_->mutex);
        return {state_->value, state_->version};
    }
    std::uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }
    bool closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

private:
    template <typename U>
    friend class WatchSender;
    explicit WatchReceiver(std::shared_ptr<watch_detail::State<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<watch_detail::State<T>> state_;
};

template <typename T>
class WatchSender {
public:
    explicit WatchSender(T initial) : state_(std::make_shared<watch_detail::State<T>>()) {
        state_->value = std::make_shared<const T>(std::move(initial));
    }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&&) = delete;
    WatchSender(const WatchSender&) = delete;
    ~WatchSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }

    // Replaces the value (the version moves even when the value is equal) and returns the old one.
    std::shared_ptr<const T> send_replace(std::shared_ptr<const T> value) {
        std::lock_guard lock(state_->mutex);
        ++state_->version;
        return std::exchange(state_->value, std::move(value));
    }
    void send(T value) { send_replace(std::make_shared<const T>(std::move(value))); }

    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }
    std::shared_ptr<const T> current() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    std::uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }

private:
    std::shared_ptr<watch_detail::State<T>> state_;
};

}  // namespace kestrune::core
