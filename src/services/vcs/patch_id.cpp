/*
 * Decides whether a local commit's change already exists upstream by comparing hashes of
 * normalised patch text. The question enters at is_upstream_duplicate, which finds the commit's
 * merge base with the upstream tip, computes the commit's patch id and looks it up among the ids
 * of the upstream commits after that base. The caller's cache holds merge bases, ids and id sets
 * between questions; the bases and sets hold for one tip, while a commit's id does not depend on
 * the tip. A patch that is too large has no id, which is an ordinary answer and not an error.
 */
#include "services/vcs/patch_id.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "logging/log.hpp"
#include "services/vcs/commit_diff.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::git_patch_id";
// Indexed by the numeric status: 1 gives 'A', 3 gives 'M', 10 gives 'U'. Reordering it changes the
// patch text and with it the ids.
constexpr std::string_view kStatusLetters = " ADMRC!?TXU";

// append_entry casts libgit2's status straight to DeltaStatus, so the two enums must keep the same
// numbers.
static_assert(static_cast<int>(DeltaStatus::Conflicted) == GIT_DELTA_CONFLICTED);
static_assert(static_cast<int>(DeltaStatus::TypeChange) == GIT_DELTA_TYPECHANGE);

bool is_removed_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_kept_origin(char origin) {
    switch (origin) {
        case '+': case '-': case '<': case '=': case '>': case 'B': case 'F': case 'H': return true;
        default: return false;
    }
}

std::string oid_hex(const git_oid& oid) { return git::to_commit_id(oid).hex(); }

// Appends one entry's patch to the text; false when the text went over its limit.
Result<bool> append_entry(PatchTextBuilder& text, git_diff* diff, std::size_t index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta == nullptr) return fail(AppError::other(fmt::format("delta {} missing from its diff", index)));
    // Written before the patch is loaded, so an entry without hunks, such as a pure mode change,
    // still adds to the text.
    text.begin_entry(static_cast<DeltaStatus>(delta->status), delta->old_file.mode, delta->new_file.mode,
                     delta->old_file.path != nullptr ? delta->old_file.path : "",
                     delta->new_file.path != nullptr ? delta->new_file.path : "");
    git_patch* raw = nullptr;
    if (git_patch_from_diff(&raw, diff, index) != 0) return fail(git::context_error("patch failed"));
    git::Owned<git_patch> patch(raw);
    // libgit2 may succeed with no patch at all, for an unchanged or binary file. Otherwise the
    // patch's own delta is read, because the binary flag can be set while the content is loaded.
    const git_diff_delta* loaded = patch ? git_patch_get_delta(patch.get()) : delta;
    if (!patch || (loaded->flags & GIT_DIFF_FLAG_BINARY) != 0) {
        // Blob ids stand in for the content, so two such entries can match only when both go from
        // the same old blob to the same new one.
        text.add_blob_ids(oid_hex(delta->old_file.id), oid_hex(delta->new_file.id));
        return !text.over_limit();
    }
    // Hunk headers are not added, so the same edit at other line numbers gives the same text; the
    // context lines do count.
    const std::size_t hunks = git_patch_num_hunks(patch.get());
    for (std::size_t h = 0; h < hunks; ++h) {
        const int lines = git_patch_num_lines_in_hunk(patch.get(), h);
        if (lines < 0) return fail(git::context_error("hunk lines failed"));
        for (int l = 0; l < lines; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, patch.get(), h, static_cast<std::size_t>(l)) != 0) {
                return fail(git::context_error("hunk line failed"));
            }
            if (!text.add_line(line->origin, std::string_view(line->content, line->content_len))) return false;
        }
    }
    return !text.over_limit();
}

Result<git::Commit> lookup_commit(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) != 0) return fail(git::context_error("find upstream commit failed"));
    return git::Commit(raw);
}

