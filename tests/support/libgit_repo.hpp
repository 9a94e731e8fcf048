// Test support: a small git repository on disk, made in-process with libgit2 (no git program, no user
// configuration): write files, commit everything, add linked worktrees, compute blob ids.
// Failures throw std::runtime_error with libgit2's reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

struct git_repository;

namespace kestrune::testing {

class LibgitRepo {
public:
    // Initialises a repository with a work tree at `folder` (created when missing).
    explicit LibgitRepo(std::filesystem::path folder);
    ~LibgitRepo();
    LibgitRepo(const LibgitRepo&) = delete;
    LibgitRepo& operator=(const LibgitRepo&) = delete;

    const std::filesystem::path& path() const { return folder_; }

    // Writes a file of the work tree (parents created).
    void write(std::string_view relative, std::string_view content) const;
    // Stages every file of the work tree and commits it; the new commit's id.
    std::string commit_all(std::string_view message = "change");
    // A linked worktree named `name` at `folder`, on a new branch of that name from HEAD.
    void add_worktree(std::string_view name, const std::filesystem::path& folder);

    // The git blob id of some content.
    static std::string blob_id(std::string_view content);

private:
    std::filesystem::path folder_;
    ::git_repository* repo_ = nullptr;
};

}  // namespace kestrune::testing
