// A recursive file-system watcher over inotify: one watch per folder of a tree.
//
// The tree is watched from its canonical root; every reported path is that root joined with the
// entry's path inside it, so nothing outside the root is ever named. Symbolic links are never
// followed (a link is reported as an entry of its folder, never entered), and folders the caller's
// `skip_dir` test refuses are never watched. Names are reported byte for byte, valid UTF-8 or not.
//
// What inotify leaves to its user is done here: a new folder (created or moved in) gets its
// watches and a synthesised create for every entry already inside; a move out and a move in that
// carry one cookie become one rename (from, to); a move out without its pair is a remove, a move in
// without its pair a create. A kernel queue overflow is reported (events were lost; the watches are
// made whole again here, by one walk of the tree a second at most while overflows go on). When
// the user's watch limit is reached the watches made so far stay and the limit is reported once.
// Every event carries the time it was read from the kernel.
//
// The root itself going away (deleted, moved, unmounted) is reported once; from then on nothing is
// watched until `rewatch` finds a folder at the root's path again. A poll stops reading once it
// holds `kMaxEventsPerPoll` events (it may end up with a few buffers more: a rename's second half,
// a new folder's entries); what is left stays in the kernel's queue, so a flood of changes cannot
// grow the watcher's memory.
//
// One thread uses a watcher at a time; it may be created on one thread and polled on another.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::platform {

enum class FsEventKind { Create, ModifyData, ModifyMetadata, Rename, Remove };

struct FsEvent {
    FsEventKind kind;
    // One path; a rename has two: from, then to.
    std::vector<std::filesystem::path> paths;
    bool is_dir = false;
    // When the change was read from the kernel (or found by the scan of a new folder).
    std::chrono::system_clock::time_point read_at{};
    // The change happened after this: the last moment before its read at which the kernel's queue
    // was seen empty. A reader behind a backlog (a busy machine, a checkout of thousands of files)
    // reads a change well after it happened; this says how long before `read_at` it may lie.
    std::chrono::system_clock::time_point queued_after{};
    // The file watcher's number of the event, in the order its events were read (0: none given).
    std::uint64_t seq = 0;
    // The number of the last event folded into this one, or of a later metadata event of its path
    // (set by the watcher's batch fold; 0: `seq`). Whatever the file holds was written by this
    // event or earlier ones, unless a later-numbered event wrote it again.
    std::uint64_t last_seq = 0;
    // The same change, whenever it was read.
    bool operator==(const FsEvent& other) const {
        return kind == other.kind && paths == other.paths && is_dir == other.is_dir;
    }
};

inline constexpr std::size_t kMaxEventsPerPoll = 8192;

struct TreeWatchOptions {
    // True for a folder (path relative to the root, "/"-separated) that must not be watched.
    std::function<bool(std::string_view relative_dir)> skip_dir;
    // Files followed on their own inside folders the tree leaves out (".git/info/exclude"): only
    // the file's folder is watched, not its subfolders, and only events of that name are reported.
    std::vector<std::string> lone_files;
};

struct TreeWatchPoll {
    std::vector<FsEvent> events;
    // Set when the kernel dropped events since the last poll: the tree should be rescanned.
    bool overflowed = false;
    // The user's watch limit (fs.inotify.max_user_watches), the first time it stopped a watch.
    std::optional<std::uint64_t> watch_limit_reached;
    // Set once when the root went away; the events before it are still in `events`.
    bool root_gone = false;
};

class TreeWatcher {
public:
    // Watches `root` and every folder below it. Fails ("…: <system error>") when inotify cannot be
    // set up (`init`) or the root cannot be watched (`watch`).
    enum class OpenStep { Init, Watch };
    struct OpenError {
        OpenStep step;
        std::string message;
    };
    static std::expected<std::unique_ptr<TreeWatcher>, OpenError> open(const std::filesystem::path& root,
                                                                       TreeWatchOptions options = {});
    ~TreeWatcher();
    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;

    // Waits up to `timeout` for changes and returns them in the order they happened (possibly none).
    TreeWatchPoll poll(std::chrono::milliseconds timeout);

    // After `root_gone`: watches the tree again when a folder is back at the root's path (true);
    // false while there is none. True at once while the root is watched.
    bool rewatch();

    const std::filesystem::path& canonical_root() const;
    std::size_t watch_count() const;
    // What the first registration returned (tests and diagnostics).
    std::optional<std::uint64_t> initial_watch_limit_reached() const;

private:
    struct Impl;
    explicit TreeWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The system's per-user inotify watch limit, when it can be read.
std::optional<std::uint64_t> max_user_watches();

}  // namespace kestrune::platform
