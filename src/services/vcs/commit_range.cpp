#include "services/vcs/commit_range.hpp"

#include <git2.h>

#include <algorithm>
#include <array>

#include "logging/log.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/commit_diff.hpp"
#include "services/vcs/commit_records.hpp"
#include "services/vcs/exact_renames.hpp"
#include "services/vcs/fetched_commits.hpp"
#include "util/text.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::git_monitor_commits";
constexpr std::string_view kRowsLogTarget = "kestrune_lib::services::git_monitor_commits::rows";
constexpr std::string_view kPatchLogTarget = "kestrune_lib::services::git_patch_id";

// Submodule entries point at a commit of another repository, not at a blob.
constexpr std::uint32_t kSubmoduleMode = 0160000;

std::string hex_of(const git_oid& oid) { return git::to_commit_id(oid).hex(); }

// What every record of one commit shares.
struct CommitFields {
    std::string hash;
    std::string author;
    std::string detected_at;
    std::string message;
    std::optional<std::int64_t> insertions;
    std::optional<std::int64_t> deletions;
};

// Everything one range needs besides the commit at hand.
struct RangeInput {
    git_repository* repo;
    const std::filesystem::path& root;
    const std::string& project_id;
    const git::ScratchOdb& scratch;
    std::optional<UpstreamContext> upstream;
    const std::unordered_set<CommitId, CommitIdHash>& fetched;
};

void take_line_counts(git_diff* diff, CommitFields& fields) {
    git_diff_stats* raw = nullptr;
    if (git_diff_get_stats(&raw, diff) != 0) {
        logging::debug(kRowsLogTarget, "diff stats unavailable; stored as NULL",
                       {{"error", git::context_error("diff stats failed").to_string()}});
        return;
    }
    git::Owned<git_diff_stats> stats(raw);
    fields.insertions = saturated_count(git_diff_stats_insertions(raw));
    fields.deletions = saturated_count(git_diff_stats_deletions(raw));
}

// The id the blob would have with CRLF line ends; none for large, binary or already-CRLF blobs.
std::optional<std::string> crlf_blob_id(git_odb* odb, const git_oid& blob) {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb, &blob) != 0) return std::nullopt;
    if (type != GIT_OBJECT_BLOB || size > kMaxCrlfBytes) return std::nullopt;
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb, &blob) != 0) {
        logging::debug(kRowsLogTarget, "blob unreadable; no CRLF oid",
                       {{"blob", hex_of(blob)}, {"error", git::last_error_text()}});
        return std::nullopt;
    }
    git::Owned<git_odb_object> object(raw);
    const std::string_view content(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
    auto crlf = crlf_variant(content, kMaxCrlfBytes);
    if (!crlf) return std::nullopt;
    return git_blob_id(*crlf);
}

// `renamed_from`: the old path of a rename paired outside libgit2 (the entry is an addition).
WatchedChange record_for(const RangeInput& in, const git_diff_delta& delta, ChangeType type,
                         const CommitFields& fields, git_odb* odb, const char* renamed_from = nullptr) {
    WatchedChange change;
    change.project_id = in.project_id;
    change.source = std::string(monitor::kSourceGitCommit);
    change.change_type = renamed_from != nullptr ? ChangeType::FileRename : type;
    // Git's paths are the names on disk byte for byte on a case-sensitive file system, so they are
    // taken as they stand; resolving them would record a link's target instead of the link. A name
    // that is not UTF-8 is recorded by its lossy form with its bytes kept.
    const std::string path = delta.new_file.path;
    monitor::name_change_path(change, path);
    if (renamed_from != nullptr) {
        change.old_file_path = util::text::to_utf8_lossy(renamed_from);
    } else if (type == ChangeType::FileRename) {
        change.old_file_path = util::text::to_utf8_lossy(delta.old_file.path);
    }
    change.abs_path = in.root / path;
    change.detected_at = fields.detected_at;
    change.git_commit_hash = fields.hash;
    change.git_author = fields.author;
    change.sync_batch_id = fields.hash;
    change.commit_message = fields.message;
    change.diff_insertions = fields.insertions;
    change.diff_deletions = fields.deletions;
    const bool has_blob = type != ChangeType::FileDelete && !git_oid_is_zero(&delta.new_file.id) &&
                          delta.new_file.mode != kSubmoduleMode;
    if (has_blob) {
        change.blob_oid = hex_of(delta.new_file.id);
        if (odb != nullptr) change.crlf_blob_oid = crlf_blob_id(odb, delta.new_file.id);
    }
    return change;
}

// The diff that says what `commit` itself changed.
Result<git::Diff> commit_diff(const RangeInput& in, git_commit* commit, git_tree* tree, const std::string& hash) {
    const unsigned parents = git_commit_parentcount(commit);
    if (parents == 2) {
        auto own = own_change_diff(in.repo, commit);
        if (own) return own;
        logging::warn(kLogTarget, "merge own-change diff failed; diffed against its first parent",
                      {{"commit", hash}, {"error", own.error().to_string()}});
    } else if (parents > 2) {
        logging::debug(kLogTarget, "octopus merge; diffed against its first parent",
                       {{"commit", hash}, {"parents", parents}});
    }
    return first_parent_diff(in.repo, commit, tree);
}

