// The file watcher of the active project: a recursive watch of its root whose changes become
// `WatchedChange` records on the change-event channel.
//
// Two threads per watcher. The forwarding thread owns the inotify tree watch, waits at most 200 ms
// at a time for changes, numbers them in the order read and hands them to the event loop over a
// queue of at most `raw_queue_limit` events. The event loop collects them into batches: a batch is flushed after a
// quiet period (100 ms), and also once its first event is 2 s old or it holds 10,000 events, so a
// file written without pause cannot hold back every record. A flush first rebuilds the ignore set
// when one of the root's ignore files changed, folds the batch to one event per file
// (batch_coalesce.hpp), then filters each event in arrival order and sends the records, waiting
// while the change channel is full; a closed channel ends the loop. A path recorded as gone is
// not recorded as gone again in the same flush until it is recorded as back. Each record carries
// the watcher's note of the writes it heard (a file renamed onto another among them;
// content_heard.hpp), kept from the moment the forwarding thread reads them, so that a consumer
// reading a change late knows whether a later write's change of its file is on its way, also while
// the loop waits for room on the channel. A folder that left the tree or moved within it becomes a
// request to rescan its old and new places, in line with the records (folder_rescan.hpp).
//
// Lost events never become lost changes. When the kernel's queue overflowed or the raw queue is
// full (the change consumer cannot keep up), the watcher logs one warning, drops raw events from
// then on together with the batch it holds, and sends one `RescanRequest` for the whole tree on
// the change channel, waiting for room. It takes events again when that rescan's walk starts
// (`on_walk_start`, or the request being dropped unrun); until then a further loss asks for
// nothing more, as the walk still ahead covers it. Memory stays bounded whatever the rate of
// changes.
//
// When the root itself goes away the watcher logs a warning, reports the root unreachable and
// looks for it again, first after `root_poll`, then doubling up to `kRootPollCap`; once a folder
// is back the tree is watched again and a whole-tree rescan is requested as above, events being
// dropped until its walk starts. ".git/info/exclude" is watched on its own (nothing else of
// ".git" is), so that its edits reload the ignore rules as the root's ".gitignore" does; every
// whole-tree rescan reloads them too, as the lost events may have held such an edit.
//
// Stopping (the handle's `stop`, or its destruction) ends the loop at its next wait: events not yet
// flushed are dropped, a flush in progress runs to its end. The forwarding thread ends within
// 200 ms, at once while it waits for the root. Nothing is restarted; a new activation starts a new
// watcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::services::monitor {

// Raw events waiting between the two threads (a few hundred bytes each) before events are dropped
// for a rescan: room for a burst of several thousand files while the consumer is busy.
inline constexpr std::size_t kDefaultRawQueueLimit = 16'384;
inline constexpr std::string_view kRawQueueLimitVariable = "KESTRUNE_WATCH_QUEUE_LIMIT";
// The first look for a root that went away; later looks wait twice as long, up to the cap.
inline constexpr std::chrono::milliseconds kDefaultRootPoll{500};
inline constexpr std::string_view kRootPollVariable = "KESTRUNE_ROOT_POLL_MS";
inline constexpr std::chrono::milliseconds kRootPollCap{4000};

// The setting's value (at least 1) or the default.
std::size_t raw_queue_limit_setting();
std::chrono::milliseconds root_poll_setting();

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
    std::size_t raw_queue_limit = raw_queue_limit_setting();
    std::chrono::milliseconds root_poll = root_poll_setting();
};

class FileWatcher {
public:
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Sets the stop flag and signals the event loop; repeated calls are harmless.
    void stop();
    // False while the root is gone (deleted or moved away) and the watcher waits for it to return.
    bool root_reachable() const;

    // The state the handle shares with the watcher's two threads.
    struct Shared;

private:
    friend Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings, ChangeSender);
    explicit FileWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

// Fails with Other "watcher init failed: …" when inotify cannot be set up and "watcher watch
// failed: …" when the root cannot be watched (a missing root among them); no thread is left.
Result<std::unique_ptr<FileWatcher>> start_file_watcher(FileWatcherSettings settings, ChangeSender changes);

}  // namespace kestrune::services::monitor
