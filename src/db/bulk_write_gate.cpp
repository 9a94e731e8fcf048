/*
 * Holds bulk writers back for a bounded time and tells whether one is active, with all state under
 * one mutex.
 */
#include "db/bulk_write_gate.hpp"

namespace kestrune::db {

void BulkWriteGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void BulkWriteGate::open() {
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    opened_.notify_all();
}

void BulkWriteGate::pass(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    opened_.wait_for(lock, at_most, [this] { return !closed_; });
    --waiting_;
    // Stamped after a timeout too: the writer goes on either way, so writing() must count it.
    passed_ = std::chrono::steady_clock::now();
}

bool BulkWriteGate::writing() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0 || (passed_ && std::chrono::steady_clock::now() - *passed_ < kBulkWritingWindow);
}

}  // namespace kestrune::db
