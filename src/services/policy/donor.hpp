// Donor commits for positive canaries: old, first-parent, non-merge commits of the project's
// repository whose changes touch no file the host receipt names, and the one to three files taken
// from each (deterministic for the receipt).
//
// Two tiers: `same_dir` donors bring files from a folder where the ticket itself changed files,
// `cross` donors files from elsewhere. A process-wide memory remembers, per project and tier, a
// walk that found nothing for an unchanged HEAD and walk key, so an unchanged repository is not
// walked again the same day. The memory's mutex is held only for one entry; any thread may call.
// The repository handle belongs to the caller and is used by one call at a time; no database is
// touched, so callers run the walk without the database lock.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/canaries.hpp"

struct git_repository;
struct git_commit;

namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::policy {

// Commits older than this (committer time strictly before now minus it) may give files.
inline constexpr std::chrono::seconds kDonorMinAge{2'592'000};
// History walked per call, newest first along first parents.
inline constexpr int kDonorWalkBudget = 500;

struct CanaryDonor {
    std::string commit;               // 40 lower-case hex
    std::vector<std::string> paths;   // 1 to 3, sorted by bytes
    db::queries::CanaryTier tier = db::queries::CanaryTier::Cross;
    bool operator==(const CanaryDonor&) const = default;
};

struct CanaryDonors {
    std::optional<CanaryDonor> cross;
    std::optional<CanaryDonor> same_dir;
};

// Takes (h/3) mod n and the following entries, wrapping, min(h mod 3 + 1, n) of them, with h the
// 64-bit FNV-1a of `key`; sorted. `candidates` must not be empty. `commit` is copied as given.
CanaryDonor pick_canary_paths(std::string_view commit, std::string_view key, const std::vector<std::string>& candidates,
                              db::queries::CanaryTier tier);

// Donors for `receipt` in the repository, at most one per tier. A repository without a HEAD commit
// gives none. Errors: the receipt's stored JSON unreadable; "canary donor: <library text>" when the
// walk cannot be set up.
Result<CanaryDonors> find_canary_donors(git_repository* repo, const db::queries::TicketReceipt& receipt,
                                        std::chrono::system_clock::time_point now);

// Paths on both sides of every change of `commit` against its first parent (all of a root
// commit's), slashed, sorted, each once. Error "canary donor: <library text>".
Result<std::set<std::string>> commit_changed_paths(git_repository* repo, git_commit* commit);

struct DonorPaths {
    std::vector<std::string> same_dir;
    std::vector<std::string> cross;
};
// Drops `.kestrune/` paths, paths `clean_rel_path` refuses and sensitive ones; a path whose folder
// (text before the last '/', empty at the top) is in `folders` is `same_dir`, any other `cross`.
DonorPaths split_donor_paths(const std::set<std::string>& changed, const std::set<std::string>& folders);

// The donorless memory.
bool donorless_walk_remembered(std::string_view project_id, db::queries::CanaryTier tier, std::string_view head,
                               std::uint64_t key);
// `found_nothing` stores (head, key) for the project and tier; otherwise forgets the entry.
void remember_donorless_walk(std::string_view project_id, db::queries::CanaryTier tier, std::string_view head,
                             std::uint64_t key, bool found_nothing);

}  // namespace kestrune::services::policy
