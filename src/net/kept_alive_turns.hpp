// The turns kept-alive connections take to be served by a request thread: at most `count()` of
// them run at once, and a request that finds none waits, first come first served.
//
// A turn bounds runnable threads, so a thread that waits for its client's next request lends its
// turn meanwhile: whoever wants one takes it at once, and the lender, once its client's bytes are
// in, finds it still there or goes without. Lending and taking back are one atomic step each, so a
// busy client's request costs no lock and no wake-up of another thread; only a request that finds
// every turn held by a running thread waits for one.
//
// Any thread. A waiter a call hands back got a turn (passed on as it is) and is the caller's to
// serve.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune::net {

template <typename Waiter>
class KeptAliveTurns {
public:
    using Clock = std::chrono::steady_clock;

    explicit KeptAliveTurns(std::size_t turns) : turns_(turns) {}

    std::size_t count() const { return turns_; }

    struct Taken {
        bool took = false;  // `waiter` holds a turn now
        // Queued: it waits (and may be `handed`). Neither: the turns were closed.
        bool queued = false;
        // The longest waiter, `waiter` itself possibly, given a lent turn found as it queued.
        std::optional<Waiter> handed;
    };

    // Takes a free or lent turn for `waiter`, or queues it behind whoever waits already.
    Taken take_or_wait(Waiter waiter, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        if (closed_) return {};
        if (waiting_.empty() && take_unqueued()) return {.took = true, .queued = false, .handed = std::nullopt};
        waiting_.emplace_back(std::move(waiter), now);
        wanted_.store(true);
        // A lend that saw nobody waiting before the store above left its turn for the taking.
        return {.queued = true, .handed = hand_lent_turn()};
    }

    // Takes a free or lent turn unless someone waits for one; false when none.
    bool try_take() {
        std::lock_guard lock(mutex_);
        return waiting_.empty() && take_unqueued();
    }

    // Gives a held turn back: to the longest waiter (handed back), or free.
    std::optional<Waiter> give() {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --taken_;
            return std::nullopt;
        }
        return pop_waiter();
    }

    // The holder's thread is about to wait for its client: its turn is anyone's who wants it. When
    // someone waits already the turn goes to them (handed back) and the holder has none.
    std::optional<Waiter> lend() {
        lent_.fetch_add(1);
        if (!wanted_.load()) return std::nullopt;
        std::lock_guard lock(mutex_);
        return hand_lent_turn();
    }

    // After `lend`, the client's bytes in: true when the holder's turn is still its own.
    bool take_back() { return take_lent(); }

    // True while a request waits for a turn.
    bool wanted() const { return wanted_.load(); }

    // Whoever waited `limit` for a turn leaves the queue, to run without one; `next` is when the
    // next of them is due.
    std::vector<Waiter> overdue(Clock::time_point now, Clock::duration limit, std::optional<Clock::time_point>& next) {
        std::vector<Waiter> due;
        std::lock_guard lock(mutex_);
        while (!waiting_.empty() && now - waiting_.front().second >= limit) due.push_back(pop_waiter());
        next = waiting_.empty() ? std::nullopt : std::optional(waiting_.front().second + limit);
        return due;
    }

    // Stopping: no more waiting; the waiters are handed back.
    std::deque<Waiter> close() {
        std::deque<Waiter> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        while (!waiting_.empty()) dropped.push_back(pop_waiter());
        return dropped;
    }

private:
    // Under `mutex_`.
    bool take_unqueued() {
        if (taken_ < turns_) {
            ++taken_;
            return true;
        }
        return take_lent();
    }

    bool take_lent() {
        for (std::size_t lent = lent_.load(); lent > 0;) {
            if (lent_.compare_exchange_weak(lent, lent - 1)) return true;
        }
        return false;
    }

    // Under `mutex_`: a lent turn, if any, to the longest waiter.
    std::optional<Waiter> hand_lent_turn() {
        if (waiting_.empty() || !take_lent()) return std::nullopt;
        return pop_waiter();
    }

    // Under `mutex_`; the queue not empty.
    Waiter pop_waiter() {
        Waiter next = std::move(waiting_.front().first);
        waiting_.pop_front();
        if (waiting_.empty()) wanted_.store(false);
        return next;
    }

    const std::size_t turns_;
    std::mutex mutex_;
    std::size_t taken_ = 0;  // under `mutex_`: turns held, lent ones among them
    std::deque<std::pair<Waiter, Clock::time_point>> waiting_;  // under `mutex_`, with when each came
    bool closed_ = false;                                       // under `mutex_`
    // Of the taken turns, those lent and not yet taken back or by another. Its changes and
    // `wanted_`'s are sequentially consistent: a lend after a waiter queued sees it waiting, and a
    // waiter queued after a lend finds the turn.
    std::atomic<std::size_t> lent_{0};
    std::atomic<bool> wanted_{false};  // written under `mutex_`: `waiting_` holds someone
};

}  // namespace kestrune::net