// The identities of the upstream commits from `tip` down to (not including) `base`, newest first
// by commit time, at most `kMaxUpstreamWalk` commits.
Result<std::unordered_set<std::string>> upstream_identities(git_repository* repo, const git_oid& tip,
                                                            const git_oid& base, UpstreamPatchCache& cache) {
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repo) != 0) return fail(git::context_error("revwalk failed"));
    git::Owned<git_revwalk> walk(raw);
    if (git_revwalk_sorting(raw, GIT_SORT_TIME) != 0) return fail(git::context_error("revwalk sort failed"));
    if (git_revwalk_push(raw, &tip) != 0) return fail(git::context_error("revwalk push failed"));
    if (git_revwalk_hide(raw, &base) != 0) return fail(git::context_error("revwalk hide failed"));

    std::unordered_set<std::string> identities;
    std::size_t taken = 0;
    git_oid next;
    for (;;) {
        const int step = git_revwalk_next(&next, raw);
        // Tested before the limit, so a range of exactly kMaxUpstreamWalk commits ends here
        // without the log entry about older commits.
        if (step == GIT_ITEROVER) break;
        if (taken == kMaxUpstreamWalk) {
            logging::debug(kLogTarget, "upstream range exceeds the walk cap; older commits not compared",
                           {{"base", oid_hex(base)}, {"head", oid_hex(tip)}});
            break;
        }
        if (step != 0) return fail(git::context_error("revwalk failed"));
        // Merges and unreadable commits count as well: the cap bounds the commits visited, not the
        // ids gathered.
        ++taken;
        auto commit = lookup_commit(repo, next);
        if (!commit) {
            logging::debug(kLogTarget, "upstream commit unreadable; not compared",
                           {{"commit", oid_hex(next)}, {"error", commit.error().to_string()}});
            continue;
        }
        // Merges and root commits are left out, as is_upstream_duplicate does on the local side.
        if (git_commit_parentcount(commit->get()) != 1) continue;
        auto identity = cached_patch_id(cache, repo, commit->get());
        if (!identity) {
            logging::debug(kLogTarget, "upstream commit unreadable; not compared",
                           {{"commit", oid_hex(next)}, {"error", identity.error().to_string()}});
            continue;
        }
        if (*identity) identities.insert(std::move(**identity));
    }
    return identities;
}

// The merge base of a single-parent commit with the tip, through the cache. When the parent's base
// is known and is not the parent itself, the parent is not in the tip's history, so neither is the
// commit, and the two share their base: a run of local commits costs one merge-base walk, not one
// each. Otherwise one walk.
Result<std::optional<CommitId>> merge_base_with_tip(git_repository* repo, git_commit* commit, const CommitId& tip,
                                                    UpstreamPatchCache& cache) {
    const CommitId commit_id = git::to_commit_id(*git_commit_id(commit));
    // A stored empty base is a hit too, so unrelated histories are not walked again.
    if (auto own = cache.merge_bases.find(commit_id); own != cache.merge_bases.end()) return own->second;
    std::optional<CommitId> found;
    const CommitId parent_id = git::to_commit_id(*git_commit_parent_id(commit, 0));
    // Example: tip T, base B, local commits C1 on B and C2 on C1. C1 needs a walk, which stores B;
    // for C2 the parent's base B differs from C1, so B is reused. Asking about C2 first gives the
    // same answers with one more walk.
    if (auto parent = cache.merge_bases.find(parent_id);
        parent != cache.merge_bases.end() && parent->second != parent_id) {
        found = parent->second;
    } else {
        git_oid tip_oid, base;
        git::to_oid(tip, &tip_oid);
        const int looked = git_merge_base(&base, repo, git_commit_id(commit), &tip_oid);
        if (looked == 0) found = git::to_commit_id(base);
        else if (looked != GIT_ENOTFOUND) return fail(git::context_error("merge base failed"));
    }
    // The cache is emptied in one go when full; `found` is a copy by now, so clearing cannot
    // invalidate it.
    if (cache.merge_bases.size() >= kMaxCachedIdentities) cache.merge_bases.clear();
    cache.merge_bases.emplace(commit_id, found);
    return found;
}

}  // namespace

char status_letter(DeltaStatus status) {
    const auto index = static_cast<std::size_t>(status);
    return index < kStatusLetters.size() ? kStatusLetters[index] : ' ';
}

// A modified regular file gives "M 100644 100644", a NUL, the old path, a NUL, the new path and a
// newline. Paths cannot contain a NUL, so two different path pairs cannot run together into the
// same text.
void PatchTextBuilder::begin_entry(DeltaStatus status, std::uint32_t old_mode, std::uint32_t new_mode,
                                   std::string_view old_path, std::string_view new_path) {
    text_ += status_letter(status);
    text_ += fmt::format(" {:o} {:o}", old_mode, new_mode);
    text_ += '\0';
    text_ += old_path;
    text_ += '\0';
    text_ += new_path;
    text_ += '\n';
}

void PatchTextBuilder::add_blob_ids(std::string_view old_blob, std::string_view new_blob) {
    text_ += old_blob;
    text_ += ' ';
    text_ += new_blob;
    text_ += '\n';
}

