// The content writes one file watcher has heard and the change consumer has not taken yet: for
// each file, when its latest create or data change was read (never a `touch` or `chmod`: no
// change reads the file for those), while the event sits in the watcher's open batch or the change
// it became is on its way to the consumer. The consumer, reading a change late behind a backlog,
// asks before it reads the file: when a later write's change is on its way, the bytes are that
// write's (inotify reports in order) and its own change records them; otherwise the change claims
// what it reads.
//
// A write still in the open batch is no change yet: its fold may leave nothing of the file. The
// consumer then waits for the batch to be folded (its quiet period or age limit; the loop waits
// on nobody while it collects) and answers from what the fold sent; a watcher that ends first, or
// a fold that takes longer than `fold_wait`, answers no.
//
// The event loop notes and the consumer takes, on their own threads. An entry goes when the change
// that set it is taken, or its batch folds to nothing of the file, so memory follows the changes in
// flight. Times are Unix milliseconds, as the changes carry them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::services::monitor {

class ContentHeard {
public:
    explicit ContentHeard(std::chrono::milliseconds fold_wait) : fold_wait_(fold_wait) {}

    // A raw create or data change of `path` went into the open batch.
    void heard_in_batch(const std::string& path, std::int64_t at_ms);
    // The open batch was folded: of its writes, `sent` (each path with when its change was last
    // heard) are on their way; its other events came to nothing, or were dropped for a rescan.
    void batch_sent(const std::vector<std::pair<std::string, std::int64_t>>& sent);
    // The event loop ended: nothing in its open batch is coming.
    void loop_ended();
    // The consumer takes the change of `path` heard until `heard_ms`: true when the change of a
    // later write of the file is on its way. May wait for the open batch's fold.
    bool take_and_ask_later(const std::string& path, std::int64_t heard_ms);

private:
    const std::chrono::milliseconds fold_wait_;
    std::mutex mutex_;
    std::condition_variable folded_;
    std::uint64_t folds_ = 0;
    bool ended_ = false;
    std::unordered_map<std::string, std::int64_t> in_batch_;
    std::unordered_map<std::string, std::int64_t> sent_;
};

}  // namespace kestrune::services::monitor
