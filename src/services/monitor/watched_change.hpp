// The record an observed change travels in from the watchers (file watcher, git monitor) to the
// change consumer, which stores it as a `change_event` row, and the channel that carries it.
//
// The consumer owns the receiving end; every watcher holds a copy of the sending end. The channel
// is bounded: a full channel makes a watcher wait (back-pressure), a closed one ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"

namespace kestrune::services::monitor {

class ContentHeard;
class RecordsHandled;

enum class ChangeType { FileAdd, FileModify, FileDelete, FileRename };

// "file_add", "file_modify", "file_delete", "file_rename": the stored texts.
std::string_view change_type_text(ChangeType type);
// The type a stored text names; none for any other text.
std::optional<ChangeType> change_type_of_text(std::string_view text);

inline constexpr std::string_view kSourceFileWatch = "file_watch";
inline constexpr std::string_view kSourceManualSync = "manual_sync";
inline constexpr std::string_view kSourceGitCommit = "git_commit";

// Why the file watcher asks for a rescan (named in the consumer's log).
enum class RescanReason { Overflow, QueueFull, RootReturned, FolderMoved };

// A request to compare part or all of the project's tree with what the program last knew of it
// (the file-system snapshot) and to store the differences as one batch of changes. The file
// watcher sends it when it lost events (a kernel queue overflow, its own queue full, a root that
// went away and came back) and when a folder left the tree or moved within it (inotify names only
// the folder). It travels on the change channel, so everything sent before it is stored before the
// comparison starts.
struct RescanRequest {
    std::filesystem::path root;  // the project root as the watcher was given it
    // Folders to compare (relative to the root, "/"-separated); empty: the whole tree.
    std::vector<std::string> scopes;
    RescanReason reason = RescanReason::Overflow;
    // Called once, by whoever runs the rescan, just before its walk starts: the watcher stops
    // dropping events then (the walk sees everything that happened before). May be empty.
    std::function<void()> on_walk_start;
};

struct WatchedChange {
    std::string project_id;
    std::string source;  // kSourceFileWatch or kSourceGitCommit
    ChangeType change_type = ChangeType::FileModify;
    std::string file_path;  // relative to the project root, "/"-separated; valid UTF-8
    // The path's bytes when they are not valid UTF-8: `file_path` (and `old_file_path`) are then
    // their lossy forms, each ill-formed part shown as U+FFFD.
    std::optional<std::string> file_path_raw;
    std::optional<std::string> old_file_path;  // a rename's old path, when it lies in the root
    std::filesystem::path abs_path;  // not stored
    // When the change was heard (decimal Unix milliseconds, or RFC 3339); stored as the row's
    // `heard_at`, which may lie well before the row's own time behind a busy consumer.
    std::string detected_at;
    // When known, the change happened after this (decimal Unix milliseconds): a change read late
    // behind a backlog of the watcher's may lie well before `detected_at`. Not stored.
    std::string detected_after;
    // The file watcher's number of the last event of this change (events are numbered in the order
    // they were read): a write of the file with a higher number is a later change's. 0 when
    // unknown. Not stored.
    std::uint64_t heard_seq = 0;
    // The file watcher's record of the writes it heard since (a file watcher's change only; none
    // elsewhere). Not stored.
    std::shared_ptr<ContentHeard> content_heard;
    // A change a walk of the folder found (a catch-up at activation, a rescan): when its file was
    // last written, from its modification time (decimal Unix milliseconds), which may lie long
    // before the walk saw it. Empty when unknown. Not stored.
    std::string written_at;
    std::optional<std::string> session_id;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> git_author;
    std::optional<std::string> diff_summary;
    std::optional<std::string> diff_stat;
    std::optional<std::string> sync_batch_id;
    std::optional<std::string> commit_message;
    std::optional<std::string> provenance_ref;
    std::optional<std::string> blob_oid;
    // The line prints of `blob_oid`'s content when the watcher read it (util/line_prints); kept by
    // blob id, not in the row.
    std::optional<std::string> line_prints;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
    // A provenance class named by the producer ("upstream" from commit ingestion); the consumer
    // derives `provenance_class` from it.
    std::optional<std::string> provenance_override;
    std::optional<std::string> crlf_blob_oid;  // not stored
    // The blob id the path had at HEAD when HEAD's commit is older than the write, read when a
    // watched modify is enriched: what the path held before, when the record has no working-tree
    // change of it yet. Not stored.
    std::optional<std::string> head_blob_oid;
    // The commit HEAD named when a watched change's `head_blob_oid` was read, which may be seconds
    // after the write (behind a busy consumer, another ticket's `commit -am` taking what the write
    // left; with git busy around it, a `git status` or `git add -A` right after it): the blob
    // stands for what the path held before only if the record had seen that commit, or one after
    // which the path kept that blob, before the write. None on a walk's change (a re-sync after
    // a restart), which records the commits made meanwhile before it compares the files, so HEAD's
    // blob is what they held. Not stored.
    std::optional<std::string> head_commit;
    // With `head_commit`: the commits from it back along first parents that all name
    // `head_blob_oid` at the path, newest first (`head_commit` among them). Not stored.
    std::vector<std::string> commits_keeping_head_blob;
    bool from_linked_worktree = false;  // not stored
    // Told once the consumer has stored this record or let it go (and so every record sent before
    // it). Not stored.
    std::shared_ptr<RecordsHandled> handled;
    // Set: this record is a rescan request, not a change; the fields above are empty but for
    // `project_id`.
    std::shared_ptr<const RescanRequest> rescan;
};

// Sets `change.file_path` to `relative` when it is valid UTF-8; otherwise to its lossy form, with
// the bytes kept in `file_path_raw`, so that a file whose name is not UTF-8 is still recorded.
void name_change_path(WatchedChange& change, std::string relative);

inline constexpr std::size_t kChangeChannelCapacity = 512;

using ChangeSender = core::Sender<WatchedChange>;
using ChangeReceiver = core::Receiver<WatchedChange>;

// The change-event channel (bounded at `kChangeChannelCapacity`).
inline std::pair<ChangeSender, ChangeReceiver> make_change_channel() {
    return core::make_channel<WatchedChange>(kChangeChannelCapacity);
}

}  // namespace kestrune::services::monitor
