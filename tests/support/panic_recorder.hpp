// Test support: while alive, thread panics are recorded here instead of going to the program's
// panic hook; the previous hook comes back on destruction. One at a time (the hook is process-wide).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/thread.hpp"

namespace kestrune::testing {

class PanicRecorder {
public:
    using Panic = std::pair<std::string, std::string>;  // thread name, message

    PanicRecorder() {
        {
            std::lock_guard lock(shared().mutex);
            shared().panics.clear();
        }
        previous_ = core::set_panic_hook(&record);
    }
    ~PanicRecorder() { core::set_panic_hook(previous_); }
    PanicRecorder(const PanicRecorder&) = delete;
    PanicRecorder& operator=(const PanicRecorder&) = delete;

    // Waits until at least `count` panics were recorded; those recorded by then.
    std::vector<Panic> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(shared().mutex);
        shared().seen.wait_for(lock, timeout, [&] { return shared().panics.size() >= count; });
        return shared().panics;
    }
    void clear() {
        std::lock_guard lock(shared().mutex);
        shared().panics.clear();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable seen;
        std::vector<Panic> panics;
    };
    static Shared& shared() {
        static Shared instance;
        return instance;
    }
    static void record(std::string_view thread, std::string_view message, std::span<void* const>) {
        std::lock_guard lock(shared().mutex);
        shared().panics.emplace_back(thread, message);
        shared().seen.notify_all();
    }

    core::PanicHook previous_ = nullptr;
};

}  // namespace kestrune::testing
