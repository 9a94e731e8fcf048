/*
 * Turns paths into comparison keys and work-tree roots. A folder, or a file's parent, is looked up
 * with libgit2 and the repository's work directory becomes the key; when a step gives nothing, the
 * path's own key is used. Stripping a relative path from an absolute one compares names only and
 * does not touch the file system.
 */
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
    // Copied out because disposing the buffer frees the text it points to.
    const std::string git_dir(found.ptr, found.size);
    git_buf_dispose(&found);
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_dir.c_str()) != 0) return std::nullopt;
    return git::Repository(raw);
}

bool is_existing_non_folder(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder; a missing path gives false and
    // is looked up as it stands.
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
    // Splits at '/': "src//a.cpp" gives "src" and "a.cpp". A missing slash counts as one at the
    // end, which finishes the loop.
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
        // Matches from the end: "/w/p/src/a.cpp" less "src/a.cpp" leaves "/w/p". A ".." is refused
        // even against an equal piece, since it names a step up and not an entry of the folder
        // before it.
        if (names.empty() || names.back() == ".." || names.back() != *piece) return std::nullopt;
        names.pop_back();
    }
    std::filesystem::path root = abs_path.root_path();
    for (const auto& name : names) root /= name;
    return root;
}

}  // namespace kestrune::services::vcs
