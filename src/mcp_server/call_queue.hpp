// The threads that tool calls run on, shared fairly between the projects' bearers: a call waits
// while its bearer already has `share` calls running or every thread is busy, and a thread that
// frees up takes the oldest waiting call of the next bearer in turn. So one project's agents, or a
// client that starts many slow calls, can never take every thread from the others.
//
// A call whose stop token is set before its turn comes is dropped unrun (its client went away).
// Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/blocking_pool.hpp"

namespace kestrune::mcp_server {

class CallQueue {
public:
    // `threads` at most at once, `share` of them at most for one bearer (at least 1).
    CallQueue(std::size_t threads, std::size_t share);
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Runs `work` on a thread of the queue in `bearer`'s turn; `work` must not throw.
    void submit(const std::string& bearer, std::stop_token stop, std::function<void()> work);

private:
    struct Call {
        std::stop_token stop;
        std::function<void()> work;
    };
    struct Bearer {
        std::size_t running = 0;
        std::deque<Call> waiting;
    };
    // Under `mutex_`: starts what may start now.
    void dispatch_locked();
    void finished(const std::string& bearer);

    const std::size_t threads_;
    const std::size_t share_;
    std::mutex mutex_;
    std::map<std::string, Bearer> bearers_;
    std::string last_served_;  // the round-robin's position among the bearers
    std::size_t running_ = 0;
    core::BlockingPool pool_;  // last: its destructor lets running calls finish first
};

}  // namespace kestrune::mcp_server
