// Shared helpers of the version-control tests: record lookups and a sink that collects what the
// git monitor delivers.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/vcs/commit_id.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/committed_change.hpp"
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

// Collects delivered records; can be told to refuse (a consumer that has gone).
class CollectingSink : public ChangeSink {
public:
    bool send(WatchedChange change) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        changes_.push_back(std::move(change));
        arrived_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::vector<WatchedChange> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    // Waits until at least `count` records arrived; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return changes_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<WatchedChange> changes_;
    bool closed_ = false;
};

}  // namespace kestrune::services::vcs::testing
