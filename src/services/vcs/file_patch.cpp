/*
 * Reads patches, file contents and path histories out of a git repository through libgit2, and
 * builds a patch from two buffers without one. Text arguments become git objects through the
 * helpers at the top, and a failed lookup gives an empty or false answer instead of an error.
 * Histories come from bounded walks that start at HEAD, along first parents or by commit time, and
 * compare the blob id that each tree has at the path; content is loaded only for a blob that is
 * handed back. No state is kept between calls.
 */
#include "services/vcs/file_patch.hpp"

#include <algorithm>

#include <git2.h>

#include "services/vcs/git_support.hpp"
#include "util/text.hpp"

namespace kestrune::services::vcs {

namespace {

// What a printed line starts with: its own '+' or '-', nothing for headers, binary notices and
// end-of-file newline notes, one space for context and anything else.
void append_origin(std::string& out, char origin) {
    switch (origin) {
    case GIT_DIFF_LINE_ADDITION:
    case GIT_DIFF_LINE_DELETION:
        out += origin;
        return;
    // The content of these lines is complete text already, such as "@@ -1,3 +1,4 @@", so a prefix
    // would spoil the patch.
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
        return;
    default:
        out += ' ';
    }
}

// libgit2 calls this once per printed line, with the output string as payload. The content is not
// NUL-terminated, hence the explicit length, and a result other than 0 would stop the printing.
int collect_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& out = *static_cast<std::string*>(payload);
    append_origin(out, line->origin);
    const std::string_view content(line->content, line->content_len);
    // Decided line by line: one line in another encoding is converted and the rest of the patch
    // keeps its exact bytes.
    if (util::text::is_valid_utf8(content)) out.append(content);
    else out += util::text::to_utf8_lossy(content);
    return 0;
}

// The commit's first parent; none at a root commit or when the parent cannot be read.
git::Commit first_parent(const git::Commit& commit) {
    if (git_commit_parentcount(commit.get()) == 0) return {};
    git_commit* parent = nullptr;
    if (git_commit_parent(&parent, commit.get(), 0) != 0) return {};
    return git::Commit(parent);
}

// The commit `hex` names in full; none when it names no commit here.
git::Commit commit_by_id(git_repository* repo, std::string_view hex) {
    git_oid oid;
    // A text shorter than a full id is padded with zeros here, not resolved as an abbreviation.
    if (git_oid_fromstrn(&oid, hex.data(), hex.size()) != 0) return {};
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &oid) != 0) return {};
    return git::Commit(raw);
}

// Takes what revparse understands, such as a full or short hash, a branch or "HEAD", and follows
// an annotated tag to its commit. Empty when the name does not resolve, as with HEAD before the
// first commit.
git::Commit peel_commit(git_repository* repo, const std::string& revision) {
    git_object* object = nullptr;
    if (git_revparse_single(&object, repo, revision.c_str()) != 0) return {};
    git_object* peeled = nullptr;
    const int rc = git_object_peel(&peeled, object, GIT_OBJECT_COMMIT);
    // The peeled object holds its own reference, so the first one is released here on success and
    // failure alike.
    git_object_free(object);
    if (rc != 0) return {};
    return git::Commit(reinterpret_cast<git_commit*>(peeled));
}

// The first parent's tree; none for a root commit or an unreadable parent (the whole file then
// shows as added).
git::Tree parent_tree(git_commit* commit) {
    if (git_commit_parentcount(commit) == 0) return {};
    git_commit* raw_parent = nullptr;
    if (git_commit_parent(&raw_parent, commit, 0) != 0) return {};
    git::Commit parent(raw_parent);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, raw_parent) != 0) return {};
    return git::Tree(tree);
}

// libgit2 takes C strings: a NUL inside a text cannot be passed on.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The header is asked for first, so that an object of another type or a blob above `max_bytes` is
// turned away before its content is requested. A blob of exactly `max_bytes` still passes.
git::Owned<git_odb_object> read_object(git_repository* repo, const git_oid& oid, std::size_t max_bytes) {
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) return {};
    const git::Odb odb(raw_odb);
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb.get(), &oid) != 0 || type != GIT_OBJECT_BLOB || size > max_bytes) return {};
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb.get(), &oid) != 0) return {};
    return git::Owned<git_odb_object>(raw);
}

// Copies by length, since a blob may contain NUL bytes, and the copy outlives the object.
std::string object_bytes(git_odb_object* object) {
    return std::string(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object));
}

