// `WatchedChange`: one observed change on its way to the change tracking, as commit ingestion
// makes it (one record per changed file of a commit), and `ChangeSink`, the receiving end that the
// git monitor sends its records to.
//
// The fields that carry a `change_event` column's name are stored in that column by the change
// consumer; `abs_path`, `detected_at`, `crlf_blob_oid` and `from_linked_worktree` only inform it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::vcs {

enum class ChangeType { FileAdd, FileModify, FileDelete, FileRename };

// "file_add", "file_modify", "file_delete", "file_rename": the stored texts.
std::string_view change_type_text(ChangeType type);

// The source text of commit records.
inline constexpr std::string_view kGitCommitSource = "git_commit";
// The provenance override of a commit whose patch already exists upstream.
inline constexpr std::string_view kUpstreamProvenance = "upstream";

struct WatchedChange {
    std::string project_id;
    std::string source;
    ChangeType change_type = ChangeType::FileModify;
    std::string file_path;                       // relative to the root, '/'-separated
    std::optional<std::string> old_file_path;    // renames only
    std::filesystem::path abs_path;
    std::string detected_at;                     // Unix milliseconds as decimal text
    std::optional<std::string> session_id;
    std::optional<std::string> git_commit_hash;  // 40 lower-case hexadecimal digits
    std::optional<std::string> git_author;
    std::optional<std::string> diff_summary;
    std::optional<std::string> diff_stat;
    std::optional<std::string> sync_batch_id;    // when set, it wins over a batch insert's id
    std::optional<std::string> commit_message;
    std::optional<std::string> provenance_override;
    std::optional<std::string> provenance_ref;
    std::optional<std::string> blob_oid;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
    std::optional<std::string> crlf_blob_oid;
    bool from_linked_worktree = false;
};

// Where the git monitor delivers its records, in order. `send` may block while the consumer is
// busy (back-pressure); it answers false once the consumer has gone, which ends the monitor.
class ChangeSink {
public:
    virtual ~ChangeSink() = default;
    virtual bool send(WatchedChange change) = 0;
};

}  // namespace kestrune::services::vcs
