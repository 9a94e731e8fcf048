// Whether project folders can be listed, without letting a dead mount hold up the caller.
//
// Each distinct folder is listed on a short-lived thread of its own, all at once; a folder whose
// listing has not answered within the deadline of its own start counts as unreachable (a thread a
// loaded machine has not run yet is waited for: it cannot be hanging). The kernel cannot cancel a listing that
// hangs on a dead network mount, so its thread is left to finish on its own; while it hangs, later
// calls answer that folder as unreachable at once instead of starting another thread for it, so a
// dead mount costs one parked thread, not one per request. Any thread may call this.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace kestrune::services::projects {

// How long one folder listing may take before the folder counts as unreachable.
inline constexpr std::chrono::milliseconds kFolderCheckDeadline{300};

// True when the folder can be opened for listing.
using FolderLister = std::function<bool(const std::filesystem::path&)>;
bool folder_lists(const std::filesystem::path& folder);

// One answer per folder, in order: true when it listed within `deadline`. A folder named twice is
// listed once.
std::vector<bool> probe_folders(const std::vector<std::filesystem::path>& folders,
                                std::chrono::milliseconds deadline = kFolderCheckDeadline,
                                const FolderLister& lister = folder_lists);

}  // namespace kestrune::services::projects
