// The two sides a receipt compares: the ticket's present files as they lie in the project folder,
// and the repository's base commit, read through libgit2. Also what is derived from the two for
// dependency manifests, the commits the change rows name and a file's line count.
//
// Nothing here fails: every problem folds into `Missing`, `Unreadable`, a missing base or a
// missing repository, and the receipt is computed with what remains. No read takes more than
// `kFileTextLimitBytes` (+1 to detect the excess) of one file on either side.
//
// The snapshot owns its repository handle; like every libgit2 handle it stays on the thread that
// made it. libgit2's headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/receipt_types.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::receipt {

// A file or blob larger than this is never turned into text.
inline constexpr std::uint64_t kFileTextLimitBytes = 512'000;

enum class FileTextKind { Text, Unreadable, Missing };

// The result of reading one file. `text` is set only for `Text` (valid UTF-8, at most the limit).
struct FileText {
    FileTextKind kind = FileTextKind::Missing;
    std::string text;

    static FileText of_text(std::string content) { return {FileTextKind::Text, std::move(content)}; }
    static FileText unreadable() { return {FileTextKind::Unreadable, {}}; }
    static FileText missing() { return {FileTextKind::Missing, {}}; }
    bool operator==(const FileText&) const = default;
};

struct RepoSnapshot {
    // The repository at the project root; null when the root is unknown or does not open as one.
    vcs::git::Repository repository;
    // The present files of the ticket, by path in byte order; empty without a root.
    std::map<std::string, FileText> files;
    std::optional<vcs::CommitId> base;
    // True when `base` is the first parent of the given commit, or HEAD when no commit was given.
    bool base_exact = false;
};

// A dependency manifest among the present files and the names it gained against the base
// (lower-cased, byte order).
struct ManifestDependencyAdds {
    std::string path;
    std::vector<std::string> names;
    bool operator==(const ManifestDependencyAdds&) const = default;
};

// Reads every present path (a path given twice keeps the later result), opens the repository at
// exactly the root and settles the base: the first parent of `commit_hash` when it names a
// commit (no parent: no base), else HEAD (exact only when no hash was given).
// A present path that could leave the root reads as `Missing`: backslashes, drive prefixes,
// absolute paths, "." or ".." components, and a symbolic link anywhere along the path (links are
// never followed). Over the limit: `Unreadable`. Not valid UTF-8: `Missing`. Lockfiles and binary
// extensions are skipped (`Missing`).
RepoSnapshot repo_snapshot(const std::optional<std::filesystem::path>& root,
                           const std::optional<std::string>& commit_hash,
                           const std::vector<std::string>& present_paths);

// The path's text as the base commit has it: `Missing` when the base tree has no entry there,
// `Unreadable` without a repository or base, on any other repository error, over the limit or
// for content that is not valid UTF-8.
FileText file_text_at_base(const RepoSnapshot& snapshot, std::string_view path);

// Whether a commit of the base's first-parent line newer than `known` (the last commit the record
// has stored) changed the path: work the record has not seen committed yet. False without a
// repository or base, when `known` is not met within `kNewCommitWalkLimit` commits, or when the
// base is `known` itself.
inline constexpr int kNewCommitWalkLimit = 200;
bool path_changed_by_unrecorded_commit(const RepoSnapshot& snapshot, std::string_view path, const std::string& known);

// Whether the base commit's tree has a top-level entry of that name; none without a repository or
// base, or when the commit or tree cannot be read.
std::optional<bool> base_tree_has_entry(const RepoSnapshot& snapshot, std::string_view name);

// Per dependency manifest among the present paths (in their order), the dependencies it gained
// against the base; a manifest without additions, or whose base is unreadable, is left out.
std::vector<ManifestDependencyAdds> added_manifest_dependencies(const RepoSnapshot& snapshot,
                                                                const std::vector<std::string>& present_paths);

// Each present `git_commit_hash` of the rows, once, in first-seen order.
std::vector<std::string> distinct_commit_hashes(const std::vector<ChangeEventRow>& change_events);

// Lines of a snapshot file: line feeds, plus one for a non-empty last line without one. A file
// too large to read counts as the maximum (over any cap); missing or unknown paths give none.
std::optional<std::uint64_t> file_line_count(const RepoSnapshot& snapshot, std::string_view path);

}  // namespace kestrune::services::receipt