// The blob id `path` names in the commit's tree; none when it names nothing or no blob there.
std::optional<git_oid> path_blob_oid(git_commit* commit, std::string_view path) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) != 0) return std::nullopt;
    const git::Tree tree(raw_tree);
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree.get(), std::string(path).c_str()) != 0) return std::nullopt;
    const git::Owned<git_tree_entry> entry(raw_entry);
    // A directory or a submodule at the path is an entry too, but has no file content.
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
    // Returned by value because the pointer belongs to the entry, which is freed on return.
    return *git_tree_entry_id(entry.get());
}

}  // namespace

// The commit is compared with its first parent alone, so a merge shows what it brought to the
// branch it was made on. An empty string means that the commit left the path unchanged; no value
// means that something could not be read.
std::optional<std::string> file_diff_at_commit(git_repository* repo, std::string_view commit_hash,
                                               std::string_view path, std::optional<std::string_view> renamed_from) {
    if (!repo || holds_nul(commit_hash) || holds_nul(path)) return std::nullopt;
    if (renamed_from && holds_nul(*renamed_from)) return std::nullopt;
    const auto commit = peel_commit(repo, std::string(commit_hash));
    if (!commit) return std::nullopt;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) != 0) return std::nullopt;
    const git::Tree tree(raw_tree);
    const git::Tree parent = parent_tree(commit.get());

    // Git's tree paths use '/', so "src\a.cpp" has to become "src/a.cpp" to match.
    const auto slashed = [](std::string_view text) {
        std::string spec(text);
        for (auto& c : spec) {
            if (c == '\\') c = '/';
        }
        return spec;
    };
    std::string spec = slashed(path);
    std::string old_spec = renamed_from ? slashed(*renamed_from) : std::string();
    // These pointers lead into the two local strings, which must stay alive and unchanged until
    // the diff is made. The second is read only when the count below is 2.
    char* specs[] = {spec.data(), old_spec.data()};
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Takes the path literally; otherwise a file named "a[1].txt" would be read as a pattern.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec.strings = specs;
    // A rename needs both paths in the diff: with the new one alone there would be no deletion to
    // pair the addition with.
    options.pathspec.count = renamed_from ? 2 : 1;

    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, parent.get(), tree.get(), &options) != 0) return std::nullopt;
    const git::Diff diff(raw_diff);
    if (renamed_from) {
        // The old path's deletion and the new one's addition become the one rename they are.
        git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
        // Two files less alike than libgit2's default threshold stay a deletion and an addition,
        // and both are printed.
        find.flags = GIT_DIFF_FIND_RENAMES;
        if (git_diff_find_similar(diff.get(), &find) != 0) return std::nullopt;
    }
    std::string patch;
    if (git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, collect_line, &patch) != 0) return std::nullopt;
    return patch;
}

