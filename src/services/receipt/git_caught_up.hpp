// The record brought up to date with git before a move's receipt is built: the version a reviewer
// sees at the review move names the commits git holds, not only those the last poll recorded. The
// project's git monitor is asked to poll now, and the build waits, bounded, until the change
// consumer has stored the commits that poll sent, and those an earlier poll sent that it still
// held, every record of each. Without a monitor, or past the bounds, the build goes on with the
// record as it stands (a later commit reaches the receipt by its late rebuild).
#pragma once

#include <chrono>
#include <stop_token>

#include "services/receipt/worker.hpp"

namespace kestrune::services::receipt {

struct ReceiptBuildContext;

// The poll asked for answers within this, or the build goes on without it.
inline constexpr std::chrono::milliseconds kGitPollAnswerWait{3000};
// The commits of the answer are stored within this, or the build goes on without them.
inline constexpr std::chrono::milliseconds kPolledCommitsStoredWait{3000};

// Brings the record of the job's project up to date with git, for the job of a move to review or
// done; any other job is left as it is. False when `stop` was requested meanwhile.
bool catch_up_with_git(const std::stop_token& stop, const ReceiptBuildContext& context, const ReceiptJob& job);

}  // namespace kestrune::services::receipt
