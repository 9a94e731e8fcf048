// The change consumer's word that it has taken a record off the change channel and stored it or let
// it go. The channel keeps its order, so every record sent before it has been handled too: a
// sender that must know its records are in the database (the git monitor, for a poll a receipt
// waits on) sets one on the last record it sent and waits for it. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kestrune::services::monitor {

class RecordsHandled {
public:
    using Clock = std::chrono::steady_clock;

    // The consumer is done with the record; later calls change nothing.
    void done();
    bool is_done();
    // True once done; false past `deadline` or when `stop` was requested first.
    bool wait_until(Clock::time_point deadline, const std::stop_token& stop);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool done_ = false;
};

}  // namespace kestrune::services::monitor
