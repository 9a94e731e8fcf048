// Window events on their way to the pages of the headless shell.
//
// `publish` hands an event to every open subscription (an SSE stream each); a subscription
// buffers at most `kMaxQueued` events and drops the oldest beyond that, so a stalled page never
// makes an emitter wait or grow memory without bound. At most `kMaxSubscribers` subscriptions are
// alive at once (each holds a page's stream and its pump thread). Any thread may publish or subscribe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell {

struct ShellEvent {
    std::string name;
    std::string payload_json;
};

class EventHub {
public:
    static constexpr std::size_t kMaxQueued = 256;
    static constexpr std::size_t kMaxSubscribers = 8;

    class Subscription {
    public:
        // The next event, or none after the timeout or once the hub is closed.
        std::optional<ShellEvent> next(std::chrono::milliseconds timeout);
        bool closed() const;

    private:
        friend class EventHub;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<ShellEvent> queue_;
        bool closed_ = false;
    };

    // Null while `kMaxSubscribers` subscriptions are alive; a subscription ends when its last
    // holder lets it go. After `close` the subscription comes back already closed.
    std::shared_ptr<Subscription> subscribe();
    void publish(const ShellEvent& event);
    // Whether any page holds its event stream open now.
    bool has_subscribers();
    // Ends every subscription (at exit).
    void close();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Subscription>> subscribers_;
    bool closed_ = false;
};

}  // namespace kestrune::shell
