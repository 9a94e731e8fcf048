// Test support: the page notices (`entities-changed`) that the program's worker sends for the
// writes of a test, recorded as "<event> <payload>" instead of going to a page.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/worker.hpp"
#include "support/eventually.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::testing {

class PageNotices {
public:
    // Starts the worker on `slot`, which must outlive this recorder; the destructor stops it.
    explicit PageNotices(sync::EntityEvents& slot) {
        sync::spawn_entities_changed_worker(workers_, slot, [this](std::string_view event, std::string payload) {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::string(event) + " " + payload);
        });
    }
    ~PageNotices() { workers_.stop_all(std::chrono::seconds(2)); }
    PageNotices(const PageNotices&) = delete;
    PageNotices& operator=(const PageNotices&) = delete;

    // Every notice so far, in order; they stay recorded.
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until at least `at_least` notices came, then past the worker's merge window (so that a
    // further notice would have shown), and takes every notice so far.
    std::vector<std::string> take(std::size_t at_least = 0) {
        eventually([&] {
            std::lock_guard lock(mutex_);
            return seen_.size() >= at_least;
        });
        std::this_thread::sleep_for(sync::kEntitiesChangedWindow + std::chrono::milliseconds(100));  // time for a later notice, which must not come
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    core::WorkerSet workers_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace kestrune::testing
