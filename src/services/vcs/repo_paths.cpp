#include "services/vcs/repo_paths.hpp"

#include <git2.h>

#include <sys/stat.h>

#include <vector>

#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

namespace {

// The repository whose work tree or git dir contains `start`, searching upwards across file-system
// boundaries without ceiling folders.
std::optional<git::Repository> discover_repository(const std::filesystem::path& start) {
    git::ensure_init();
    git_buf found{nullptr, 0, 0};
    if (git_repository_discover(&found, start.c_str(), /*across_fs=*/1, nullptr) != 0) return std::nullopt;
    const std::string git_dir(found.ptr, found.size);
    git_buf_dispose(&found);
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_dir.c_str()) != 0) return std::nullopt;
    return git::Repository(raw);
}

bool is_existing_non_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A file stands for the folder it lies in (an existing file's path has no trailing separator).
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return is_existing_non_folder(path) ? path.parent_path() : path;
}

}  // namespace

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

std::optional<std::string> repo_common_dir_key(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    auto repo = git::open_exact(path);
    if (!repo) return std::nullopt;
    return normalized_path_key(git::git_common_dir(repo->get()));
}

std::optional<std::filesystem::path> find_worktree_with_common_dir(std::string_view common_dir_key,
                                                                   const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    std::filesystem::path current = folder_of(folder);
    for (int hop = 0; hop < kMaxWorktreeHops; ++hop) {
        auto repo = discover_repository(current);
        if (!repo) return std::nullopt;
        auto work = git::workdir(repo->get());
        if (!work) return std::nullopt;
        if (normalized_path_key(git::git_common_dir(repo->get())) == common_dir_key) {
            return monitor::canonical_path(*work);
        }
        // A repository nested inside the one we look for (a clone or another project's worktree
        // placed in the folder): continue outwards from its work tree's parent.
        const std::filesystem::path tree = monitor::canonical_path(*work);
        if (!tree.has_relative_path()) return std::nullopt;
        current = tree.parent_path();
    }
    return std::nullopt;
}

std::filesystem::path worktree_root_for(const std::filesystem::path& project_root, const std::filesystem::path& folder) {
    auto key = repo_common_dir_key(project_root);
    if (!key) return project_root;
    if (auto found = find_worktree_with_common_dir(*key, folder)) return std::move(*found);
    return project_root;
}

std::string repo_workdir_key(const std::filesystem::path& path) {
    if (path.is_absolute()) {
        if (auto repo = discover_repository(folder_of(path))) {
            if (auto work = git::workdir(repo->get())) return normalized_path_key(*work);
        }
    }
    return normalized_path_key(path);
}

std::optional<std::filesystem::path> strip_rel_suffix(const std::filesystem::path& abs_path, std::string_view rel_path) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos <= rel_path.size()) {
        const std::size_t slash = std::min(rel_path.find('/', pos), rel_path.size());
        if (slash > pos) pieces.push_back(rel_path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (pieces.empty()) return abs_path;
    std::vector<std::string> names;
    for (const auto& part : abs_path.relative_path()) {
        if (!part.empty() && part != ".") names.push_back(part.native());
    }
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        if (names.empty() || names.back() == ".." || names.back() != *piece) return std::nullopt;
        names.pop_back();
    }
    std::filesystem::path root = abs_path.root_path();
    for (const auto& name : names) root /= name;
    return root;
}

}  // namespace kestrune::services::vcs