// Marks the records upstream when the commit copies an upstream commit; a failed check leaves them.
// Whether a rebase is under way: its replayed commits are copies of the branch's own, which the
// branch still names until the rebase ends.
bool rebasing(git_repository* repo) {
    switch (git_repository_state(repo)) {
        case GIT_REPOSITORY_STATE_REBASE:
        case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
        case GIT_REPOSITORY_STATE_REBASE_MERGE:
        case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return true;
        default: return false;
    }
}

void mark_upstream_copies(const RangeInput& in, git_commit* commit, const std::string& hash,
                          std::vector<WatchedChange>& records) {
    // Mid-rebase the upstream tip may be the local branch still naming the commits being replayed:
    // a replayed commit is this clone's rewrite of its own, no copy of another's.
    if (!in.upstream || records.empty() || rebasing(in.repo)) return;
    auto duplicate = is_upstream_duplicate(in.repo, commit, in.upstream->tip, *in.upstream->cache);
    if (!duplicate) {
        logging::warn(kPatchLogTarget, "upstream duplicate check failed; rows left unmarked",
                      {{"commit", hash}, {"error", duplicate.error().to_string()}});
        return;
    }
    if (!*duplicate) return;
    for (auto& record : records) record.provenance_override = std::string(kUpstreamProvenance);
}

// Marks the records upstream when a fetch brought the commit from another clone: the local command
// that then put it on the branch (a pull, a rebase onto it) did not make it.
void mark_fetched(const RangeInput& in, const CommitId& id, std::vector<WatchedChange>& records) {
    if (records.empty() || !in.fetched.contains(id)) return;
    for (auto& record : records) record.provenance_override = std::string(kUpstreamProvenance);
}

Result<std::vector<WatchedChange>> ingest_commit(const RangeInput& in, const CommitId& id) {
    git_oid oid;
    git::to_oid(id, &oid);
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, in.repo, &oid) != 0) return fail(git::context_error("find commit failed"));
    git::Commit commit(raw_commit);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, raw_commit) != 0) return fail(git::context_error("commit tree failed"));
    git::Tree tree(raw_tree);
    const std::string hash = id.hex();

    struct ScratchReset {
        const RangeInput& in;
        const std::string& hash;
        bool armed;
        ~ScratchReset() {
            if (!armed) return;
            // Trees of the in-memory merge are dropped after each merge so memory stays flat.
            if (auto reset = git::reset_scratch(in.scratch); !reset) {
                logging::warn(kLogTarget, "scratch object database not reset",
                              {{"commit", hash}, {"error", reset.error().to_string()}});
            }
        }
    } reset{in, hash, git_commit_parentcount(raw_commit) == 2};

    auto diff = commit_diff(in, raw_commit, raw_tree, hash);
    if (!diff) return fail(std::move(diff.error()));
    // A diff too large to be counted is too large for libgit2's similarity search as well: its
    // renames are paired by identical content alone, in one pass.
    const bool counted = git_diff_num_deltas(diff->get()) <= kMaxCountedEntries;
    ExactRenames exact;
    if (counted) {
        git_diff_find_options find;
        git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION);
        find.flags = GIT_DIFF_FIND_RENAMES;
        if (git_diff_find_similar(diff->get(), &find) != 0) {
            logging::debug(kLogTarget, "rename detection failed; renames reported as add + delete",
                           {{"commit", hash}, {"error", git::last_error_text()}});
        }
    } else {
        exact = pair_exact_renames(diff->get());
    }

    const std::size_t entries = git_diff_num_deltas(diff->get());
    const git_signature* author = git_commit_author(raw_commit);
    const char* message = git_commit_message(raw_commit);
    CommitFields fields{hash, commit_author_text(author != nullptr && author->name != nullptr ? author->name : ""),
                        unix_millis_text(git_commit_time(raw_commit)),
                        commit_message_text(message != nullptr ? message : ""), std::nullopt, std::nullopt};
    if (counted) take_line_counts(diff->get(), fields);
    git::Odb odb;
    if (counted) {
        git_odb* raw_odb = nullptr;
        if (git_repository_odb(&raw_odb, in.repo) == 0) odb.reset(raw_odb);
    }

    std::vector<WatchedChange> records;
    for (std::size_t i = 0; i < entries; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
        if (delta == nullptr) continue;
        const auto type = change_type_for(static_cast<DeltaStatus>(delta->status));
        if (!type) continue;
        if (!exact.departed.empty() && exact.departed[i]) continue;  // recorded with its new path
        const char* renamed_from = nullptr;
        if (!exact.renamed_from.empty() && exact.renamed_from[i]) {
            renamed_from = git_diff_get_delta(diff->get(), *exact.renamed_from[i])->old_file.path;
        }
        records.push_back(record_for(in, *delta, *type, fields, odb.get(), renamed_from));
    }
    mark_upstream_copies(in, raw_commit, hash, records);
    mark_fetched(in, id, records);
    return records;
}

}  // namespace

