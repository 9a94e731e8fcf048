#include "services/projects/folder_probe.hpp"

#include <dirent.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/thread.hpp"
#include "logging/log.hpp"

namespace kestrune::services::projects {

namespace {

constexpr const char* kTarget = "kestrune_lib::services::projects::folder_probe";
// A listing needs next to no stack; 500 folders at once must not reserve 500 full stacks.
constexpr std::size_t kProbeStackBytes = 64 * 1024;

// Folders whose listing has not returned yet, across calls.
struct InFlight {
    std::mutex mutex;
    std::set<std::string> folders;
};

InFlight& in_flight() {
    static InFlight* shared = new InFlight;  // never destroyed: parked probe threads may outlive main
    return *shared;
}

// The answers of one call; probe threads that outlive the call keep it alive.
struct Batch {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<bool>> answers;
    // When each listing began; a thread a busy machine has not run yet is still waited for, since
    // only a listing that has begun can be hanging on a dead mount.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> began;
    std::size_t remaining = 0;
};

// True once every unanswered listing has begun and has run past its own deadline.
bool only_overdue_left(const Batch& batch, std::chrono::milliseconds deadline) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t slot = 0; slot < batch.answers.size(); ++slot) {
        if (batch.answers[slot]) continue;
        if (!batch.began[slot] || now - *batch.began[slot] < deadline) return false;
    }
    return true;
}

constexpr std::chrono::milliseconds kWaitSlice{5};

}  // namespace

bool folder_lists(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    ::closedir(listing);
    return true;
}

std::vector<bool> probe_folders(const std::vector<std::filesystem::path>& folders, std::chrono::milliseconds deadline,
                                const FolderLister& lister) {
    std::map<std::string, std::size_t> distinct;  // folder text -> answer slot
    std::vector<std::size_t> slot_of(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        slot_of[i] = distinct.emplace(folders[i].string(), distinct.size()).first->second;
    }

    auto batch = std::make_shared<Batch>();
    batch->answers.resize(distinct.size());
    batch->began.resize(distinct.size());
    std::vector<std::pair<std::string, std::size_t>> to_start;
    {
        std::lock_guard hold(in_flight().mutex);
        for (const auto& [folder, slot] : distinct) {
            if (!in_flight().folders.insert(folder).second) {
                batch->answers[slot] = false;  // an earlier listing of it still hangs
                continue;
            }
            to_start.emplace_back(folder, slot);
        }
    }
    batch->remaining = to_start.size();
    for (const auto& [folder, slot] : to_start) {
        auto body = [batch, folder = folder, slot = slot, lister] {
            {
                std::lock_guard hold(batch->mutex);
                batch->began[slot] = std::chrono::steady_clock::now();
            }
            const bool lists = lister(folder);
            {
                std::lock_guard hold(in_flight().mutex);
                in_flight().folders.erase(folder);
            }
            std::lock_guard hold(batch->mutex);
            batch->answers[slot] = lists;
            if (--batch->remaining == 0) batch->done.notify_all();
        };
        if (auto started = core::spawn_detached_thread("folder-probe", kProbeStackBytes, body); !started) {
            logging::warn(kTarget, "folder check could not start; listed as unreachable",
                          {{"error", started.error().to_string()}});
            {
                std::lock_guard hold(in_flight().mutex);
                in_flight().folders.erase(folder);
            }
            std::lock_guard hold(batch->mutex);
            batch->answers[slot] = false;
            --batch->remaining;
        }
    }

    std::vector<std::optional<bool>> answers;
    {
        std::unique_lock hold(batch->mutex);
        while (batch->remaining != 0 && !only_overdue_left(*batch, deadline)) batch->done.wait_for(hold, kWaitSlice);
        answers = batch->answers;
    }
    std::vector<bool> result(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) result[i] = answers[slot_of[i]].value_or(false);
    return result;
}

}  // namespace kestrune::services::projects