// For origin '+' and content "  x = 1;\r\n" this appends "+x=1;" and one newline, so lines that
// differ only in blanks or line endings give the same text.
bool PatchTextBuilder::add_line(char origin, std::string_view content) {
    text_ += is_kept_origin(origin) ? origin : ' ';
    for (const char c : content) {
        if (!is_removed_blank(c)) text_ += c;
    }
    text_ += '\n';
    return !over_limit();
}

Result<std::optional<std::string>> commit_patch_id(git_repository* repo, git_commit* commit) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) != 0) return fail(git::context_error("commit tree failed"));
    git::Tree tree(raw_tree);
    auto diff = first_parent_diff(repo, commit, tree.get());
    if (!diff) return fail(std::move(diff.error()));
    const std::size_t entries = git_diff_num_deltas(diff->get());
    if (entries > kMaxPatchEntries) return std::optional<std::string>{};

    // By new-side path; entries of one path keep their diff order. No rename detection ran, so a
    // rename is a delete and an add, each under its own path.
    std::vector<std::size_t> order(entries);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto new_path = [&](std::size_t i) -> std::string_view {
        const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
        return delta != nullptr && delta->new_file.path != nullptr ? delta->new_file.path : "";
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return new_path(a) < new_path(b); });

    PatchTextBuilder text;
    for (const std::size_t index : order) {
        auto within = append_entry(text, diff->get(), index);
        if (!within) return fail(std::move(within.error()));
        // Text cut off at the limit is never hashed: two large patches with the same beginning
        // would otherwise share an id.
        if (!*within) return std::optional<std::string>{};
    }
    git_oid id;
    // Only computes the hash; nothing is written to the repository's object database.
    if (git_odb_hash(&id, text.text().data(), text.text().size(), GIT_OBJECT_BLOB) != 0) {
        return fail(git::context_error("patch-id hash failed"));
    }
    return std::optional<std::string>{oid_hex(id)};
}

Result<std::optional<std::string>> cached_patch_id(UpstreamPatchCache& cache, git_repository* repo, git_commit* commit) {
    const CommitId id = git::to_commit_id(*git_commit_id(commit));
    if (auto found = cache.identities.find(id); found != cache.identities.end()) return found->second;
    auto computed = commit_patch_id(repo, commit);
    if (!computed) return fail(std::move(computed.error()));
    if (cache.identities.size() >= kMaxCachedIdentities) cache.identities.clear();
    // Stores a copy, the empty "too large" answer included; a failed computation is not stored and
    // is tried again next time.
    cache.identities.emplace(id, *computed);
    return std::move(*computed);
}

Result<bool> is_upstream_duplicate(git_repository* repo, git_commit* commit, const CommitId& tip,
                                   UpstreamPatchCache& cache) {
    if (git_commit_parentcount(commit) != 1) return false;
    // Merge bases and id sets were computed against the old tip and could give wrong answers for a
    // new one. Ids stay, since they depend on the commit alone.
    if (cache.upstream_tip != tip) {
        cache.upstream_sets.clear();
        cache.merge_bases.clear();
        cache.upstream_tip = tip;
    }
    const CommitId commit_id = git::to_commit_id(*git_commit_id(commit));
    auto base = merge_base_with_tip(repo, commit, tip, cache);
    if (!base) return fail(std::move(base.error()));
    // Unrelated histories, or a commit already part of the tip's history (the upstream commit itself).
    if (!*base || **base == commit_id) return false;

    auto identity = cached_patch_id(cache, repo, commit);
    if (!identity) return fail(std::move(identity.error()));
    if (!*identity) return false;

    const CommitId base_id = **base;
    git_oid tip_oid, base_oid;
    git::to_oid(tip, &tip_oid);
    git::to_oid(base_id, &base_oid);
    // Keyed by base alone, which is enough because the sets are dropped whenever the tip changes.
    auto set = cache.upstream_sets.find(base_id);
    if (set == cache.upstream_sets.end()) {
        auto gathered = upstream_identities(repo, tip_oid, base_oid, cache);
        if (!gathered) return fail(std::move(gathered.error()));
        if (cache.upstream_sets.size() >= kMaxUpstreamSets) cache.upstream_sets.clear();
        // The earlier lookup ended at end() and the clear may have run, so the iterator is taken
        // afresh from the insertion.
        set = cache.upstream_sets.emplace(base_id, std::move(*gathered)).first;
    }
    return set->second.contains(**identity);
}

}  // namespace kestrune::services::vcs
