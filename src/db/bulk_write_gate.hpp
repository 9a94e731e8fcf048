// Where a bulk writer (a topology pass's batches: each some 1,200 pages, one after another) lets the
// WAL checkpointer catch up with it. A writer that outpaces the checkpointer's passes off the lock
// would otherwise leave the copying of its last batches to the catch-up under the main lock, which
// every request then waits behind. While the checkpointer holds the gate closed, a bulk writer waits
// before taking the lock for its next batch, at most `kBulkWriterWaitBound`, so a checkpointer that
// stalls on the disk costs the pass that long and no more. Requests never wait here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrune::db {

inline constexpr std::chrono::milliseconds kBulkWriterWaitBound{250};
// A bulk writer that passed the gate this recently is taken to be writing still.
inline constexpr std::chrono::seconds kBulkWritingWindow{1};

class BulkWriteGate {
public:
    // The checkpointer: bulk writers wait from now until `open`.
    void close();
    void open();
    // A bulk writer, before it takes the lock for a batch: returns once the gate is open, or after
    // `at_most`.
    void pass(std::chrono::milliseconds at_most = kBulkWriterWaitBound);
    // Whether a bulk writer is at work: it waits at the gate now, or passed it within
    // `kBulkWritingWindow`. The checkpointer then writes its copy back at once rather than in
    // steps, which would cost the writer's batches their pace.
    bool writing();

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
    int waiting_ = 0;
    std::optional<std::chrono::steady_clock::time_point> passed_;
};

// Keeps the gate closed for its lifetime.
class ClosedBulkWriteGate {
public:
    explicit ClosedBulkWriteGate(BulkWriteGate& gate) : gate_(gate) { gate_.close(); }
    ~ClosedBulkWriteGate() { gate_.open(); }
    ClosedBulkWriteGate(const ClosedBulkWriteGate&) = delete;
    ClosedBulkWriteGate& operator=(const ClosedBulkWriteGate&) = delete;

private:
    BulkWriteGate& gate_;
};

}  // namespace kestrune::db
