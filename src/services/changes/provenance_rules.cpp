#include "services/changes/provenance_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <git2.h>

#include "db/connection.hpp"
#include "logging/log.hpp"
#include "services/monitor/repo_paths.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/vcs_witness.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::provenance::rules";

std::string oid_hex(const git_oid* oid) {
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, oid);
    return text;
}

// Rule 3: git wrote the file when it was active then and HEAD explains the content.
ProvenanceVerdict git_rule(const monitor::WatchedChange& change, const std::string& path,
                           const std::optional<std::string>& content, const vcs::VcsWitness& witness,
                           git_repository* repository, std::string_view timestamp) {
    const auto instant = instant_of_change_timestamp(timestamp);
    if (!instant || !vcs::vcs_activity_near(witness, *instant)) return {};
    git_reference* head_ref = nullptr;
    git_object* peeled = nullptr;
    if (git_repository_head(&head_ref, repository) != 0 || git_reference_peel(&peeled, head_ref, GIT_OBJECT_COMMIT) != 0) {
        logging::debug(kTarget, "provenance: HEAD unreadable; not vcs", {{"error", vcs::git::last_error_text()}});
        git_reference_free(head_ref);
        return {};
    }
    git_reference_free(head_ref);
    vcs::git::Commit commit(reinterpret_cast<git_commit*>(peeled));
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) != 0) return {};
    vcs::git::Tree tree(raw_tree);
    const auto at_head = blob_oid_at(repository, tree.get(), path);
    bool vcs = false;
    if (!at_head) {
        vcs = !content && change.change_type == monitor::ChangeType::FileDelete;
    } else if (content) {
        vcs = *content == *at_head || worktree_file_matches_head(repository, change.abs_path, path);
    }
    if (!vcs) return {};
    return {oid_hex(git_commit_id(commit.get())), std::nullopt, std::nullopt, ProvenanceClass::Vcs};
}

}  // namespace

std::optional<std::string> hash_file_blob_id(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kFileHashLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(kFileHashLimit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    const auto read = static_cast<std::size_t>(in.gcount());
    // A file that grew past the limit while it was read is not hashed either.
    if (read > kFileHashLimit) return std::nullopt;
    bytes.resize(read);
    auto id = vcs::git_blob_id(bytes);
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> blob_oid_at(git_repository* repository, git_tree* tree, const std::string& path) {
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, path.c_str()) != 0) return std::nullopt;
    std::optional<std::string> id;
    git_object* object = nullptr;
    if (git_tree_entry_to_object(&object, repository, entry) == 0) {
        if (git_object_type(object) == GIT_OBJECT_BLOB) id = oid_hex(git_object_id(object));
        git_object_free(object);
    }
    git_tree_entry_free(entry);
    return id;
}

bool worktree_file_matches_head(git_repository* repository, const std::filesystem::path& absolute,
                                const std::string& relative) {
    const char* workdir = git_repository_workdir(repository);
    if (!workdir) return false;
    std::error_code error;
    const auto expected = std::filesystem::canonical(std::filesystem::path(workdir) / relative, error);
    if (error) return false;
    const auto actual = std::filesystem::canonical(absolute, error);
    if (error || expected != actual) return false;
    unsigned int flags = 0;
    if (git_status_file(&flags, repository, relative.c_str()) != 0) return false;
    return flags == 0;
}

Result<ProvenanceVerdict> apply_provenance_rules(db::Connection& connection, const monitor::WatchedChange& change,
                                                 const vcs::VcsWitness* witness, git_repository* repository) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::optional<std::string> content = change.blob_oid;
    if (!content && change.change_type == monitor::ChangeType::FileDelete) content = hash_file_blob_id(change.abs_path);

    const auto at = parse_change_timestamp(change.detected_at);
    if (!at) return ProvenanceVerdict{};
    if (!witness || !repository) return ProvenanceVerdict{};
    return git_rule(change, path, content, *witness, repository, change.detected_at);
}

}  // namespace kestrune::services::changes
