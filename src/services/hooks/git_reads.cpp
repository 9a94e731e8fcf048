/*
 * Reads through libgit2 what HEAD, the index, the newest stash, the config and the attributes say,
 * and which tracked files changed on disk. GitReads opens a folder's repository once and keeps it
 * with its HEAD tree, so later questions about that folder's HEAD are answered from the tree first
 * seen. Failures come back as empty results rather than errors. RepoLayouts is separate: it keeps
 * work tree layouts from call to call under a mutex, and reuses one only while the files and
 * folders it was read from carry the same stat marks.
 */
#include "services/hooks/git_reads.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include <git2.h>
#include <sys/stat.h>

#include "platform/libgit2_global.hpp"
#include "services/hooks/worktree_split.hpp"
#include "util/text.hpp"

namespace kestrune::services::hooks {

namespace {


std::string oid_text(const git_oid* oid) {
    // One byte more than the digits, for the terminator git_oid_tostr writes.
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

// `src//` becomes `src` and `/` becomes empty, which head_files_under takes for the top of the
// tree and the single-entry lookups for no path at all.
std::string without_trailing_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

// An entry looked up by path belongs to the caller, unlike those a tree walk lends to its
// callback; this frees it on every return.
struct EntryHandle {
    git_tree_entry* entry = nullptr;
    ~EntryHandle() { git_tree_entry_free(entry); }
};

// The file paths of `tree` (pre-order, each "base/<sub>/<name>"; a name that is not UTF-8 counts
// as empty) that `keep` accepts, until `out` holds `limit`.
void walk_files(git_tree* tree, const std::string& base, const std::function<bool(std::string_view)>& keep,
                std::size_t limit, std::vector<std::string>& out) {
    // The callback is a plain C function pointer and can capture nothing, so what it needs travels
    // through the payload.
    struct Walk {
        const std::string& base;
        const std::function<bool(std::string_view)>& keep;
        std::size_t limit;
        std::vector<std::string>& out;
    } walk{base, keep, limit, out};
    git_tree_walk(tree, GIT_TREEWALK_PRE, [](const char* root, const git_tree_entry* entry, void* payload) -> int {
        auto& w = *static_cast<Walk*>(payload);
        // Zero goes on with the walk and down into a folder. Submodule entries are not blobs
        // either and are passed over.
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
        const std::string_view name = git_tree_entry_name(entry);
        // `root` is empty at the top and ends in a slash below it: base `src`, root `util/` and
        // name `a.cpp` give `src/util/a.cpp`.
        std::string candidate = (w.base.empty() ? "" : w.base + "/") + root + (util::text::is_valid_utf8(name) ? std::string(name) : "");
        if (w.keep(candidate)) w.out.push_back(std::move(candidate));
        // A negative value ends the whole walk. The limit is tested after the push, so callers
        // turn away a limit of 0 beforehand.
        return w.out.size() >= w.limit ? -1 : 0;
    }, &walk);
}

}  // namespace

bool ReadBudget::charge(std::size_t bytes) {
    // Compared before subtracting, so the remainder cannot wrap below zero. A refused read costs
    // nothing, and a smaller one may still fit afterwards.
    if (bytes > kMaxReadBytes || bytes > remaining_) return false;
    remaining_ -= bytes;
    return true;
}

// Gives the id git would store these exact bytes under, with its object header hashed in, without
// writing an object or applying line-ending filters. Empty when hashing fails.
std::string git_blob_id(std::string_view bytes) {
    platform::keep_libgit2_initialised();
    git_oid oid;
    if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return {};
    return oid_text(&oid);
}

struct GitReads::Repo {
    git_repository* repository = nullptr;
    git_tree* head = nullptr;
    ~Repo() {
        // The tree belongs to the repository, so it is freed first.
        git_tree_free(head);
        git_repository_free(repository);
    }
};

GitReads::GitReads() { platform::keep_libgit2_initialised(); }
GitReads::~GitReads() = default;

// Opens the folder at the first question about it and keeps the result. Null means no HEAD tree,
// as in a repository without a commit, yet the entry may still hold an open repository: alias,
// names_tree and attribute call this for that side effect and then take the repository from the
// map themselves.
GitReads::Repo* GitReads::repo(const std::string& folder) {
    auto it = repos_.find(folder);
    if (it == repos_.end()) {
        auto opened = std::make_unique<Repo>();
        // No search upwards: the folder itself must be the top of a repository.
        if (git_repository_open_ext(&opened->repository, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
            git_reference* head = nullptr;
            if (git_repository_head(&head, opened->repository) == 0) {
                git_object* tree = nullptr;
                if (git_reference_peel(&tree, head, GIT_OBJECT_TREE) == 0) {
                    opened->head = reinterpret_cast<git_tree*>(tree);
                }
                git_reference_free(head);
            }
        }
        // A folder that does not open is remembered as such, so it is tried once per call.
        it = repos_.emplace(folder, std::move(opened)).first;
    }
    return it->second->head ? it->second.get() : nullptr;
}

bool GitReads::has_head(const std::string& folder) { return repo(folder) != nullptr; }

std::optional<std::string> GitReads::alias(const std::string& folder, std::string_view name) {
    repo(folder);
    // The call above has put an entry there whatever happened, so find cannot miss; only the
    // repository in it may be null.
    git_repository* repository = repos_.find(folder)->second->repository;
    if (!repository) return std::nullopt;
    git_config* config = nullptr;
    // libgit2 hands out string pointers only from a snapshot, and they live as long as it does, so
    // the value is copied before the snapshot is freed.
    if (git_repository_config_snapshot(&config, repository) != 0) return std::nullopt;
    std::optional<std::string> value;
    const char* text = nullptr;
    const std::string key = "alias." + std::string(name);
    if (git_config_get_string(&text, config, key.c_str()) == 0 && text) value = text;
    git_config_free(config);
    return value;
}

// Tries the revision as git resolves it, then as a branch some remote has. With only
// `refs/remotes/origin/topic` present, `topic` does not resolve by itself but still counts, as
// `git checkout topic` can make a local branch from it.
bool GitReads::names_tree(const std::string& folder, const std::string& revision) {
    repo(folder);
    git_repository* repository = repos_.find(folder)->second->repository;
    if (!repository || revision.empty()) return false;
    git_object* object = nullptr;
    bool found = false;
    if (git_revparse_single(&object, repository, revision.c_str()) == 0) {
        git_object* tree = nullptr;
        // Peeling follows a tag or commit to its tree; an object with none, such as a blob, leaves
        // `found` false.
        found = git_object_peel(&tree, object, GIT_OBJECT_TREE) == 0;
        git_object_free(tree);
        git_object_free(object);
    }
    if (found) return true;
    git_reference_iterator* remotes = nullptr;
    const std::string glob = "refs/remotes/*/" + revision;
    if (git_reference_iterator_glob_new(&remotes, repository, glob.c_str()) != 0) return false;
    git_reference* ref = nullptr;
    found = git_reference_next(&ref, remotes) == 0;
    git_reference_free(ref);
    git_reference_iterator_free(remotes);
    return found;
}

std::optional<std::string> GitReads::work_tree_holding(const std::string& folder) {
    git_repository* repository = nullptr;
    // Unlike repo(), this searches the parent folders and keeps nothing, so each call opens the
    // repository anew.
    if (git_repository_open_ext(&repository, folder.c_str(), 0, nullptr) != 0) return std::nullopt;
    std::optional<std::string> top;
    // A bare repository has no work tree, and the result stays empty.
    if (const char* workdir = git_repository_workdir(repository)) {
        top = workdir;
        if (top->size() > 1 && top->ends_with('/')) top->pop_back();
    }
    git_repository_free(repository);
    return top;
}

util::glob::Attribute GitReads::attribute(const std::string& folder, std::string_view path, std::string_view name) {
    using util::glob::Attribute;
    repo(folder);
    git_repository* repository = repos_.find(folder)->second->repository;
    if (!repository) return {};
    const char* value = nullptr;
    // The attribute files in the work tree are asked first, those in the index only where the work
    // tree has none.
    if (git_attr_get(&value, repository, GIT_ATTR_CHECK_FILE_THEN_INDEX, std::string(path).c_str(),
                     std::string(name).c_str()) != 0) {
        return {};
    }
    // The pointer itself tells set, unset and unspecified apart; it is read as text only in the
    // string case.
    switch (git_attr_value(value)) {
        case GIT_ATTR_VALUE_TRUE: return {Attribute::State::Set, ""};
        case GIT_ATTR_VALUE_FALSE: return {Attribute::State::Unset, ""};
        case GIT_ATTR_VALUE_STRING: return {Attribute::State::Value, value};
        case GIT_ATTR_VALUE_UNSPECIFIED: break;
    }
    return {};
}

TreeEntryKind GitReads::head_entry_kind(const std::string& folder, std::string_view path) {
    Repo* r = repo(folder);
    const std::string key = without_trailing_slashes(path);
    if (!r || key.empty()) return TreeEntryKind::None;
    EntryHandle handle;
    if (git_tree_entry_bypath(&handle.entry, r->head, key.c_str()) != 0) return TreeEntryKind::None;
    switch (git_tree_entry_type(handle.entry)) {
        case GIT_OBJECT_BLOB: return TreeEntryKind::File;
        case GIT_OBJECT_TREE: return TreeEntryKind::Folder;
        // A submodule is recorded as a commit, neither file nor folder here.
        default: return TreeEntryKind::None;
    }
}

std::optional<std::string> GitReads::head_blob_oid(const std::string& folder, std::string_view path) {
    Repo* r = repo(folder);
    const std::string key = without_trailing_slashes(path);
    if (!r || key.empty()) return std::nullopt;
    EntryHandle handle;
    if (git_tree_entry_bypath(&handle.entry, r->head, key.c_str()) != 0) return std::nullopt;
    // A symbolic link is a blob as well, its content being the target's path.
    if (git_tree_entry_type(handle.entry) != GIT_OBJECT_BLOB) return std::nullopt;
    return oid_text(git_tree_entry_id(handle.entry));
}

std::optional<BlobText> GitReads::head_blob_text(const std::string& folder, std::string_view path, ReadBudget& budget) {
    auto oid = head_blob_oid(folder, path);
    if (!oid) return std::nullopt;
    git_oid id;
    if (git_oid_fromstr(&id, oid->c_str()) != 0) return std::nullopt;
    git_blob* blob = nullptr;
    // An id was found, so repo() has a HEAD for this folder and is not null here.
    if (git_blob_lookup(&blob, repo(folder)->repository, &id) != 0) return std::nullopt;
    std::optional<BlobText> out;
    const auto size = static_cast<std::size_t>(git_blob_rawsize(blob));
    // The stored size is charged, before the conversion that may change the length. The id stays
    // that of the stored bytes, so text with invalid UTF-8 replaced no longer hashes to it.
    if (budget.charge(size)) {
        const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob)), size);
        out = BlobText{std::move(*oid), util::text::to_utf8_lossy(bytes)};
    }
    git_blob_free(blob);
    return out;
}

