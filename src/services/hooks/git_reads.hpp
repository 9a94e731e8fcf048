// What the hook recorder reads from the project's repositories during one call: each work tree's
// repository opened once, exactly at its folder (no search upwards), and read at its HEAD tree;
// plus git blob ids of bytes on disk.
//
// Reads only; every failure (no repository, an unborn HEAD, a missing path) is an empty answer.
// Blob contents are charged to the call's `ReadBudget` before they are kept. One `GitReads` per
// call and thread; libgit2 stays inside git_reads.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/glob/pathspec.hpp"

namespace kestrune::services::hooks {

// Largest blob or file the recorder reads.
inline constexpr std::size_t kMaxReadBytes = 1'048'576;
// All blob and file contents one call may read together.
inline constexpr std::size_t kCallReadBudget = 8'388'608;

class ReadBudget {
public:
    explicit ReadBudget(std::size_t bytes = kCallReadBudget) : remaining_(bytes) {}
    // Takes `bytes` from the budget when they fit and are at most kMaxReadBytes; false otherwise.
    bool charge(std::size_t bytes);
    std::size_t remaining() const { return remaining_; }

private:
    std::size_t remaining_;
};

struct BlobText {
    std::string oid;   // 40 lower-case hex
    std::string text;  // the content as UTF-8, invalid sequences replaced
};

enum class TreeEntryKind { None, File, Folder };

// The git blob id of these bytes.
std::string git_blob_id(std::string_view bytes);

class GitReads {
public:
    GitReads();
    ~GitReads();
    GitReads(const GitReads&) = delete;
    GitReads& operator=(const GitReads&) = delete;

    // Whether the work tree at `folder` opens as a repository with a HEAD tree.
    bool has_head(const std::string& folder);
    // What the HEAD tree holds at `path` ('/' separators, relative to the work tree).
    TreeEntryKind head_entry_kind(const std::string& folder, std::string_view path);
    // The id of the file blob at `path` in HEAD.
    std::optional<std::string> head_blob_oid(const std::string& folder, std::string_view path);
    // The file blob at `path` in HEAD with its text, when it fits the budget (which it charges).
    std::optional<BlobText> head_blob_text(const std::string& folder, std::string_view path, ReadBudget& budget);
    // The file paths under the HEAD folder `path` (pre-order, each "path/<sub>/<name>"; a name that
    // is not UTF-8 counts as empty) that `keep` accepts, at most `limit` of them. An empty `path`
    // is the whole tree, its paths without a leading '/'.
    std::vector<std::string> head_files_under(const std::string& folder, std::string_view path,
                                              const std::function<bool(std::string_view)>& keep, std::size_t limit);

    // The same of the tree of the commit or tree git reads `revision` as; none when it names none.
    std::vector<std::string> tree_files(const std::string& folder, const std::string& revision,
                                        const std::function<bool(std::string_view)>& keep, std::size_t limit);
    // The file paths of the index ('/' separators, relative to the work tree) that `keep`
    // accepts, at most `limit` of them.
    std::vector<std::string> index_files(const std::string& folder, const std::function<bool(std::string_view)>& keep,
                                         std::size_t limit);
    // The files ('/' separators, relative to the work tree) whose staged changes the newest stash
    // holds (its index commit against the commit it was made on), when it was made on HEAD's tree
    // no earlier than `since`: what `git stash push --staged` took out. At most `limit`.
    std::vector<std::string> staged_in_newest_stash(const std::string& folder, std::chrono::system_clock::time_point since,
                                                    std::size_t limit);

    // The paths ('/' separators, relative to the work tree) the index holds in conflict: what a
    // merge, revert, cherry-pick or stash left with conflict markers. At most `limit`.
    std::vector<std::string> conflicted_paths(const std::string& folder, std::size_t limit);
    // The tracked files ('/' separators, relative to the work tree) whose content on disk differs
    // from the index's. At most `limit`.
    std::vector<std::string> changed_tracked_files(const std::string& folder, std::size_t limit);
    // The blob id by path ('/' separators, relative to the work tree) of each file the index
    // tracks whose working file took content or a name at or after `since` (its status-change
    // time), as `sources` hold it: each source the commit or tree git reads it as ("HEAD"), or
    // none for the index's own entry. A file one source holds no file at (or holds in conflict),
    // or two hold unlike, is left out; every file is when a source names no commit or tree. At
    // most `limit`; with `keep`, only of the paths it accepts (asked before the file is looked at).
    // With `changed_at`, each such file's status-change time beside it.
    std::map<std::string, std::string> blobs_of_files_changed_since(
        const std::string& folder, const std::vector<std::optional<std::string>>& sources,
        std::chrono::system_clock::time_point since, std::size_t limit,
        std::map<std::string, std::chrono::system_clock::time_point>* changed_at = nullptr,
        const std::function<bool(std::string_view)>& keep = {});

    // The attribute `name` of the file `path` ('/' separators, relative to the work tree) as git
    // reads it: the work tree's .gitattributes files, then the index's, info/attributes, the
    // user's and the system's files, macros (`binary`) expanded. Unspecified when unreadable.
    util::glob::Attribute attribute(const std::string& folder, std::string_view path, std::string_view name);

    // What the repository's config (with the user's and the system's) sets `alias.<name>` to.
    std::optional<std::string> alias(const std::string& folder, std::string_view name);

    // Whether git reads `revision` as a commit or tree of the repository there (`git rev-parse
    // --verify revision^{tree}`), or as a branch of a remote it would check out as a local one.
    bool names_tree(const std::string& folder, const std::string& revision);

    // The top of the work tree `folder` is in, as git finds it from there (`git -C folder`); none
    // outside one.
    std::optional<std::string> work_tree_holding(const std::string& folder);

private:
    struct Repo;
    Repo* repo(const std::string& folder);
    std::map<std::string, std::unique_ptr<Repo>, std::less<>> repos_;
};

}  // namespace kestrune::services::hooks
