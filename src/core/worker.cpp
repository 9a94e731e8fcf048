/*
 * Runs named loops on detached threads and ends them together within one time budget. Every start
 * goes through launch, which registers the worker, spawns its thread and has it marked finished
 * when the loop ends; the periodic forms are loops around sleep_unless_stopped. stop_all requests
 * the stop tokens, which ends such a sleep at once, then waits for the finished flags. The set's
 * mutex may be held while a worker's is taken, not the other way round.
 */
#include "core/worker.hpp"

#include "core/thread.hpp"

namespace kestrune::core {

Result<std::shared_ptr<Worker>> Worker::start(WorkerSet& set, std::string name, Loop loop) {
    return launch(set, std::make_shared<Worker>(std::move(name)), std::move(loop));
}

Result<std::shared_ptr<Worker>> Worker::start_transient(WorkerSet& set, std::string name, Loop loop) {
    auto worker = std::make_shared<Worker>(std::move(name));
    // Set before launch shares the worker, because add reads the flag under the set's mutex, not
    // the worker's.
    worker->transient_ = true;
    return launch(set, std::move(worker), std::move(loop));
}

// With a stopping set the thread still runs, its token already requested: a loop from every then
// does not tick, one from every_and_at_stop ticks once.
Result<std::shared_ptr<Worker>> Worker::launch(WorkerSet& set, std::shared_ptr<Worker> worker, Loop loop) {
    // Registered before the thread exists, so a teardown racing this start always finds it.
    if (!set.add(worker)) worker->request_stop();
    auto spawned = spawn_detached_thread(worker->name_, default_thread_stack_bytes(),
                                         [worker, loop = std::move(loop)] {
                                             // Finished also when the loop panics, so that exit
                                             // does not wait its whole budget for a dead worker.
                                             struct MarkFinished {
                                                 Worker& worker;
                                                 ~MarkFinished() { worker.mark_finished(); }
                                             } mark{*worker};
                                             loop(worker->stop_.get_token());
                                         });
    if (!spawned) {
        // The worker may be registered by now; unmarked, it would make stop_all wait out its
        // budget for a thread that never ran.
        worker->mark_finished();
        return fail(std::move(spawned.error()));
    }
    return worker;
}

Result<std::shared_ptr<Worker>> Worker::every(WorkerSet& set, std::string name, std::chrono::milliseconds period,
                                              Tick tick) {
    return start(set, std::move(name), [period, tick = std::move(tick)](std::stop_token stop) {
        while (sleep_unless_stopped(stop, period)) tick();
    });
}

Result<std::shared_ptr<Worker>> Worker::every_and_at_stop(WorkerSet& set, std::string name,
                                                          std::chrono::milliseconds period, Tick tick) {
    return start(set, std::move(name), [period, tick = std::move(tick)](std::stop_token stop) {
        while (sleep_unless_stopped(stop, period)) tick();
        tick();
    });
}

bool Worker::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}

bool Worker::finished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Worker::mark_finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

bool WorkerSet::add(std::shared_ptr<Worker> worker) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    std::erase_if(workers_, [](const std::shared_ptr<Worker>& held) { return held->transient_ && held->finished(); });
    workers_.push_back(std::move(worker));
    return true;
}

std::vector<std::string> WorkerSet::names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& worker : workers_) out.push_back(worker->name());
    return out;
}

WorkerSet::StopReport WorkerSet::stop_all(std::chrono::milliseconds budget) {
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out, so a second teardown finds nothing left to stop or name.
        workers.swap(workers_);
    }
    // All are asked before the first wait, so they wind down side by side rather than one after
    // another.
    for (const auto& worker : workers) worker->request_stop();
    const auto deadline = std::chrono::steady_clock::now() + budget;
    StopReport report;
    for (const auto& worker : workers) {
        // One deadline serves all: with a budget of 1000 ms and 700 ms spent on the first worker,
        // the second gets at most 300. Past the deadline the wait is 0 ms, which still reports an
        // already finished worker as stopped.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (worker->wait_finished(std::max(left, std::chrono::milliseconds(0)))) report.stopped.push_back(worker->name());
        else report.still_running.push_back(worker->name());
    }
    return report;
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;
    // Runs at once when the stop was already requested; its destructor waits for a running call.
    std::stop_callback on_stop(stop, [&] {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_all();
    });
    // Locked only once on_stop exists: if the stop was already requested, the callback runs on
    // this thread and takes the mutex itself. Declared last, the lock is also released before
    // on_stop's destructor waits for a callback that may need it.
    std::unique_lock lock(mutex);
    woken.wait_for(lock, period, [&] { return stopped; });
    return !stopped;
}

}  // namespace kestrune::core