std::vector<std::string> GitReads::head_files_under(const std::string& folder, std::string_view path,
                                                    const std::function<bool(std::string_view)>& keep,
                                                    std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    const std::string base = without_trailing_slashes(path);
    if (!r || limit == 0) return out;
    git_tree* subtree = nullptr;
    if (base.empty()) {
        // Duplicated so that both branches leave a tree this method owns and frees once.
        if (git_tree_dup(&subtree, r->head) != 0) return out;
    } else {
        EntryHandle handle;
        if (git_tree_entry_bypath(&handle.entry, r->head, base.c_str()) != 0) return out;
        // A path that names a file has nothing under it.
        if (git_tree_entry_type(handle.entry) != GIT_OBJECT_TREE) return out;
        if (git_tree_lookup(&subtree, r->repository, git_tree_entry_id(handle.entry)) != 0) return out;
    }

    walk_files(subtree, base, keep, limit, out);
    git_tree_free(subtree);
    return out;
}

std::vector<std::string> GitReads::tree_files(const std::string& folder, const std::string& revision,
                                              const std::function<bool(std::string_view)>& keep, std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    if (!r || limit == 0 || revision.empty()) return out;
    git_object* object = nullptr;
    if (git_revparse_single(&object, r->repository, revision.c_str()) != 0) return out;
    git_object* tree = nullptr;
    // Paths count from the tree the revision names: `HEAD` gives `src/a.cpp`, `HEAD:src` gives
    // `a.cpp`.
    if (git_object_peel(&tree, object, GIT_OBJECT_TREE) == 0) walk_files(reinterpret_cast<git_tree*>(tree), "", keep, limit, out);
    git_object_free(tree);
    git_object_free(object);
    return out;
}