std::optional<BufferPatch> patch_between(std::string_view old_content, std::string_view old_path,
                                         std::string_view new_content, std::string_view new_path) {
    if (holds_nul(old_path) || holds_nul(new_path)) return std::nullopt;
    // No repository handle comes in here to show that libgit2 is already initialised, which its
    // calls need.
    git::ensure_init();
    // A side without a path does not exist: libgit2 reads a null buffer as an absent file, and
    // names both sides after the one path there is.
    const std::string old_name(old_path.empty() ? new_path : old_path);
    // With an empty old path and "b.txt" as the new one, both names are "b.txt" and the patch
    // shows an added file.
    const std::string new_name(new_path.empty() ? old_path : new_path);
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, old_path.empty() ? nullptr : old_content.data(), old_content.size(),
                               old_name.c_str(), new_path.empty() ? nullptr : new_content.data(),
                               new_content.size(), new_name.c_str(), &options) != 0) {
        return std::nullopt;
    }
    const git::Owned<git_patch> patch(raw);
    BufferPatch out;
    const git_diff_delta* delta = git_patch_get_delta(patch.get());
    // Tells the caller that the text holds a notice about binary content and not changed lines.
    out.binary = delta != nullptr && (delta->flags & GIT_DIFF_FLAG_BINARY) != 0;
    if (git_patch_print(patch.get(), collect_line, &out.text) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> read_blob(git_repository* repo, std::string_view blob_id, std::size_t max_bytes) {
    // The full length is required because a shorter id would be padded with zeros and name another
    // object.
    if (!repo || blob_id.size() != GIT_OID_HEXSZ) return std::nullopt;
    git_oid oid;
    if (git_oid_fromstrn(&oid, blob_id.data(), blob_id.size()) != 0) return std::nullopt;
    const auto object = read_object(repo, oid, max_bytes);
    if (!object) return std::nullopt;
    return object_bytes(object.get());
}

// Reads the committed state, not the index or the work tree. The path is used as given, so it must
// be relative to the root and '/'-separated; backslashes are not converted as they are in
// `file_diff_at_commit`.
std::optional<HeadBlob> blob_at_head(git_repository* repo, std::string_view path, std::size_t max_bytes) {
    if (!repo || path.empty() || holds_nul(path)) return std::nullopt;
    const auto head = peel_commit(repo, "HEAD");
    if (!head) return std::nullopt;
    const auto oid = path_blob_oid(head.get(), path);
    if (!oid) return std::nullopt;
    const auto object = read_object(repo, *oid, max_bytes);
    if (!object) return std::nullopt;
    return HeadBlob{git::to_commit_id(*oid).hex(), object_bytes(object.get())};
}

// Needs no size limit, because the id comes from the tree entry and the blob itself is not read.
std::optional<std::string> blob_id_at_head(git_repository* repo, std::string_view path) {
    if (!repo || path.empty() || holds_nul(path)) return std::nullopt;
    const auto head = peel_commit(repo, "HEAD");
    if (!head) return std::nullopt;
    const auto oid = path_blob_oid(head.get(), path);
    if (!oid) return std::nullopt;
    return git::to_commit_id(*oid).hex();
}

// Follows first parents from HEAD for as long as the path holds `blob_id`; the first commit that
// differs supplies the earlier state. If HEAD and its parent hold B and the grandparent holds A,
// `bringing` is first HEAD, then the parent, and the answer is A's content with the parent as the
// commit that brought B.
std::optional<PriorBlob> blob_before_commit_of(git_repository* repo, std::string_view path, std::string_view blob_id,
                                               std::size_t max_bytes) {
    if (!repo || path.empty() || holds_nul(path) || blob_id.size() != GIT_OID_HEXSZ) return std::nullopt;
    git_oid wanted;
    if (git_oid_fromstrn(&wanted, blob_id.data(), blob_id.size()) != 0) return std::nullopt;
    auto commit = peel_commit(repo, "HEAD");
    std::string bringing;  // the oldest commit seen so far that still holds the blob
    for (std::size_t walked = 0; commit && walked < kMaxPriorWalk; ++walked) {
        const auto oid = path_blob_oid(commit.get(), path);
        const bool holds_wanted = oid && git_oid_equal(&*oid, &wanted);
        // The run has to start at HEAD: if the path holds something else there, the question has
        // no answer.
        if (walked == 0 && !holds_wanted) return std::nullopt;
        // The path did not exist before `bringing`, which therefore added the file; `false` tells
        // this from an earlier file that was empty.
        if (!oid) return PriorBlob{false, {}, bringing};
        if (!holds_wanted) {
            const auto object = read_object(repo, *oid, max_bytes);
            // An earlier blob above the limit ends the search, since content from further back
            // would not be the direct predecessor.
            if (!object) return std::nullopt;
            return PriorBlob{true, object_bytes(object.get()), bringing};
        }
        bringing = git::to_commit_id(*git_commit_id(commit.get())).hex();
        commit = first_parent(commit);
    }
    // The blob was held as far back as the walk went, so no differing state was seen.
    return std::nullopt;
}

// The counterpart for a path that HEAD lacks: goes back along first parents to the newest commit
// that still has it and returns that content.
std::optional<PriorBlob> blob_before_removal_of(git_repository* repo, std::string_view path, std::size_t max_bytes) {
    if (!repo || path.empty() || holds_nul(path)) return std::nullopt;
    auto commit = peel_commit(repo, "HEAD");
    for (std::size_t walked = 0; commit && walked < kMaxPriorWalk; ++walked) {
        if (const auto oid = path_blob_oid(commit.get(), path)) {
            // HEAD still has the path, so nothing was removed.
            if (walked == 0) return std::nullopt;
            const auto object = read_object(repo, *oid, max_bytes);
            if (!object) return std::nullopt;
            return PriorBlob{true, object_bytes(object.get()), {}};
        }
        commit = first_parent(commit);
    }
    return std::nullopt;
}

std::optional<std::string> head_commit_id(git_repository* repo) {
    if (!repo) return std::nullopt;
    const auto head = peel_commit(repo, "HEAD");
    if (!head) return std::nullopt;
    return git::to_commit_id(*git_commit_id(head.get())).hex();
}

namespace {
// The commits on HEAD's first-parent line whose tree names `blob_id` at `path`, newest first; with
// `unbroken`, only those before the first commit that names another or none.
std::vector<std::string> first_parent_holders(git_repository* repo, std::string_view path, std::string_view blob_id,
                                              std::size_t walk_limit, bool unbroken) {
    std::vector<std::string> found;
    if (!repo || path.empty() || holds_nul(path) || blob_id.size() != GIT_OID_HEXSZ) return found;
    git_oid wanted;
    if (git_oid_fromstrn(&wanted, blob_id.data(), blob_id.size()) != 0) return found;
    auto commit = peel_commit(repo, "HEAD");
    for (std::size_t walked = 0; commit && walked < walk_limit; ++walked) {
        if (const auto oid = path_blob_oid(commit.get(), path); oid && git_oid_equal(&*oid, &wanted)) {
            found.push_back(git::to_commit_id(*git_commit_id(commit.get())).hex());
        } else if (unbroken) {
            // If the line holds X, X, Y, X from HEAD backwards, a search for X stops at Y with two
            // commits; without `unbroken` it goes on and finds three.
            break;
        }
        // Commits of a merged side branch are passed over; the merge itself stands for them.
        commit = first_parent(commit);
    }
    return found;
}
}  // namespace

std::vector<std::string> commits_holding_blob_at(git_repository* repo, std::string_view path, std::string_view blob_id) {
    // Gaps are allowed, so a content that was replaced and later restored is found in both
    // periods.
    return first_parent_holders(repo, path, blob_id, kMaxPriorWalk, false);
}

// A commit makes the content when its tree has the blob at the path and its first parent's tree
// does not. If the path goes from absent to B, then A, then B again, a search for B gives the last
// commit and the first; with A as `from_blob_id` it gives the last alone.
std::vector<ContentMaker> commits_making_blob_at(git_repository* repo, std::string_view path, std::string_view blob_id,
                                                 std::optional<std::string_view> from_blob_id) {
    std::vector<ContentMaker> found;
    if (!repo || path.empty() || holds_nul(path) || blob_id.size() != GIT_OID_HEXSZ) return found;
    git_oid wanted;
    if (git_oid_fromstrn(&wanted, blob_id.data(), blob_id.size()) != 0) return found;
    git_oid from{};
    // A malformed id gives an empty result; ignoring it would drop the condition and return
    // commits that the caller meant to exclude.
    if (from_blob_id && (from_blob_id->size() != GIT_OID_HEXSZ ||
                         git_oid_fromstrn(&from, from_blob_id->data(), from_blob_id->size()) != 0)) {
        return found;
    }
    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) != 0) return found;
    const git::Owned<git_revwalk> walk(raw_walk);
    // Newest commits come first, so the walk limit cuts off the oldest ones. A HEAD without
    // commits ends here.
    if (git_revwalk_sorting(raw_walk, GIT_SORT_TIME) != 0 || git_revwalk_push_head(raw_walk) != 0) return found;
    git_revwalk_push_glob(raw_walk, "refs/heads");  // no branch but HEAD's: HEAD alone is walked
    const auto head = peel_commit(repo, "HEAD");
    git_oid next;
    for (std::size_t walked = 0; walked < kMaxPriorWalk && git_revwalk_next(&next, raw_walk) == 0; ++walked) {
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &next) != 0) continue;
        const git::Commit commit(raw_commit);
        const auto oid = path_blob_oid(commit.get(), path);
        if (!oid || !git_oid_equal(&*oid, &wanted)) continue;
        const git::Commit parent = first_parent(commit);
        const auto before = parent ? path_blob_oid(parent.get(), path) : std::nullopt;
        // The commit merely carries on what its parent had. A root commit has no `before` and
        // counts as a maker, unless a previous blob is asked for.
        if (before && git_oid_equal(&*before, &wanted)) continue;
        if (from_blob_id && (!before || !git_oid_equal(&*before, &from))) continue;
        const char* message = git_commit_message(commit.get());
        const git_oid* head_id = head ? git_commit_id(head.get()) : nullptr;
        // libgit2 does not count a commit as its own descendant, so HEAD itself needs the equality
        // test. The result separates commits that HEAD reaches from those found only through other
        // branches.
        const bool in_head = head_id && (git_oid_equal(head_id, &next) ||
                                         git_graph_descendant_of(repo, head_id, &next) == 1);
        found.push_back({git::to_commit_id(next).hex(), message ? message : "",
                         static_cast<std::int64_t>(git_commit_time(commit.get())), in_head});
    }
    return found;
}

