/*
 * Askers and the monitor's loop meet on one mutex and one condition variable. An asker raises a
 * counter and wakes the loop; the loop reads the counter before it polls and hands that number
 * back afterwards, and the asker waits until the number has reached its own. A process-wide map of
 * weak pointers by project id leads askers to a monitor without keeping it alive.
 */
#include "services/vcs/poll_on_request.hpp"

#include <map>

namespace kestrune::services::vcs {

namespace {

using Registry = std::map<std::string, std::weak_ptr<PollRequests>, std::less<>>;

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

Registry& registry() {
    static Registry entries;
    return entries;
}

}  // namespace

bool PollRequests::wait_until_due(const std::stop_token& stop, Clock::time_point due) {
    std::unique_lock lock(mutex_);
    // The last check makes a stop win over a request that is waiting as well.
    return changed_.wait_until(lock, stop, due, [&] { return asked_ > answered_; }) && !stop.stop_requested();
}

std::uint64_t PollRequests::starting_poll() {
    std::lock_guard lock(mutex_);
    return asked_;
}

void PollRequests::poll_done(std::uint64_t answered, SentCommits sent) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(unhandled_, [](const SentCommits& earlier) { return earlier.handled->is_done(); });
        if (!sent.commits.empty() && sent.handled) unhandled_.push_back(std::move(sent));
        if (answered <= answered_) return;
        // With request 3 asked during a poll that started as 2, this leaves asker 3 waiting; the
        // next poll starts as 3 and releases it.
        answered_ = answered;
    }
    changed_.notify_all();
}

void PollRequests::ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::optional<std::vector<SentCommits>> PollRequests::ask(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (ended_) return std::nullopt;
    const std::uint64_t mine = ++asked_;
    changed_.notify_all();
    // An answer that arrived before the end still counts; an end without it gives none.
    if (!changed_.wait_until(lock, deadline, [&] { return ended_ || answered_ >= mine; }) || answered_ < mine) {
        return std::nullopt;
    }
    return unhandled_;
}

std::shared_ptr<PollRequests> register_poll_requests(std::string_view project_id) {
    auto requests = std::make_shared<PollRequests>();
    std::lock_guard lock(registry_mutex());
    auto& entries = registry();
    std::erase_if(entries, [](const auto& entry) { return entry.second.expired(); });
    entries.insert_or_assign(std::string(project_id), requests);
    return requests;
}

std::optional<std::vector<SentCommits>> poll_git_now(std::string_view project_id, std::chrono::milliseconds timeout) {
    std::shared_ptr<PollRequests> requests;
    {
        std::lock_guard lock(registry_mutex());
        const auto found = registry().find(project_id);
        if (found != registry().end()) requests = found->second.lock();
    }
    if (!requests) return std::nullopt;
    // The wait happens outside the registry lock, so other projects can register and ask
    // meanwhile.
    return requests->ask(PollRequests::Clock::now() + timeout);
}

}  // namespace kestrune::services::vcs
