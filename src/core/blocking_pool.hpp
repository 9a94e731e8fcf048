// A pool of threads for blocking work (file-system walks, repository reads, waits that may take
// long), so that such work never holds a runtime worker.
//
// Threads are started on demand up to `max_threads` and named "<name>-N" ("kestrune-blk-N" unless
// told); an idle thread ends after `keep_alive`. Work runs in submission order as threads become
// free. `spawn` returns a future of the work's result (an exception the work throws is stored in
// it); `post` runs work that answers by other means and must not throw. The destructor refuses new
// work, lets queued work finish and joins every thread (but the one running it). Safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <map>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::core {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
                          std::string name = "kestrune-blk");
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <typename F>
    auto spawn(F&& work) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }
    // False when the pool is stopping and the work was dropped.
    bool post(std::function<void()> work) { return enqueue(std::move(work)); }

    // Threads alive now (for tests and diagnostics).
    std::size_t thread_count() const;
    // True when queued work waits for a thread: every thread is busy and no more may start. Work
    // that could run as long as its caller likes (a kept-alive connection) gives its thread up then.
    bool work_waits() const;

private:
    bool enqueue(std::function<void()> job);
    void run_thread(std::size_t index);

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::size_t, std::thread> threads_;
    // Threads that ended on their idle timeout; joined by the next `enqueue` or the destructor.
    std::vector<std::thread> finished_;
    std::size_t alive_ = 0;
    std::size_t idle_ = 0;
    std::size_t started_ = 0;
    bool stopping_ = false;
};

}  // namespace kestrune::core
