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
    opened_.wait_for(lock, at_most, [this] { return !closed_; });
}

}  // namespace kestrune::db