// Both ends are included: for 100 to 200, a commit at 250 is skipped, those at 200 and 150 are
// looked at, and one at 90 ends the walk. Unlike `commits_making_blob_at`, this follows HEAD
// alone, and it takes the path's blob from every commit looked at, whether or not that commit
// changed it.
std::vector<std::string> blobs_committed_between(git_repository* repo, std::string_view path, std::int64_t from_seconds,
                                                 std::int64_t to_seconds) {
    std::vector<std::string> found;
    if (!repo || path.empty() || holds_nul(path) || from_seconds > to_seconds) return found;
    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) != 0) return found;
    const git::Owned<git_revwalk> walk(raw_walk);
    if (git_revwalk_sorting(raw_walk, GIT_SORT_TIME) != 0 || git_revwalk_push_head(raw_walk) != 0) return found;
    git_oid next;
    for (std::size_t walked = 0; walked < kMaxPriorWalk && git_revwalk_next(&next, raw_walk) == 0; ++walked) {
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &next) != 0) continue;
        const git::Commit commit(raw_commit);
        const auto committed = static_cast<std::int64_t>(git_commit_time(commit.get()));
        // Skipped commits count towards the walk limit as well, so a range far in the past may not
        // be reached.
        if (committed > to_seconds) continue;
        // Newest first by time: the rest of the walk is older still.
        if (committed < from_seconds) break;
        const auto oid = path_blob_oid(commit.get(), path);
        if (!oid) continue;
        std::string hex = git::to_commit_id(*oid).hex();
        // Keeps the order of first sight, newest first, with one entry per content.
        if (std::find(found.begin(), found.end(), hex) == found.end()) found.push_back(std::move(hex));
    }
    return found;
}

