#include "services/receipt/repo_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include <git2.h>

#include "platform/confined_fs.hpp"
#include "services/drift/skipped_extensions.hpp"
#include "services/drift/tech_stack_parsers.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {
namespace {

namespace fs = std::filesystem;
namespace git = vcs::git;

// One byte past the limit tells a file that is too large from one that fits exactly.
constexpr std::size_t kReadCap = kFileTextLimitBytes + 1;

struct ObjectFree {
    void operator()(git_object* p) const { git_object_free(p); }
    void operator()(git_blob* p) const { git_blob_free(p); }
};
using Object = std::unique_ptr<git_object, ObjectFree>;
using Blob = std::unique_ptr<git_blob, ObjectFree>;

// The plain names of a repository-relative path, or none when the path could name anything but a
// file below the root: a backslash, a drive prefix, a root, a leading "." or any ".." component.
std::optional<fs::path> confined_relative_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos) return std::nullopt;
    if (path.size() >= 2 && path[1] == ':') return std::nullopt;
    if (path.front() == '/') return std::nullopt;
    fs::path relative;
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (part == "." && first) return std::nullopt;
        if (!part.empty() && part != ".") relative /= std::string(part);
        first = false;
        start = slash + 1;
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}

// The project root opened once, links on its own path resolved (as a canonical path), so that the
// files below it are reached through its descriptor without following any further link.
std::optional<platform::ConfinedDir> open_canonical_root(const fs::path& root) {
    std::error_code error;
    const fs::path canonical = fs::canonical(root, error);
    if (error) return std::nullopt;
    auto dir = platform::ConfinedDir::open_root(canonical);
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

FileText read_below(const platform::ConfinedDir* root, std::string_view relative_path) {
    if (relative_path.empty() || drift::skipped_file_extensions(relative_path)) return FileText::missing();
    const auto relative = confined_relative_path(relative_path);
    if (!relative || root == nullptr) return FileText::missing();
    // A link anywhere on the way, a folder, a device or fifo, or a read error: the file is not
    // read (the confined open refuses links instead of following them).
    auto bytes = root->read_file_prefix(*relative, kReadCap);
    if (!bytes || !*bytes) return FileText::missing();
    if ((*bytes)->size() > kFileTextLimitBytes) return FileText::unreadable();
    if (!util::text::is_valid_utf8(**bytes)) return FileText::missing();
    return FileText::of_text(std::move(**bytes));
}

std::optional<git::Commit> lookup_commit(git_repository* repo, const vcs::CommitId& id) {
    git_oid oid;
    git::to_oid(id, &oid);
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &oid) != 0) return std::nullopt;
    return git::Commit(commit);
}

std::optional<git::Tree> base_tree(const RepoSnapshot& snapshot) {
    if (!snapshot.repository || !snapshot.base) return std::nullopt;
    const auto commit = lookup_commit(snapshot.repository.get(), *snapshot.base);
    if (!commit) return std::nullopt;
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit->get()) != 0) return std::nullopt;
    return git::Tree(tree);
}

// Settles the base commit of an open repository (see `repo_snapshot`).
void choose_base(RepoSnapshot& snapshot, const std::optional<std::string>& commit_hash) {
    git_repository* repo = snapshot.repository.get();
    if (commit_hash) {
        const auto id = vcs::CommitId::parse(*commit_hash);
        const auto commit = id ? lookup_commit(repo, *id) : std::nullopt;
        if (commit) {
            // The ticket's first commit: its first parent is what the work started from. A root
            // commit has none, and HEAD is not a stand-in for it.
            if (const git_oid* parent = git_commit_parent_id(commit->get(), 0)) {
                snapshot.base = git::to_commit_id(*parent);
                snapshot.base_exact = true;
            }
            return;
        }
    }
    git_object* head = nullptr;
    if (git_revparse_single(&head, repo, "HEAD") != 0) return;
    Object head_object(head);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, head_object.get(), GIT_OBJECT_COMMIT) != 0) return;
    Object commit(peeled);
    snapshot.base = git::to_commit_id(*git_object_id(commit.get()));
    snapshot.base_exact = !commit_hash.has_value();
}

}  // namespace

RepoSnapshot repo_snapshot(const std::optional<fs::path>& root, const std::optional<std::string>& commit_hash,
                           const std::vector<std::string>& present_paths) {
    RepoSnapshot snapshot;
    if (!root) return snapshot;
    const auto dir = open_canonical_root(*root);
    for (const std::string& path : present_paths) {
        snapshot.files.insert_or_assign(path, read_below(dir ? &*dir : nullptr, path));
    }
    auto repository = git::open_exact(*root);
    if (!repository) return snapshot;
    snapshot.repository = std::move(*repository);
    choose_base(snapshot, commit_hash);
    return snapshot;
}

