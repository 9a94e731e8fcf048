// Work owed to one background writer, gathered until the writer takes it, so that a burst of
// requests for the same thing is done once, from the state as it is when the writer gets there.
//
// Requests are recorded only while the queue is open: before the writer starts and after it
// stopped, `note` declines and the caller does the work itself. `start_owed_work_writer` opens
// the queue to a worker that hands each batch to its writing function and, once stopped, writes
// what is still owed before it ends. A writer given a window lets the requests of a burst gather
// that long before it takes them, so a steady stream of writes costs one batch per window rather
// than one per request, and the batch taken after the burst still holds its last request. All
// members are safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "core/worker.hpp"

namespace kestrune::core {

template <typename Owed>
class OwedWork {
public:
    // Records a request by `record(owed)`; false, recording nothing, while no writer takes the work.
    template <typename Record>
    bool note(Record&& record) {
        {
            std::lock_guard lock(mutex_);
            if (!open_) return false;
            std::forward<Record>(record)(owed_);
        }
        ready_.notify_one();
        return true;
    }

    // Waits until something is owed or `stop` is requested, then `window` more (cut short by
    // `stop`) while later requests join, then takes everything owed.
    Owed take(std::stop_token stop, std::chrono::milliseconds window = {}) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [this] { return !owed_.empty(); });
        if (window.count() > 0) ready_.wait_for(lock, stop, window, [] { return false; });
        return std::exchange(owed_, {});
    }

    // Takes what is owed without waiting, and declines every later request.
    Owed close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        return std::exchange(owed_, {});
    }

    // From now on requests are recorded: a writer takes them.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
    }

    // True while something is owed that the writer has not taken yet.
    bool pending() {
        std::lock_guard lock(mutex_);
        return !owed_.empty();
    }

    // True while requests are recorded; once closed, callers do the work themselves.
    bool is_open() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    bool open_ = false;
    Owed owed_;
};

// Starts the worker `name` that hands every batch taken from `work` (each gathered over `window`)
// to `write`, opening the queue to it; after its stop it writes what was still owed before it
// ends. A worker that cannot start leaves the queue closed.
template <typename Owed>
Result<void> start_owed_work_writer(WorkerSet& workers, std::string name, std::shared_ptr<OwedWork<Owed>> work,
                                    std::function<void(const Owed&)> write, std::chrono::milliseconds window = {}) {
    work->open();
    auto started = Worker::start(workers, std::move(name), [work, write, window](std::stop_token stop) {
        while (!stop.stop_requested()) write(work->take(stop, window));
        write(work->close());
    });
    if (!started) {
        work->close();
        return fail(started.error());
    }
    return {};
}

}  // namespace kestrune::core