std::vector<std::string> GitReads::index_files(const std::string& folder, const std::function<bool(std::string_view)>& keep,
                                               std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    git_index* index = nullptr;
    if (!r || limit == 0 || git_repository_index(&index, r->repository) != 0) return out;
    for (std::size_t i = 0; i < git_index_entrycount(index) && out.size() < limit; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry || !util::text::is_valid_utf8(entry->path)) continue;
        // A conflicted path has up to three entries, one per stage. The index is sorted by path,
        // so they are neighbours and comparing with the last one kept is enough.
        if (keep(entry->path) && (out.empty() || out.back() != entry->path)) out.emplace_back(entry->path);
    }
    git_index_free(index);
    return out;
}

// A stash is a commit whose first parent is the HEAD it was made on and whose second records the
// index, so the difference between those two trees is what was staged. The stash counts only if it
// is recent enough and its base has the same tree as the HEAD kept for this folder.
std::vector<std::string> GitReads::staged_in_newest_stash(const std::string& folder, std::chrono::system_clock::time_point since,
                                                          std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    git_oid stash_id;
    if (!r || limit == 0 || git_reference_name_to_id(&stash_id, r->repository, "refs/stash") != 0) return out;
    git_commit* stash = nullptr;
    if (git_commit_lookup(&stash, r->repository, &stash_id) != 0) return out;
    git_commit* base = nullptr;
    git_commit* staged = nullptr;
    git_tree* base_tree = nullptr;
    git_tree* staged_tree = nullptr;
    git_diff* diff = nullptr;
    // Git keeps whole seconds: a stash made in the second the call began counts.
    const auto made = std::chrono::system_clock::time_point(std::chrono::seconds(git_commit_time(stash)));
    // Each step needs the ones before it, and a failed one leaves the later pointers null. On
    // time: for a call begun at 10.7 s, a stash stamped 10 counts because 11 is later than 10.7;
    // for one begun at 11.0 s it does not.
    const bool usable = made + std::chrono::seconds(1) > since && git_commit_parentcount(stash) >= 2 &&
                        git_commit_parent(&base, stash, 0) == 0 && git_commit_parent(&staged, stash, 1) == 0 &&
                        git_commit_tree(&base_tree, base) == 0 && git_commit_tree(&staged_tree, staged) == 0 &&
                        git_oid_equal(git_tree_id(base_tree), git_tree_id(r->head)) &&
                        git_diff_tree_to_tree(&diff, r->repository, base_tree, staged_tree, nullptr) == 0;
    if (usable) {
        for (std::size_t i = 0; i < git_diff_num_deltas(diff) && out.size() < limit; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff, i);
            // A deleted file is named by its old side.
            const char* path = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
            if (path && util::text::is_valid_utf8(path)) out.emplace_back(path);
        }
    }
    // Reached whether or not the chain above finished; libgit2's free functions accept null.
    git_diff_free(diff);
    git_tree_free(staged_tree);
    git_tree_free(base_tree);
    git_commit_free(staged);
    git_commit_free(base);
    git_commit_free(stash);
    return out;
}