FileText file_text_at_base(const RepoSnapshot& snapshot, std::string_view path) {
    const auto tree = base_tree(snapshot);
    if (!tree) return FileText::unreadable();
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree->get(), std::string(path).c_str()) != 0) return FileText::missing();
    const git::Owned<git_tree_entry> entry(raw_entry);
    git_object* raw_object = nullptr;
    if (git_tree_entry_to_object(&raw_object, snapshot.repository.get(), entry.get()) != 0) {
        return FileText::unreadable();
    }
    const Object object(raw_object);
    git_object* raw_blob = nullptr;
    if (git_object_peel(&raw_blob, object.get(), GIT_OBJECT_BLOB) != 0) return FileText::unreadable();
    const Blob blob(reinterpret_cast<git_blob*>(raw_blob));
    // The size is known before the content is touched: a large blob is never loaded as text.
    const auto size = static_cast<std::uint64_t>(git_blob_rawsize(blob.get()));
    if (size > kFileTextLimitBytes) return FileText::unreadable();
    std::string content(static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<std::size_t>(size));
    if (!util::text::is_valid_utf8(content)) return FileText::unreadable();
    return FileText::of_text(std::move(content));
}

namespace {

// The blob id at the path in the commit's tree; none when the tree has no entry there.
std::optional<git_oid> blob_at(const git_commit* commit, const char* path) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) != 0) return std::nullopt;
    const git::Tree tree(raw_tree);
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree.get(), path) != 0) return std::nullopt;
    const git::Owned<git_tree_entry> entry(raw_entry);
    return *git_tree_entry_id(entry.get());
}

bool same_blob(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return git_oid_equal(&*a, &*b) != 0;
}

}  // namespace

bool path_changed_by_unrecorded_commit(const RepoSnapshot& snapshot, std::string_view path, const std::string& known) {
    if (!snapshot.repository || !snapshot.base) return false;
    const auto known_id = vcs::CommitId::parse(known);
    if (!known_id) return false;
    git_oid stop;
    git::to_oid(*known_id, &stop);
    const std::string wanted(path);
    bool changed = false;
    auto commit = lookup_commit(snapshot.repository.get(), *snapshot.base);
    for (int walked = 0; commit && walked < kNewCommitWalkLimit; ++walked) {
        if (git_oid_equal(git_commit_id(commit->get()), &stop) != 0) return changed;
        git_commit* raw_parent = nullptr;
        if (git_commit_parentcount(commit->get()) == 0 || git_commit_parent(&raw_parent, commit->get(), 0) != 0) {
            return false;  // the record's commit is not on this line: nothing can be said
        }
        git::Commit parent(raw_parent);
        changed = changed || !same_blob(blob_at(commit->get(), wanted.c_str()), blob_at(parent.get(), wanted.c_str()));
        commit = std::move(parent);
    }
    return false;
}

std::optional<bool> base_tree_has_entry(const RepoSnapshot& snapshot, std::string_view name) {
    const auto tree = base_tree(snapshot);
    if (!tree) return std::nullopt;
    return git_tree_entry_byname(tree->get(), std::string(name).c_str()) != nullptr;
}

std::vector<ManifestDependencyAdds> added_manifest_dependencies(const RepoSnapshot& snapshot,
                                                                const std::vector<std::string>& present_paths) {
    std::vector<ManifestDependencyAdds> adds;
    for (const std::string& path : present_paths) {
        if (!drift::is_dependency_manifest(path)) continue;
        const auto file = snapshot.files.find(path);
        if (file == snapshot.files.end() || file->second.kind != FileTextKind::Text) continue;
        const auto current = drift::parse_manifest_dependencies(path, file->second.text);
        if (!current) continue;
        const FileText base = file_text_at_base(snapshot, path);
        if (base.kind == FileTextKind::Unreadable) continue;  // nothing can be said about it
        drift::DependencyMap before;
        if (base.kind == FileTextKind::Text) {
            if (auto parsed = drift::parse_manifest_dependencies(path, base.text)) before = std::move(*parsed);
        }
        std::vector<std::string> added;
        for (const auto& [name, version] : *current) {
            if (!before.contains(name)) added.push_back(name);
        }
        if (added.empty()) continue;
        std::sort(added.begin(), added.end());
        adds.push_back({path, std::move(added)});
    }
    return adds;
}

std::vector<std::string> distinct_commit_hashes(const std::vector<ChangeEventRow>& change_events) {
    std::vector<std::string> hashes;
    std::set<std::string_view> seen;
    for (const ChangeEventRow& row : change_events) {
        if (row.git_commit_hash && seen.insert(*row.git_commit_hash).second) hashes.push_back(*row.git_commit_hash);
    }
    return hashes;
}

std::optional<std::uint64_t> file_line_count(const RepoSnapshot& snapshot, std::string_view path) {
    const auto file = snapshot.files.find(std::string(path));
    if (file == snapshot.files.end()) return std::nullopt;
    switch (file->second.kind) {
        case FileTextKind::Missing: return std::nullopt;
        case FileTextKind::Unreadable: return std::numeric_limits<std::uint64_t>::max();
        case FileTextKind::Text: break;
    }
    const std::string& text = file->second.text;
    auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

}  // namespace kestrune::services::receipt
