/*
 * Turns one raw event into one record for the change consumer, or into nothing. The event's kind
 * picks the change type and which of its paths to use; that path is made relative to the root and
 * tested against the ignore rules, and the remaining fields are filled in for what survives. The
 * disk is asked during the call, so a file that went away after its event was reported counts as
 * missing.
 */
#include "services/monitor/change_filter.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "logging/log.hpp"
#include "services/monitor/agent_artifacts.hpp"
#include "services/monitor/repo_paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::monitor {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::file_watcher::events";

namespace fs = std::filesystem;

// `lstat` looks at the link itself, so a symbolic link with no target still exists here. A failure
// of another sort, such as a folder that may not be searched, also reads as absent.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `path` relative to the root with its last component taken as named, so that a symbolic link
// stands for itself and never for its target; only the folder it sits in is resolved. Without
// `allow_missing` the entry must exist.
std::optional<std::string> entry_path_in_root(const fs::path& path, const ChangeFilterRoot& root, bool allow_missing) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!allow_missing && !entry_exists(path)) return std::nullopt;
    const fs::path folder = path.parent_path();
    // An entry directly in the root is its bare name; deeper down the folder is put in front. With
    // root `/r`, `/r/a.txt` gives `a.txt` and `/r/src/b.c` gives `src/b.c`.
    if (canonical_path(folder) == root.canonical_root) return name;
    auto folder_relative = relative_path_in_canonical_root(folder, root.root, root.canonical_root, true);
    if (!folder_relative) return std::nullopt;
    return *folder_relative + "/" + name;
}

std::string millis_text(std::chrono::system_clock::time_point when) {
    const auto millis = util::time::unix_millis(when);
    return std::to_string(millis < 0 ? 0 : millis);
}

}  // namespace

std::string_view change_type_text(ChangeType type) {
    switch (type) {
        case ChangeType::FileAdd: return "file_add";
        case ChangeType::FileModify: return "file_modify";
        case ChangeType::FileDelete: return "file_delete";
        case ChangeType::FileRename: return "file_rename";
    }
    return "file_modify";
}

// Searches through `change_type_text`, so the spellings live in one place. A new enumerator must
// join this list too, or its text will not read back. The match is exact.
std::optional<ChangeType> change_type_of_text(std::string_view text) {
    for (const auto type : {ChangeType::FileAdd, ChangeType::FileModify, ChangeType::FileDelete, ChangeType::FileRename})
        if (change_type_text(type) == text) return type;
    return std::nullopt;
}

void name_change_path(WatchedChange& change, std::string relative) {
    if (util::text::is_valid_utf8(relative)) {
        change.file_path = std::move(relative);
        change.file_path_raw.reset();
        return;
    }
    change.file_path = util::text::to_utf8_lossy(relative);
    change.file_path_raw = std::move(relative);
}

ChangeFilterRoot ChangeFilterRoot::of(std::filesystem::path root, std::string project_id) {
    // Resolved ahead of the return, because the braces there run left to right and `root` is moved
    // from first.
    std::filesystem::path canonical = canonical_path(root);
    return {std::move(root), std::move(canonical), std::move(project_id)};
}

std::string detected_at_now() { return millis_text(std::chrono::system_clock::now()); }

std::optional<WatchedChange> file_change_from_event(const platform::FsEvent& event, const ChangeFilterRoot& root,
                                                    const IgnoreSet& ignore) {
    if (event.paths.empty()) return std::nullopt;
    ChangeType type = ChangeType::FileModify;
    const std::filesystem::path* path = &event.paths.front();
    bool allow_missing = false;
    switch (event.kind) {
        case platform::FsEventKind::Create: type = ChangeType::FileAdd; break;
        case platform::FsEventKind::ModifyData: type = ChangeType::FileModify; break;
        case platform::FsEventKind::Rename:
            type = ChangeType::FileRename;
            // A rename that reports one path uses it as both old and new name, and is dropped when
            // nothing exists there.
            if (event.paths.size() >= 2) path = &event.paths[1];
            break;
        case platform::FsEventKind::Remove:
            type = ChangeType::FileDelete;
            allow_missing = true;
            break;
        case platform::FsEventKind::ModifyMetadata: return std::nullopt;
    }
    std::optional<std::string> old_path;
    if (type == ChangeType::FileRename) old_path = entry_path_in_root(event.paths.front(), root, true);
    auto relative = entry_path_in_root(*path, root, allow_missing);
    // Example: `a` is renamed to `b`, then `b` is deleted. The new path gives no relative name and
    // `b` is gone, so a delete of `a` is recorded, with no old name. The existence check tells
    // this from a target that is there but outside the root.
    if (!relative && type == ChangeType::FileRename && old_path && event.paths.size() >= 2 && !entry_exists(*path)) {
        // Renamed, then renamed again or deleted within the batch: the old path's departure is
        // what remains to record.
        type = ChangeType::FileDelete;
        path = &event.paths.front();
        relative = std::move(old_path);
        old_path.reset();
    }
    if (!relative) {
        logging::debug(kTarget, "skipping file outside project root",
                       {{"file_path", util::text::to_utf8_lossy(path->native())}});
        return std::nullopt;
    }
    WatchedChange change;
    name_change_path(change, std::move(*relative));
    // Ignore rules and artifact paths are texts: a name that is not UTF-8 is matched by its lossy form.
    const std::string& named = change.file_path;
    if (is_ignored(ignore, named, false) || is_ignored(ignore, named, true)) return std::nullopt;
    if (is_ignored_by_nested_gitignore(root.root, named, false)) return std::nullopt;
    if (is_agent_artifact_path(named, {})) {
        logging::debug(kTarget, "skipping agent-artifact change event", {{"file_path", named}});
        return std::nullopt;
    }
    logging::debug(kTarget, "file change detected", {{"file_path", named}});
    change.project_id = root.project_id;
    change.source = std::string(kSourceFileWatch);
    change.change_type = type;
    if (old_path) change.old_file_path = util::text::to_utf8_lossy(*old_path);
    change.abs_path = *path;
    // A default `time_point` marks a time the event does not carry: here the clock stands in,
    // while `detected_after` below stays unset.
    change.detected_at = event.read_at == std::chrono::system_clock::time_point{} ? detected_at_now()
                                                                                    : millis_text(event.read_at);
    if (event.queued_after != std::chrono::system_clock::time_point{}) change.detected_after = millis_text(event.queued_after);
    // The larger number wins, whichever field holds it: `seq` 7 with `last_seq` 0 gives 7, and
    // with `last_seq` 9 gives 9.
    change.heard_seq = std::max(event.seq, event.last_seq);
    return change;
}

}  // namespace kestrune::services::monitor
