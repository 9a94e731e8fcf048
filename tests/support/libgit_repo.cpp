#include "support/libgit_repo.hpp"

#include <fstream>
#include <stdexcept>

#include <git2.h>

namespace kestrune::testing {

namespace {

void check(int code, const char* what) {
    if (code >= 0) return;
    const git_error* error = git_error_last();
    throw std::runtime_error(std::string(what) + ": " + (error && error->message ? error->message : "unknown"));
}

}  // namespace

LibgitRepo::LibgitRepo(std::filesystem::path folder) : folder_(std::move(folder)) {
    git_libgit2_init();
    std::filesystem::create_directories(folder_);
    check(git_repository_init(&repo_, folder_.c_str(), 0), "git init");
}

LibgitRepo::~LibgitRepo() {
    git_repository_free(repo_);
    git_libgit2_shutdown();
}

void LibgitRepo::write(std::string_view relative, std::string_view content) const {
    const auto file = folder_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string LibgitRepo::commit_all(std::string_view message) {
    git_index* index = nullptr;
    check(git_repository_index(&index, repo_), "open index");
    check(git_index_add_all(index, nullptr, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr), "stage");
    check(git_index_update_all(index, nullptr, nullptr, nullptr), "stage removals");
    check(git_index_write(index), "write index");
    git_oid tree_id, commit_id;
    check(git_index_write_tree(&tree_id, index), "write tree");
    git_index_free(index);
    git_tree* tree = nullptr;
    check(git_tree_lookup(&tree, repo_, &tree_id), "find tree");
    git_signature* author = nullptr;
    check(git_signature_now(&author, "Test", "test@example.com"), "signature");
    git_commit* parent = nullptr;
    git_oid head;
    const bool has_parent = git_reference_name_to_id(&head, repo_, "HEAD") == 0;
    if (has_parent) check(git_commit_lookup(&parent, repo_, &head), "find parent");
    const git_commit* parents[] = {parent};
    check(git_commit_create(&commit_id, repo_, "HEAD", author, author, nullptr, std::string(message).c_str(), tree,
                            has_parent ? 1 : 0, parents),
          "commit");
    git_commit_free(parent);
    git_signature_free(author);
    git_tree_free(tree);
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &commit_id);
    return hex;
}

void LibgitRepo::add_worktree(std::string_view name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    git_worktree* worktree = nullptr;
    git_worktree_add_options options = GIT_WORKTREE_ADD_OPTIONS_INIT;
    check(git_worktree_add(&worktree, repo_, std::string(name).c_str(), folder.c_str(), &options), "add worktree");
    git_worktree_free(worktree);
}

std::string LibgitRepo::blob_id(std::string_view content) {
    git_libgit2_init();
    git_oid oid;
    check(git_odb_hash(&oid, content.data(), content.size(), GIT_OBJECT_BLOB), "hash");
    git_libgit2_shutdown();
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &oid);
    return hex;
}

}  // namespace kestrune::testing