std::vector<std::string> GitReads::conflicted_paths(const std::string& folder, std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    git_index* index = nullptr;
    if (!r || limit == 0 || git_repository_index(&index, r->repository) != 0) return out;
    git_index_conflict_iterator* conflicts = nullptr;
    if (git_index_has_conflicts(index) && git_index_conflict_iterator_new(&conflicts, index) == 0) {
        const git_index_entry* ancestor = nullptr;
        const git_index_entry* ours = nullptr;
        const git_index_entry* theirs = nullptr;
        while (out.size() < limit && git_index_conflict_next(&ancestor, &ours, &theirs, conflicts) == 0) {
            // A side that deleted the file has no entry. Deleted by us and changed by them leaves
            // `theirs`; deleted by both leaves only the ancestor.
            const git_index_entry* named = ours ? ours : theirs ? theirs : ancestor;
            if (named && util::text::is_valid_utf8(named->path)) out.emplace_back(named->path);
        }
        git_index_conflict_iterator_free(conflicts);
    }
    git_index_free(index);
    return out;
}

std::vector<std::string> GitReads::changed_tracked_files(const std::string& folder, std::size_t limit) {
    std::vector<std::string> out;
    Repo* r = repo(folder);
    if (!r || limit == 0) return out;
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    // Compares the index with the disk, so a change already staged in full does not show.
    // Untracked files are not asked for in the flags.
    options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* list = nullptr;
    if (git_status_list_new(&list, r->repository, &options) != 0) return out;
    for (std::size_t i = 0; i < git_status_list_entrycount(list) && out.size() < limit; ++i) {
        const git_status_entry* entry = git_status_byindex(list, i);
        // Only changed content is wanted: a deleted file or one whose type changed carries another
        // flag and is passed over.
        if (!entry || (entry->status & GIT_STATUS_WT_MODIFIED) == 0 || !entry->index_to_workdir) continue;
        const char* path = entry->index_to_workdir->new_file.path;
        if (path && util::text::is_valid_utf8(path)) out.emplace_back(path);
    }
    git_status_list_free(list);
    return out;
}

