// A small folder watcher over inotify for callers that watch a few known folders together (the git
// dirs of a repository and its worktrees): each folder non-recursively or with its whole subtree,
// under a tag the caller chooses, all of them on one inotify instance and one thread, events pushed
// to one handler as they come. (The tree watcher of watcher.hpp is pulled by its caller, one tree
// per watcher, which suits a single recursive project tree but not a dozen folders waited on at once.)
//
// Event kinds: a created entry, changed data, changed metadata, a file written and closed (only when
// asked for: a writer that empties a file and then fills it has finished once it closes), a rename (the halves of a move
// within the watched folders are paired into one event, old path first; an unpaired half is
// reported as a move out or a move in), a removed entry. Each event carries the tag of the folder
// watch it arose in; under a recursive watch a folder created later is watched as well, with the
// same tag. When the kernel's queue overflowed, an event with `rescan` set, no paths and tag 0 says
// that events were lost (in any folder). The handler must not block for long and must not destroy the
// watcher. Destroying the watcher stops its thread; no handler call happens after the destructor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::platform {

struct DirEvent {
    enum class Kind { Create, Data, Metadata, Written, MovedOut, MovedIn, Renamed, Remove };
    Kind kind = Kind::Data;
    // Absolute paths; two for `Renamed` (old, new), one otherwise, none for a rescan.
    std::vector<std::filesystem::path> paths;
    bool rescan = false;
    std::size_t tag = 0;
};

class DirWatcher {
public:
    // Receives each event, or the text of a read error.
    using Handler = std::function<void(const Result<DirEvent>&)>;

    // Whether a file opened for writing and closed is reported (`Kind::Written`).
    enum class ClosedWrites { Unreported, Reported };

    // Creates the watcher and starts its thread (named `thread_name`).
    static Result<std::unique_ptr<DirWatcher>> create(Handler handler, std::string thread_name = "kestrune-dirwatch",
                                                      ClosedWrites closed_writes = ClosedWrites::Unreported);
    ~DirWatcher();
    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    // Watches `folder` itself, or with `recursive` every folder below it too; its events carry `tag`.
    // Fails when the folder does not exist, is not a folder, or the watch limit is reached.
    Result<void> watch(const std::filesystem::path& folder, bool recursive, std::size_t tag = 0);

    struct Shared;

private:
    explicit DirWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune::platform
