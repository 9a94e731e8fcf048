// The single-flight lock of session-token renewal: one holder at a time, waiters served in arrival
// order, and a bounded wait for sign-out (which must not wait for a slow provider for ever).
//
// It guards no data; it only keeps two renewals (and a renewal and a sign-out's wipe) apart. It is
// the only lock the sign-in code holds across a network request, and it is always taken before the
// auth database's lock, never after. Not re-entrant. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace kestrune::services::auth {

class RefreshLock {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class RefreshLock;
        explicit Guard(RefreshLock* owner) : owner_(owner) {}
        RefreshLock* owner_ = nullptr;
    };

    // Waits as long as it takes.
    Guard lock() {
        std::unique_lock lk(mutex_);
        const std::uint64_t ticket = enqueue();
        turn_.wait(lk, [&] { return my_turn(ticket); });
        take();
        return Guard(this);
    }

    // Waits at most `limit`; an empty guard when the lock did not come within it.
    Guard lock_for(std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex_);
        const std::uint64_t ticket = enqueue();
        if (!turn_.wait_for(lk, limit, [&] { return my_turn(ticket); })) {
            std::erase(queue_, ticket);
            // The waiter behind this one may now be first.
            turn_.notify_all();
            return Guard();
        }
        take();
        return Guard(this);
    }

private:
    std::uint64_t enqueue() {
        queue_.push_back(next_ticket_);
        return next_ticket_++;
    }
    bool my_turn(std::uint64_t ticket) const { return !held_ && queue_.front() == ticket; }
    void take() {
        queue_.pop_front();
        held_ = true;
    }
    void unlock() {
        std::lock_guard lk(mutex_);
        held_ = false;
        turn_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

}  // namespace kestrune::services::auth
