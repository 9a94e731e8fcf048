/*
 * Repeats one cycle until stopped: wait for the next tick or a request, read the new commits of
 * HEAD and of the linked worktrees, then send their records in order. The last HEAD, the worktree
 * heads, the recorded commits and the upstream cache carry over between polls, so each read
 * depends on what earlier ones left. A failed read is logged and the cycle goes on; a stop or a
 * refused send ends it.
 */
#include "services/vcs/git_poll_loop.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "db/schema/worktree_paths.hpp"
#include "logging/log.hpp"

namespace kestrune::services::vcs {

namespace {
constexpr std::string_view kLogTarget = "kestrune_lib::services::git_monitor::poll";
}  // namespace

// HEAD and the worktrees have separate results, so an error in one does not discard the other's
// records. An absent `nested_worktrees` means detection is off, whereas an empty list means none
// were found.
struct GitPollLoop::PollOutcome {
    Result<HeadPoll> head;
    Result<std::vector<WatchedChange>> worktrees;
    std::optional<std::vector<std::string>> nested_worktrees;
};

// The later initialisers read `config_` because the parameter has been moved from by then; this
// relies on `config_` being declared before those members.
GitPollLoop::GitPollLoop(GitMonitorConfig config, monitor::ChangeSender changes)
    : config_(std::move(config)),
      changes_(std::move(changes)),
      last_head_(config_.seed),
      seed_attempts_left_(config_.seed ? kSeedAttempts : 0) {
    // Compared entry by entry with each detection, which is sorted.
    if (config_.worktree_republish) std::sort(config_.worktree_republish->published.begin(),
                                              config_.worktree_republish->published.end());
}

GitPollLoop::PollOutcome GitPollLoop::read_repository() {
    const RecordedCommitTest recorded = [this](const CommitId& id) { return recorded_.contains(id); };
    // Braced initialisation runs left to right, so HEAD is polled before the worktrees and both
    // use the same cache. `recorded_` does not change in between: it learns new commits only once
    // both results are in.
    PollOutcome out{poll_head_commits(config_.root, config_.project_id, last_head_, recorded, &upstream_cache_),
                    poll_linked_worktrees(config_.root, config_.project_id, worktree_heads_, recorded, &upstream_cache_),
                    std::nullopt};
    if (config_.worktree_republish) {
        auto nested = db::schema::nested_worktree_paths(config_.root.string());
        std::sort(nested.begin(), nested.end());
        out.nested_worktrees = std::move(nested);
    }
    return out;
}

void GitPollLoop::republish_worktrees(std::vector<std::string> detected) {
    auto& republish = *config_.worktree_republish;
    // Both lists are sorted, so a different detection order alone never triggers a republish.
    if (detected == republish.published) return;
    logging::info(kLogTarget, "linked worktree set changed; ignore list republish requested",
                  {{"worktrees", detected.size()}});
    // Copied before `detected` is moved into the send. The line after may destroy what `republish`
    // refers to, so nothing may use it past that point.
    republish.published = detected;
    // A closed channel means the activation stopped listening: stop detecting for good.
    if (!republish.send || !republish.send(std::move(detected))) config_.worktree_republish.reset();
}

// An error leaves `changes` untouched and keeps `last_head_`, except when the last seed attempt is
// used up. With three attempts, the first two failures leave 2 and 1, and the third sets 0 and
// clears `last_head_`. One success also sets 0, so later failures just warn and the next poll
// continues from the same head.
void GitPollLoop::take_head_result(Result<HeadPoll> head, std::vector<WatchedChange>& changes) {
    if (head) {
        seed_attempts_left_ = 0;
        last_head_ = head->head;
        changes = std::move(head->changes);
        return;
    }
    const std::string error = head.error().to_string();
    if (seed_attempts_left_ == 0) {
        logging::warn(kLogTarget, "git poll error", {{"error", error}});
    } else if (seed_attempts_left_ == 1) {
        seed_attempts_left_ = 0;
        logging::warn(kLogTarget, "git poll from the seed head kept failing; recording HEAD on the next poll",
                      {{"error", error}, {"seed", config_.seed->hex()}, {"attempts", kSeedAttempts}});
        last_head_.reset();
    } else {
        --seed_attempts_left_;
        logging::warn(kLogTarget, "git poll from the seed head failed; retrying",
                      {{"error", error}, {"seed", config_.seed->hex()}});
    }
}

// Returns false only when a record could not be sent, which ends the loop. After an exception or a
// poll without changes, `sent` stays empty and the caller still reports the poll as done.
bool GitPollLoop::poll_once(const std::stop_token& stop, SentCommits* sent) {
    std::optional<PollOutcome> outcome;
    try {
        outcome.emplace(read_repository());
    } catch (const std::exception& failure) {
        // The worktree heads and the cache may be half-updated: start them over.
        logging::warn(kLogTarget, "git poll task failed; linked worktree heads reset, their next poll records only",
                      {{"error", failure.what()}});
        worktree_heads_.clear();
        upstream_cache_ = UpstreamPatchCache{};
        return true;
    }
    if (config_.worktree_republish && outcome->nested_worktrees) {
        republish_worktrees(std::move(*outcome->nested_worktrees));
    }
    std::vector<WatchedChange> changes;
    take_head_result(std::move(outcome->head), changes);
    if (outcome->worktrees) {
        // Appended after HEAD's records, so those are sent first.
        std::move(outcome->worktrees->begin(), outcome->worktrees->end(), std::back_inserter(changes));
    } else {
        logging::warn(kLogTarget, "linked worktree poll error", {{"error", outcome->worktrees.error().to_string()}});
    }
    if (changes.empty()) return true;

    logging::info(kLogTarget, "new commits detected", {{"count", changes.size()}});
    // Points into `changes`, which must not grow or be moved from during this loop. Records with
    // hashes A, A, B add A and B to `sent`.
    const std::string* previous = nullptr;
    for (const auto& change : changes) {
        // The records of one commit are adjacent: its id is parsed once, not once per file.
        if (!change.git_commit_hash || (previous != nullptr && *previous == *change.git_commit_hash)) continue;
        previous = &*change.git_commit_hash;
        if (sent != nullptr) sent->commits.push_back(*change.git_commit_hash);
        if (auto id = CommitId::parse(*change.git_commit_hash)) recorded_.remember_commit(*id);
    }
    if (sent != nullptr) {
        // Only the last record carries the marker, as it is sent after all the others. It has to
        // be attached before the loop below moves the records out.
        sent->handled = std::make_shared<monitor::RecordsHandled>();
        changes.back().handled = sent->handled;
    }
    // A stop while the consumer holds the monitor back ends it too: the teardown must not wait on a
    // full channel, and the next activation's reconciliation covers what was not sent.
    for (auto& change : changes) {
        if (!changes_.send_below(std::move(change), kQueuedCommitRecords, stop)) return false;
    }
    return true;
}

void GitPollLoop::run(const std::stop_token& stop, PollRequests& requests) {
    // The destructor runs on each `return` below, so `requests` is told of the end whichever way
    // the loop stops.
    struct Ended {
        PollRequests& requests;
        ~Ended() { requests.ended(); }
    } ended{requests};
    CatchUpTicker ticker(CatchUpTicker::Clock::now(), config_.period);
    for (;;) {
        // A poll asked for out of turn leaves the schedule as it was.
        const bool asked = requests.wait_until_due(stop, ticker.next_due());
        if (stop.stop_requested()) return;
        // With a 5 s period and a tick due at 10 s, a request at 7 s polls at once and the next
        // wait still aims for 10 s.
        if (!asked) ticker.advance();
        // Taken before the repository is read; taken afterwards, it could cover a request that
        // arrived too late for this read.
        const auto answering = requests.starting_poll();
        SentCommits sent;
        if (!poll_once(stop, &sent)) return;
        requests.poll_done(answering, std::move(sent));
    }
}

}  // namespace kestrune::services::vcs
