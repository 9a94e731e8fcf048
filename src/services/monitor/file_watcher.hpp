// The file watcher of the active project: a recursive watch of its root whose changes become
// `WatchedChange` records on the change-event channel.
//
// Two threads per watcher. The forwarding thread owns the inotify tree watch, waits at most 200 ms
// at a time for changes and hands them over an unbounded channel, so the kernel queue is drained
// whatever the consumer does. The event loop collects them into batches: a batch is flushed after
// a quiet period (100 ms), and also once its first event is 2 s old or it holds 10,000 events, so a
// file written without pause cannot hold back every record. A flush first rebuilds the ignore set
// when one of the root's ignore files changed, folds the batch to one event per file
// (batch_coalesce.hpp), then filters each event in arrival order and sends the records, waiting
// while the change channel is full; a closed channel ends the loop.
//
// Stopping (the handle's `stop`, or its destruction) ends the loop at its next wait: events not yet
// flushed are dropped, a flush in progress runs to its end. The forwarding thread ends within
// 200 ms or at its next event. Nothing is restarted; a new activation starts a new watcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "core/app_error.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::services::monitor {

struct DebouncePolicy {
    std::chrono::milliseconds quiet{100};
    std::chrono::milliseconds max_age{2000};
    std::size_t max_batch = 10'000;
};

struct FileWatcherSettings {
    std::filesystem::path root;
    std::string project_id;
    IgnoreSet ignore;  // built by the caller for this root
    DebouncePolicy debounce{};
};

class FileWatcher {
public:
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Sets the stop flag and signals the event loop; repeated calls are harmless.
    void stop();
    // True once the kernel dropped events (queue overflow): the tree needs a rescan. Cleared by
    // reading it.
    bool take_rescan_request();
    // False while the root is gone (deleted or moved away) and the watcher waits for it to return.
    bool root_reachable() const;
    // Folders watched when the watcher started.
    std::size_t initial_watch_count() const { return initial_watch_count_; }

    // The state the handle shares with the watcher's two threads.
    struct Shared;

private:
    friend Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings, ChangeSender);
    FileWatcher(std::shared_ptr<Shared> shared, std::size_t watches) : shared_(std::move(shared)), initial_watch_count_(watches) {}

    std::shared_ptr<Shared> shared_;
    std::size_t initial_watch_count_ = 0;
};

// Fails with Other "watcher init failed: …" when inotify cannot be set up and "watcher watch
// failed: …" when the root cannot be watched (a missing root among them); no thread is left.
Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings settings, ChangeSender changes);

}  // namespace kestrune::services::monitor