namespace {

// The trees of the sources a read takes blobs from, by order; none (the index) where a source is
// none.
struct SourceTrees {
    std::vector<git_tree*> trees;
    // Also frees the trees gathered before a later source failed to resolve.
    ~SourceTrees() {
        for (git_tree* tree : trees) git_tree_free(tree);
    }
    // False when a source names no commit or tree.
    bool read(git_repository* repository, const std::vector<std::optional<std::string>>& sources) {
        for (const auto& source : sources) {
            git_object* tree = nullptr;
            if (source) {
                git_object* object = nullptr;
                if (source->empty() || git_revparse_single(&object, repository, source->c_str()) != 0) return false;
                const int peeled = git_object_peel(&tree, object, GIT_OBJECT_TREE);
                git_object_free(object);
                if (peeled != 0) return false;
            }
            // Pushed even when null, to keep one tree for each source in the same order.
            trees.push_back(reinterpret_cast<git_tree*>(tree));
        }
        return true;
    }
};

// The blob `tree` holds at `path`, or the index entry's own when there is no tree.
std::optional<std::string> source_blob(git_tree* tree, const git_index_entry& entry) {
    if (!tree) {
        // An entry at a higher stage is one side of a conflict, so the index has no single blob
        // for that path.
        if (git_index_entry_stage(&entry) != 0) return std::nullopt;
        return oid_text(&entry.id);
    }
    EntryHandle handle;
    if (git_tree_entry_bypath(&handle.entry, tree, entry.path) != 0) return std::nullopt;
    if (git_tree_entry_type(handle.entry) != GIT_OBJECT_BLOB) return std::nullopt;
    return oid_text(git_tree_entry_id(handle.entry));
}

}  // namespace

// Maps each tracked regular file changed at or after `since` to the blob its sources hold, without
// reading the file's content. Every source must agree: with the index and `HEAD` as sources, a
// file with blob A in both is returned, one with A in the index and B in HEAD is left out. A
// repository without a work tree gives nothing.
std::map<std::string, std::string> GitReads::blobs_of_files_changed_since(
    const std::string& folder, const std::vector<std::optional<std::string>>& sources,
    std::chrono::system_clock::time_point since, std::size_t limit,
    std::map<std::string, std::chrono::system_clock::time_point>* changed_at,
    const std::function<bool(std::string_view)>& keep) {
    std::map<std::string, std::string> out;
    Repo* r = repo(folder);
    const char* workdir = r ? git_repository_workdir(r->repository) : nullptr;
    SourceTrees trees;
    if (!workdir || limit == 0 || sources.empty() || !trees.read(r->repository, sources)) return out;
    git_index* index = nullptr;
    if (git_repository_index(&index, r->repository) != 0) return out;
    const auto since_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    std::set<std::string, std::less<>> looked_at;
    for (std::size_t i = 0; i < git_index_entrycount(index) && out.size() < limit; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        // Remembers rejected paths too, so the further stages of a conflicted file are not
        // examined again.
        if (!entry || !util::text::is_valid_utf8(entry->path) || !looked_at.insert(entry->path).second) continue;
        // An empty `keep` accepts everything. It is asked before the disk is touched.
        if (keep && !keep(entry->path)) continue;
        struct stat info {};
        const std::string file = std::string(workdir) + entry->path;
        // lstat does not follow links, so a tracked symbolic link is skipped, like a file that is
        // gone.
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // The status change time is used because a program can set the modification time back at
        // will, but the kernel stamps this one. Seconds are widened before multiplying: 5 s and 20
        // ns give 5'000'000'020.
        const std::int64_t changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        if (changed_ns < since_ns) continue;
        // There is a first tree because `sources` is not empty and read() added one for each.
        std::optional<std::string> blob = source_blob(trees.trees.front(), *entry);
        for (std::size_t k = 1; blob && k < trees.trees.size(); ++k) {
            // A source without the file gives none, which differs from a blob and drops the file
            // as well.
            if (source_blob(trees.trees[k], *entry) != blob) blob.reset();
        }
        if (!blob) continue;
        out.emplace(entry->path, std::move(*blob));
        if (changed_at) {
            changed_at->emplace(entry->path, std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                                 std::chrono::system_clock::duration>(std::chrono::nanoseconds(changed_ns))));
        }
    }
    git_index_free(index);
    return out;
}

