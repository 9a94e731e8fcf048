/*
 * Answers two questions through libgit2: which linked work trees lie inside a repository's folder,
 * and which work tree a given folder belongs to. The first filters libgit2's list by path text;
 * the second opens the repository found around the folder and accepts it only if its common git
 * directory matches the project's. Both have libgit2 initialised before their first call into it.
 */
#include "db/schema/worktree_paths.hpp"

#include <git2.h>

#include <optional>

#include "logging/log.hpp"
#include "platform/libgit2_global.hpp"

namespace kestrune::db::schema {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::db::schema::worktree_paths";

// Frees the repository on every return path; after a failed open the pointer is still null, which
// git_repository_free accepts.
struct RepoHandle {
    git_repository* repo = nullptr;
    ~RepoHandle() { git_repository_free(repo); }
};

// Lexically normal form as text, without trailing slashes (the root stays "/").
std::string folder_text(const std::filesystem::path& p) {
    std::string text = p.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (lower(static_cast<unsigned char>(text[i])) != lower(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

// Canonical form when it can be resolved, else the lexical form; never throws.
std::string resolved_text(const char* path) {
    // Resolving symbolic links lets two spellings of one git directory compare equal.
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    return folder_text(ec ? std::filesystem::path(path) : canonical);
}

// A repository's main and linked work trees share one common directory, so its path serves as the
// repository's identity.
std::optional<std::string> common_dir_of(const std::filesystem::path& folder) {
    RepoHandle handle;
    // With flags of 0 the search climbs to parent folders, so a folder deep inside a work tree
    // still finds its repository.
    if (git_repository_open_ext(&handle.repo, folder.c_str(), 0, nullptr) != 0) return std::nullopt;
    const char* common = git_repository_commondir(handle.repo);
    if (!common) return std::nullopt;
    return resolved_text(common);
}

}  // namespace

std::vector<std::string> nested_worktree_paths(std::string_view repo_folder) {
    platform::keep_libgit2_initialised();
    std::vector<std::string> out;
    RepoHandle handle;
    const std::string folder(repo_folder);
    // Unlike git_repository_open_ext, this does not climb to parents: the folder itself must hold
    // the repository.
    if (git_repository_open(&handle.repo, folder.c_str()) != 0) {
        logging::debug(kLogTarget, "worktree detection skipped", {{"path", folder}});
        return out;
    }
    git_strarray names{};
    if (git_worktree_list(&names, handle.repo) != 0) return out;
    const std::string base = folder_text(std::filesystem::path(folder));
    for (std::size_t i = 0; i < names.count; ++i) {
        git_worktree* worktree = nullptr;
        if (git_worktree_lookup(&worktree, handle.repo, names.strings[i]) != 0) continue;
        // Zero means valid; a work tree whose folder has been deleted, for one, is left out.
        if (git_worktree_validate(worktree) == 0) {
            const std::string path = folder_text(std::filesystem::path(git_worktree_path(worktree)));
            // The slash test keeps siblings out: with base "/srv/app", "/srv/app/.worktrees/x"
            // yields ".worktrees/x/", while "/srv/app2/x" has '2' at that position and is dropped.
            if (path.size() > base.size() + 1 && starts_with_ascii_ci(path, base) && path[base.size()] == '/') {
                out.push_back(path.substr(base.size() + 1) + "/");
            }
        }
        git_worktree_free(worktree);
    }
    git_strarray_dispose(&names);
    return out;
}

std::pair<std::filesystem::path, bool> worktree_root_for(const std::filesystem::path& project_root,
                                                         const std::filesystem::path& folder) {
    platform::keep_libgit2_initialised();
    const auto project_common = common_dir_of(project_root);
    if (!project_common) return {project_root, false};
    RepoHandle handle;
    if (git_repository_open_ext(&handle.repo, folder.c_str(), 0, nullptr) != 0) return {project_root, false};
    const char* common = git_repository_commondir(handle.repo);
    const char* workdir = git_repository_workdir(handle.repo);
    // A bare repository has no working directory, so workdir can be null after a successful open.
    if (!common || !workdir) return {project_root, false};
    // A different repository inside the project, such as a submodule, has its own common directory
    // and ends here.
    if (resolved_text(common) != *project_common) return {project_root, false};
    return {std::filesystem::path(folder_text(std::filesystem::path(workdir))), true};
}

}  // namespace kestrune::db::schema
