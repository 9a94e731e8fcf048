// The record an observed change travels in from the watchers (file watcher, git monitor) to the
// change consumer, which stores it as a `change_event` row, and the channel that carries it.
//
// The consumer owns the receiving end; every watcher holds a copy of the sending end. The channel
// is bounded: a full channel makes a watcher wait (back-pressure), a closed one ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace kestrune::services::monitor {

enum class ChangeType { FileAdd, FileModify, FileDelete, FileRename };

// "file_add", "file_modify", "file_delete", "file_rename": the stored texts.
std::string_view change_type_text(ChangeType type);

inline constexpr std::string_view kSourceFileWatch = "file_watch";
inline constexpr std::string_view kSourceGitCommit = "git_commit";

struct WatchedChange {
    std::string project_id;
    std::string source;  // kSourceFileWatch or kSourceGitCommit
    ChangeType change_type = ChangeType::FileModify;
    std::string file_path;  // relative to the project root, "/"-separated
    std::optional<std::string> old_file_path;  // a rename's old path, when it lies in the root
    std::filesystem::path abs_path;  // not stored
    std::string detected_at;  // decimal Unix milliseconds; not stored
    std::optional<std::string> session_id;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> git_author;
    std::optional<std::string> diff_summary;
    std::optional<std::string> diff_stat;
    std::optional<std::string> sync_batch_id;
    std::optional<std::string> commit_message;
    std::optional<std::string> provenance_ref;
    std::optional<std::string> blob_oid;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
    // A provenance class named by the producer ("upstream" from commit ingestion); the consumer
    // derives `provenance_class` from it.
    std::optional<std::string> provenance_override;
    std::optional<std::string> crlf_blob_oid;  // not stored
    bool from_linked_worktree = false;  // not stored
};

inline constexpr std::size_t kChangeChannelCapacity = 512;

using ChangeSender = core::Sender<WatchedChange>;
using ChangeReceiver = core::Receiver<WatchedChange>;

// The change-event channel (bounded at `kChangeChannelCapacity`).
inline std::pair<ChangeSender, ChangeReceiver> make_change_channel() {
    return core::make_channel<WatchedChange>(kChangeChannelCapacity);
}

}  // namespace kestrune::services::monitor
