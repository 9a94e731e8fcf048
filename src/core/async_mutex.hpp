// A mutex over a value whose waiters are served in arrival order, either blocking a thread or as a
// continuation run through an executor, so that a runtime task can wait for it without holding a
// worker. The guard gives the value and passes the lock straight to the next waiter when released.
//
// Not re-entrant. A guard may be released on any thread. Safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/executor.hpp"

namespace kestrune::core {

template <typename T>
class AsyncMutex {
    struct Shared;

public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : shared_(std::move(other.shared_)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (shared_) shared_->unlock();
        }
        T& operator*() const { return shared_->value; }
        T* operator->() const { return &shared_->value; }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    AsyncMutex() : shared_(std::make_shared<Shared>()) {}
    explicit AsyncMutex(T value) : shared_(std::make_shared<Shared>()) { shared_->value = std::move(value); }

    // Blocks the calling thread until the lock is its turn.
    Guard lock() {
        std::unique_lock lk(shared_->mutex);
        if (!shared_->locked && shared_->waiters.empty()) {
            shared_->locked = true;
            return Guard(shared_);
        }
        bool granted = false;
        shared_->waiters.push_back([&](std::unique_lock<std::mutex>&) { granted = true; shared_->granted.notify_all(); });
        shared_->granted.wait(lk, [&] { return granted; });
        return Guard(shared_);
    }

    // Runs `then` with the guard through `executor` once the lock is its turn.
    void lock_async(Executor executor, std::function<void(Guard)> then) {
        std::unique_lock lk(shared_->mutex);
        auto shared = shared_;
        // The executor is called without the mutex held, so even one that runs work at once can
        // release the guard inside it.
        auto grant = [shared, executor = std::move(executor), then = std::move(then)](std::unique_lock<std::mutex>& held) mutable {
            held.unlock();
            executor([shared, then = std::move(then)]() mutable { then(Guard(shared)); });
            held.lock();
        };
        if (!shared_->locked && shared_->waiters.empty()) {
            shared_->locked = true;
            grant(lk);
            return;
        }
        shared_->waiters.push_back(std::move(grant));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable granted;
        bool locked = false;
        // Each waiter is told, under the mutex, that the lock is now its own.
        std::deque<std::function<void(std::unique_lock<std::mutex>&)>> waiters;
        T value{};

        void unlock() {
            std::unique_lock lk(mutex);
            if (waiters.empty()) {
                locked = false;
                return;
            }
            auto next = std::move(waiters.front());
            waiters.pop_front();
            next(lk);  // stays locked: ownership passes to the waiter
        }
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune::core
