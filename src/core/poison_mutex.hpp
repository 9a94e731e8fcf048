// A mutex that remembers a holder which unwound with an exception.
//
// `std::mutex` forgets a holder that failed half-way; callers here must instead learn that the
// guarded value may be inconsistent. A guard destroyed while more exceptions are in flight than
// when it locked marks the mutex poisoned; every later `lock` then reports the poisoning (the
// value is still reachable through `into_inner` style access by callers that choose to recover).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestrune::core {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_at_lock_(other.exceptions_at_lock_) {
            other.owner_ = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
        Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}
        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Blocks until held. Empty when the mutex is poisoned (the lock is released again at once).
    std::optional<Guard> lock() {
        Guard guard(this);
        if (poisoned_.load()) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

    // Holds the lock whether or not it is poisoned, for callers that can repair the value.
    Guard lock_ignoring_poison() { return Guard(this); }

    // Empty when the mutex is held elsewhere or poisoned.
    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> lk(mutex_, std::try_to_lock);
        if (!lk.owns_lock() || poisoned_.load()) return std::nullopt;
        return std::optional<Guard>(Guard(this, std::move(lk)));
    }

    bool is_poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace kestrune::core