// The committer's time in Unix seconds, which a rebase or an amend renews, not the author's.
std::optional<std::int64_t> commit_time(git_repository* repo, std::string_view hex) {
    const git::Commit commit = commit_by_id(repo, hex);
    if (!commit) return std::nullopt;
    return static_cast<std::int64_t>(git_commit_time(commit.get()));
}

std::optional<std::string> commit_message_of(git_repository* repo, std::string_view hex) {
    const git::Commit commit = commit_by_id(repo, hex);
    if (!commit) return std::nullopt;
    const char* message = git_commit_message(commit.get());
    // An empty text means a commit without a message; an unknown commit gives no value.
    return std::string(message ? message : "");
}

// Blob ids before and after the commit, with an empty string where the path has no file: an empty
// first id means added, an empty second one removed, and two equal ids mean untouched. A root
// commit's first id is empty.
std::optional<std::pair<std::string, std::string>> path_change_of(git_repository* repo, std::string_view hex,
                                                                  std::string_view path) {
    const git::Commit commit = commit_by_id(repo, hex);
    if (!commit) return std::nullopt;
    const git::Commit parent = first_parent(commit);
    const auto hex_of = [&](git_commit* side) {
        const auto oid = side ? path_blob_oid(side, path) : std::nullopt;
        return oid ? git::to_commit_id(*oid).hex() : std::string();
    };
    return std::pair{hex_of(parent.get()), hex_of(commit.get())};
}

bool head_holds_commit(git_repository* repo, std::string_view hex) {
    git_oid oid;
    git_oid head;
    if (git_oid_fromstrn(&oid, hex.data(), hex.size()) != 0 || git_reference_name_to_id(&head, repo, "HEAD") != 0) {
        return false;
    }
    // HEAD counts as holding itself. The comparison with 1 turns libgit2's negative error codes
    // into false.
    return git_oid_equal(&head, &oid) || git_graph_descendant_of(repo, &head, &oid) == 1;
}

// True if one commit on HEAD's first-parent line held the blob by that time, the exact second
// included. With holders at 300 and 200 and a limit of 250, the second one decides.
bool blob_committed_by(git_repository* repo, std::string_view path, std::string_view blob_id, std::int64_t unix_seconds) {
    for (const auto& hex : commits_holding_blob_at(repo, path, blob_id)) {
        if (const auto at = commit_time(repo, hex); at && *at <= unix_seconds) return true;
    }
    return false;
}

// Empty when HEAD itself does not hold the blob, because the unbroken run must begin there.
std::vector<std::string> commits_keeping_blob_up_to_head(git_repository* repo, std::string_view path,
                                                         std::string_view blob_id) {
    return first_parent_holders(repo, path, blob_id, kMaxKeepingWalk, true);
}

}  // namespace kestrune::services::vcs
