// The git monitor's loop: what one poll does with the repository's answers (seed retries, the
// recorded-commit set, worktree republish requests, delivery in order) and the ticker that paces
// the polls. The loop runs on the monitor's own worker thread; git work never overlaps itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "services/vcs/git_monitor.hpp"
#include "services/vcs/linked_worktrees.hpp"
#include "services/vcs/patch_id.hpp"
#include "services/vcs/poll_on_request.hpp"
#include "services/vcs/recorded_commits.hpp"

namespace kestrune::services::vcs {

// Polls from a seed that may fail before the seed is given up.
inline constexpr std::uint8_t kSeedAttempts = 3;
// The most commit records the monitor keeps waiting in the change channel. A large commit is
// delivered a little at a time, so the file watcher always finds room and its changes wait behind
// at most this many records, not behind the whole commit.
inline constexpr std::size_t kQueuedCommitRecords = 256;

// Paces polls: the first is due at once, each next one `period` after the previous due time. A
// poll that outlasts the period is followed by the missed ticks back to back until the schedule is
// caught up (nothing skipped, the schedule never shifted).
class CatchUpTicker {
public:
    using Clock = std::chrono::steady_clock;
    CatchUpTicker(Clock::time_point start, std::chrono::milliseconds period) : next_(start), period_(period) {}
    Clock::time_point next_due() const { return next_; }
    void advance() { next_ += period_; }

private:
    Clock::time_point next_;
    std::chrono::milliseconds period_;
};

class GitPollLoop {
public:
    GitPollLoop(GitMonitorConfig config, monitor::ChangeSender changes);

    // One poll: reads the repository, then delivers the records (the commits sent go to `sent`,
    // with the consumer's word on the last record). False when the consumer has gone (or `stop` was
    // requested while the channel was full), which ends the loop.
    bool poll_once(const std::stop_token& stop = {}, SentCommits* sent = nullptr);
    // Polls on the ticker, and at once when a poll is asked for through `requests`, until `stop` is
    // requested or the consumer has gone; then tells `requests` it has ended.
    void run(const std::stop_token& stop, PollRequests& requests);

    const std::optional<CommitId>& last_head() const { return last_head_; }
    const RecordedCommitSet& recorded() const { return recorded_; }

private:
    struct PollOutcome;
    PollOutcome read_repository();
    void republish_worktrees(std::vector<std::string> detected);
    void take_head_result(Result<HeadPoll> head, std::vector<WatchedChange>& changes);

    GitMonitorConfig config_;
    monitor::ChangeSender changes_;
    std::optional<CommitId> last_head_;
    std::uint8_t seed_attempts_left_;
    WorktreeHeads worktree_heads_;
    UpstreamPatchCache upstream_cache_;
    RecordedCommitSet recorded_;
};

}  // namespace kestrune::services::vcs
