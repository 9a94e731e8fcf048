/*
 * Runs posted and scheduled callbacks on a fixed set of threads that share one io_context. A
 * posted callback goes straight to the context; a scheduled one is wrapped in a task whose timer
 * wait leads to the callback and, when repeating, to the next wait. A work guard keeps the threads
 * inside run() while there is nothing to do, until stop() drops it, stops the context and joins
 * them.
 */
#include "net/runtime.hpp"

#include "net/boost_config.hpp"  // before any Boost header

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "logging/log.hpp"

namespace kestrune::net {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "kestrune_lib::net::runtime";
constexpr std::size_t kMinWorkers = 2;

// One scheduled task. The timer is touched only on the context's threads (cancel posts there);
// `cancelled` is what stops a callback that is already queued.
struct TimedTask : std::enable_shared_from_this<TimedTask> {
    TimedTask(asio::io_context& io, std::function<void()> fn, std::optional<std::chrono::milliseconds> every)
        : timer(io), task(std::move(fn)), interval(every) {}

    void arm(std::chrono::milliseconds delay) {
        timer.expires_after(delay);
        // The pending wait owns the task. Once fire returns without arming again, the task is
        // freed and its cancel function finds nothing to lock.
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->fire(ec); });
    }

    void fire(const boost::system::error_code& ec) {
        // Cancelling the timer sets ec just while the wait is pending; if the timer has already
        // expired and its handler is queued, the flag is what stops it.
        if (ec || cancelled.load()) return;
        // Caught here rather than in the worker's loop, because an exception leaving fire would
        // skip the arm below and end a repeating task.
        try {
            task();
        } catch (const std::exception& e) {
            logging::error(kTarget, "scheduled task failed", {{"error", e.what()}});
        } catch (...) {
            logging::error(kTarget, "scheduled task failed", {{"error", "unknown exception"}});
        }
        // The interval counts from the end of a run, so runs never overlap: a 30 ms task with a
        // 100 ms interval starts about every 130 ms. The flag is read again because the task may
        // have been cancelled while it ran.
        if (interval && !cancelled.load()) arm(*interval);
    }

    asio::steady_timer timer;
    std::function<void()> task;
    std::optional<std::chrono::milliseconds> interval;
    std::atomic<bool> cancelled{false};
};

thread_local bool t_is_runtime_worker = false;

void name_current_thread(std::size_t index) {
    t_is_runtime_worker = true;
    const std::string name = "kestrune-rt-" + std::to_string(index);
    // Linux refuses names over 15 characters. The prefix takes 12, so indexes up to 999 fit whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
}  // namespace

struct Runtime::Impl {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::jthread> workers;
    std::mutex stop_mutex;
    bool stopped = false;

    CancelTask schedule(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> every,
                        std::function<void()> fn) {
        auto timed = std::make_shared<TimedTask>(io, std::move(fn), every);
        asio::post(io, [timed, delay] { timed->arm(delay); });
        // Holding on to the cancel function does not keep a finished task alive.
        std::weak_ptr<TimedTask> weak = timed;
        return [weak] {
            if (auto t = weak.lock()) {
                t->cancelled.store(true);
                asio::post(t->timer.get_executor(), [t] { t->timer.cancel(); });
            }
        };
    }
};

Runtime::Runtime(std::size_t workers) : impl_(std::make_unique<Impl>()) {
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum; an explicit
    // count of 1 is kept.
    if (workers == 0) workers = std::max<std::size_t>(kMinWorkers, std::thread::hardware_concurrency());
    impl_->work.emplace(asio::make_work_guard(impl_->io));
    impl_->workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        impl_->workers.emplace_back([io = &impl_->io, i](std::stop_token) {
            name_current_thread(i);
            // run() passes on what a handler throws but leaves the context running, so it can be
            // called again without a restart. It returns normally once the context is stopped.
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (const std::exception& e) {
                    // A handler that throws must not take the worker down with it.
                    logging::error(kTarget, "runtime task failed", {{"error", e.what()}});
                } catch (...) {
                    logging::error(kTarget, "runtime task failed", {{"error", "unknown exception"}});
                }
            }
        });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::post(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

CancelTask Runtime::schedule_once(std::chrono::milliseconds delay, std::function<void()> task) {
    return impl_->schedule(delay, std::nullopt, std::move(task));
}

CancelTask Runtime::schedule_repeating(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                                       std::function<void()> task) {
    return impl_->schedule(first_delay, interval, std::move(task));
}

void Runtime::stop() {
    std::lock_guard lock(impl_->stop_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->work.reset();
    // Callbacks still queued or waiting on a timer are not run.
    impl_->io.stop();
    const auto self = std::this_thread::get_id();
    for (auto& worker : impl_->workers) {
        worker.request_stop();
        // A worker cannot join itself; it leaves run() on its own once the context is stopped.
        if (worker.get_id() == self) worker.detach();
        else if (worker.joinable()) worker.join();
    }
}

// The flag belongs to the thread, not to an instance: it is true on a worker of any Runtime.
bool Runtime::on_worker_thread() { return t_is_runtime_worker; }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

asio::io_context& Runtime::io_context() { return impl_->io; }

}  // namespace kestrune::net
