// A mutex over a value whose waiters are served in arrival order: a thread that asked first holds it
// first, so a stream of quick holders cannot keep a slower one out. The guard gives the value and
// passes the lock straight to the next waiter when released.
//
// Not re-entrant. A guard may be released on any thread. Safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrune::core {

template <typename T>
class FifoMutex {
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
        friend class FifoMutex;
        explicit Guard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    FifoMutex() : shared_(std::make_shared<Shared>()) {}
    explicit FifoMutex(T value) : shared_(std::make_shared<Shared>()) { shared_->value = std::move(value); }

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
