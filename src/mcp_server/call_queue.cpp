/*
 * Starts waiting calls on the pool in round-robin order over the bearers. submit and finished each
 * take the mutex and end in dispatch_locked, the one place that posts work, so every arrival and
 * every completion fills the threads then free. A bearer's entry is kept while it has a call
 * running or waiting.
 */
#include "mcp_server/call_queue.hpp"

namespace kestrune::mcp_server {

CallQueue::CallQueue(std::size_t threads, std::size_t share)
    : threads_(threads == 0 ? 1 : threads), share_(share == 0 ? 1 : share), pool_(threads_, std::chrono::seconds(10), "kestrune-tool") {}

CallQueue::~CallQueue() = default;

void CallQueue::submit(const std::string& bearer, std::stop_token stop, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    bearers_[bearer].waiting.push_back(Call{std::move(stop), std::move(work)});
    dispatch_locked();
}

void CallQueue::dispatch_locked() {
    // With bearers a, b and c and b served last, the search starts at c, then wraps to a and b, so
    // b gets another thread only when neither of the others can use it.
    while (running_ < threads_) {
        // The next bearer after the one served last that has a call waiting and room in its share.
        auto next = bearers_.upper_bound(last_served_);
        Bearer* chosen = nullptr;
        std::string chosen_name;
        for (std::size_t seen = 0; seen < bearers_.size(); ++seen, ++next) {
            if (next == bearers_.end()) next = bearers_.begin();
            auto& [name, bearer] = *next;
            // Calls abandoned while they waited go without taking a thread.
            while (!bearer.waiting.empty() && bearer.waiting.front().stop.stop_requested()) bearer.waiting.pop_front();
            if (!bearer.waiting.empty() && bearer.running < share_) {
                chosen = &bearer;
                chosen_name = name;
                break;
            }
        }
        if (chosen == nullptr) break;
        Call call = std::move(chosen->waiting.front());
        chosen->waiting.pop_front();
        ++chosen->running;
        ++running_;
        // Kept as a name, not an iterator: the entry may be erased below, and upper_bound works
        // for a key no longer in the map.
        last_served_ = chosen_name;
        const bool posted = pool_.post([this, bearer = chosen_name, work = std::move(call.work)]() mutable {
            work();
            // Frees what the call captured before its slot is given back.
            work = nullptr;
            finished(bearer);
        });
        if (!posted) {
            // Stopping: the call is dropped, which answers its client 500.
            --chosen->running;
            --running_;
            break;
        }
    }
    for (auto it = bearers_.begin(); it != bearers_.end();) {
        if (it->second.running == 0 && it->second.waiting.empty()) it = bearers_.erase(it);
        else ++it;
    }
}

void CallQueue::finished(const std::string& bearer) {
    std::lock_guard lock(mutex_);
    --running_;
    if (auto found = bearers_.find(bearer); found != bearers_.end()) --found->second.running;
    dispatch_locked();
}

}  // namespace kestrune::mcp_server
