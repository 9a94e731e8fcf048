// The file watcher's filter: one raw file-system event in, at most one `WatchedChange` out.
//
// Create gives "file_add", a data change "file_modify", a rename "file_rename" (new path = the
// second path, old = the first), a remove "file_delete"; metadata changes are dropped. A rename
// whose new path is gone by now (renamed again or deleted within the batch) gives "file_delete" of
// its old path, so that departure is not lost. A path outside the root, ignored (tested as a file
// and as a folder) or a built-in agent artifact is dropped; the project's own artifact paths are
// applied later by the change consumer.
//
// A path is named as the event gives it: only its folder is resolved, so a symbolic link is a file
// of its own, never its target. A path that is not valid UTF-8 is recorded by its lossy form with
// its bytes kept (`name_change_path`). `detected_at` is the time the event was read from the kernel (now,
// for an event that carries none). A plain function of its inputs, the clock and the file system;
// any thread may call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/watcher.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::services::monitor {

// The root as given and resolved once, so that each event costs one resolution, not two.
struct ChangeFilterRoot {
    std::filesystem::path root;
    std::filesystem::path canonical_root;
    std::string project_id;

    static ChangeFilterRoot of(std::filesystem::path root, std::string project_id);
};

std::optional<WatchedChange> file_change_from_event(const platform::FsEvent& event, const ChangeFilterRoot& root,
                                                    const IgnoreSet& ignore);

// Milliseconds since the Unix epoch as decimal text; "0" before 1970.
std::string detected_at_now();

}  // namespace kestrune::services::monitor
