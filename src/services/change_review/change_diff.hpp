// The diff of one stored change, where its content is still known.
//
// The program keeps no copy of what files held; a change stores the git blob id of the content it
// left. So the two sides are found where they still are:
// - a change a commit made: that commit's patch of the path against its first parent;
// - a watched change: the new side is the blob in the repository's object database, or the
//   working file while it still holds exactly that content; the old side is the content the
//   path's previous recorded change left (when git holds it), else the path's blob at HEAD,
//   else, once the change is committed, the path's blob in the parent of the commit that brought
//   the change's content; nothing for an added file.
// When a side cannot be found the answer says so in words instead of guessing. Nothing is
// written; the main database lock is held only for the two reads of the change, never while git
// or the working file is read. Paths are read beneath the project's folder without following a
// link.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::change_review {

// The largest content read for one side, and the longest patch answered (cut at a line end).
inline constexpr std::size_t kMaxDiffSideBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPatchBytes = 256 * 1024;

// What the old side was taken from.
enum class DiffBase { CommitParent, PreviousChange, Head, Nothing };
std::string_view diff_base_text(DiffBase base);  // "commit_parent", "previous_change", "head", "nothing"

struct ChangeDiff {
    std::string change_id;
    std::string file_path;
    std::optional<std::string> old_file_path;
    // Unknown: `reason` says which content is missing and why; the patch is empty.
    bool known = false;
    std::optional<std::string> reason;
    std::optional<DiffBase> base;  // set when known
    bool binary = false;
    bool truncated = false;
    std::string patch;
};

// NotFound "change_event not found: <id>"; database failures as they come. A project without a
// folder, or one that is gone, answers an unknown diff with the reason.
Result<ChangeDiff> change_diff(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                               const char* holder, const std::string& id);

}  // namespace kestrune::services::change_review
