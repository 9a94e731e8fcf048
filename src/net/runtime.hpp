// The shared asynchronous runtime: one Asio io_context served by a fixed pool of named workers.
//
// Workers are std::jthreads named "kestrune-rt-N". Work posted here runs on one of them; a task
// that blocks holds its worker for that time, so long blocking work belongs on a thread of its own.
// Every member may be called from any thread. `stop()` (also run by the destructor) stops the
// context and joins the workers; work still queued is dropped, scheduled timers never fire again.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace kestrune::net {

// Cancels a scheduled task: once it has returned, the task's callback is not started again (a run
// already in progress finishes). Calling it more than once, or after the runtime stopped, is harmless.
using CancelTask = std::function<void()>;

class Runtime {
public:
    // `workers` 0 means one per hardware thread (at least 2).
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void post(std::function<void()> task);
    CancelTask schedule_once(std::chrono::milliseconds delay, std::function<void()> task);
    // First run after `first_delay`, then `interval` after the end of each run.
    CancelTask schedule_repeating(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                                  std::function<void()> task);

    void stop();
    std::size_t worker_count() const;
    // True on a worker thread of any runtime: work that blocks on a runtime must not run there.
    static bool on_worker_thread();

    // The context the network layer builds its sockets on (src/net only).
    boost::asio::io_context& io_context();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::net
