#include "services/vcs/fetched_commits.hpp"

#include <git2.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "services/vcs/commit_range.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

namespace {

// How git begins the reflog message of a remote-tracking ref moved by a fetch: the fetch itself,
// a pull's fetch, or the clone that made the ref. A push's "update by push" is not one.
constexpr std::array<std::string_view, 3> kFetchMessageStarts = {"fetch", "pull", "clone"};

bool written_by_fetch(const char* message) {
    if (message == nullptr) return false;
    const std::string_view text(message);
    return std::any_of(kFetchMessageStarts.begin(), kFetchMessageStarts.end(),
                       [&](std::string_view start) { return text.starts_with(start); });
}

struct TimedMove {
    git_time_t at;
    FetchMove move;
};

struct Collect {
    git_repository* repo;
    std::vector<TimedMove> moves;
};

int collect_ref_moves(const char* name, void* payload) {
    auto& collect = *static_cast<Collect*>(payload);
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, collect.repo, name) != 0) return 0;
    const std::size_t count = std::min(git_reflog_entrycount(raw), kRecentFetchMoves);
    for (std::size_t i = 0; i < count; ++i) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(raw, i);  // newest first
        if (entry == nullptr || !written_by_fetch(git_reflog_entry_message(entry))) continue;
        const git_oid* from = git_reflog_entry_id_old(entry);
        const git_oid* to = git_reflog_entry_id_new(entry);
        if (to == nullptr || git_oid_is_zero(to)) continue;
        const git_signature* by = git_reflog_entry_committer(entry);
        FetchMove move{std::nullopt, git::to_commit_id(*to)};
        if (from != nullptr && !git_oid_is_zero(from)) move.from = git::to_commit_id(*from);
        collect.moves.push_back({by != nullptr ? by->when.time : 0, move});
    }
    git_reflog_free(raw);
    return 0;
}

}  // namespace

std::vector<FetchMove> recent_fetch_moves(git_repository* repo) {
    Collect collect{repo, {}};
    if (git_reference_foreach_glob(repo, "refs/remotes/*", collect_ref_moves, &collect) != 0) return {};
    std::stable_sort(collect.moves.begin(), collect.moves.end(),
                     [](const TimedMove& a, const TimedMove& b) { return a.at > b.at; });
    if (collect.moves.size() > kRecentFetchMoves) collect.moves.resize(kRecentFetchMoves);
    std::vector<FetchMove> moves;
    moves.reserve(collect.moves.size());
    for (auto& timed : collect.moves) moves.push_back(std::move(timed.move));
    return moves;
}

std::unordered_set<CommitId, CommitIdHash> fetched_into_clone(git_repository* repo, const std::vector<FetchMove>& moves,
                                                              const std::optional<CommitId>& old_head) {
    std::unordered_set<CommitId, CommitIdHash> fetched;
    for (const auto& move : moves) {
        git_revwalk* raw = nullptr;
        if (git_revwalk_new(&raw, repo) != 0) return fetched;
        git::Owned<git_revwalk> walk(raw);
        git_oid oid;
        git::to_oid(move.to, &oid);
        if (git_revwalk_push(raw, &oid) != 0) continue;
        // A commit the ref reached before the fetch came earlier, not with it.
        for (const auto* hidden : {&move.from, &old_head}) {
            if (!*hidden) continue;
            git::to_oid(**hidden, &oid);
            git_revwalk_hide(raw, &oid);
        }
        auto range = collect_range_commits(raw);
        if (!range) continue;
        fetched.insert(range->ids.begin(), range->ids.end());
    }
    return fetched;
}

}  // namespace kestrune::services::vcs