Result<RangeCommits> collect_range_commits(git_revwalk* walk) {
    RangeCommits range;
    git_oid next;
    for (;;) {
        const int step = git_revwalk_next(&next, walk);
        if (step == GIT_ITEROVER) break;
        if (step != 0) return fail(git::context_error("revwalk failed"));
        if (range.ids.size() == kMaxRangeCommits) {
            range.truncated = true;
            break;
        }
        range.ids.push_back(git::to_commit_id(next));
    }
    return range;
}

Result<std::vector<WatchedChange>> ingest_commit_range(git_repository* repo, const std::filesystem::path& root,
                                                       const std::string& project_id, const std::optional<CommitId>& old_id,
                                                       const CommitId& new_id, const RecordedCommitTest& recorded,
                                                       const git::ScratchOdb& scratch,
                                                       std::optional<UpstreamContext> upstream) {
    git_oid old_oid, new_oid;
    if (old_id) git::to_oid(*old_id, &old_oid);
    git::to_oid(new_id, &new_oid);
    {
        git_commit* probe = nullptr;
        if (old_id) {
            if (git_commit_lookup(&probe, repo, &old_oid) != 0) return fail(git::context_error("find old commit failed"));
            git_commit_free(probe);
        }
        if (git_commit_lookup(&probe, repo, &new_oid) != 0) return fail(git::context_error("find commit failed"));
        git_commit_free(probe);
    }
    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) != 0) return fail(git::context_error("revwalk failed"));
    git::Owned<git_revwalk> walk(raw_walk);
    if (git_revwalk_sorting(raw_walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) {
        return fail(git::context_error("revwalk sort failed"));
    }
    if (git_revwalk_push(raw_walk, &new_oid) != 0) return fail(git::context_error("revwalk push failed"));
    if (old_id && git_revwalk_hide(raw_walk, &old_oid) != 0) return fail(git::context_error("revwalk hide failed"));
    auto range = collect_range_commits(raw_walk);
    if (!range) return fail(std::move(range.error()));
    walk.reset();
    std::reverse(range->ids.begin(), range->ids.end());
    if (range->truncated) {
        logging::warn(kLogTarget, "git range exceeds the per-poll commit cap; only the newest commits were captured",
                      {{"kept", range->ids.size()}, {"old", old_id ? old_id->hex() : std::string()}, {"new", new_id.hex()}});
    }

    const auto fetched = range->ids.empty() ? std::unordered_set<CommitId, CommitIdHash>{}
                                            : fetched_into_clone(repo, recent_fetches(repo), old_id);
    const RangeInput in{repo, root, project_id, scratch, upstream, fetched};
    std::vector<WatchedChange> out;
    for (const CommitId& id : range->ids) {
        if (recorded && recorded(id)) {
            logging::debug(kLogTarget, "commit already recorded; not diffed", {{"commit", id.hex()}});
            continue;
        }
        auto records = ingest_commit(in, id);
        if (!records) return fail(std::move(records.error()));
        std::move(records->begin(), records->end(), std::back_inserter(out));
    }
    return out;
}

std::optional<CommitId> default_branch_tip(git_repository* repo) {
    static constexpr std::array<const char*, 3> kNames = {"refs/remotes/origin/HEAD", "refs/heads/main",
                                                          "refs/heads/master"};
    for (const char* name : kNames) {
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repo, name) != 0) continue;
        git::Owned<git_reference> ref(raw);
        git_reference* resolved = nullptr;
        if (git_reference_resolve(&resolved, raw) != 0) continue;
        git::Owned<git_reference> direct(resolved);
        if (const git_oid* target = git_reference_target(resolved)) return git::to_commit_id(*target);
    }
    return std::nullopt;
}

Result<CommitId> read_head(git_repository* repo) {
    // A repository made by `git init` alone: HEAD names a branch with no commit yet, which only
    // the developer's first commit changes.
    if (git_repository_head_unborn(repo) == 1) return fail(AppError::conflict("the repository has no commit yet"));
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) != 0) return fail(git::context_error("git HEAD failed"));
    git::Owned<git_reference> head(raw);
    const git_oid* target = git_reference_target(raw);
    if (target == nullptr) return fail(AppError::other("HEAD is not a direct reference"));
    return git::to_commit_id(*target);
}

std::optional<UpstreamContext> upstream_context(git_repository* repo, UpstreamPatchCache* cache) {
    if (cache == nullptr) return std::nullopt;
    auto tip = default_branch_tip(repo);
    if (!tip) return std::nullopt;
    return UpstreamContext{cache, *tip};
}

}  // namespace kestrune::services::vcs
