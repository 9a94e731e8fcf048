// Whose identity committed a commit. Git stamps every commit it makes in a clone (commit, merge,
// a rebase's or cherry-pick's rewrite, revert, am) with the clone's configured committer, whoever
// authored the change, so a commit with another committer was made elsewhere, unless one command
// was given an identity of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "services/vcs/commit_id.hpp"

struct git_repository;

namespace kestrune::services::vcs {

// This clone's committer email: none without one configured.
std::optional<std::string> own_committer_email(git_repository* repo);

// Whether `email` committed `id`; false for a commit the repository does not hold.
bool committed_as(git_repository* repo, const CommitId& id, const std::string& email);

struct CommitterStamp {
    // The committer is this clone's configured identity; none when no identity is configured (git
    // then commits as its environment says), which tells nothing either way.
    std::optional<bool> own_identity;
    std::int64_t time_seconds = 0;  // the committer time, seconds since the Unix epoch
};

// The committer of `id` in the repository at `root`, against its configured identity. None when
// that cannot be told: no repository, no such commit.
std::optional<CommitterStamp> committer_stamp(const std::filesystem::path& root, const CommitId& id);

// How many parents `id` has in the repository at `root` (two or more: a merge). None when the
// repository or the commit is not found.
std::optional<unsigned> commit_parent_count(const std::filesystem::path& root, const CommitId& id);

}  // namespace kestrune::services::vcs
