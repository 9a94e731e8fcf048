// A recursive file-system watcher over inotify: one watch per folder of a tree.
//
// The tree is watched from its canonical root; every reported path is that root joined with the
// entry's path inside it, so nothing outside the root is ever named. Symbolic links are never
// followed (a link is reported as an entry of its folder, never entered), folders the caller's
// `skip_dir` test refuses are never watched, and names that are not valid UTF-8 are skipped.
//
// What inotify leaves to its user is done here: a new folder (created or moved in) gets its
// watches and a synthesised create for every entry already inside; a move out and a move in that
// carry one cookie become one rename (from, to); a move out without its pair is a remove, a move in
// without its pair a create. A kernel queue overflow sets the rescan flag (events were lost; the
// watches are made whole again here). When the user's watch limit is reached the watches made so
// far stay and the limit is reported once.
//
// One thread uses a watcher at a time; it may be created on one thread and polled on another.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    bool operator==(const FsEvent&) const = default;
};

struct TreeWatchOptions {
    // True for a folder (path relative to the root, "/"-separated) that must not be watched.
    std::function<bool(std::string_view relative_dir)> skip_dir;
};

struct TreeWatchPoll {
    std::vector<FsEvent> events;
    // Set when the kernel dropped events since the last poll: the tree should be rescanned.
    bool overflowed = false;
    // The user's watch limit (fs.inotify.max_user_watches), the first time it stopped a watch.
    std::optional<std::uint64_t> watch_limit_reached;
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