namespace {

// What `stat` told of one path: enough to see it created, removed, replaced or rewritten. A
// folder's times and size count only where its entries are what was read (the worktrees folder):
// those of a work tree or of `.git` change with every file made in them.
struct FileMark {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    // Shows a rewrite that kept the size and put the modification time back.
    std::int64_t changed_ns = 0;
    bool operator==(const FileMark&) const = default;
};

std::int64_t nanoseconds(const timespec& at) { return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec; }

// A watched path, and whether a folder there counts by its entries.
struct Watched {
    std::string path;
    bool entries = false;
    bool operator==(const Watched&) const = default;
};

// A path that cannot be read gets the default mark, so two absences compare equal and a path that
// appears or vanishes compares different. stat follows links, so a link is judged by what it
// points to.
FileMark mark_of(const Watched& watched) {
    struct stat info {};
    if (::stat(watched.path.c_str(), &info) != 0) return {};
    // Device, inode and mode remain, enough to see the folder replaced while files made in it go
    // unnoticed.
    if (S_ISDIR(info.st_mode) && !watched.entries) return {true, info.st_dev, info.st_ino, info.st_mode, 0, 0, 0};
    return {true, info.st_dev, info.st_ino, info.st_mode, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// One slash between the parts however the folder ends: `/w/` and `.git` give `/w/.git`, and `/`
// gives `/.git`.
std::string joined(std::string_view folder, std::string_view name) {
    std::string path(without_trailing_slashes(folder));
    path += '/';
    path += name;
    return path;
}

std::string canonical_folder(const char* path) {
    std::string text = path;
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    // A folder that does not resolve, such as a removed work tree, keeps its text as given.
    return canonicalize(text).value_or(text);
}

// The layout and the paths it was read from; none watched when the read may not be kept (no
// repository, no work tree, or a root the work tree does not contain as written).
struct LayoutRead {
    RepoLayout layout;
    std::vector<Watched> watched;
};

// Finds the repository above the root, its main work tree and the valid linked ones, and notes on
// the way each path whose change could alter that answer. The list is handed out only when the
// root lies in the work tree by its text; otherwise it stays empty, which tells RepoLayouts::read
// not to keep the layout.
LayoutRead read_layout(const ProjectRootPaths& roots) {
    platform::keep_libgit2_initialised();
    LayoutRead read{RepoLayout{roots.lexical, std::nullopt, {}}, {}};
    RepoLayout& layout = read.layout;
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, roots.canonical.c_str(), 0, nullptr) != 0) return read;
    std::vector<Watched> watched;
    bool keepable = false;
    if (const char* workdir = git_repository_workdir(repo)) {
        layout.main_work_tree = canonical_folder(workdir);
        // The search upwards found the work tree's `.git` and no nearer one.
        const std::string top = without_trailing_slashes(workdir);
        std::string folder = without_trailing_slashes(roots.canonical);
        // The slash keeps `/w/app2` from passing as a folder inside `/w/app`. The loop below
        // depends on this, as it shortens the path until it is as long as `top`.
        keepable = folder == top || folder.starts_with(top + "/");
        for (; keepable && folder.size() > top.size(); folder.erase(folder.rfind('/'))) {
            // A `.git` made here later would be found first. For the root `/w/app/a/b` under
            // `/w/app` this watches `/w/app/a/b/.git` and `/w/app/a/.git`, which are normally
            // absent; the top's own follows after the loop.
            watched.push_back({joined(folder, ".git")});
        }
        watched.push_back({joined(top, ".git")});
    }
    const std::string worktrees = joined(git_repository_commondir(repo), "worktrees");
    // Watched by its entries, so a linked work tree added or removed shows. It may not exist yet,
    // and then its creation shows.
    watched.push_back({worktrees, true});
    git_strarray names{};
    if (git_worktree_list(&names, repo) == 0) {
        for (std::size_t i = 0; i < names.count; ++i) {
            // This file says where the linked work tree lies. It is watched before the lookup, so
            // a record that cannot be read now is noticed once it is repaired.
            watched.push_back({joined(joined(worktrees, names.strings[i]), "gitdir")});
            git_worktree* worktree = nullptr;
            if (git_worktree_lookup(&worktree, repo, names.strings[i]) != 0) continue;
            // Watched even when validation fails next, so a work tree folder that comes back is
            // picked up.
            if (const char* path = git_worktree_path(worktree)) watched.push_back({path});
            if (git_worktree_validate(worktree) == 0) layout.linked_work_trees.push_back(canonical_folder(git_worktree_path(worktree)));
            git_worktree_free(worktree);
        }
        git_strarray_dispose(&names);
    }
    git_repository_free(repo);
    if (keepable) read.watched = std::move(watched);
    return read;
}

// Kept roots past this many are all dropped: a program serves a few dozen projects.
constexpr std::size_t kMaxKeptLayouts = 256;

}  // namespace

