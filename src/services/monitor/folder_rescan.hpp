// The folders of a batch that left the tree (deleted, moved out) or moved within it. inotify names
// only the folder, never the files under it, so those files are left to a rescan of the folders'
// old and new places: the file watcher sends one request for the batch, in line with its events,
// at the first such folder. The folder itself gives no change record.
//
// The rescan walks after the whole batch has happened, so the batch's later events under one of
// its folders are already covered by it and are not sent as well (a file would otherwise be
// counted twice); the events before the request are sent before it as usual. Paths are compared
// lexically under the watcher's canonical root, which every raw event is named from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/watcher.hpp"
#include "services/monitor/ignore_set.hpp"

namespace kestrune::services::monitor {

struct FolderRescan {
    std::size_t at = 0;  // the batch index of the first folder that left or moved
    // Relative folders ("/"-separated), none of them inside another, in the order first named.
    std::vector<std::string> scopes;
    std::unordered_set<std::string> scope_set;  // the same folders, for lookups
};

// A folder removed, moved out, or renamed.
bool is_folder_departure(const platform::FsEvent& event);

// None when no folder of the batch left or moved, or each of them is ignored (as a folder).
std::optional<FolderRescan> folder_rescan_of(const std::vector<platform::FsEvent>& events,
                                             const std::filesystem::path& canonical_root, const IgnoreSet& ignore);

// Whether one of the event's paths lies in (or is) one of the rescan's folders.
bool lies_in_rescan(const platform::FsEvent& event, const FolderRescan& rescan,
                    const std::filesystem::path& canonical_root);

}  // namespace kestrune::services::monitor
