#include "services/vcs/fetched_commits.hpp"

#include <git2.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "services/vcs/commit_committer.hpp"
#include "services/vcs/commit_range.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

namespace {

// How git begins the reflog message of a remote-tracking ref moved by a fetch: the fetch itself,
// a pull's fetch, or the clone that made the ref; and of one moved by this clone's push.
constexpr std::array<std::string_view, 3> kFetchMessageStarts = {"fetch", "pull", "clone"};
constexpr std::string_view kPushMessageStart = "update by push";

bool written_by_fetch(std::string_view message) {
    return std::any_of(kFetchMessageStarts.begin(), kFetchMessageStarts.end(),
                       [&](std::string_view start) { return message.starts_with(start); });
}

struct TimedMove {
    git_time_t at;
    FetchMove move;
};

struct Collect {
    git_repository* repo;
    std::vector<TimedMove> moves;
    std::vector<CommitId> pushed;
    std::vector<CommitId> tips;
};

int collect_ref_moves(const char* name, void* payload) {
    auto& collect = *static_cast<Collect*>(payload);
    git_oid tip;
    if (git_reference_name_to_id(&tip, collect.repo, name) == 0) collect.tips.push_back(git::to_commit_id(tip));
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, collect.repo, name) != 0) return 0;
    // The ref's newest push, however many fetches came since: it reaches what earlier pushes
    // pushed, but for a forced one.
    bool push_seen = false;
    const std::size_t count = git_reflog_entrycount(raw);
    for (std::size_t i = 0; i < count && (i < kRecentFetchMoves || !push_seen); ++i) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(raw, i);  // newest first
        const char* message = entry != nullptr ? git_reflog_entry_message(entry) : nullptr;
        if (message == nullptr) continue;
        const git_oid* from = git_reflog_entry_id_old(entry);
        const git_oid* to = git_reflog_entry_id_new(entry);
        if (to == nullptr || git_oid_is_zero(to)) continue;
        if (std::string_view(message).starts_with(kPushMessageStart)) {
            if (!push_seen) collect.pushed.push_back(git::to_commit_id(*to));
            push_seen = true;
            continue;
        }
        if (i >= kRecentFetchMoves || !written_by_fetch(message)) continue;
        const git_signature* by = git_reflog_entry_committer(entry);
        FetchMove move{std::nullopt, git::to_commit_id(*to)};
        if (from != nullptr && !git_oid_is_zero(from)) move.from = git::to_commit_id(*from);
        collect.moves.push_back({by != nullptr ? by->when.time : 0, move});
    }
    git_reflog_free(raw);
    return 0;
}

int collect_fetch_head_tip(const char*, const char*, const git_oid* oid, unsigned int, void* payload) {
    if (oid != nullptr && !git_oid_is_zero(oid)) static_cast<std::vector<CommitId>*>(payload)->push_back(git::to_commit_id(*oid));
    return 0;
}

// The commits `tips` reach and none of `hidden` does, at most `kMaxRangeCommits`.
std::vector<CommitId> reached_from(git_repository* repo, const std::vector<CommitId>& tips,
                                   const std::vector<CommitId>& hidden) {
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repo) != 0) return {};
    git::Owned<git_revwalk> walk(raw);
    git_oid oid;
    bool pushed_any = false;
    for (const auto& tip : tips) {
        git::to_oid(tip, &oid);
        pushed_any = git_revwalk_push(raw, &oid) == 0 || pushed_any;
    }
    if (!pushed_any) return {};
    // A hidden commit this clone no longer has hides nothing.
    for (const auto& id : hidden) {
        git::to_oid(id, &oid);
        git_revwalk_hide(raw, &oid);
    }
    auto range = collect_range_commits(raw);
    return range ? std::move(range->ids) : std::vector<CommitId>{};
}

}  // namespace

FetchRecords recent_fetches(git_repository* repo) {
    FetchRecords records;
    Collect collect{repo, {}, {}, {}};
    if (git_reference_foreach_glob(repo, "refs/remotes/*", collect_ref_moves, &collect) == 0) {
        std::stable_sort(collect.moves.begin(), collect.moves.end(),
                         [](const TimedMove& a, const TimedMove& b) { return a.at > b.at; });
        if (collect.moves.size() > kRecentFetchMoves) collect.moves.resize(kRecentFetchMoves);
        records.moves.reserve(collect.moves.size());
        for (auto& timed : collect.moves) records.moves.push_back(std::move(timed.move));
        records.pushed = std::move(collect.pushed);
        records.fetched_tips = std::move(collect.tips);
    }
    // No FETCH_HEAD (no fetch yet) names no tip.
    git_repository_fetchhead_foreach(repo, collect_fetch_head_tip, &records.fetched_tips);
    records.keeps_reflogs = git_reference_has_log(repo, "HEAD") == 1;
    return records;
}

std::unordered_set<CommitId, CommitIdHash> fetched_into_clone(git_repository* repo, const FetchRecords& records,
                                                              const std::optional<CommitId>& old_head) {
    std::unordered_set<CommitId, CommitIdHash> fetched;
    // A commit the ref reached before the fetch came earlier, not with it.
    for (const auto& move : records.moves) {
        std::vector<CommitId> hidden;
        for (const auto* id : {&move.from, &old_head})
            if (*id) hidden.push_back(**id);
        const auto ids = reached_from(repo, {move.to}, hidden);
        fetched.insert(ids.begin(), ids.end());
    }
    if (records.fetched_tips.empty()) return fetched;
    // The tips may reach this clone's own commits, pushed and fetched back before a poll recorded
    // them: what its pushes reached is hidden, and without a reflog to show pushes, a commit with
    // this clone's committer is left to the other rules.
    std::vector<CommitId> hidden = records.pushed;
    if (old_head) hidden.push_back(*old_head);
    const auto own = records.keeps_reflogs ? std::nullopt : own_committer_email(repo);
    for (const auto& id : reached_from(repo, records.fetched_tips, hidden)) {
        if (own && committed_as(repo, id, *own)) continue;
        fetched.insert(id);
    }
    return fetched;
}

}  // namespace kestrune::services::vcs