// A layout together with the marks its paths had just before it was read.
struct RepoLayouts::Kept {
    RepoLayout layout;
    std::vector<std::pair<Watched, FileMark>> marks;

    bool unchanged() const {
        // Costs one stat for each path and opens no repository.
        return std::all_of(marks.begin(), marks.end(), [](const auto& mark) { return mark_of(mark.first) == mark.second; });
    }
};

RepoLayouts::RepoLayouts() = default;
RepoLayouts::~RepoLayouts() = default;

// Gives the kept layout while its marks hold, otherwise reads the repository twice with the marks
// taken in between. The mutex is not held during those reads, so a slow one does not block other
// roots; two callers may then read the same root at once, and the later one's result stays.
RepoLayout RepoLayouts::read(const ProjectRootPaths& roots) {
    {
        std::lock_guard lock(mutex_);
        auto kept = kept_.find(roots.canonical);
        // The key is the canonical path but the layout carries the lexical one, so the same folder
        // reached by another spelling is read again and takes the slot.
        if (kept != kept_.end() && kept->second.layout.project_root == roots.lexical && kept->second.unchanged()) {
            return kept->second.layout;
        }
    }
    // The first read names the paths to watch. They are marked before the read that is kept, so
    // a change made while it runs shows at the next call; the kept read must name the same paths.
    LayoutRead first = read_layout(roots);
    // Nothing to watch means no later change could be noticed, so the layout is returned without
    // being kept.
    if (first.watched.empty()) return first.layout;
    Kept kept{{}, {}};
    for (const Watched& watched : first.watched) kept.marks.emplace_back(watched, mark_of(watched));
    LayoutRead read = read_layout(roots);
    // Different paths mean the repository changed between the two reads. The newer layout is still
    // returned, but the marks do not cover it.
    if (read.watched != first.watched) return read.layout;
    kept.layout = read.layout;
    std::lock_guard lock(mutex_);
    // Dropping everything costs only new reads, since each layout can be built again from disk.
    if (kept_.size() >= kMaxKeptLayouts) kept_.clear();
    auto& slot = kept_[roots.canonical];
    slot = std::move(kept);
    // Copied out while the lock is still held, as another thread may overwrite or clear the slot
    // afterwards.
    return slot.layout;
}

}  // namespace kestrune::services::hooks
