// Shared helpers of the version-control tests: record lookups and the consumer end of a change
// channel that collects what the git monitor sends.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/monitor/records_handled.hpp"
#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::vcs::testing {

using kestrune::testing::GitRepo;
using kestrune::testing::TempFolder;

inline const RecordedCommitTest kNothingRecorded = [](const CommitId&) { return false; };

inline CommitId id_of(const std::string& hex) { return *CommitId::parse(hex); }

// The records of one commit, in their order.
inline std::vector<WatchedChange> records_of(const std::vector<WatchedChange>& all, const std::string& commit) {
    std::vector<WatchedChange> out;
    for (const auto& change : all) {
        if (change.git_commit_hash == commit) out.push_back(change);
    }
    return out;
}

inline std::vector<std::string> paths_of(const std::vector<WatchedChange>& changes) {
    std::vector<std::string> out;
    for (const auto& change : changes) out.push_back(change.file_path);
    return out;
}

inline const WatchedChange* find_path(const std::vector<WatchedChange>& changes, const std::string& path) {
    auto it = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.file_path == path; });
    return it == changes.end() ? nullptr : &*it;
}

// Looks every 20 ms until `ready` holds or `timeout` passes (the support header that has a helper
// like it cannot be included beside temp_folder.hpp).
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

// The consumer's end of a change channel: collects what the git monitor sends, and can go away.
class ChangeCollector {
public:
    ChangeCollector() {
        auto [sender, receiver] = monitor::make_change_channel();
        sender_.emplace(std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    monitor::ChangeSender sender() const { return *sender_; }
    // Every record received so far.
    std::vector<WatchedChange> changes() {
        while (auto change = receiver_->try_receive()) take(std::move(*change));
        return received_;
    }
    // Waits until at least `count` records arrived; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received_.size() < count) {
            auto next = receiver_->receive_until(deadline);
            auto* change = std::get_if<WatchedChange>(&next);
            if (change == nullptr) return false;
            take(std::move(*change));
        }
        return true;
    }
    // The consumer goes away: every later send fails.
    void close() { receiver_->close(); }

private:
    // Taken as the consumer takes a record: its sender is told.
    void take(WatchedChange change) {
        if (change.handled) change.handled->done();
        received_.push_back(std::move(change));
    }

    std::optional<monitor::ChangeSender> sender_;
    std::optional<monitor::ChangeReceiver> receiver_;
    std::vector<WatchedChange> received_;
};

}  // namespace kestrune::services::vcs::testing
