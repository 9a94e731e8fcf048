// A poll of a project's git monitor asked for out of turn: a reader about to show what git holds
// (the receipt built at a review move) asks the monitor to poll now instead of at its next tick,
// and waits, bounded, for that poll's answer: the commits sent to the change consumer that it had
// not stored yet, that poll's among them, each with the consumer's word once it has. The monitor's
// loop waits for its next tick here, so a request wakes it at once. One request may serve several
// askers; a poll already under way when the request came does not answer it (it may have read git
// before the asker's commit), but what it sent is in the answer: the next poll sends it no more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/monitor/records_handled.hpp"

namespace kestrune::services::vcs {

// What one poll sent: its commits and the consumer's word once it has handled their records.
struct SentCommits {
    std::vector<std::string> commits;  // full hexadecimal ids, each once
    std::shared_ptr<monitor::RecordsHandled> handled;
};

// The running monitor's side of the requests.
class PollRequests {
public:
    using Clock = std::chrono::steady_clock;

    // Waits until `due`, a request or `stop`; true when a request came (or is waiting).
    bool wait_until_due(const std::stop_token& stop, Clock::time_point due);
    // The request number a poll starting now answers.
    std::uint64_t starting_poll();
    // The poll that started as `answered` sent `sent` (no commits: it sent none).
    void poll_done(std::uint64_t answered, SentCommits sent);
    // The monitor has ended: every asker stops waiting.
    void ended();

    // An asker's side: asks and waits for the answer until `deadline`: what the polls up to the
    // answering one sent and the consumer had not handled when it ended. None when the monitor
    // ended or did not answer in time.
    std::optional<std::vector<SentCommits>> ask(Clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t asked_ = 0;     // the newest request's number
    std::uint64_t answered_ = 0;  // the newest request a finished poll answered
    std::vector<SentCommits> unhandled_;  // what the polls sent, as the last one to end left it
    bool ended_ = false;
};

// Registers the project's monitor (replacing an earlier one of the project); the entry goes with
// the returned handle's last owner.
std::shared_ptr<PollRequests> register_poll_requests(std::string_view project_id);

// Asks the project's monitor to poll now and waits up to `timeout` for its answer; none when the
// project has no monitor, it ended or did not answer in time.
std::optional<std::vector<SentCommits>> poll_git_now(std::string_view project_id, std::chrono::milliseconds timeout);

}  // namespace kestrune::services::vcs
