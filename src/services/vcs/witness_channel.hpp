// The bounded channel between the version-control witness's folder watchers and its processing
// thread. Senders never wait: a full channel refuses the value (the witness then rescans). The
// receiver learns that every sender is gone once the last `Sender` is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::services::vcs {

template <typename T>
class WitnessChannel {
public:
    enum class Pop { Value, Timeout, Closed };

    explicit WitnessChannel(std::size_t capacity) : capacity_(capacity) {}

    // One sending end; the channel is closed when the last one is destroyed.
    class Sender {
    public:
        explicit Sender(std::shared_ptr<WitnessChannel> channel) : channel_(std::move(channel)) {
            std::lock_guard lock(channel_->mutex_);
            ++channel_->senders_;
        }
        ~Sender() {
            {
                std::lock_guard lock(channel_->mutex_);
                --channel_->senders_;
            }
            channel_->ready_.notify_all();
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        // False when the channel is full.
        bool try_send(T value) { return channel_->try_push(std::move(value)); }

    private:
        std::shared_ptr<WitnessChannel> channel_;
    };

    // Waits up to `timeout` for a value; `Closed` once it is empty and every sender is gone.
    Pop pop_for(std::chrono::milliseconds timeout, T& out) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return Pop::Value;
        }
        return senders_ == 0 ? Pop::Closed : Pop::Timeout;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

private:
    bool try_push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= capacity_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    std::size_t senders_ = 0;
};

}  // namespace kestrune::services::vcs
