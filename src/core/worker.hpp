// Background workers: every loop the program runs beside its requests (guards, pollers,
// schedulers, consumers, sweeps) is a `Worker`, and every worker belongs to a `WorkerSet` that
// the exit teardown stops.
//
// A worker is a named thread (`kestrune-…`, the program's stack size) running its loop until its
// stop token is requested. `every` runs a tick once per period: the first one period after the
// start, each next one period after the previous tick ended, so ticks never overlap. Stopping
// never interrupts a tick in progress; it ends the wait before the next one at once.
// `WorkerSet::stop_all` refuses later workers (they are stopped as they start), so none can slip
// in behind the teardown. All members are safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::core {

class WorkerSet;

class Worker {
public:
    using Loop = std::function<void(std::stop_token)>;
    using Tick = std::function<void()>;

    // Starts `loop` on its own thread and registers the worker with `set`. When `set` is already
    // stopping, the worker is still returned but its stop token is requested before the loop runs.
    static Result<std::shared_ptr<Worker>> start(WorkerSet& set, std::string name, Loop loop);
    // Like `start`, for one of a chain of short-lived workers (one per child process, say): once
    // its loop has returned the set forgets it when a later worker is added, so the chain does
    // not grow the set. The exit teardown then stops and names only those still registered.
    static Result<std::shared_ptr<Worker>> start_transient(WorkerSet& set, std::string name, Loop loop);
    // Starts a worker that runs `tick` once per `period` (see the file comment).
    static Result<std::shared_ptr<Worker>> every(WorkerSet& set, std::string name, std::chrono::milliseconds period,
                                                 Tick tick);
    // `every`, with one more tick as it stops: for a worker that hands on what others gathered in
    // memory, so that nothing gathered just before the exit is left behind.
    static Result<std::shared_ptr<Worker>> every_and_at_stop(WorkerSet& set, std::string name,
                                                             std::chrono::milliseconds period, Tick tick);

    const std::string& name() const { return name_; }
    // Asks the loop to end; does not wait. Repeated calls are harmless.
    void request_stop() { stop_.request_stop(); }
    // Waits until the loop has returned or the timeout has passed; true when it returned.
    bool wait_finished(std::chrono::milliseconds timeout);

    explicit Worker(std::string name) : name_(std::move(name)) {}

private:
    friend class WorkerSet;
    static Result<std::shared_ptr<Worker>> launch(WorkerSet& set, std::shared_ptr<Worker> worker, Loop loop);
    void mark_finished();
    bool finished();

    std::string name_;
    bool transient_ = false;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
};

class WorkerSet {
public:
    // The names of the workers stopped, in start order, and those still running when the budget
    // ran out.
    struct StopReport {
        std::vector<std::string> stopped;
        std::vector<std::string> still_running;
    };

    // Requests every worker's stop, then waits for them in start order within `budget` overall.
    // Marks the set stopping and empties it first: workers started afterwards are stopped at their
    // start, and a second call reports nothing.
    StopReport stop_all(std::chrono::milliseconds budget);
    // The names of the workers registered and not yet stopped, in start order.
    std::vector<std::string> names();

private:
    friend class Worker;
    // Adds the worker; false (and nothing added) once the set is stopping.
    bool add(std::shared_ptr<Worker> worker);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Worker>> workers_;
    bool stopping_ = false;
};

// Waits `period` or until `stop` is requested; false when stopped.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period);

}  // namespace kestrune::core
