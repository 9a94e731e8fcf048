#include "core/blocking_pool.hpp"

#include <pthread.h>

#include <string>
#include <system_error>

namespace kestrune::core {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, std::string name)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive), name_(std::move(name)) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [index, thread] : threads_) threads.push_back(std::move(thread));
        threads_.clear();
        for (auto& thread : finished_) threads.push_back(std::move(thread));
        finished_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else if (thread.joinable()) thread.join();
    }
}

bool BlockingPool::enqueue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;  // a spawned task's future reports a broken promise
    // A finished thread only has its return left to run; joining it here never waits for work.
    for (auto& thread : finished_) thread.join();
    finished_.clear();
    jobs_.push_back(std::move(job));
    // An idle thread already woken for earlier work still counts as idle until it runs: each one
    // takes one queued job, so a thread is started for every job beyond them.
    if (jobs_.size() > idle_ && alive_ < max_threads_) {
        ++alive_;
        const std::size_t index = started_++;
        try {
            threads_.emplace(index, std::thread([this, index] { run_thread(index); }));
            return true;
        } catch (const std::system_error&) {
            // The system has no thread to spare: a running thread takes the work when it is free;
            // with none running, nothing ever would.
            --alive_;
            if (alive_ == 0) {
                jobs_.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

void BlockingPool::run_thread(std::size_t index) {
    const std::string name = name_ + "-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            const bool woke = wake_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) {
                if (auto own = threads_.find(index); own != threads_.end()) {
                    finished_.push_back(std::move(own->second));
                    threads_.erase(own);
                }
                break;
            }
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // What the job captured (a connection, say) is let go before the pool's lock is taken
        // again: its destructor may take another lock whose holder is waiting to post here.
        job = nullptr;
        lock.lock();
    }
    --alive_;
}

bool BlockingPool::work_waits() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() > idle_ && alive_ >= max_threads_;
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

}  // namespace kestrune::core
