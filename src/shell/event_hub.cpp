/*
 * Fans events out to subscriptions under two kinds of lock: the hub's guards the list of weak
 * pointers, a subscription's own guards its queue. Publishing copies strong pointers under the
 * hub's lock and fills the queues after releasing it, so a busy queue does not hold up
 * subscribing. Closing empties the list, after which a published event reaches nobody.
 */
#include "shell/event_hub.hpp"

#include <algorithm>
#include <string_view>

namespace kestrune::shell {

std::optional<ShellEvent> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
    // Events queued before the close are still handed out. Once the queue is empty a closed
    // subscription returns at once, so a reading loop has to ask `closed()` to tell that from a
    // timeout.
    if (queue_.empty()) return std::nullopt;
    ShellEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool EventHub::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    if (closed_) {
        subscription->closed_ = true;
        return subscription;
    }
    // Dead entries go before the count, so eight abandoned subscriptions do not refuse a ninth.
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    if (subscribers_.size() >= kMaxSubscribers) return nullptr;
    subscribers_.push_back(subscription);
    return subscription;
}

bool EventHub::has_subscribers() {
    std::lock_guard lock(mutex_);
    return std::any_of(subscribers_.begin(), subscribers_.end(), [](const auto& weak) {
        auto s = weak.lock();
        return s && !s->closed();
    });
}

void EventHub::publish(const ShellEvent& event) {
    std::vector<std::shared_ptr<Subscription>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : subscribers_) {
            if (auto s = weak.lock()) targets.push_back(std::move(s));
        }
    }
    for (const auto& s : targets) {
        {
            std::lock_guard lock(s->mutex_);
            if (s->queue_.size() >= kMaxQueued) s->queue_.pop_front();
            s->queue_.push_back(event);
        }
        s->ready_.notify_one();
    }
}

void EventHub::close() {
    std::vector<std::shared_ptr<Subscription>> targets;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& weak : subscribers_) {
            if (auto s = weak.lock()) targets.push_back(std::move(s));
        }
        subscribers_.clear();
    }
    for (const auto& s : targets) {
        {
            std::lock_guard lock(s->mutex_);
            s->closed_ = true;
        }
        s->ready_.notify_all();
    }
}

}  // namespace kestrune::shell
